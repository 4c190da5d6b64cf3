// SPDX-License-Identifier: MIT
// The least that the design allows for one run: TinyXML loads the file twice
// (once for the check, once for the update) and saves it once, durably.

#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  {
    TiXmlDocument check(argv[1]);
    if (!check.LoadFile()) return 2;
  }
  TiXmlDocument update(argv[1]);
  if (!update.LoadFile()) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 5;
  const bool saved =
      update.SaveFile(out) && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  return std::fclose(out) == 0 && saved ? 0 : 5;
}
