// SPDX-License-Identifier: MIT
// The companion's front end: its options, and the explanation printed for
// people or as one JSON object for programs, on standard output only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/explain.h"
#include "platform/process.h"

namespace velmora {
namespace {

// Turns the command line into one Explanation and prints it. run_explain sorts the arguments,
// calls explain unless an argument was inexact, and hands the result to json_of or text_of;
// argument mistakes leave through usage instead. On the JSON side text goes through quoted, which
// rests on utf8_length, so the output stays valid UTF-8 whatever bytes the file holds, while
// base64 carries exact bytes beside it. The functions share no mutable state, just the constants
// here.
constexpr char kOwnUsage[] =
    "usage: velmora-explain [--json] [--print] [--] CONFIG [GROUP]";
// usage compares its line with this text to tell the utility's own refusal from the companion's,
// so the two usage strings must differ.
constexpr char kUtilityUsage[] =
    "velmora.exe cloud_config_filename set_default_group_name";

// The length of the UTF-8 sequence at `p` (of `left` bytes), or 0 when
// none begins there.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  // Reads p[0] before looking at left, so callers must have at least one byte to offer.
  if (p[0] < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // C0 and C1 could begin nothing but overlong forms, and F5 and up nothing but codes past
  // U+10FFFF, so the ranges leave them out.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    length = 2;
    code = p[0] & 0x1F;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    length = 3;
    code = p[0] & 0x0F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    length = 4;
    code = p[0] & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut short at the end of the text is refused without
  // reading past it.
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Lead and continuation bytes can look right and still be wrong together: E0 80 80 gives code 0,
  // below 0x800, so it is overlong. ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives
  // 0x110000; the next test refuses them all.
  const bool shortest = (length == 2 && code >= 0x80) ||
                        (length == 3 && code >= 0x800) ||
                        (length == 4 && code >= 0x10000);
  if (!shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// Steps from sequence to sequence and fails at the first byte that starts none; empty text passes.
bool is_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_length(p + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// A JSON string of `text`; bytes that are no UTF-8 become U+FFFD.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Backslash, u, four digits and the closing zero take 7 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c >= 0x80) {
      const std::size_t length = utf8_length(p + i, text.size() - i);
      // Gives up one byte and looks again at the very next: E2 82 at the end of the text becomes
      // two U+FFFD.
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

constexpr char kDigits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(
        (static_cast<unsigned char>(bytes[i]) << 16) |
        (static_cast<unsigned char>(bytes[i + 1]) << 8) |
        static_cast<unsigned char>(bytes[i + 2]));
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left. "M" makes n 0x4D0000, digits 19 and 16, hence TQ==; with "Ma" the
    // third digit holds bits too, hence TWE=.
    const bool two = i + 1 < bytes.size();
    const auto n = static_cast<std::uint32_t>(
        (static_cast<unsigned char>(bytes[i]) << 16) |
        (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0));
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += two ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Raises a alone, so b must be given in upper case; bytes outside a to z are compared as they are,
// whatever the locale.
bool equal_any_case(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c =
        a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// A name as the file holds it, decoded to UTF-8 for JSON where its
// encoding is known; null where it does not decode.
std::string decoded(const std::string& name, const std::string& encoding) {
  bool ascii = true;
  for (const char c : name)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII names are given under any encoding, even an unknown one, so null is left for names with
  // a byte of 0x80 or more.
  if (ascii) return quoted(name);
  if (encoding == "UTF-8") return is_utf8(name) ? quoted(name) : "null";
  if (equal_any_case(encoding, "ISO-8859-1") ||
      equal_any_case(encoding, "LATIN1") ||
      equal_any_case(encoding, "ISO_8859-1") ||
      equal_any_case(encoding, "L1")) {
    std::string utf8;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        utf8 += c;
      } else {
        // A Latin-1 byte is its own code point, so two UTF-8 bytes are enough: E9 becomes C3 A9.
        utf8 += static_cast<char>(0xC0 | (byte >> 6));
        utf8 += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    return quoted(utf8);
  }
  return "null";
}

// Reason marks an unknown line or column with 0, which becomes null here.
std::string number_or_null(int value) {
  return value > 0 ? std::to_string(value) : "null";
}

std::string string_or_null(const std::string& text) {
  return text.empty() ? "null" : quoted(text);
}

// A name that does not decode leaves a null in its place, so the positions of the others hold.
// With names false the encoding is ignored.
std::string list(const std::vector<std::string>& items,
                 const std::string& encoding, bool names) {
  std::string out = "[";
  for (const std::string& item : items) {
    // More than the bracket means an item is there already: even an empty one adds two quotes.
    if (out.size() > 1) out += ",";
    out += names ? decoded(item, encoding) : quoted(item);
  }
  return out + "]";
}

// Writes each top-level key on every path, with null where there is nothing to tell, so programs
// can rely on the keys being present.
std::string json_of(const std::string& file, const Explanation& e) {
  std::string out = "{\"file\":" + quoted(file);
  out += ",\"status\":" + std::to_string(e.status);
  out += ",\"step\":" + string_or_null(e.step);
  out += ",\"line\":" + string_or_null(e.line);
  out += ",\"reasons\":[";
  for (std::size_t i = 0; i < e.reasons.size(); ++i) {
    const Reason& r = e.reasons[i];
    if (i > 0) out += ",";
    out += "{\"line\":" + number_or_null(r.line) +
           ",\"column\":" + number_or_null(r.column) +
           ",\"code\":" + quoted(r.code) + ",\"message\":" + quoted(r.message) +
           "}";
  }
  out += "]";
  out += ",\"encoding\":" + string_or_null(e.loaded ? e.encoding : "");
  if (e.loaded && !e.groups.empty()) {
    out += ",\"groups\":" + list(e.groups, e.encoding, true);
    // The same names in the same order as groups, byte for byte, for those that decoded turns into
    // null.
    out += ",\"groups_base64\":[";
    for (std::size_t i = 0; i < e.groups.size(); ++i) {
      if (i > 0) out += ",";
      out += "\"" + base64(e.groups[i]) + "\"";
    }
    out += "]";
    out += ",\"default\":{\"marked\":" + list(e.marked, e.encoding, true) +
           ",\"key\":" +
           (e.key.empty() ? std::string("null") : decoded(e.key, e.encoding)) +
           "}";
  } else {
    out += ",\"groups\":null,\"groups_base64\":null,\"default\":null";
  }
  out += ",\"group\":" + (e.has_group ? quoted(e.group) : std::string("null"));
  if (e.has_change) {
    out += std::string(",\"change\":{\"already\":") +
           (e.already ? "true" : "false") +
           ",\"set\":" + list(e.set, e.encoding, true) +
           ",\"cleared\":" + list(e.cleared, e.encoding, true) + "}";
  } else {
    out += ",\"change\":null";
  }
  if (e.has_save) {
    // why is passed on for in-place alone. can has three states: -1 gives null, 0 false and 1
    // true.
    out += ",\"save\":{\"way\":" + quoted(e.way) +
           ",\"why\":" + string_or_null(e.way == "in-place" ? e.why : "") +
           ",\"can\":" +
           (e.can < 0   ? "null"
            : e.can > 0 ? "true"
                        : "false") +
           ",\"unknown\":" + list(e.unknown, "", false) + "}";
  } else {
    out += ",\"save\":null";
  }
  out += std::string(",\"interrupted\":{\"found\":") +
         (e.interrupted ? "true" : "false") +
         ",\"what\":" + string_or_null(e.interrupted_what) +
         ",\"repair\":" + string_or_null(e.interrupted_repair) + "}";
  // run_explain puts the same condition on the raw print; change both together, or the two forms
  // will disagree on when there is a print.
  out += ",\"print_base64\":" + (e.has_print && (e.status == 0 || e.status == 1)
                                     ? "\"" + base64(e.print) + "\""
                                     : std::string("null"));
  return out + "}\n";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out.empty() ? "none" : out;
}

// Names go out as the bytes the file holds, neither decoded nor escaped, unlike in json_of.
std::string text_of(const std::string& file, const Explanation& e) {
  std::string out;
  for (const Reason& r : e.reasons) {
    out += file;
    // A column is shown only after a line, giving file:3:7: message, file:3: message or file:
    // message.
    if (r.line > 0) {
      out += ":" + std::to_string(r.line);
      if (r.column > 0) out += ":" + std::to_string(r.column);
    }
    out += ": " + r.message + "\n";
  }
  if (e.loaded && !e.groups.empty()) {
    out += "groups: " + joined(e.groups) + "\n";
    out += "default: marked " + joined(e.marked) + "; the key Default names " +
           (e.key.empty() ? std::string("none") : e.key) + "\n";
  }
  if (e.has_change) {
    if (e.already) {
      out += "run: the file already holds the result; nothing is written\n";
    } else {
      out +=
          "run: Default=\"1\" on " + joined(e.set) +
          "; Default=\"0\" on every other group" +
          (e.cleared.empty() ? std::string(", none of which reads true now")
                             : ", which takes it from " + joined(e.cleared)) +
          "\n";
    }
  }
  if (e.has_save && e.way != "none") {
    // An unknown outcome (can is -1) adds nothing here; just a certain failure is spelled out.
    out += "save: " +
           (e.way == "swap" ? std::string("a new file swapped in")
                            : "rewritten in place (" + e.why + ")") +
           (e.can == 0 ? ", which would fail" : "") + "\n";
  }
  if (!e.unknown.empty()) {
    out += "cannot be known without writing: " + joined(e.unknown) + "\n";
  }
  if (e.interrupted) {
    out += "interrupted: " + e.interrupted_what + "; the next run first " +
           e.interrupted_repair + "\n";
  }
  out += "status: " + std::to_string(e.status);
  if (!e.line.empty()) out += " (velmora prints \"" + e.line + "\")";
  if (e.status == 1) out += " (cannot tell)";
  return out + "\n";
}

// With json the message becomes the one reason of a full object whose file is empty; otherwise the
// usage line is printed and the message dropped.
int usage(bool json, const std::string& line, const char* message) {
  if (!json) {
    std::printf("%s\n", line.c_str());
    return 2;
  }
  Explanation e;
  e.status = 2;
  // Explanation's line holds what the utility would print, so the companion's own usage text is
  // kept out of it.
  if (line == kUtilityUsage) e.line = line;
  e.reasons.push_back({0, 0, "usage", message});
  std::fputs(json_of("", e).c_str(), stdout);
  return 2;
}

}  // namespace

int run_explain(int argc, char** argv, const std::vector<bool>& exact) {
  bool json = false;
  bool print = false;
  // Indices into argv, not pointers, because exact is looked up by the same index.
  std::vector<int> positional;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (options && std::strcmp(arg, "--print") == 0) {
      // Needs two dashes to count as an option, so -gamma is a plain argument, as is anything
      // after "--". For an empty argument the && stops before arg[1] is read.
      print = true;
    } else if (options && arg[0] == '-' && arg[1] == '-') {
      return usage(json, kOwnUsage, "an option it does not take");
    } else {
      positional.push_back(i);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    return usage(json, kOwnUsage, "CONFIG, then GROUP if any");
  }
  const char* path = argv[positional[0]];
  const char* group = positional.size() > 1 ? argv[positional[1]] : nullptr;
  // As the utility itself takes them.
  if (*path == '\0' || (group != nullptr && *group == '\0')) {
    return usage(json, kUtilityUsage, "an empty CONFIG or GROUP");
  }
  Explanation e;
  const bool taken_exactly =
      exact[static_cast<std::size_t>(positional[0])] &&
      (group == nullptr || exact[static_cast<std::size_t>(positional[1])]);
  // explain is not called, since the text in argv is not what was given and may name something
  // else. Status and line match what run_utility gives when exact is false.
  if (!taken_exactly) {
    e.status = 2;
    e.step = "check_group_name";
    e.line = "check_group_name return code=2";
    e.reasons.push_back({0, 0, "not-found",
                         "CONFIG or GROUP has no UTF-8 form: the utility "
                         "opens nothing"});
  } else {
    e = explain(path, group, print);
  }
  // --json wins over --print; the print then travels inside the object as print_base64.
  if (json) {
    std::fputs(json_of(path, e).c_str(), stdout);
  } else if (print) {
    // The print's bytes as they are; the lines for people in the system's
    // own line ends.
    make_output_binary();
    // Without a print nothing is written, and the status alone tells the outcome.
    if ((e.status == 0 || e.status == 1) && e.has_print) {
      std::fwrite(e.print.data(), 1, e.print.size(), stdout);
    }
  } else {
    std::fputs(text_of(path, e).c_str(), stdout);
  }
  // Output may wait in the buffer until now, so a write that fails here, on a full disk for
  // example, turns the status into 1.
  return std::fflush(stdout) == 0 ? e.status : 1;
}

}  // namespace velmora
