// SPDX-License-Identifier: MIT
#ifndef VELMORA_CONFIG_RESULT_CODE_H_
#define VELMORA_CONFIG_RESULT_CODE_H_

/// The outcome of every step; the front end passes it on as the exit status.
/// (Part of the utility's fixed interface, hence at global scope.)
using ResultCode = int;

namespace velmora {

/// The step did what it was asked.
inline constexpr ResultCode kResultOk = 0;
/// Unfit arguments, a file that cannot be loaded or holds no group, a name
/// that no group bears, or a name list too long for its buffer.
inline constexpr ResultCode kResultRefused = 2;
/// The list of group names is empty.
inline constexpr ResultCode kResultEmptyList = 3;
/// The updated document could not be saved; the file keeps its old bytes.
inline constexpr ResultCode kResultSaveFailed = 5;

}  // namespace velmora

#endif  // VELMORA_CONFIG_RESULT_CODE_H_
