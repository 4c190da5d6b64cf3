// SPDX-License-Identifier: MIT
// The journal a rewrite in place writes into the file: what it says, and
// what of a file it takes for its own.

#include "platform/common/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Builds files in memory from two short documents and a journal, then checks what the journal
// functions read back from them, with no disk involved. The tests lay each file out through one
// helper as old bytes, blanks and journal, so offsets taken from `journal_offset` point at the
// journal's first byte. From a whole file they make damaged copies, either in the journal, to see
// how `find_journal` grades it, or before it, to see what `units_match` accepts. The two documents
// are shared constants, and each case works on its own copy.
const std::string kOld = "<a>" + std::string(1400, 'o') + "</a>\n";
// The old text is 1408 bytes and this one 710, so they span three units and two. The bytes 0xff
// and 0x01 could not stand in an XML comment as they are; the journal has to carry them encoded.
const std::string kNew = "<a>" + std::string(700, 'n') + "\xff\x01</a>\n";

// The old bytes, blanks up to the journal, the journal.
std::string journaled(const std::string& old_bytes,
                      const std::string& new_bytes, std::uint64_t block) {
  // The offset is at or past both lengths, so the subtraction below cannot wrap. For 1408 and 710
  // bytes on blocks of 1024 it is 2048, which leaves 640 blanks after the old text.
  const std::uint64_t at =
      journal_offset(old_bytes.size(), new_bytes.size(), block);
  return old_bytes + std::string(at - old_bytes.size(), ' ') +
         make_journal(old_bytes.data(), old_bytes.size(), new_bytes.data(),
                      new_bytes.size(), at);
}

TEST(Journal, StartsAtTheFirstBlockPastBothLengths) {
  struct Case {
    std::uint64_t old_size, new_size, block, at;
  };
  // A length that is already a multiple stays where it is, 4096 giving 4096, while one byte more
  // moves the journal a whole block on, to 8192. The longer length decides, whichever side it is
  // on.
  const Case cases[] = {
      {1, 2, 4096, 4096},
      {4096, 100, 4096, 4096},
      {4097, 100, 4096, 8192},
      {100, 4095, 1024, 4096},
      {100, 70000, 65536, 131072},
      {3000, 10, 1024, 3072},
      // A block the system does not tell is taken as one unit.
      {10, 20, 0, 512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(journal_offset(c.old_size, c.new_size, c.block), c.at)
        << c.old_size << " " << c.new_size << " " << c.block;
  }
}

TEST(Journal, ReadsBackWhatItWasMadeOf) {
  for (const std::uint64_t block : {512u, 1024u, 4096u, 65536u}) {
    for (const bool growing : {false, true}) {
      // The old text is the longer one, so growing swaps the two; both directions give the same
      // offset for a block.
      const std::string& from = growing ? kNew : kOld;
      const std::string& to = growing ? kOld : kNew;
      const std::string file = journaled(from, to, block);
      Journal journal;
      ASSERT_EQ(find_journal(file.data(), file.size(), &journal),
                JournalState::kWhole)
          << block << growing;
      EXPECT_EQ(journal.old_size, from.size());
      EXPECT_EQ(journal.new_size, to.size());
      EXPECT_EQ(journal.at, journal_offset(from.size(), to.size(), block));
      EXPECT_EQ(journal.at + journal.length, file.size());
      EXPECT_EQ(journal.contents, to);
      EXPECT_TRUE(units_match(journal, file.data()));
      // A comment after the root, with no "--" before its end.
      const std::string comment = file.substr(journal.at);
      EXPECT_EQ(comment.rfind("<!--", 0), 0u);
      // The search starts past the opening "<!--", so the first "--" found must be the closing
      // one, four bytes from the end. XML allows none earlier in a comment.
      EXPECT_EQ(comment.find("--", 4), comment.size() - 4);
      EXPECT_EQ(comment.substr(comment.size() - 5), "\n-->\n");
    }
  }
}

// The journal as a loss can leave it: whole, its first line alone, or
// none of it; and as an edit can make of it.
TEST(Journal, ATornOrEditedJournalIsNotWhole) {
  const std::string file = journaled(kOld, kNew, 1024);
  const std::size_t at = journal_offset(kOld.size(), kNew.size(), 1024);
  // An offset in the file, not a length: the byte after the first line's newline.
  const std::size_t first_line = file.find('\n', at) + 1;
  struct Case {
    const char* label;
    std::string bytes;
    JournalState state;
  };
  std::string digit_changed = file;
  // The new character is chosen to differ from the present one, or the copy might equal the whole
  // file.
  digit_changed[first_line + 20] =
      digit_changed[first_line + 20] == '0' ? '1' : '0';
  std::string contents_changed = file;
  contents_changed[file.size() - 20] =
      contents_changed[file.size() - 20] == 'A' ? 'B' : 'A';
  std::string header_changed = file;
  header_changed[at + 30] = '9';
  std::string zeros_after_first_line = file;
  // As many zeros go in as bytes come out, so the file keeps its length and only the content can
  // give the damage away.
  zeros_after_first_line.replace(first_line, 600, std::string(600, '\0'));
  // Damage after the first line leaves kUnfinished, since that line still checks out. Damage to
  // the line itself, or one byte of shift that takes it off a multiple of the unit, leaves kNone.
  const Case cases[] = {
      {"whole", file, JournalState::kWhole},
      {"cut short", file.substr(0, file.size() - 1), JournalState::kUnfinished},
      {"its first line alone", file.substr(0, first_line),
       JournalState::kUnfinished},
      {"zeros after its first line", zeros_after_first_line,
       JournalState::kUnfinished},
      {"a unit's digest changed", digit_changed, JournalState::kUnfinished},
      {"its new bytes changed", contents_changed, JournalState::kUnfinished},
      {"something after it", file + " ", JournalState::kUnfinished},
      {"its first line changed", header_changed, JournalState::kNone},
      {"its first line cut", file.substr(0, at + 40), JournalState::kNone},
      {"the first line away from its place", " " + file, JournalState::kNone},
      {"none", kOld, JournalState::kNone},
  };
  for (const Case& c : cases) {
    // A fresh one for each case, so that no field left from the case before can satisfy the
    // checks.
    Journal journal;
    EXPECT_EQ(find_journal(c.bytes.data(), c.bytes.size(), &journal), c.state)
        << c.label;
    if (c.state == JournalState::kUnfinished) {
      EXPECT_EQ(journal.old_size, kOld.size()) << c.label;
      EXPECT_EQ(journal.at, at) << c.label;
    }
  }
}

// Each unit old or new, as the writes leave them, and past either end the
// zeros of a cut; anything else is not the rewrite's.
TEST(Journal, UnitsMatchOnlyTheOldAndTheNewBytes) {
  const std::uint64_t block = 1024;
  const std::size_t at = journal_offset(kOld.size(), kNew.size(), block);
  const std::string tail = journaled(kOld, kNew, block).substr(at);
  // Both texts are padded to the same 2048 bytes, four units, so that units of one can stand in
  // for units of the other.
  const std::string old_padded = kOld + std::string(at - kOld.size(), ' ');
  const std::string new_padded = kNew + std::string(at - kNew.size(), ' ');
  const auto mixed = [&](std::size_t new_units) {
    return new_padded.substr(0, new_units * 512) +
           old_padded.substr(new_units * 512);
  };
  std::string new_zeros = new_padded;
  // Bytes 710 to 809, just past the new text's end and within its second unit.
  new_zeros.replace(kNew.size(), 100, std::string(100, '\0'));
  std::string old_zeros = old_padded;
  old_zeros.replace(kOld.size(), 50, std::string(50, '\0'));
  std::string zeros_inside = new_padded;
  zeros_inside[10] = '\0';
  std::string edited = old_padded;
  // Byte 700 is an 'o' in the old text and an 'n' in the new, so the second unit now matches
  // neither.
  edited[700] = 'x';
  std::string half_unit = old_padded;
  // Bytes 512 to 767 come from the new text and the rest of that unit from the old. Digests cover
  // whole units, so the mix fails though each byte is from one of the two.
  half_unit.replace(512, 256, new_padded.substr(512, 256));
  struct Case {
    const char* label;
    std::string before;
    bool matches;
  };
  const Case cases[] = {
      {"old", old_padded, true},
      {"new", new_padded, true},
      {"the first unit new", mixed(1), true},
      {"two units new", mixed(2), true},
      {"the last unit new alone",
       old_padded.substr(0, at - 512) + new_padded.substr(at - 512), true},
      {"the new bytes, zeros past their end", new_zeros, true},
      {"the old bytes, zeros past their end", old_zeros, true},
      {"a zero within the new bytes", zeros_inside, false},
      {"an edit", edited, false},
      {"half a unit new", half_unit, false},
  };
  for (const Case& c : cases) {
    const std::string file = c.before + tail;
    Journal journal;
    // The damage is all before the journal, so it must still read as whole; otherwise the check
    // below would have no digests to compare with.
    ASSERT_EQ(find_journal(file.data(), file.size(), &journal),
              JournalState::kWhole)
        << c.label;
    EXPECT_EQ(units_match(journal, file.data()), c.matches) << c.label;
  }
}

TEST(Journal, OnlyADocumentsOrdinaryEndIsPassedOver) {
  struct Case {
    const char* label;
    std::string tail;
    bool may;
  };
  // A true answer is only a hint: an ordinary comment's end gives it too. The string with a zero
  // needs its length of 6 spelled out, or it would stop at the zero.
  const Case cases[] = {
      {"an element's end", "</a>\n", false},
      {"an element's end and blanks", "</a> \r\n\t ", false},
      {"a comment's end", "</a><!-- x -->\n", true},
      {"a zero", std::string("</a>\0 ", 6), true},
      {"base64 cut short", "</a>\n<!-- v\nQUJD", true},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_end_in_journal(c.tail.data(), c.tail.size()), c.may)
        << c.label;
  }
}

}  // namespace
}  // namespace velmora
