// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_WINDOWS_WIDE_TEXT_H_
#define VELMORA_PLATFORM_WINDOWS_WIDE_TEXT_H_

// The conversions between the UTF-8 the utility works in and the UTF-16 of
// Windows' own calls and of its command line; part of the Windows half, and
// of the Windows entry point, which is built with it alone.

#include <string>

namespace velmora {

/// The UTF-8 `text` in UTF-16; empty when it is empty or not UTF-8.
std::wstring widen(const char* text);
/// The UTF-16 `text` in UTF-8; empty when it is empty or holds an unpaired
/// surrogate, which UTF-8 cannot carry.
std::string narrow(const wchar_t* text);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_WINDOWS_WIDE_TEXT_H_
