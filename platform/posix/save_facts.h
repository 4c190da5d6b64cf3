// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_POSIX_SAVE_FACTS_H_
#define VELMORA_PLATFORM_POSIX_SAVE_FACTS_H_

// What the POSIX half reads of a file, its folder and this process before
// it writes: the facts of the save's choice, and the checks its acts make
// again. Part of the POSIX half of the platform layer.

#include <sys/stat.h>

#include <cstdint>

#include "platform/save_plan.h"

namespace velmora {

/// Whether the file or directory open at `fd` has the append-only flag:
/// names may be added to such a directory but none taken away, and such a
/// file only grows.
bool is_append_only(int fd);

/// Whether the file open at `fd` takes writes, asked without opening it
/// for writing. Where the system cannot say, `may_open` opens it for
/// writing after all; without it, the answer is yes, and the act tells.
bool takes_writes(int fd, bool may_open = true);

/// Whether this process has `capability` in its effective set.
bool has_capability(int capability);

/// Whether the user namespace of this process maps `id`, as its file `map`
/// (/proc/self/uid_map or gid_map) lists the ranges.
bool namespace_maps(const char* map, std::uint64_t id);

/// Whether the set-id bits of a file of `info` are there after this
/// process writes it.
bool set_id_bits_kept(const struct stat& info);

/// The facts of the save's choice for the file open for reading at `fd`,
/// of `info`, in the directory open at `directory`. `takes_writes` is left
/// as it is unless `writable_too`.
SaveFacts read_save_facts(int fd, const struct stat& info, int directory,
                          bool writable_too = false);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_POSIX_SAVE_FACTS_H_
