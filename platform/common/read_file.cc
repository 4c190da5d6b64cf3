// SPDX-License-Identifier: MIT
#include "platform/read_file.h"

#include <cstdint>

#include "platform/common/file_text.h"
#include "platform/common/read_steps.h"

namespace velmora {

// Both functions do their work inside the callback of with_regular_file, so the version and the
// bytes come from one opening of the file.
ReadOutcome read_regular_file(const char* path, std::size_t padding,
                              FileText* text, FileVersion* version) {
  text->reset();
  FileVersion opened;
  return with_regular_file(path, &opened, [&](const ReadSome& read) {
    if (version != nullptr) *version = opened;
    return read_to_end(read, static_cast<std::size_t>(opened.size), padding,
                       text);
  });
}

bool file_holds(const char* path, const char* bytes, std::size_t size,
                FileVersion* version) {
  return with_regular_file(path, version, [&](const ReadSome& read) {
           // A different size settles the answer without reading a byte; version is dereferenced
           // here, so it must not be null.
           return version->size == size && file_holds(read, bytes, size);
         }) == ReadOutcome::kRead;
}

}  // namespace velmora
