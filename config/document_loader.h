#ifndef VELMORA_CONFIG_DOCUMENT_LOADER_H_
#define VELMORA_CONFIG_DOCUMENT_LOADER_H_

#include "config/result_code.h"

class TiXmlDocument;

/// Parses the file at `path` into `document` as TinyXML's LoadFile would:
/// read whole, line ends CR LF and CR taken as LF, the text ending at its
/// first zero byte, the encoding detected by the library.
///
/// 0 on success. 2, with nothing opened, when `path` is absent or empty or
/// names no regular file (a directory, FIFO, device or socket); 2 when the
/// file cannot be read, nests elements deeper than `kNestingLimit`, is not
/// accepted by the parser, or memory runs out. Never throws.
ResultCode zeph_load_document(TiXmlDocument& document, const char* path);

#endif  // VELMORA_CONFIG_DOCUMENT_LOADER_H_
