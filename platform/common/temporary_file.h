// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_TEMPORARY_FILE_H_
#define VELMORA_PLATFORM_COMMON_TEMPORARY_FILE_H_

// The new file that a replace makes beside the file it replaces, written
// once over each half's calls. Its calling sequence is a lock file's:
//
//   TemporaryFile<Calls> made(calls);
//   if (!made.created()) ...      // the directory refused a new file
//   ... write made.file(), rename it into place ...
//   made.commit();                // the rename took it: nothing to remove
//                                 // else removed at the end of the scope

#include <utility>

#include "platform/common/bounded_wait.h"

namespace velmora {

/// `Calls` gives, for one directory:
///
///   using Name = ...;  using File = UniqueFile<...>;
///   Name new_name();                  // one nothing else is likely to have
///   File create(const Name& name);    // made new there, else not valid
///   bool name_taken() const;          // why the last create failed
///   bool remove(const Name& name);    // gone (or gone already)
///   bool may_try_again() const;       // why the last remove failed
///   static WaitBound removal_wait();  // how long removals are tried
template <typename Calls>
class TemporaryFile {
 public:
  using Name = typename Calls::Name;
  using File = typename Calls::File;

  explicit TemporaryFile(Calls calls) : calls_(std::move(calls)) {
    for (int tried = 0; tried < kNameTries; ++tried) {
      Name name = calls_.new_name();
      file_ = calls_.create(name);
      if (file_.valid()) {
        name_ = std::move(name);
        made_ = true;
        return;
      }
      if (!calls_.name_taken()) return;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // A failed removal is tried again: a file left here would be taken for
  // one that a kill left behind.
  ~TemporaryFile() {
    file_.reset();
    if (!made_) return;
    BoundedWait wait(Calls::removal_wait());
    do {
      if (calls_.remove(name_)) return;
    } while (calls_.may_try_again() && wait.again());
  }

  bool created() const { return made_; }
  const Name& name() const { return name_; }
  File& file() { return file_; }
  const Calls& calls() const { return calls_; }
  /// It went into place by a rename: nothing is left at its name.
  void commit() { made_ = false; }
  /// Its name holds a file that stays (the old one, or another writer's,
  /// beside ours), or held one that went back: not removed.
  void leave_beside() { made_ = false; }

 private:
  Calls calls_;
  Name name_{};
  File file_;
  bool made_ = false;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_TEMPORARY_FILE_H_
