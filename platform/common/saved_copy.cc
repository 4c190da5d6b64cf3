// SPDX-License-Identifier: MIT
#include "platform/common/saved_copy.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/common/save_tag.h"

namespace velmora {
namespace {

// Describes a file's old and new contents as one digest per block, so that a file whose rewrite
// stopped partway can be recognised block by block. copy_record writes the text that stands before
// the new bytes in a copy, read_copy checks that text and those bytes while filling a SavedCopy,
// and torn_between holds a file against the digests found. read_copy_head works out a copy's full
// length from its opening lines alone. The writer and both readers rely on the same line order and
// widths, so a change to one must be made in the others.
constexpr char kMagic[] = "velmora copy 1\n";
constexpr std::size_t kLongestName = 255;
constexpr char kDigestMark = '#';
// The words that begin a copy's first lines after its first.
constexpr const char* kHeadWords[] = {"file-system ", "inode ", "generation ",
                                      "old ", "new "};

// The digests of the blocks of the `size` bytes at `bytes`, followed by
// `pad` up to `length`, or cut there.
std::vector<std::uint64_t> block_digests(const char* bytes, std::size_t size,
                                         std::size_t length, char pad = ' ') {
  std::vector<std::uint64_t> digests;
  for (std::size_t start = 0; start < length; start += kCopyBlock) {
    const std::size_t end = std::min(start + kCopyBlock, length);
    std::uint64_t digest = kHashStart;
    // A block that starts past the bytes is padding alone, and bytes + start must not be formed
    // for it.
    if (start < size) {
      digest = hash_bytes(bytes + start, std::min(end, size) - start, digest);
    }
    // The hash takes one byte at a time, so feeding the padding singly gives the digest of a
    // padded buffer without building one.
    for (std::size_t blank = std::max(start, size); blank < end; ++blank) {
      digest = hash_bytes(&pad, 1, digest);
    }
    digests.push_back(digest);
  }
  return digests;
}

void put_digests(std::ostringstream& out,
                 const std::vector<std::uint64_t>& digests) {
  out << "blocks";
  for (const std::uint64_t digest : digests) out << ' ' << hex16(digest);
  out << '\n';
}

// Reads one line written by put_digests and takes its newline, so the next call starts on the next
// line. With too few digests the next word is a "blocks" of 6 letters, or nothing, and fails; with
// too many, a space stands where the newline must be. A count of 0 accepts a bare "blocks".
bool get_digests(std::istringstream& in, std::size_t count,
                 std::vector<std::uint64_t>* digests) {
  std::string word;
  if (!(in >> word) || word != "blocks") return false;
  digests->clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!(in >> word) || word.size() != 16) return false;
    char* end = nullptr;
    digests->push_back(std::strtoull(word.c_str(), &end, 16));
    if (*end != '\0') return false;
  }
  return in.get() == '\n';
}

// Rounds up, so a short last block counts: one byte more than a full block gives 2, and 0 gives 0.
std::size_t blocks_of(std::uint64_t length) {
  return static_cast<std::size_t>((length + kCopyBlock - 1) / kCopyBlock);
}

// Whether each block of the `size` bytes at `file` has one of the digests
// at its place.
bool blocks_match(const char* file, std::size_t size,
                  const std::vector<std::uint64_t>& one,
                  const std::vector<std::uint64_t>& other,
                  const std::vector<std::uint64_t>* third = nullptr) {
  // The loop indexes the lists by the length of the first, so unequal lengths must be turned away
  // before it.
  if (one.size() != blocks_of(size) || other.size() != one.size() ||
      (third != nullptr && third->size() != one.size())) {
    return false;
  }
  for (std::size_t i = 0; i < one.size(); ++i) {
    const std::size_t start = i * kCopyBlock;
    const std::uint64_t digest =
        hash_bytes(file + start, std::min(kCopyBlock, size - start));
    // The choice is made afresh for each block, so old and new ones may alternate in any order; a
    // block torn in its middle has a digest of its own and fails the file.
    if (digest != one[i] && digest != other[i] &&
        (third == nullptr || digest != (*third)[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char kCopySuffix[] = ".copy";

std::string own_prefix(const std::string& name,
                       const std::string& directory_token) {
  // Room for everything around the stem, including the letters and suffix that may follow the
  // prefix. With an 8-digit token this is 9 + 1 + 8 + 1 + 5 = 24 plus kNameLetters; a stem that
  // would pass 255 gives way to the mark and 16 digits.
  const std::size_t rest = std::strlen(".velmora-") + 1 +
                           directory_token.size() + 1 + kNameLetters +
                           std::strlen(kCopySuffix);
  // A digest begins with a mark that a whole name then never begins with
  // alone (one that does is given a second), so that no real name's form
  // is a long name's.
  const std::string whole = name[0] == kDigestMark ? kDigestMark + name : name;
  const std::string stem =
      whole.size() + rest <= kLongestName
          ? whole
          : kDigestMark + hex16(hash_bytes(name.data(), name.size()));
  return ".velmora-" + stem + "-" + directory_token + "-";
}

std::string directory_token(const std::string& file_system,
                            std::uint64_t inode) {
  std::uint64_t digest = hash_bytes(file_system.data(), file_system.size());
  // Shifting takes the inode's lowest byte first whatever the machine's byte order, so the token
  // is the same on each.
  for (int shift = 0; shift < 64; shift += 8) {
    const char byte = static_cast<char>((inode >> shift) & 0xff);
    digest = hash_bytes(&byte, 1, digest);
  }
  // These are the high 32 bits of the digest, so two directories can share a token and a match
  // alone proves nothing.
  return hex16(digest).substr(0, 8);
}

std::string copy_record(const FileIdentity& identity, const char* old_bytes,
                        std::size_t old_size, const char* data,
                        std::size_t size) {
  std::ostringstream out;
  // read_copy takes these values back with >>, which stops at white space, so the file system's
  // identity must be a single word.
  out << kMagic << "file-system " << identity.file_system << '\n'
      << "inode " << identity.inode << '\n'
      << "generation ";
  if (identity.has_generation) {
    out << identity.generation;
  } else {
    out << '-';
  }
  out << '\n' << "old " << old_size << '\n' << "new " << size << '\n';
  // read_copy expects the five lines in this order: two cover the old length, then three the new
  // one.
  put_digests(out, block_digests(old_bytes, old_size, old_size));
  put_digests(out, block_digests(data, size, old_size));
  put_digests(out, block_digests(old_bytes, old_size, size));
  put_digests(out, block_digests(data, size, size));
  // Stands for a file already grown but not yet written there, where the new part reads as zeros.
  // For old "ab" and a new size of 6 it digests "ab" and four zero bytes, where the line for
  // blanks has "ab" and four spaces.
  put_digests(out, block_digests(old_bytes, old_size, size, '\0'));
  std::string record = out.str();
  // The hash is taken before the line is appended, so it covers exactly the bytes ahead of "check
  // ", as read_copy computes it.
  record += "check " + hex16(hash_bytes(record.data(), record.size())) + '\n';
  return record;
}

CopyState read_copy(const char* bytes, std::size_t size, SavedCopy* copy) {
  const std::size_t magic = std::strlen(kMagic);
  // Compares no more bytes than there are, so an empty copy, or one cut inside its first line,
  // goes on to be kUnfinished instead of kForeign.
  if (std::memcmp(bytes, kMagic, std::min(size, magic)) != 0) {
    return CopyState::kForeign;
  }
  const char* check = nullptr;
  // Stops at the first such line, because the new bytes behind the record may hold one too.
  for (std::size_t at = 0; at + 6 <= size; ++at) {
    if ((at == 0 || bytes[at - 1] == '\n') &&
        std::memcmp(bytes + at, "check ", 6) == 0) {
      check = bytes + at;
      break;
    }
  }
  const std::size_t record = check == nullptr ? 0 : check - bytes;
  if (check == nullptr || record + 6 + 16 + 1 > size || check[6 + 16] != '\n' ||
      std::string(check + 6, 16) != hex16(hash_bytes(bytes, record))) {
    return CopyState::kUnfinished;
  }
  // The first newline is the last byte of the magic, so the check line starts at offset 15 or
  // later and the subtraction cannot wrap.
  std::istringstream in(std::string(bytes + magic, record - magic));
  std::string word;
  std::string generation;
  in >> word >> copy->identity.file_system;
  if (word != "file-system") return CopyState::kForeign;
  in >> word >> copy->identity.inode;
  // A number that does not parse fails the stream and leaves `word` unchanged, so the comparison
  // for the next line catches it.
  if (word != "inode") return CopyState::kForeign;
  in >> word >> generation;
  if (word != "generation" || generation.empty()) return CopyState::kForeign;
  copy->identity.has_generation = generation != "-";
  copy->identity.generation =
      copy->identity.has_generation
          ? std::strtoull(generation.c_str(), nullptr, 10)
          : 0;
  in >> word >> copy->old_size;
  if (word != "old") return CopyState::kForeign;
  in >> word >> copy->new_size;
  if (word != "new" || in.get() != '\n') return CopyState::kForeign;
  const std::size_t old_blocks = blocks_of(copy->old_size);
  const std::size_t new_blocks = blocks_of(copy->new_size);
  if (!get_digests(in, old_blocks, &copy->old_at_old) ||
      !get_digests(in, old_blocks, &copy->new_at_old) ||
      !get_digests(in, new_blocks, &copy->old_at_new) ||
      !get_digests(in, new_blocks, &copy->new_at_new) ||
      !get_digests(in, new_blocks, &copy->old_zeros_at_new)) {
    return CopyState::kForeign;
  }
  copy->body = record + 6 + 16 + 1;
  // The bytes are synced with the record: short or other, the copy was
  // never finished, and the file never written.
  if (size - copy->body != copy->new_size ||
      !blocks_match(bytes + copy->body, size - copy->body, copy->new_at_new,
                    copy->new_at_new)) {
    return CopyState::kUnfinished;
  }
  return CopyState::kWhole;
}

// Needs only the start of a copy, to tell how much there is to read. kWhole here means that the
// head is whole: the digests, the check line and the new bytes are not looked at. The three
// results are set in that case alone.
CopyState read_copy_head(const char* bytes, std::size_t size,
                         std::uint64_t* total, std::uint64_t* old_size,
                         std::uint64_t* new_size) {
  const std::size_t magic = std::strlen(kMagic);
  if (std::memcmp(bytes, kMagic, std::min(size, magic)) != 0) {
    return CopyState::kForeign;
  }
  // The lines up to "new", each whole.
  std::size_t at = magic;
  std::uint64_t values[2] = {};
  for (std::size_t line = 0; line < 5; ++line) {
    const std::size_t word = std::strlen(kHeadWords[line]);
    const auto* end = static_cast<const char*>(
        at < size ? std::memchr(bytes + at, '\n', size - at) : nullptr);
    if (end == nullptr) {
      // A line too long for any record is not one.
      const std::size_t rest = at < size ? size - at : 0;
      return rest >= kCopyHead / 2 ? CopyState::kForeign
                                   : CopyState::kUnfinished;
    }
    const auto length = static_cast<std::size_t>(end - (bytes + at));
    if (length <= word ||
        std::memcmp(bytes + at, kHeadWords[line], word) != 0) {
      return CopyState::kForeign;
    }
    if (line >= 3) {
      const std::string digits(bytes + at + word, length - word);
      // Nineteen digits stay below 10^19, which fits in 64 bits, so the conversion cannot
      // overflow.
      if (digits.size() > 19 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        return CopyState::kForeign;
      }
      values[line - 3] = std::strtoull(digits.c_str(), nullptr, 10);
    }
    at += length + 1;
  }
  *old_size = values[0];
  *new_size = values[1];
  // A digest line is "blocks" and a newline, 7 bytes, plus a space and 16 digits per block. When
  // both sizes fill one block or less, but not 0, each line has 24 bytes, and the total is the
  // head, 5 * 24, 23 for the check line and the new size.
  const std::uint64_t old_line = 7 + 17 * blocks_of(values[0]);
  const std::uint64_t new_line = 7 + 17 * blocks_of(values[1]);
  *total = at + 2 * old_line + 3 * new_line + 6 + 16 + 1 + values[1];
  return CopyState::kWhole;
}

bool torn_between(const SavedCopy& copy, const char* file, std::size_t size) {
  // At the old length a block may be old, or new with blanks after it; at the new length it may
  // also be old with zeros after it. A file of some other length is refused, and an empty one
  // passes when either size is 0.
  if (size == copy.old_size &&
      blocks_match(file, size, copy.old_at_old, copy.new_at_old)) {
    return true;
  }
  return size == copy.new_size &&
         blocks_match(file, size, copy.old_at_new, copy.new_at_new,
                      &copy.old_zeros_at_new);
}

}  // namespace velmora
