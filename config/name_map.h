// SPDX-License-Identifier: MIT
#ifndef VELMORA_CONFIG_NAME_MAP_H_
#define VELMORA_CONFIG_NAME_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// NameOrder and NameMap are part of the utility's fixed interface, hence at
// global scope.

/// Byte-wise order of NUL-terminated names: bytes compared as unsigned, a
/// proper prefix before its extensions, case-sensitive, no encoding.
struct NameOrder {
  bool operator()(const char* a, const char* b) const {
    return std::strcmp(a, b) < 0;
  }
};

/// An ordered map from a name to a record, owning neither. Under each name it
/// keeps the key text stored first and the value stored last.
///
/// Entries are kept in one flat array, in the order of storing, and are
/// sorted and merged only when read: the loader stores hundreds of thousands
/// of entries and reads few of them, so a node per entry would cost more
/// memory than the records themselves.
template <typename T>
class NameMap {
 public:
  struct Entry {
    const char* key;
    T* value;
  };

  /// Stores `value` under `key`. A name already present keeps its first key
  /// text and takes the new value. `key` must outlive the map.
  void store(const char* key, T* value) {
    if (!entries_.empty() && !NameOrder()(entries_.back().key, key)) {
      sorted_ = false;
    }
    entries_.push_back({key, value});
  }

  /// The number of distinct names.
  std::size_t size() const {
    settle();
    return entries_.size();
  }
  bool empty() const { return entries_.empty(); }

  /// The entry stored under `key`, or null.
  const Entry* find(const char* key) const {
    settle();
    const Entry* it = std::lower_bound(
        begin(), end(), key,
        [](const Entry& e, const char* k) { return NameOrder()(e.key, k); });
    return it != end() && std::strcmp(it->key, key) == 0 ? it : nullptr;
  }

  /// The entries in NameOrder, one per name.
  const Entry* begin() const {
    settle();
    return entries_.data();
  }
  const Entry* end() const {
    settle();
    return entries_.data() + entries_.size();
  }

  /// Gives back spare capacity; for a map that is done growing. Sorting waits
  /// for the first read, which may never come.
  void shrink_to_fit() { entries_.shrink_to_fit(); }

 private:
  void settle() const {
    if (sorted_) return;
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) {
                       return NameOrder()(a.key, b.key);
                     });
    // Equal names stand together in storing order: the first gives the key,
    // the last the value.
    std::size_t kept = 0;
    for (const Entry& e : entries_) {
      if (kept > 0 && std::strcmp(entries_[kept - 1].key, e.key) == 0) {
        entries_[kept - 1].value = e.value;
      } else {
        entries_[kept++] = e;
      }
    }
    entries_.resize(kept);
    sorted_ = true;
  }

  mutable std::vector<Entry> entries_;
  mutable bool sorted_ = true;
};

#endif  // VELMORA_CONFIG_NAME_MAP_H_
