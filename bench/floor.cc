// SPDX-License-Identifier: MIT
// The least that one run can do: TinyXML loads the file once (the check's
// tree serves the update while the file is unchanged) and saves it once,
// durably.

#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  TiXmlDocument document(argv[1]);
  if (!document.LoadFile()) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 5;
  const bool saved = document.SaveFile(out) && std::fflush(out) == 0 &&
                     fsync(fileno(out)) == 0;
  return std::fclose(out) == 0 && saved ? 0 : 5;
}
