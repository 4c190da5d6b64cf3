// SPDX-License-Identifier: MIT
#ifndef VELMORA_UPDATE_KEPT_PARSE_H_
#define VELMORA_UPDATE_KEPT_PARSE_H_

#include <tinyxml.h>

#include <cstddef>

#include "config/group_registry.h"
#include "config/result_code.h"
#include "platform/read_file.h"

namespace velmora {

/// The check's parse, handed to the update: the same bytes make the same
/// tree, so while the file still holds the bytes the check parsed, the
/// update takes the check's tree over instead of parsing the same bytes
/// again. The calling sequence:
///
///   KeptParse parse;
///   parse.check(registry, path, name);         // check_group_name, kept
///   TiXmlDocument* tree = parse.take_over(path, &version);
///   if (tree == nullptr) ...                   // changed: parse afresh
class KeptParse {
 public:
  /// `check_group_name` into `registry`, keeping the tree and the bytes it
  /// was parsed from.
  ResultCode check(GroupRegistry& registry, const char* path, const char* name);

  /// The kept tree, when the file at `path`, read again, holds exactly the
  /// bytes it was parsed from (the version read then in `*version`); else
  /// null, with the tree freed before a fresh one takes as much memory.
  /// The bytes go either way.
  TiXmlDocument* take_over(const char* path, FileVersion* version);

 private:
  TiXmlDocument document_;
  /// The bytes parsed, then zero bytes; empty when none are kept.
  FileText text_;
};

}  // namespace velmora

#endif  // VELMORA_UPDATE_KEPT_PARSE_H_
