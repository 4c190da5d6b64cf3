// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_WINDOWS_SAVE_FACTS_H_
#define VELMORA_PLATFORM_WINDOWS_SAVE_FACTS_H_

// What the Windows half reads of an open file before it writes: the facts
// of the save's choice. Part of the Windows half of the platform layer.

#include <windows.h>

#include "platform/save_plan.h"

namespace velmora {

/// The facts of the save's choice for the file open at `file` for reading:
/// whether it is a regular file that takes writes (the read-only
/// attribute), its links, and whether a new file would lose nothing of it
/// (named streams, compression, encryption and sparseness it would).
SaveFacts read_save_facts(HANDLE file);

}  // namespace velmora

#endif  // VELMORA_PLATFORM_WINDOWS_SAVE_FACTS_H_
