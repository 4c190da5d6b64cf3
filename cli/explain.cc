// SPDX-License-Identifier: MIT
#include "cli/explain.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/group_name_check.h"
#include "config/group_registry.h"
#include "platform/read_file.h"
#include "platform/save_plan.h"
#include "update/default_group.h"
#include "xml/document_loader.h"
#include "xml/document_print.h"
#include "xml/tree_limits.h"

namespace velmora {
namespace {

// Failures up to the lookup of the asked group are reported under this step. Those from the
// print's reading back onwards, the save included, go under the next one.
constexpr char kCheckStep[] = "check_group_name";
constexpr char kUpdateStep[] = "zeph_set_xml_default_group_name";

// What cannot be known without writing, for every save that would write.
const char* const kUnknowable[] = {
    "lock",
    "free-space",
    "quota",
    "lease",
    "open-handle",
    "security-module",
    "exchange-refused",
    "changed-before-run",
};

// Sets the status, the step and the line made from them, so a later call replaces what an earlier
// one wrote. A status of 3 in the check step gives "check_group_name return code=3". It gives no
// reason, so callers add one beside it. The "cannot-tell" cases set status 1 directly and do not
// come through here, as they belong to no step's return code.
void fail(Explanation* out, const char* step, int status) {
  out->status = status;
  out->step = step;
  out->line = std::string(step) + " return code=" + std::to_string(status);
}

// Appends one reason, so several can stand for one run. Line and column stay 0 where the reason
// has no place in the file's text, as with a missing file or a refused save.
void add(Explanation* out, const char* code, const std::string& message,
         int line = 0, int column = 0) {
  out->reasons.push_back({line, column, code, message});
}

// kNone means that the loader found a change but named no kind of it. It gets a general code here,
// as it gets a general message in change_message().
const char* change_code(ValueChange change) {
  return change == ValueChange::kNone ? "changes-value"
                                      : value_change_name(change);
}

// What TinyXML would do, and how to write the file so that it is kept.
const char* change_message(ValueChange change) {
  // There is no default, so that a compiler can warn when a new kind of change has no message.
  // kNone leaves the switch for the general text at the end.
  switch (change) {
    case ValueChange::kReference:
      // For example, &#x20AC; in an ISO-8859-1 file would keep the low byte 0xAC alone, which is
      // another character there.
      return "a character reference that TinyXML cannot hold as that "
             "character in the file's encoding (it keeps only the low byte "
             "outside UTF-8, and &#0;, a surrogate or past &#x10FFFF; name "
             "none): write the character itself, or keep the file in "
             "UTF-8 with an encoding=\"UTF-8\" declaration";
    case ValueChange::kEntity:
      // A reference such as &nbsp; comes here even if the document's own DTD declares it, hence
      // the advice to write the text out.
      return "an '&' that begins neither &amp;, &lt;, &gt;, &quot;, &apos; "
             "nor a complete character reference: TinyXML would drop it; "
             "write &amp; for a literal '&', and a declared entity written "
             "out as the text it stands for";
    case ValueChange::kBreakInValue:
      return "a tab or line end inside an attribute value: XML readers read "
             "a space, TinyXML keeps it and would save a reference; write "
             "&#9; for a tab, &#10; for a line end, or a space";
    case ValueChange::kTextSplit:
      // In "one<!-- x -->two" neither seam has a blank, so the saved text would gain one. "one
      // <!-- x --> two" passes.
      return "text runs on across a comment, an instruction or a CDATA "
             "section with no blank at the seam: TinyXML's save would insert "
             "a blank there; put a blank or a line end on each side of it";
    case ValueChange::kMarkAsBlank:
      return "a U+FEFF where a text begins: TinyXML skips it as a blank; "
             "remove it, or put it after another character";
    case ValueChange::kInstructionCut:
      // With <?run a>b?> the instruction would end after "a", and "b?>" would be read as text.
      return "an instruction whose data holds '>': TinyXML ends it at that "
             "'>' and reads the rest as text; write the instruction without "
             "'>', or remove it";
    case ValueChange::kMarkAgainstDeclaration:
      return "a UTF-8 byte-order mark, then a declaration of another "
             "encoding: TinyXML follows the mark, other readers the "
             "declaration; remove the mark, or declare encoding=\"UTF-8\"";
    case ValueChange::kEdgeReference:
      // The first read keeps the space because it was a reference. The save writes it as a plain
      // blank, which the next read trims or joins with its neighbour, so the loss shows one save
      // later.
      return "a space written as a reference where a text begins or ends or "
             "beside another blank (or &#xFEFF; where a text begins): "
             "TinyXML keeps it and drops it when it reads its own save; "
             "leave it out, or put it between two other characters";
    case ValueChange::kQuoteInDeclaration:
      // A value written as 'a"b' would be saved as "a"b", which a reader ends after the "a".
      return "a '\"' inside a value of the <?xml ...?> declaration written "
             "between ''': TinyXML saves the value between '\"', which ends "
             "it there; remove the '\"'";
    case ValueChange::kEntityInDeclaration:
      return "an entity or character reference inside the <?xml ...?> "
             "declaration: TinyXML saves the character it stands for in its "
             "place; write the character itself";
    case ValueChange::kNone:
      break;
  }
  return "a value TinyXML would change";
}

// Turns one of the loader's findings into a reason with its place in the text. It leaves the
// status alone, because explain_run() has set that before it goes through the findings.
void add_finding(Explanation* out, const LoadFinding& found) {
  const int line = found.line;
  const int column = found.column;
  switch (found.outcome) {
    case LoadOutcome::kTooDeep:
      add(out, "too-deep",
          "elements nest deeper than " + std::to_string(kNestingLimit) +
              " levels (or than the stack holds) from here: TinyXML reads "
              "and saves them by recursion; nest them less deeply",
          line, column);
      return;
    case LoadOutcome::kTooWide:
      add(out, "too-wide",
          "an element of more than " + std::to_string(kAttributeLimit) +
              " attributes: TinyXML compares each with every one before it; "
              "split them over child elements",
          line, column);
      return;
    case LoadOutcome::kNotXml:
      add(out, "not-xml",
          "TinyXML does not read this as XML: " + found.detail +
              "; write well-formed XML",
          line, column);
      return;
    case LoadOutcome::kDropsContent:
      // One outcome covers three ways of losing content, and the detail tells them apart. A detail
      // that is neither of the two tested here is reported as text after the root.
      if (found.detail == kDropsZero) {
        add(out, "zero-byte",
            "a zero byte: TinyXML's text ends there, and a save would lose "
            "what follows; remove it",
            line, column);
      } else if (found.detail == kDropsDeclaration) {
        add(out, "xml-instruction",
            "an instruction whose target begins with 'xml' (such as "
            "<?xml-stylesheet ...?>): TinyXML takes it for a declaration "
            "and keeps only its version, encoding and standalone; remove "
            "it, or rename its target",
            line, column);
      } else {
        add(out, "text-after-root",
            "text after the last top-level node: TinyXML stops reading here "
            "and a save would drop the rest; remove it, or move it inside "
            "the root element",
            line, column);
      }
      return;
    case LoadOutcome::kChangesValue:
      add(out, change_code(found.change), change_message(found.change), line,
          column);
      return;
    // The remaining outcomes, such as an unreadable file, have no place in the text. explain_run()
    // gives the reasons for those itself.
    default:
      return;
  }
}

// The encoding TinyXML reads `document` in.
std::string encoding_of(const TiXmlDocument& document, const FileText& bytes) {
  // Read as unsigned because plain char may be signed: the byte 0xEF would then be -17 and would
  // not equal 0xEF.
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  // The byte-order mark is tested before the declaration because TinyXML follows the mark where
  // the two disagree.
  if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    return "UTF-8";
  }
  // The first declaration at the top level decides, since the loop returns on it. One without an
  // encoding counts as UTF-8.
  for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    const TiXmlDeclaration* declaration = node->ToDeclaration();
    if (declaration == nullptr) continue;
    const std::string name = declaration->Encoding();
    if (name.empty()) return "UTF-8";
    // Compares the start of the name without regard to ASCII case. Just the name is folded, so the
    // prefix must be given in capitals. "utf-8" matches "UTF-8", and so does a longer name that
    // begins with it.
    auto starts = [&](const char* prefix) {
      const std::size_t n = std::strlen(prefix);
      if (name.size() < n) return false;
      for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i] >= 'a' && name[i] <= 'z'
                           ? static_cast<char>(name[i] - 'a' + 'A')
                           : name[i];
        if (c != prefix[i]) return false;
      }
      return true;
    };
    // TinyXML's own reading of the name.
    return starts("UTF-8") || starts("UTF8") ? "UTF-8" : name;
  }
  // Neither a mark nor a declaration. near_names() does not take this word for Latin-1, so it
  // gives no hint about the file's own bytes.
  return "unknown";
}

// Keeps the order in which names were first seen, which a set would lose. Two groups of one name
// give one entry.
void add_once(std::vector<std::string>* names, const char* name) {
  for (const std::string& listed : *names) {
    if (listed == name) return;
  }
  names->emplace_back(name);
}

// Groups in file order, once each, with those whose Default reads true, as
// the loader reads them (an element with a Name).
void list_groups(const TiXmlDocument& document, const GroupRegistry& registry,
                 Explanation* out) {
  const TiXmlNode* root = document.FirstChild(kRootElement);
  if (root == nullptr) return;
  for (const TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    // TinyXML finds siblings by their value, and a comment's value is its text. A comment holding
    // just the group element's name would be found too, and ToElement() gives null for it.
    const TiXmlElement* group = node->ToElement();
    const char* name =
        group != nullptr ? group->Attribute(kNameAttribute) : nullptr;
    if (name == nullptr) continue;
    add_once(&out->groups, name);
    const char* flag = group->Attribute(kDefaultAttribute);
    if (flag != nullptr && reads_as_true(flag)) add_once(&out->marked, name);
  }
  // The default alias leads to the group that the registry takes as default, which is a separate
  // answer from the marks listed above. Without such an entry the key is left as it was.
  if (const auto* entry = registry.find(kDefaultAlias)) {
    out->key = entry->value->name;
  }
}

// What marking `document` for `name` changes, then marks it.
void mark(TiXmlDocument* document, const char* name, Explanation* out) {
  // Used without a null check: explain_run() calls this after parse_groups() has accepted the
  // document and the name was found among its groups.
  TiXmlNode* root = document->FirstChild(kRootElement);
  for (TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    const TiXmlElement* group = node->ToElement();
    const char* group_name =
        group != nullptr ? group->Attribute(kNameAttribute) : nullptr;
    if (group_name == nullptr) continue;
    // A group of the asked name counts as set even if its flag already reads true. With A marked
    // and B asked for, set becomes B and cleared becomes A; asking for A gives set A and nothing
    // cleared.
    if (std::strcmp(group_name, name) == 0) {
      add_once(&out->set, group_name);
      continue;
    }
    const char* flag = group->Attribute(kDefaultAttribute);
    if (flag != nullptr && reads_as_true(flag)) {
      add_once(&out->cleared, group_name);
    }
  }
  // This must come after the loop, which needs the flags as the file holds them. Once the document
  // is marked, the old defaults could not be told.
  zeph_mark_default_group(document, name);
}

// Folds ASCII letters alone and does not depend on the locale. Bytes from 0x80 up pass unchanged,
// so names that differ in the case of an accented letter do not match.
std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ISO-8859-1 bytes as UTF-8.
std::string latin1_as_utf8(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Unsigned, so that the shift below works on 0 to 255 and not on a negative number. Bytes
    // below 0x80 are the same in both encodings.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // The top two bits go into the lead byte and the low six into the next. 0xE9 gives 0xC0 | 3
      // = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// Names that the one asked for may have been meant as: another case, or
// the same characters in the file's own encoding.
std::string near_names(const std::vector<std::string>& groups,
                       const std::string& encoding, const std::string& asked) {
  std::string hint;
  const bool latin1 = lower(encoding) == "iso-8859-1" ||
                      lower(encoding) == "latin1" || lower(encoding) == "l1";
  for (const std::string& name : groups) {
    // The first test holds just for names with a byte from 0x80 up, since plain ASCII converts to
    // itself. The second asks whether the name was given in UTF-8 while the file holds it in
    // Latin-1.
    if (latin1 && name != latin1_as_utf8(name) &&
        latin1_as_utf8(name) == asked) {
      hint += "; the file holds it in " + encoding +
              ", and the name must be given in the file's own bytes";
    } else if (lower(name) == lower(asked)) {
      hint += "; a group is named '" + name + "', which differs in case";
    }
  }
  // Empty when nothing comes near. Each hint begins with "; ", so the caller can append the result
  // to its message as it is.
  return hint;
}

const char* in_place_code(InPlaceReason reason) {
  switch (reason) {
    case InPlaceReason::kDirectoryNotWritable:
      return "directory-not-writable";
    case InPlaceReason::kDirectoryAppendOnly:
      return "directory-append-only";
    case InPlaceReason::kHardLinks:
      return "hard-links";
    case InPlaceReason::kOwnerNotKept:
      return "owner-not-kept";
    case InPlaceReason::kAttributesNotKept:
      return "attributes-not-kept";
    case InPlaceReason::kRenameRefused:
      return "rename-refused";
    case InPlaceReason::kHeldOpen:
      return "held-open";
    case InPlaceReason::kNone:
      break;
  }
  return "";
}

// A journal that a rewrite in place left inside the file.
void explain_journal(const char* path, Explanation* out) {
  // kNone leaves out->interrupted alone, and explain() then looks for files beside the file
  // instead.
  switch (journal_in_file(path)) {
    case JournalInFile::kNone:
      return;
    case JournalInFile::kUnfinished:
      out->interrupted = true;
      out->interrupted_what =
          "the journal of a rewrite in place that never reached the disk "
          "whole, after the old document";
      out->interrupted_repair =
          "under the file's lock, cut the file back to the old document";
      return;
    case JournalInFile::kToFinish:
      out->interrupted = true;
      out->interrupted_what =
          "the journal of an interrupted rewrite in place inside the file";
      out->interrupted_repair =
          "under the file's lock, finish that save: write the journal's new "
          "contents and cut the journal off";
      return;
    case JournalInFile::kComment:
      out->interrupted = true;
      out->interrupted_what =
          "a journal of a rewrite in place that the file no longer proves "
          "(it was edited since)";
      // The word "none" at the start carries meaning: explain() tests for it to see that this
      // journal will not be repaired and so cannot change what the check reads. Keep it when
      // rewording.
      out->interrupted_repair =
          "none: it stays an ordinary comment, kept like any other; delete "
          "the comment to remove it";
      return;
  }
}

void explain_leftovers(const char* path, Explanation* out) {
  const std::vector<std::string> left = files_left_beside(path);
  if (left.empty()) return;
  out->interrupted = true;
  bool copy = false;
  for (const std::string& name : left) {
    // The field serves as the list while it is built, which relies on its being empty at the
    // start. explain() calls this just when no journal has filled it.
    if (!out->interrupted_what.empty()) out->interrupted_what += ", ";
    out->interrupted_what += name;
    // One name ending in ".copy" is enough. The size test keeps the subtraction from wrapping on
    // short names and passes over a name that is nothing but the suffix.
    copy = copy ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, ".copy") == 0);
  }
  out->interrupted_what =
      "files of an earlier save beside the file: " + out->interrupted_what;
  // Where a repair may put a file under an empty name, this text is used whatever was left. It
  // avoids the word "copy", so explain() decides by whether the path names something.
  if (repair_may_fill_name()) {
    out->interrupted_repair =
        "under the file's lock, remove the new files of killed saves that "
        "prove to be this file's; where the name names nothing, put the "
        "newest whole one in under it first";
    return;
  }
  // explain() searches this text for "copy" to learn whether the repair may rewrite the file
  // before the check. The first wording must hold that word and the second must not.
  out->interrupted_repair =
      copy ? "under the file's lock, put the kept copy of a rewrite in place "
             "back into the file where it proves to be this file's, then "
             "remove the save's files of this run's user or the file's owner"
           : "under the file's lock, remove the save's files that are this "
             "run's user's or the file's owner's; the file is left as it is";
}

void explain_save(const char* path, Explanation* out) {
  const SavePlan plan = plan_save(path);
  out->has_save = true;
  // A held lock makes the outcome unknowable, so status 1 is set first and the steps below leave
  // it standing. The rest of the plan is still reported.
  if (plan.lock_held) {
    out->status = 1;
    add(out, "cannot-tell",
        "another program holds the file's lock now: a run waits up to ten "
        "seconds for it, then gives 5; whether it lets go in time cannot be "
        "told");
  }
  const SaveChoice& choice = plan.choice;
  out->way = choice.way == SaveWay::kSwap ? "swap" : "in-place";
  out->why = in_place_code(choice.reason);
  // A plan without a refusal is not enough: the file must also have opened. Then nothing known
  // stands against the save, and what remains is listed as unknown. With the lock held, `can` is
  // not set to 1.
  if (choice.refusal == ReplaceFailure::kNone && plan.opened) {
    if (out->status != 1) out->can = 1;
    for (const char* unknown : kUnknowable) out->unknown.emplace_back(unknown);
    return;
  }
  // A refusal holds whether or not the lock is let go, so `can` is 0 even with status 1. The lock
  // is listed by hand because kUnknowable is not copied on this path.
  out->can = 0;
  if (plan.lock_held) out->unknown.emplace_back("lock");
  if (out->status != 1) fail(out, kUpdateStep, kResultSaveFailed);
  switch (choice.refusal) {
    case ReplaceFailure::kMode:
      add(out, "set-id-bits",
          "the file would be rewritten in place, and this user could not "
          "give back the set-id bits its write clears");
      break;
    case ReplaceFailure::kAttributes:
      add(out, "capability",
          "the file would be rewritten in place, and this user could not set "
          "again the file capability its write clears");
      break;
    default:
      // Also reached without a refusal when the file did not open, which is why the message
      // depends on plan.opened.
      add(out, "not-writable",
          plan.opened ? "the file does not take writes from this user (its "
                        "permissions, the immutable or append-only flag, a "
                        "read-only mount or the read-only attribute)"
                      : "the file does not open");
      break;
  }
}

void explain_run(const char* path, const char* group, bool want_print,
                 Explanation& out) {
  // Follows a run's steps in order and returns at the first that would fail, so the fields of
  // later steps stay unset. What was found before an exception stays in `out`, which belongs to
  // the caller.
  try {
    TiXmlDocument document;
    LoadReport report;
    FileVersion version;
    FileText bytes;
    const LoadOutcome loaded =
        load_document(document, path, &version, &bytes, &report);
    if (loaded != LoadOutcome::kLoaded) {
      fail(&out, kCheckStep, kResultRefused);
      // The loader gives one outcome both for a missing file and for a directory or device, so the
      // path is asked again to choose the reason.
      if (loaded == LoadOutcome::kNotRegularFile) {
        if (names_something(path)) {
          add(&out, "not-regular", "not a regular file");
        } else {
          add(&out, "not-found", "no such file");
        }
      } else if (loaded == LoadOutcome::kUnreadable) {
        add(&out, "unreadable", "the file cannot be read");
      }
      for (const LoadFinding& found : report.findings) {
        add_finding(&out, found);
      }
      return;
    }
    out.loaded = true;
    // The bytes parsed are the file's unless line ends or zeros changed.
    if (bytes.size() == 0 && read_regular_file(path, 1 + kTextPadding, &bytes,
                                               nullptr) != ReadOutcome::kRead) {
      out.status = 1;
      add(&out, "cannot-tell", "the file changed while it was read");
      return;
    }
    // `bytes` holds text here even if the loader handed none back, thanks to the second read
    // above. The mark at its start and the comparison further down both need it.
    out.encoding = encoding_of(document, bytes);
    GroupRegistry registry;
    if (parse_groups(document, registry) != kResultOk) {
      fail(&out, kCheckStep, kResultRefused);
      // parse_groups() gives one failure for both cases, so the document itself tells whether the
      // root or a named group is lacking.
      const TiXmlNode* root = document.FirstChild(kRootElement);
      if (root == nullptr) {
        add(&out, "no-root", "no NQ_CLOUD element at the top level");
      } else {
        add(&out, "no-group",
            "no SERVER_GROUP element with a Name below the NQ_CLOUD root");
      }
      return;
    }
    list_groups(document, registry, &out);
    // The same capacity as the check's buffer, so that the list is too long here exactly when it
    // is there. One byte goes to the ending zero, hence the capacity less 1 in the message.
    char list[GROUP_LIST_CAPACITY];
    std::uint32_t length = 0;
    const ResultCode listed =
        list_group_names(registry, list, GROUP_LIST_CAPACITY, &length);
    if (listed != kResultOk) {
      fail(&out, kCheckStep, listed);
      add(&out, "list-too-long",
          "the group names joined with commas, and the key Default, take " +
              std::to_string(length) + " bytes, and the check's buffer holds " +
              std::to_string(GROUP_LIST_CAPACITY - 1));
      return;
    }
    if (list[0] == '\0') {
      fail(&out, kCheckStep, kResultEmptyList);
      add(&out, "empty-list", "the list of group names is empty");
      return;
    }
    // Without a group there is no change to describe. The explanation ends with the check passed,
    // and has_change and has_save are not set.
    if (group == nullptr) return;
    if (!names_a_group(registry, group)) {
      fail(&out, kCheckStep, kResultRefused);
      add(&out, "no-such-group",
          "no group is named '" + out.group + "' byte for byte" +
              near_names(out.groups, out.encoding, out.group));
      return;
    }
    out.has_change = true;
    mark(&document, group, &out);
    // Taken after marking, because the print must read back as the marked tree and not as the one
    // loaded.
    const TreeDigest tree = digest_of(document);
    DocumentPrint print;
    if (!print.make(document, static_cast<std::size_t>(version.size), path)) {
      out.status = 1;
      add(&out, "cannot-tell", "the print could not be made here");
      return;
    }
    if (!reads_back_as(print.data(), print.size(), tree)) {
      fail(&out, kUpdateStep, kResultSaveFailed);
      add(&out, "print-not-read-back",
          "TinyXML's print of the marked file would not read back as it");
      return;
    }
    // The buffer counts 1 + kTextPadding bytes beyond the text, the same extra that the read above
    // asks for. Leaving them in would make the sizes differ even for equal text.
    const std::size_t size = bytes.size() - 1 - kTextPadding;
    // The sizes are compared first, so memcmp() does not run past the shorter of the two.
    out.already = size == print.size() &&
                  std::memcmp(bytes.data(), print.data(), size) == 0;
    if (want_print) {
      out.has_print = true;
      // Copied out because `print` ends with this function while the explanation goes on to the
      // caller.
      out.print.assign(print.data(), print.size());
    }
    if (out.already) {
      out.has_save = true;
      out.way = "none";
      const SavePlan plan = plan_save(path);
      // The save asks whether the file takes writes before it compares.
      if (plan.opened && plan.choice.refusal == ReplaceFailure::kNotWritable) {
        out.can = 0;
        fail(&out, kUpdateStep, kResultSaveFailed);
        add(&out, "not-writable",
            "the file already holds the result, but a run refuses a file "
            "that does not take writes from this user before it compares");
      }
      if (plan.lock_held) {
        out.status = 1;
        out.unknown.emplace_back("lock");
        add(&out, "cannot-tell",
            "another program holds the file's lock now: a run waits up to "
            "ten seconds for it, then gives 5");
      }
      return;
    }
    explain_save(path, &out);
  } catch (const std::exception&) {
    out.status = 1;
    add(&out, "cannot-tell", "memory ran out");
  }
}

}  // namespace

Explanation explain(const char* path, const char* group, bool want_print) {
  Explanation out;
  out.has_group = group != nullptr;
  if (group != nullptr) out.group = group;
  // The journal comes first because its result decides whether the files beside the file are
  // looked for at all.
  explain_journal(path, &out);
  const bool journal =
      out.interrupted && out.interrupted_repair.rfind("none", 0) != 0;
  // By now `journal` is settled, so it speaks of a journal inside the file alone. Calling this
  // earlier would make leftover files count as one.
  if (!out.interrupted) explain_leftovers(path, &out);
  explain_run(path, group, want_print, out);
  // The repair runs before the check and may change what it reads: a kept
  // copy put back, or on Windows a new file put in under a name that
  // names nothing.
  const bool refills =
      out.interrupted && repair_may_fill_name() && !names_something(path);
  // The run above read the file as it is now, so its verdict falls if a repair may first change
  // the contents. A leftover that is merely removed, or a journal that stays a comment, leaves the
  // verdict standing. With status 1 already set there is no second "cannot-tell" from here.
  if (out.interrupted &&
      (refills || journal ||
       out.interrupted_repair.find("copy") != std::string::npos) &&
      out.status != 1) {
    out.status = 1;
    // The step and line may name a failure that the repaired file would not give, so they go. The
    // reasons already found stay, and this one is added after them.
    out.step.clear();
    out.line.clear();
    add(&out, "cannot-tell",
        refills   ? "the next run's repair may put a save's new file in under "
                    "the name before the check, which then reads it"
        : journal ? "the next run's repair settles the journal inside the "
                    "file before the check, which then reads what it left"
                  : "the next run's repair may put a kept copy back into the "
                    "file before the check, which then reads what it put "
                    "there");
  }
  return out;
}

}  // namespace velmora
