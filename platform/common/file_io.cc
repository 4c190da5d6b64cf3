// SPDX-License-Identifier: MIT
#include "platform/common/file_io.h"

namespace velmora {

bool write_all_at(const WriteSome& write, const char* data, std::size_t size,
                  std::uint64_t offset, std::size_t* written) {
  std::size_t done = 0;
  while (done < size) {
    // Data and file position both advance by `done`, so a short write resumes where it stopped: 10
    // bytes at offset 100 with 4 put continue as 6 at 104.
    const std::int64_t put = write(data + done, size - done, offset + done);
    if (put <= 0) {
      if (written != nullptr) *written = done;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  if (written != nullptr) *written = done;
  return true;
}

}  // namespace velmora
