// SPDX-License-Identifier: MIT
#ifndef VELMORA_PLATFORM_COMMON_BOUNDED_WAIT_H_
#define VELMORA_PLATFORM_COMMON_BOUNDED_WAIT_H_

// The waits and tries of the platform layer, each bounded: another program
// may hold a file for a moment, never hold a run up for ever.
//
//   BoundedWait wait(kLockWait);
//   do {
//     if (try_once()) return done;
//   } while (wait.again());
//   return gave_up;

#include <chrono>
#include <thread>

namespace velmora {

/// How long a wait lasts: `pauses` pauses of `pause_ms` each at most.
struct WaitBound {
  int pauses;
  int pause_ms;
};

/// Another holder of the advisory lock: ten seconds, in short steps, so
/// that runs queued on one file follow each other closely.
inline constexpr WaitBound kLockWait{2000, 5};
/// A lease-holder, which the kernel gives ten seconds at most to let go.
inline constexpr WaitBound kLeaseWait{2000, 5};
/// A program that holds the file without sharing it for a moment (an
/// indexer, a virus scanner) while it is read: about two seconds.
inline constexpr WaitBound kHeldForReadingWait{39, 50};
/// The same while the file is opened for writing or replaced: about half
/// a second.
inline constexpr WaitBound kHeldForWritingWait{9, 50};
/// A move over the file that a reader's open of a moment refuses (wine
/// refuses one over a file that anything has open): half a second, in steps
/// short enough to find the gaps between a polling reader's opens.
inline constexpr WaitBound kMoveRefusedWait{249, 2};
/// A name left empty for a moment by another program's replacement.
inline constexpr WaitBound kMissingNameWait{9, 20};
/// A temporary file's removal that failed (it would be taken for one that a
/// kill left behind).
inline constexpr WaitBound kRemovalWait{2, 10};
/// A run that replaced the file between its opening and its locking.
inline constexpr int kLockRounds = 100;
/// Names for a temporary file, each new, before giving up on making one.
inline constexpr int kNameTries = 100;

/// Takes every wait's pauses instead of the system's sleep while it is set:
/// a test drives the time with it, and no test waits on a wall clock for a
/// bound to pass. Null, the system's sleep, in every run of the utility.
using PauseTaker = void (*)(int pause_ms);
inline PauseTaker pause_taker = nullptr;

/// One bounded wait, spent a pause at a time.
class BoundedWait {
 public:
  explicit constexpr BoundedWait(WaitBound bound)
      : left_(bound.pauses), pause_ms_(bound.pause_ms) {}

  /// Whether another attempt may follow; pauses first when it may.
  bool again() {
    if (left_ <= 0) return false;
    --left_;
    if (pause_taker != nullptr) {
      pause_taker(pause_ms_);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    }
    return true;
  }

 private:
  int left_;
  int pause_ms_;
};

}  // namespace velmora

#endif  // VELMORA_PLATFORM_COMMON_BOUNDED_WAIT_H_
