// SPDX-License-Identifier: MIT
#ifndef VELMORA_CLI_EXPLAIN_H_
#define VELMORA_CLI_EXPLAIN_H_

#include <string>
#include <vector>

namespace velmora {

/// One reason for an outcome: where it is in the file (0 where nowhere),
/// a short code programs may rely on, and a message for people.
struct Reason {
  int line = 0;
  int column = 0;
  std::string code;
  std::string message;
};

/// What a run of the utility would do with a file, found by the utility's
/// own loader, check and save planning, without writing anything.
struct Explanation {
  /// The status the utility would give, or 1 where it cannot be told.
  int status = 0;
  /// The step that would fail and the line it would print; empty for none.
  std::string step;
  std::string line;
  std::vector<Reason> reasons;
  /// The file loaded (so the encoding and the groups are known).
  bool loaded = false;
  std::string encoding;
  /// Accepted groups in file order, each name once, as the file holds it.
  std::vector<std::string> groups;
  std::vector<std::string> marked;
  std::string key;
  bool has_group = false;
  std::string group;
  bool has_change = false;
  bool already = false;
  std::vector<std::string> set;
  std::vector<std::string> cleared;
  bool has_save = false;
  /// "none", "swap" or "in-place"; why for in-place; can: 1, 0 or -1 (null).
  std::string way;
  std::string why;
  int can = -1;
  std::vector<std::string> unknown;
  bool interrupted = false;
  std::string interrupted_what;
  std::string interrupted_repair;
  bool has_print = false;
  std::string print;
};

/// Explains a run on `path` choosing `group` (null: no group, the file
/// alone). Reads only.
Explanation explain(const char* path, const char* group, bool want_print);

/// The companion's front end: `argv` as the program got it, with
/// `exact[i]` false where the system's text of `argv[i]` had no UTF-8
/// form. Prints the explanation; returns the status.
int run_explain(int argc, char** argv, const std::vector<bool>& exact);

}  // namespace velmora

#endif  // VELMORA_CLI_EXPLAIN_H_
