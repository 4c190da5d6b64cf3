// SPDX-License-Identifier: MIT
#ifndef VELMORA_UPDATE_SAVE_DOCUMENT_H_
#define VELMORA_UPDATE_SAVE_DOCUMENT_H_

#include "config/result_code.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

class TiXmlDocument;

namespace velmora {

/// Replaces the contents of the file at `path` with `document`, a tree that
/// TinyXML parsed and that may have had attributes set since, as TinyXML's
/// SaveFile prints it, byte-order mark included.
///
/// The document is printed once, into memory, and the print is checked to
/// load again as the same tree (see `reads_back_as`); only then are the
/// bytes handed to `replace_file_contents`, with the signals of
/// `HeldSignals` held back. `document` is cleared once it is printed, to
/// free its memory.
///
/// 0 once the new contents are in place and synced; 5 on any failure, the
/// file keeping its old bytes and no temporary file left behind. How the
/// replacement went is left in `*report` when it is given; a print that
/// could not be made or would not load again counts as a failed write.
/// `loaded` is the version of the file that `document` was loaded from:
/// the file is replaced only while the path still names it (else 5, with
/// `kChanged` in the report), and its size sizes the print's capacity.
ResultCode save_document(TiXmlDocument& document, const char* path,
                         const FileVersion& loaded,
                         ReplaceResult* report = nullptr);

}  // namespace velmora

#endif  // VELMORA_UPDATE_SAVE_DOCUMENT_H_
