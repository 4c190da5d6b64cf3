// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_POSIX_IO_H_
#define VELMORA_PLATFORM_POSIX_IO_H_

// Descriptor-level helpers shared by the POSIX half of the platform layer.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace velmora {

class FileText;
struct FileVersion;

/// The version of a file that `info` describes.
FileVersion version_of(const struct stat& info);

/// Reads `fd` from its current offset to its end into `text`, followed by
/// `padding` zero bytes (part of its size). `expected` is the size to make
/// room for first; the text may turn out longer or shorter. False, with
/// `text` empty, on a read error or when memory runs out.
bool read_all(int fd, std::size_t expected, std::size_t padding,
              FileText* text);

/// Writes all `size` bytes of `data` at `offset`, retrying short writes and
/// interruptions. False on the first error. `*written`, when given, gets
/// how many bytes went in before it.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset,
                  std::size_t* written = nullptr);

/// `openat(directory, name, flags)`, waiting while another program's lease on
/// the file is broken (an open with O_NONBLOCK that meets a lease fails at
/// once, and only starts the break), ten seconds at most.
int open_breaking_lease(int directory, const char* name, int flags);

/// Whether a `FileLock` of this process holds the lock on the file of
/// `info`: a second lock on it through another open file would wait for
/// this very run.
bool held_by_this_run(const struct stat& info);

/// Whether `info` and `other` describe one file.
bool same_file(const struct stat& info, const struct stat& other);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_POSIX_IO_H_
