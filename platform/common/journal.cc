// SPDX-License-Identifier: MIT
#include "platform/common/journal.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/common/save_tag.h"

namespace velmora {
namespace {

// Builds, finds and checks a journal stored as an XML comment at the end of a file, which carries
// the whole new contents in base64 and a digest of each unit before it, as old and as new.
// journal_offset picks a place past both contents, and make_journal writes the text for that same
// offset. find_journal searches back from the end of the file and fills a Journal as it checks the
// first line and then the rest. units_match takes those fields and tells whether the bytes before
// the journal are still only old and new units.
constexpr char kMagic[] = "<!-- velmora journal 1 ";
constexpr char kEnd[] = "\n-->\n";
constexpr char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 has no '-', so no "--" can end the comment early.
void append_base64(const char* data, std::size_t size, std::string* out) {
  out->reserve(out->size() + (size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const auto a = static_cast<unsigned char>(data[i]);
    const auto b = static_cast<unsigned char>(data[i + 1]);
    const auto c = static_cast<unsigned char>(data[i + 2]);
    out->push_back(kBase64[a >> 2]);
    out->push_back(kBase64[((a & 3) << 4) | (b >> 4)]);
    out->push_back(kBase64[((b & 15) << 2) | (c >> 6)]);
    out->push_back(kBase64[c & 63]);
  }
  // One or two bytes remain, and '=' fills the group up to four letters: the single byte 'M' (77)
  // gives the values 19 and 16, so "TQ==".
  if (i < size) {
    const auto a = static_cast<unsigned char>(data[i]);
    const auto b = i + 1 < size ? static_cast<unsigned char>(data[i + 1]) : 0u;
    out->push_back(kBase64[a >> 2]);
    out->push_back(kBase64[((a & 3) << 4) | (b >> 4)]);
    out->push_back(i + 1 < size ? kBase64[(b & 15) << 2] : '=');
    out->push_back('=');
  }
}

// The -1 covers '=' as well, so padding outside the places decode_base64 allows is refused as a
// bad letter.
int base64_value(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 26;
  if (letter >= '0' && letter <= '9') return letter - '0' + 52;
  if (letter == '+') return 62;
  if (letter == '/') return 63;
  return -1;
}

// Empty text is valid and gives no bytes. After a false result `out` may hold the groups decoded
// before the bad letter.
bool decode_base64(const char* text, std::size_t size, std::string* out) {
  if (size % 4 != 0) return false;
  out->clear();
  out->reserve(size / 4 * 3);
  for (std::size_t i = 0; i < size; i += 4) {
    const bool last = i + 4 == size;
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char letter = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the last group, as the fourth letter, or as the third when the
      // fourth is '=' too. "TQ==" gives one byte; "TQ=A" is refused.
      if (last && k >= 2 && letter == '=' && (k == 3 || text[i + 3] == '=')) {
        values[k] = 0;
        ++padding;
        continue;
      }
      values[k] = base64_value(letter);
      if (values[k] < 0) return false;
    }
    out->push_back(static_cast<char>((values[0] << 2) | (values[1] >> 4)));
    if (padding < 2) {
      out->push_back(
          static_cast<char>(((values[1] & 15) << 4) | (values[2] >> 2)));
    }
    if (padding < 1) {
      out->push_back(static_cast<char>(((values[2] & 3) << 6) | values[3]));
    }
  }
  return true;
}

// The digest of one unit at `start` of the `size` bytes at `bytes`,
// followed by blanks.
std::uint64_t unit_digest(const char* bytes, std::size_t size,
                          std::size_t start) {
  const std::size_t end = start + kJournalUnit;
  std::uint64_t digest = kHashStart;
  if (start < size) {
    digest = hash_bytes(bytes + start, std::min(end, size) - start, digest);
  }
  static const std::string blanks(kJournalUnit, ' ');
  // Blanks begin where the bytes end, or at `start` for a unit wholly past them. Ten bytes in the
  // first unit are hashed first, then kJournalUnit - 10 blanks.
  const std::size_t from = std::max(start, size);
  if (from < end) digest = hash_bytes(blanks.data(), end - from, digest);
  return digest;
}

// `at` must be a multiple of kJournalUnit: this loop would add a digest for a partial last unit,
// while read_rest expects exactly at / kJournalUnit of them.
void append_units(const char* label, const char* bytes, std::size_t size,
                  std::uint64_t at, std::string* out) {
  *out += label;
  out->reserve(out->size() + at / kJournalUnit * 16 + 1);
  for (std::size_t start = 0; start < at; start += kJournalUnit) {
    *out += hex16(unit_digest(bytes, size, start));
  }
  out->push_back('\n');
}

std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// Needs 16 readable characters, since it checks no length. Capital letters are refused, and
// `*value` changes only on success.
bool read_hex16(const char* text, std::uint64_t* value) {
  std::uint64_t result = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    result = (result << 4) | static_cast<std::uint64_t>(digit);
  }
  *value = result;
  return true;
}

// Reads the units line that begins at `*at` with `label`, of `count`
// digests; moves `*at` past it.
bool read_units(const char* file, std::size_t size, std::size_t* at,
                const char* label, std::size_t count,
                std::vector<std::uint64_t>* units) {
  const std::size_t label_size = std::strlen(label);
  // The sizes are unsigned, so `*at` must not be past `size`. This test also keeps the digests and
  // the newline read below inside the file.
  if (size - *at < label_size + count * 16 + 1 ||
      std::memcmp(file + *at, label, label_size) != 0) {
    return false;
  }
  const char* digest = file + *at + label_size;
  units->resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_hex16(digest + i * 16, &(*units)[i])) return false;
  }
  if (digest[count * 16] != '\n') return false;
  *at += label_size + count * 16 + 1;
  return true;
}

// Reads the first line of a journal at `at`, which must fit in one unit.
bool read_first_line(const char* file, std::size_t size, std::size_t at,
                     Journal* journal) {
  const std::size_t room = std::min(kJournalUnit, size - at);
  const char* line = file + at;
  const auto* end = static_cast<const char*>(std::memchr(line, '\n', room));
  if (end == nullptr) return false;
  const std::string text(line, end);
  const std::size_t check = text.rfind(" check ");
  std::uint64_t claimed = 0;
  // The check must close the line: 7 characters of " check " and 16 digits. Its digest covers all
  // that precedes it, so a damaged line is turned down before its numbers are parsed.
  if (check == std::string::npos || text.size() != check + 7 + 16 ||
      !read_hex16(text.data() + check + 7, &claimed) ||
      claimed != hash_bytes(text.data(), check)) {
    return false;
  }
  std::istringstream in(
      text.substr(std::strlen(kMagic), check - std::strlen(kMagic)));
  std::string word[5];
  std::string old_digest;
  in >> word[0] >> journal->old_size >> word[1] >> journal->new_size >>
      word[2] >> journal->at >> word[3] >> journal->length >> word[4] >>
      old_digest;
  // The peek refuses extra words. The recorded offset must be the one where the line was found, so
  // a journal copied to another place does not count, and both sizes must fit before it.
  return in && in.peek() == EOF && word[0] == "old" && word[1] == "new" &&
         word[2] == "at" && word[3] == "length" && word[4] == "old-digest" &&
         old_digest.size() == 16 &&
         read_hex16(old_digest.data(), &journal->old_digest) &&
         journal->at == at && at % kJournalUnit == 0 &&
         journal->old_size <= at && journal->new_size <= at;
}

// Whether the rest of the journal that `journal`'s first line begins is
// there and checks out.
bool read_rest(const char* file, std::size_t size, Journal* journal) {
  const auto at = static_cast<std::size_t>(journal->at);
  // Comparing with the remaining bytes first keeps the sum from overflowing. The journal must end
  // exactly where the file does, so both a cut and appended bytes make it unfinished.
  if (journal->length > size - at || at + journal->length != size) {
    return false;
  }
  std::size_t next = at;
  // memchr cannot return null here, because read_first_line has already found this newline.
  next += static_cast<std::size_t>(
      static_cast<const char*>(std::memchr(file + at, '\n', size - at)) -
      (file + at) + 1);
  const std::size_t units = at / kJournalUnit;
  if (!read_units(file, size, &next, "old-units ", units,
                  &journal->old_units) ||
      !read_units(file, size, &next, "new-units ", units,
                  &journal->new_units)) {
    return false;
  }
  std::uint64_t record = 0;
  // The record digest runs from the journal's first byte up to this line, so it vouches for the
  // units lines. The base64 after it is not covered.
  if (size - next < 7 + 16 + 1 || std::memcmp(file + next, "record ", 7) != 0 ||
      !read_hex16(file + next + 7, &record) || file[next + 7 + 16] != '\n' ||
      record != hash_bytes(file + at, next - at)) {
    return false;
  }
  next += 7 + 16 + 1;
  const std::size_t end_size = std::strlen(kEnd);
  if (size - next < end_size ||
      std::memcmp(file + size - end_size, kEnd, end_size) != 0 ||
      !decode_base64(file + next, size - end_size - next, &journal->contents) ||
      journal->contents.size() != journal->new_size) {
    return false;
  }
  // The decoded contents are checked against the new units, which the record digest has already
  // confirmed.
  for (std::size_t i = 0; i < units; ++i) {
    if (unit_digest(journal->contents.data(), journal->contents.size(),
                    i * kJournalUnit) != journal->new_units[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Rounds the larger size up to a step, which is the block rounded up to whole units. With a step
// of 4096, sizes 5000 and 3000 give 8192; an end of exactly 8192 stays there, and two empty
// contents give 0.
std::uint64_t journal_offset(std::uint64_t old_size, std::uint64_t new_size,
                             std::uint64_t block) {
  // A unit is the least a journal's first line needs to itself.
  const std::uint64_t step =
      (std::max<std::uint64_t>(block, 1) + kJournalUnit - 1) / kJournalUnit *
      kJournalUnit;
  const std::uint64_t end = std::max(old_size, new_size);
  return (end + step - 1) / step * step;
}

std::string make_journal(const char* old_bytes, std::size_t old_size,
                         const char* data, std::size_t size, std::uint64_t at) {
  std::string rest;
  append_units("old-units ", old_bytes, old_size, at, &rest);
  append_units("new-units ", data, size, at, &rest);
  std::string body;
  append_base64(data, size, &body);
  body += kEnd;
  const std::string head =
      std::string(kMagic) + "old " + std::to_string(old_size) + " new " +
      std::to_string(size) + " at " + std::to_string(at) + " length ";
  const std::string tail =
      " old-digest " + hex16(hash_bytes(old_bytes, old_size));
  const std::size_t fixed = head.size() + tail.size() + 7 + 16 + 1 +
                            rest.size() + 7 + 16 + 1 + body.size();
  // The length counts its own digits, which can carry it past a power of ten: 998 + 3 is 1001,
  // which has four digits, so the length becomes 998 + 4 = 1002.
  std::size_t length = fixed + digits(fixed);
  if (digits(length) != digits(fixed)) length = fixed + digits(length);
  std::string journal = head + std::to_string(length) + tail;
  journal +=
      " check " + hex16(hash_bytes(journal.data(), journal.size())) + '\n';
  journal += rest;
  // The hash is taken before the line is appended and includes the check line, the same range that
  // read_rest hashes.
  journal +=
      "record " + hex16(hash_bytes(journal.data(), journal.size())) + '\n';
  journal += body;
  return journal;
}

JournalState find_journal(const char* file, std::size_t size,
                          Journal* journal) {
  const std::size_t magic = std::strlen(kMagic);
  if (size < magic) return JournalState::kNone;
  // Starts at the last unit boundary with room for the magic, so the journal nearest the end is
  // found first. The size test above keeps this subtraction from wrapping.
  for (std::size_t at = (size - magic) / kJournalUnit * kJournalUnit;;
       at -= kJournalUnit) {
    if (std::memcmp(file + at, kMagic, magic) == 0 &&
        read_first_line(file, size, at, journal)) {
      // Once a first line checks out the search stops, even if the rest is damaged: an earlier
      // journal is not tried. Magic without a valid first line is passed over.
      return read_rest(file, size, journal) ? JournalState::kWhole
                                            : JournalState::kUnfinished;
    }
    // Tested before the step back, since `at` is unsigned and would wrap below zero.
    if (at == 0) return JournalState::kNone;
  }
}

// A rewrite stopped halfway leaves some units new and others old, and both pass. A unit that mixes
// the two normally matches neither and gives false. `file` must hold a full unit for each entry of
// old_units.
bool units_match(const Journal& journal, const char* file) {
  const auto old_size = static_cast<std::size_t>(journal.old_size);
  const auto new_size = static_cast<std::size_t>(journal.new_size);
  const std::string& contents = journal.contents;
  static const std::string blanks(kJournalUnit, ' ');
  for (std::size_t i = 0; i < journal.old_units.size(); ++i) {
    const std::size_t start = i * kJournalUnit;
    const char* unit = file + start;
    // The new bytes, then blanks or the zeros a cut leaves.
    const std::size_t new_part =
        new_size > start ? std::min(kJournalUnit, new_size - start) : 0;
    // The new bytes are in the journal and can be compared directly; of the old ones only digests
    // remain, so they are tried second.
    bool is_new = std::memcmp(unit, contents.data() + start, new_part) == 0;
    for (std::size_t k = new_part; is_new && k < kJournalUnit; ++k) {
      is_new = unit[k] == ' ' || unit[k] == '\0';
    }
    if (is_new) continue;
    // The old bytes, the zeros past their end taken for the blanks.
    std::uint64_t digest = kHashStart;
    for (std::size_t k = 0; k < kJournalUnit; ++k) {
      const char byte =
          start + k >= old_size && unit[k] == '\0' ? ' ' : unit[k];
      // Hashing byte by byte relies on hash_bytes giving the same digest however the input is
      // divided, as unit_digest hashes longer runs.
      digest = hash_bytes(&byte, 1, digest);
    }
    if (digest != journal.old_units[i]) return false;
  }
  return true;
}

// A quick look at the file's last bytes, where true means only "maybe". A tail of "</NQ_CLOUD>\n"
// gives false, while any closing comment gives true.
bool may_end_in_journal(const char* tail, std::size_t size) {
  if (size == 0) return false;
  if (std::memchr(tail, '\0', size) != nullptr) return true;
  std::size_t end = size;
  while (end > 0 && (tail[end - 1] == ' ' || tail[end - 1] == '\n' ||
                     tail[end - 1] == '\r' || tail[end - 1] == '\t')) {
    --end;
  }
  // A tail that is all whitespace, or that stops at something other than '>', may be a journal cut
  // short.
  if (end == 0 || tail[end - 1] != '>') return true;
  return end >= 3 && std::memcmp(tail + end - 3, "-->", 3) == 0;
}

}  // namespace velmora
