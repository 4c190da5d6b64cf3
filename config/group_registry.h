// SPDX-License-Identifier: MIT
#ifndef VELMORA_CONFIG_GROUP_REGISTRY_H_
#define VELMORA_CONFIG_GROUP_REGISTRY_H_

// The configuration file and its in-memory model. The record types and the
// zeph_ functions are the utility's fixed interface, at global scope; the
// rest is the project's own, in namespace velmora.
//
//   <NQ_CLOUD>                                  the first top-level one
//     <SERVER_GROUP Name="east" Default="1">    Default optional
//       <SERVER Name="s1" URL="https://east/">  both required
//         <URL Name="login" URL="auth/login"/>  both required, URL relative
//
// A group needs its Name, a server or URL entry its Name and URL; the
// others are passed over. Only this nesting is read, only direct children
// count, and names of elements and attributes match exactly. A node is
// found by comparing the name with each child's value, so a comment or text
// whose whole text is an element name is found as well, and then passed
// over.

#include <deque>

#include "config/name_map.h"
#include "config/result_code.h"
#include "config/text_arena.h"

class TiXmlNode;
class GroupRegistry;

/// A server, or a URL entry below one.
struct ServerEntry {
  const char* name = "";
  /// For a URL entry in `ServerGroup::servers`, its server's URL joined with
  /// its own; elsewhere the URL as written.
  const char* url = "";
};

/// One accepted SERVER_GROUP.
struct ServerGroup {
  const char* name = "";
  bool is_default = false;
  /// Every server with its URL, and every URL entry with its composed URL.
  NameMap<ServerEntry> servers;
  /// Every URL entry of the group, with the URL as written.
  NameMap<ServerEntry> url_entries;
};

namespace velmora {

inline constexpr char kRootElement[] = "NQ_CLOUD";
inline constexpr char kGroupElement[] = "SERVER_GROUP";
inline constexpr char kServerElement[] = "SERVER";
inline constexpr char kUrlElement[] = "URL";
inline constexpr char kUrlAttribute[] = "URL";
inline constexpr char kNameAttribute[] = "Name";
inline constexpr char kDefaultAttribute[] = "Default";
/// The registry key that names the default group. This very text is the key
/// unless a group named "Default" was stored before the alias.
inline constexpr const char* kDefaultAlias = kDefaultAttribute;
/// `Default` is true when it reads "true" in any ASCII case, or "1" exactly.
inline constexpr char kTrueValue[] = "true";
inline constexpr char kOneValue[] = "1";
inline constexpr char kUrlSeparator[] = "/";

/// Owns every record and text that a load makes. Records never move, and
/// nothing is released before the store itself, since maps point into them.
class RecordStore {
 public:
  ServerGroup* new_group() { return &groups_.emplace_back(); }
  ServerEntry* new_entry() { return &entries_.emplace_back(); }
  /// Discards the record made last; for one that was not accepted.
  void drop_last_group() { groups_.pop_back(); }
  void drop_last_entry() { entries_.pop_back(); }
  TextArena& texts() { return texts_; }

 private:
  std::deque<ServerGroup> groups_;
  std::deque<ServerEntry> entries_;
  TextArena texts_;
};

/// Whether a `Default` attribute's value reads as true.
bool reads_as_true(const char* value);

/// The process-wide registry: empty before main runs, filled once by
/// `zeph_load_groups`, released at exit.
GroupRegistry& process_registry();

/// `zeph_load_groups`, into `registry`.
ResultCode load_groups(const char* path, GroupRegistry& registry);

/// `zeph_parse_cloud`, giving 2 where memory runs out.
ResultCode parse_groups(const TiXmlNode& document, GroupRegistry& registry);

}  // namespace velmora

/// Group name to group, plus the alias key "Default" for the default group.
/// The registry owns the records that its keys and values point into.
class GroupRegistry : public NameMap<ServerGroup> {
 public:
  velmora::RecordStore& records() { return records_; }

 private:
  velmora::RecordStore records_;
};

/// Loads the configuration file at `path` into the process-wide registry.
/// 0 when at least one group was accepted; 2 when `path` is absent or empty,
/// the file does not load (see `velmora::load_document`), has no root, or
/// yields no group.
ResultCode zeph_load_groups(const char* path);

/// Registers every accepted group below the first top-level NQ_CLOUD of
/// `document` under its name; a later group of one name replaces the value,
/// not the key. The first flagged group becomes "Default"; without one, the
/// group under the smallest key does. 2 when `document` is null, has no root,
/// or no group is accepted.
ResultCode zeph_parse_cloud(const TiXmlNode* document, GroupRegistry& registry);

/// Fills `group` from a node found as SERVER_GROUP, with its servers and URL
/// entries; servers or entries that lack an attribute are dropped one by one.
/// 2, with `group` unchanged, when the node is no element or has no Name.
ResultCode zeph_parse_group(const TiXmlNode* node, ServerGroup* group,
                            velmora::RecordStore& records);

/// Fills `entry` from a node found as SERVER or URL. 2, with `entry`
/// unchanged, when the node is no element or lacks Name or URL.
ResultCode zeph_parse_entry(const TiXmlNode* node, ServerEntry* entry,
                            velmora::RecordStore& records);

#endif  // VELMORA_CONFIG_GROUP_REGISTRY_H_
