// SPDX-License-Identifier: MIT
// The lock's bounded wait on a driven clock: the pauses are counted, not
// slept, so that the ten seconds are held to without waiting them out.

#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "platform/common/bounded_wait.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// Another holder of the lock, on a thread of its own (a lock of the same
// thread's would not keep a Windows run out), that lets go when told.
class Holder {
 public:
  explicit Holder(const std::string& path)
      : thread_([this, path] { hold(path); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::kStarting; });
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    let_go();
    thread_.join();
  }

  bool holds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kHolding;
  }

  // Returns once the lock is free.
  void let_go() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::kHolding) state_ = State::kToLetGo;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ != State::kToLetGo; });
  }

 private:
  enum class State { kStarting, kHolding, kToLetGo, kDone };

  void hold(const std::string& path) {
    FileLock held;
    const bool taken = held.acquire(path.c_str()) == LockOutcome::kHeld;
    std::unique_lock<std::mutex> lock(mutex_);
    state_ = taken ? State::kHolding : State::kDone;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ != State::kHolding; });
    held.release();
    state_ = State::kDone;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kStarting;
  std::thread thread_;
};

// The driven clock: the milliseconds the pauses would have slept, and the
// moment on it at which the holder lets go (never when negative).
struct DrivenClock {
  long long now_ms = 0;
  long long let_go_at_ms = -1;
  Holder* holder = nullptr;
};
DrivenClock driven;

void take_pause(int pause_ms) {
  driven.now_ms += pause_ms;
  if (driven.let_go_at_ms >= 0 && driven.now_ms >= driven.let_go_at_ms) {
    driven.holder->let_go();
  }
}

struct WaitCase {
  const char* name;
  long long let_go_at_ms;
  LockOutcome outcome;
  long long waited_ms;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

const WaitCase kWaitCases[] = {
    {"HeldPastTheWaitIsBusyAfterTenSeconds", -1, LockOutcome::kBusy, 10000},
    {"LetGoAtTheLastPauseIsTaken", 10000, LockOutcome::kHeld, 10000},
    {"LetGoAfterOnePauseIsTaken", 1, LockOutcome::kHeld, 5},
};

class LockWait : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    driven = DrivenClock{};
    pause_taker = take_pause;
  }
  void TearDown() override { pause_taker = nullptr; }

  const TempFolder temp_;
};

TEST_P(LockWait, LastsTenSecondsOfPausesAtMost) {
  const WaitCase& c = GetParam();
  const std::string path = temp_.write("cloud.xml", "<NQ_CLOUD/>");
  Holder holder(path);
  ASSERT_TRUE(holder.holds());
  driven.holder = &holder;
  driven.let_go_at_ms = c.let_go_at_ms;
  FileLock lock;
  EXPECT_EQ(lock.acquire(path.c_str()), c.outcome);
  EXPECT_EQ(driven.now_ms, c.waited_ms);
}

INSTANTIATE_TEST_SUITE_P(Each, LockWait, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora
