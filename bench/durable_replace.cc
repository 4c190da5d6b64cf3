// SPDX-License-Identifier: MIT
// The least that replacing a small file durably takes, as a static program
// with no library to load: read the file, write a temporary file beside it,
// sync it, rename it over the file, sync the folder. The start-up baseline.
//
//   durable_replace FILE

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  static char bytes[1 << 20];
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const ssize_t size = read(in, bytes, sizeof bytes);
  close(in);
  if (size < 0) return 1;
  char temporary[4096];
  std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", argv[1]);
  const int out = mkstemp(temporary);
  if (out < 0) return 1;
  if (write(out, bytes, static_cast<std::size_t>(size)) != size ||
      fsync(out) != 0 || close(out) != 0 || rename(temporary, argv[1]) != 0) {
    unlink(temporary);
    return 1;
  }
  char folder[4096];
  std::snprintf(folder, sizeof folder, "%s", argv[1]);
  char* slash = std::strrchr(folder, '/');
  if (slash != nullptr) *slash = '\0';
  const int dir = open(slash != nullptr ? folder : ".", O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
