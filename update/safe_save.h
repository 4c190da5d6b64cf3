#ifndef VELMORA_UPDATE_SAFE_SAVE_H_
#define VELMORA_UPDATE_SAFE_SAVE_H_

#include "config/result_code.h"

class TiXmlDocument;

/// Replaces the contents of the file at `path` with `document` as TinyXML's
/// SaveFile prints it, byte-order mark included, so that the file is never
/// left lost or half-written.
///
/// Nothing is touched unless the file itself opens for writing. The print
/// goes to a new file in the folder of the real file (a symbolic link is
/// followed and stays a link), which is flushed, synced, given the
/// original's mode, owner and group, and renamed over it. Where a rename
/// would change what other users of the file see (its folder is not
/// writable, it has more than one hard link, or its owner or group cannot be
/// carried over) the file is rewritten in place, and its old bytes are put
/// back if that fails.
///
/// Before it replaces anything, the print is checked to load again as the
/// same tree (see `zeph_text_reads_as`). `document` may be cleared once it
/// is printed, to free its memory: the caller discards it afterwards.
///
/// SIGHUP, SIGINT, SIGQUIT and SIGTERM are held back until it returns, so
/// that they cannot cut a save short.
///
/// 0 once the new contents are in place and synced; 5 on any failure, the
/// file keeping its old bytes and no temporary file left behind.
ResultCode zeph_save_document(TiXmlDocument& document, const char* path);

#endif  // VELMORA_UPDATE_SAFE_SAVE_H_
