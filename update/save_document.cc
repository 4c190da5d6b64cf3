// SPDX-License-Identifier: MIT
#include "update/save_document.h"

#include <tinyxml.h>

#include <cstdint>
#include <exception>

#include "platform/held_signals.h"
#include "xml/document_print.h"

namespace velmora {

ResultCode save_document(TiXmlDocument& document, const char* path,
                         const FileVersion& loaded, ReplaceResult* report) {
  ReplaceResult ignored;
  ReplaceResult& result = report != nullptr ? *report : ignored;
  result = ReplaceResult{ReplaceFailure::kWrite, InPlaceReason::kNone};
  if (path == nullptr || *path == '\0') return kResultSaveFailed;
  try {
    const TreeDigest tree = digest_of(document);
    DocumentPrint print;
    if (!print.make(document, static_cast<std::size_t>(loaded.size), path))
      return kResultSaveFailed;
    // The tree is no longer needed; freeing it now keeps it and the file's
    // bytes from taking memory at once.
    document.Clear();
    if (!reads_back_as(print.data(), print.size(), tree)) {
      return kResultSaveFailed;
    }
    const HeldSignals held;
    result = replace_file_contents(path, print.data(), print.size(), &loaded);
    return result.ok() ? kResultOk : kResultSaveFailed;
  } catch (const std::exception&) {
    return kResultSaveFailed;
  }
}

}  // namespace velmora
