// SPDX-License-Identifier: MIT
#ifndef VELMORA_UPDATE_DEFAULT_GROUP_H_
#define VELMORA_UPDATE_DEFAULT_GROUP_H_

// Both routines are part of the utility's fixed interface, hence at global
// scope.

#include "config/result_code.h"

class TiXmlDocument;

namespace velmora {

class KeptParse;

/// `zeph_set_xml_default_group_name`, taking over the check's parse in
/// `kept` (see `KeptParse::take_over`) instead of parsing again when the
/// file, read afresh under the lock, still holds the very bytes it was
/// parsed from.
ResultCode set_default_group(const char* path, const char* name,
                             KeptParse* kept);

}  // namespace velmora

/// Loads the file at `path` afresh, marks its groups for `name` and saves it
/// whole (see `velmora::save_document`), holding `velmora::FileLock` all
/// along. When another program writes the file between the load and the
/// replacement, it starts over on the new contents, a few times at most.
/// 2, with the file untouched, when an argument is absent or empty, the file
/// does not load, has no root, or has no group named `name`; 5 when saving
/// fails or the file keeps changing, the file keeping the bytes that its
/// last writer left; 0 otherwise.
ResultCode zeph_set_xml_default_group_name(const char* path, const char* name);

/// Sets `Default` on every SERVER_GROUP element directly below the first
/// top-level NQ_CLOUD of `document`: "1" where `Name` equals `name` byte for
/// byte, "0" everywhere else, a group without `Name` included. An existing
/// attribute keeps its place; a missing one is added after the last. 2 when
/// `document` is null or has no root; 0 otherwise, with no group too.
ResultCode zeph_mark_default_group(TiXmlDocument* document, const char* name);

#endif  // VELMORA_UPDATE_DEFAULT_GROUP_H_
