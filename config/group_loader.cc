// SPDX-License-Identifier: MIT
#include <tinyxml.h>

#include <cstring>
#include <exception>

#include "config/group_registry.h"
#include "xml/document_loader.h"

using velmora::kDefaultAlias;
using velmora::kDefaultAttribute;
using velmora::kGroupElement;
using velmora::kNameAttribute;
using velmora::kResultOk;
using velmora::kResultRefused;
using velmora::kRootElement;
using velmora::kServerElement;
using velmora::kUrlAttribute;
using velmora::kUrlElement;
using velmora::RecordStore;
using velmora::TextArena;

namespace velmora {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The server's URL, "/" unless one side already has it there, then the
// entry's URL; nothing else is looked at.
const char* compose_url(TextArena& texts, const char* base, const char* path) {
  const std::size_t base_size = std::strlen(base);
  // Counts the terminating zero byte, so that the last copy below ends the joined text.
  const std::size_t path_size = std::strlen(path) + 1;
  const char separator = kUrlSeparator[0];
  // The size test comes first because an empty base has no last character to look at. At most one
  // slash is added and none is removed: "base/" and "/path" give "base//path", while two empty
  // texts give "/".
  const std::size_t gap =
      (base_size == 0 || base[base_size - 1] != separator) &&
              path[0] != separator
          ? 1
          : 0;
  // For "base" and "path" this is 4 + 1 + 5 = 10 bytes, zero byte included.
  char* url = texts.allocate(base_size + gap + path_size);
  // The zero byte comes with the path, below.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(url, base, base_size);
  if (gap != 0) url[base_size] = separator;
  std::memcpy(url + base_size + gap, path, path_size);
  return url;
}

}  // namespace

// No locale is consulted: only A to Z fold.
bool reads_as_true(const char* value) {
  // The whole value has to match here, so neither "01" nor "1 " counts as set.
  if (std::strcmp(value, kOneValue) == 0) return true;
  const char* expected = kTrueValue;
  // Only `value` is folded, so a capital letter in kTrueValue could never match. A value that is
  // too long needs no length check: the zero byte ending `expected` equals no character the loop
  // still sees.
  while (*value != '\0' && ascii_lower(*value) == *expected) {
    ++value;
    ++expected;
  }
  // Both texts must have ended: "tru" stops with an "e" still expected, "truely" with "ly" left
  // over.
  return *value == '\0' && *expected == '\0';
}

// Callers get a code even when an allocation throws. Groups stored before the exception stay in
// `registry`.
ResultCode parse_groups(const TiXmlNode& document, GroupRegistry& registry) {
  try {
    return zeph_parse_cloud(&document, registry);
  } catch (const std::exception&) {
    return kResultRefused;  // out of memory: no code of its own
  }
}

ResultCode load_groups(const char* path, GroupRegistry& registry) {
  if (path == nullptr || *path == '\0') return kResultRefused;
  try {
    // Built inside the try block because copying the path may itself allocate.
    TiXmlDocument document(path);
    if (load_document(document, path) != LoadOutcome::kLoaded) {
      return kResultRefused;
    }
    // The tree is destroyed on return while the registry lives on, which is why the parsers below
    // copy names and URLs into the arena instead of keeping attribute pointers.
    return parse_groups(document, registry);
  } catch (const std::exception&) {
    return kResultRefused;  // out of memory, as in `parse_groups`
  }
}

}  // namespace velmora

ResultCode zeph_load_groups(const char* path) {
  return velmora::load_groups(path, velmora::process_registry());
}

ResultCode zeph_parse_cloud(const TiXmlNode* document,
                            GroupRegistry& registry) {
  if (document == nullptr) return kResultRefused;
  // FirstChild compares a node's value and not its kind, so a comment reading like the root
  // element is taken for it too. It has no children, and the loop below then finds no group.
  const TiXmlNode* root = document->FirstChild(kRootElement);
  if (root == nullptr) return kResultRefused;

  RecordStore& records = registry.records();
  bool alias_set = false;
  for (const TiXmlNode* node = root->FirstChild(kGroupElement); node != nullptr;
       node = node->NextSibling(kGroupElement)) {
    ServerGroup* group = records.new_group();
    if (zeph_parse_group(node, group, records) != kResultOk) {
      // zeph_parse_group refuses only before it creates any entry, so the group record is all
      // there is to take back.
      records.drop_last_group();
      continue;
    }
    registry.store(group->name, group);
    // Only the first flagged group in document order sets the alias. A later group that is itself
    // named "Default" still replaces it through the store above.
    if (!alias_set && group->is_default) {
      registry.store(kDefaultAlias, group);
      alias_set = true;
    }
  }
  if (registry.empty()) return kResultRefused;
  // The registry has at least one key here, and begin() is the smallest. With "Default" and
  // "Alpha" both unflagged, "Alpha" sorts first and takes over the "Default" key.
  if (!alias_set) registry.store(kDefaultAlias, registry.begin()->value);
  return kResultOk;
}

ResultCode zeph_parse_group(const TiXmlNode* node, ServerGroup* group,
                            RecordStore& records) {
  // ToElement is null for comments and other nodes that merely share the element's name, so they
  // are refused like a nameless group.
  const TiXmlElement* element = node != nullptr ? node->ToElement() : nullptr;
  const char* name =
      element != nullptr ? element->Attribute(kNameAttribute) : nullptr;
  if (name == nullptr) return kResultRefused;

  TextArena& texts = records.texts();
  group->name = texts.copy(name);
  if (const char* flag = element->Attribute(kDefaultAttribute)) {
    group->is_default = velmora::reads_as_true(flag);
  }

  for (const TiXmlNode* child = element->FirstChild(kServerElement);
       child != nullptr; child = child->NextSibling(kServerElement)) {
    ServerEntry* server = records.new_entry();
    if (zeph_parse_entry(child, server, records) != kResultOk) {
      // Valid only because no other entry has been created since this one.
      records.drop_last_entry();
      continue;  // its URL entries go with it
    }
    // Stored before its URL entries, so an entry bearing the server's name replaces it in the map.
    // The record itself stays and `server->url` goes on serving the remaining entries.
    group->servers.store(server->name, server);

    for (const TiXmlNode* leaf = child->FirstChild(kUrlElement);
         leaf != nullptr; leaf = leaf->NextSibling(kUrlElement)) {
      ServerEntry* entry = records.new_entry();
      if (zeph_parse_entry(leaf, entry, records) != kResultOk) {
        records.drop_last_entry();
        continue;
      }
      // The copy shares the entry's texts, which never change.
      ServerEntry* as_written = records.new_entry();
      as_written->name = entry->name;
      // Has to precede the next line, which points `entry->url` at the joined text; this copy
      // keeps the URL as written.
      as_written->url = entry->url;
      entry->url = velmora::compose_url(texts, server->url, entry->url);
      group->servers.store(entry->name, entry);
      group->url_entries.store(as_written->name, as_written);
    }
  }
  group->servers.shrink_to_fit();
  group->url_entries.shrink_to_fit();
  return kResultOk;
}

ResultCode zeph_parse_entry(const TiXmlNode* node, ServerEntry* entry,
                            RecordStore& records) {
  const TiXmlElement* element = node != nullptr ? node->ToElement() : nullptr;
  if (element == nullptr) return kResultRefused;
  const char* name = element->Attribute(kNameAttribute);
  const char* url = element->Attribute(kUrlAttribute);
  // Only absence is refused, empty texts pass. Testing both before copying leaves `entry`
  // unchanged on refusal.
  if (name == nullptr || url == nullptr) return kResultRefused;
  entry->name = records.texts().copy(name);
  entry->url = records.texts().copy(url);
  return kResultOk;
}
