#include "config/document_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

#include "config/file_io.h"
#include "config/nesting_scan.h"
#include "config/unique_fd.h"

namespace {

// As TinyXML's LoadFile does before parsing: CR LF and a lone CR become LF,
// and the text ends at the first zero byte. Whatever followed it turns to
// zero bytes, as padding.
void normalize_line_ends(std::string* text) {
  char* const begin = &(*text)[0];
  // Where the first CR is, or else the end of the text.
  char* read = strchrnul(begin, '\r');
  char* write = read;
  while (*read != '\0') {
    if (*read == '\r') {
      *write++ = '\n';
      if (*++read == '\n') ++read;
    } else {
      *write++ = *read++;
    }
  }
  std::memset(write, 0,
              static_cast<std::size_t>(text->data() + text->size() - write));
}

}  // namespace

ResultCode zeph_load_document(TiXmlDocument& document, const char* path) {
  if (path == nullptr || *path == '\0') return kResultRefused;
  try {
    // A directory would make the library allocate without end, and opening
    // a FIFO would wait for a writer: look before opening, and again after,
    // in case the path changed in between.
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return kResultRefused;
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return kResultRefused;
    }
    // The terminating zero byte and the padding follow the text.
    std::string text;
    if (!read_to_end(fd.get(), static_cast<std::size_t>(info.st_size),
                     1 + kTextPadding, &text)) {
      return kResultRefused;
    }
    normalize_line_ends(&text);
    if (zeph_nesting_depth(text.c_str(), kNestingLimit) > kNestingLimit) {
      return kResultRefused;
    }
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return document.Error() ? kResultRefused : kResultOk;
  } catch (const std::exception&) {
    return kResultRefused;
  }
}
