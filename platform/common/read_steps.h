// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_READ_STEPS_H_
#define VELMORA_PLATFORM_COMMON_READ_STEPS_H_

// What each half gives for reading a regular file whole and for comparing
// it with bytes in memory, both written once over it.

#include <functional>

#include "platform/common/file_text.h"
#include "platform/read_file.h"

namespace velmora {

/// Opens the regular file at `path` as `read_regular_file` says, puts its
/// version in `*version`, and lends `use` a reader of it from its first
/// byte: kRead when `use` returns true, kFailed when it returns false;
/// otherwise why the file was not opened, `use` not called.
ReadOutcome with_regular_file(const char* path, FileVersion* version,
                              const std::function<bool(const ReadSome&)>& use);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_READ_STEPS_H_
