// SPDX-License-Identifier: MIT
// The fault sweep of the Windows half: every Win32 file call that a
// replacement makes is failed in turn, once and from then on, with the
// errors the system gives for it, on each way a replacement goes; after
// each, the promises hold. Built against the sweep's own copy of the half,
// whose calls go through the seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/common/save_tag.h"
#include "platform/replace_file.h"
#include "platform/windows/io.h"
#include "testing/fault_seam.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

const std::string kOld = "<a>the old one</a>\r\n";
const std::string kLonger = "<a>the new one, longer than the old</a>\r\n";
const std::string kShorter = "<a/>\r\n";

struct Way {
  const char* label;
  const std::string* bytes;
  /// A second hard link, which has the file rewritten in place.
  bool linked;
};

const Way kWays[] = {
    {"Replace", &kLonger, false},
    {"ReplaceShorter", &kShorter, false},
    {"InPlaceLonger", &kLonger, true},
    {"InPlaceShorter", &kShorter, true},
};

// A case prints by name, not as bytes and addresses.
void PrintTo(const Way& way, std::ostream* out) { *out << way.label; }

// The errors each call is failed with: the ones Windows gives for it when
// another program is in the way, the disk is full or the device fails.
std::vector<DWORD> errors_for(const std::string& call) {
  if (call == "CreateFileW") {
    return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND};
  }
  if (call == "CreateFileW(new)") {
    return {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_FILE_EXISTS};
  }
  if (call == "MoveFileExW" || call == "DeleteFileW") {
    return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
  }
  if (call == "WriteFile" || call == "FlushFileBuffers") {
    return {ERROR_DISK_FULL, ERROR_IO_DEVICE};
  }
  if (call == "ReadFile" || call == "SetEndOfFile" || call == "CloseHandle") {
    return {ERROR_IO_DEVICE};
  }
  if (call == "GetFinalPathNameByHandleW" || call == "GetFullPathNameW") {
    return {ERROR_PATH_NOT_FOUND};
  }
  return {ERROR_ACCESS_DENIED};
}

class FaultSweep : public testing::TestWithParam<Way> {
 protected:
  // A fresh file for one run; its path.
  std::string make_file() {
    std::string path = folder_->write("cloud.xml", kOld);
    if (GetParam().linked) {
      const std::string other = folder_->file("other.xml");
      DeleteFileW(widen(other.c_str()).c_str());
      EXPECT_NE(CreateHardLinkW(widen(other.c_str()).c_str(),
                                widen(path.c_str()).c_str(), nullptr),
                0);
    }
    return path;
  }

  ReplaceResult run(const std::string& path, const fault_seam::Plan& plan) {
    const std::string& bytes = *GetParam().bytes;
    fault_seam::arm(plan);
    const ReplaceResult result =
        replace_file_contents(path.c_str(), bytes.data(), bytes.size());
    fault_seam::disarm();
    return result;
  }

  // 0 means exactly the new bytes, anything else every old byte (or, in
  // place, the journal that the next run finishes). Nothing is
  // left beside the file, but after a success a file of the run's whose
  // name cannot be removed, or the old file when what the swap displaced
  // can never be opened to be told.
  void expect_promises(const std::string& path, const ReplaceResult& result,
                       const fault_seam::Plan& plan, const std::string& label) {
    const std::string& bytes = *GetParam().bytes;
    // Where putting the old bytes back fails as well, a rewrite in place
    // leaves its journal, and the repair of the next run finishes it.
    if (!result.ok() && plan.from_then_on && GetParam().linked &&
        read_file(path).find("<!-- velmora journal ") != std::string::npos) {
      repair_interrupted_save(path.c_str());
      EXPECT_EQ(read_file(path), bytes) << label << ": the journal left";
    } else {
      EXPECT_EQ(read_file(path), result.ok() ? bytes : kOld) << label;
    }
    std::set<std::string> expected = {"cloud.xml"};
    if (GetParam().linked) {
      expected.insert("other.xml");
      EXPECT_EQ(read_file(folder_->file("other.xml")), read_file(path))
          << label;
    }
    for (const std::string& name : folder_->names()) {
      if (expected.count(name) != 0) continue;
      const bool removals_fail =
          plan.call == "DeleteFileW" && plan.from_then_on;
      const bool opens_fail = plan.call == "CreateFileW" && plan.from_then_on;
      EXPECT_TRUE(result.ok() && (removals_fail || opens_fail))
          << label << ": " << name << " left beside";
      EXPECT_EQ(name.rfind(".velmora-", 0), 0u) << label << ": " << name;
      if (!removals_fail) {
        EXPECT_EQ(read_file(folder_->file(name)), kOld)
            << label << ": " << name;
      }
      ++left_beside_;
      DeleteFileW(widen(folder_->file(name).c_str()).c_str());
    }
  }

  TempFolder* folder_ = nullptr;
  int left_beside_ = 0;  // files left beside, as the exceptions allow
};

TEST_P(FaultSweep, NoFailingCallBreaksAPromise) {
  TempFolder temp;
  folder_ = &temp;
  const std::string path = make_file();
  const ReplaceResult clean = run(path, {});
  ASSERT_TRUE(clean.ok());
  ASSERT_EQ(read_file(path), *GetParam().bytes);
  // A copy: the next arm clears the seam's list.
  std::vector<std::string> calls = fault_seam::calls();
  ASSERT_GT(calls.size(), 5u);
  for (const std::string& c : calls) std::printf("%s ", c.c_str());
  std::printf("\n");
  if (!GetParam().linked) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), "MoveFileExW"),
              calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "ReplaceFileW"),
              calls.end());
  }
  if (GetParam().linked) {
    EXPECT_EQ(clean.in_place_reason, InPlaceReason::kHardLinks);
  }

  std::map<std::string, int> made;
  for (const std::string& call : calls) ++made[call];
  int runs = 0;
  int failures = 0;
  for (const auto& [call, count] : made) {
    for (int n = 1; n <= count; ++n) {
      for (const DWORD error : errors_for(call)) {
        for (const bool from_then_on : {false, true}) {
          const std::string label = call + " #" + std::to_string(n) +
                                    " failing with " + std::to_string(error) +
                                    (from_then_on ? " from then on" : "");
          const std::string file = make_file();
          fault_seam::Plan plan;
          plan.call = call;
          plan.nth = n;
          plan.error = error;
          plan.from_then_on = from_then_on;
          const ReplaceResult result = run(file, plan);
          expect_promises(file, result, plan, label);
          ++runs;
          if (!result.ok()) ++failures;
        }
      }
    }
  }
  // Every call of a run is reached, and some of them can make it fail.
  EXPECT_GT(failures, 0);
  std::printf("%s: %zu calls, %d runs, %d failed, %d left a file beside\n",
              GetParam().label, calls.size(), runs, failures, left_beside_);
}

// A program in the way for a moment (a scanner's open without sharing, a
// delete of its own pending) is waited for at each step: the replacement
// goes through, and nothing is left beside it.
TEST(FaultSeam, AProgramInTheWayForAMomentIsWaitedFor) {
  struct Case {
    const char* call;
    int nth;
    DWORD error;
  };
  const Case cases[] = {
      {"CreateFileW", 1, ERROR_SHARING_VIOLATION},  // the open to compare
      {"CreateFileW", 1, ERROR_LOCK_VIOLATION},
      {"CreateFileW", 2, ERROR_SHARING_VIOLATION},  // the open for writing
      {"CreateFileW", 2, ERROR_LOCK_VIOLATION},
      {"CreateFileW", 2, ERROR_ACCESS_DENIED},
      {"MoveFileExW", 1, ERROR_SHARING_VIOLATION},  // the swap
      {"MoveFileExW", 1, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kOld);
    fault_seam::Plan plan;
    plan.call = c.call;
    plan.nth = c.nth;
    plan.error = c.error;
    fault_seam::arm(plan);
    const ReplaceResult result =
        replace_file_contents(path.c_str(), kLonger.data(), kLonger.size());
    fault_seam::disarm();
    const std::string label =
        std::string(c.call) + " failing once with " + std::to_string(c.error);
    EXPECT_TRUE(result.ok()) << label;
    EXPECT_EQ(result.in_place_reason, InPlaceReason::kNone) << label;
    EXPECT_EQ(read_file(path), kLonger) << label;
    EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << label;
  }
}

// The run that the sweep below kills: the call to end it at, its number
// and the file are in VELMORA_SWEEP_KILL, as "call<TAB>n<TAB>path".
TEST(FaultSeam, DISABLED_ARunKilledHere) {
  wchar_t plan_text[4096];
  const DWORD length =
      GetEnvironmentVariableW(L"VELMORA_SWEEP_KILL", plan_text, 4096);
  ASSERT_GT(length, 0u);
  const std::string text = narrow(plan_text);
  const std::size_t first = text.find('\t');
  const std::size_t second = text.find('\t', first + 1);
  fault_seam::Plan plan;
  plan.kill_at = text.substr(0, first);
  plan.kill_nth = std::stoi(text.substr(first + 1, second - first - 1));
  const std::string path = text.substr(second + 1);
  fault_seam::arm(plan);
  replace_file_contents(path.c_str(), kLonger.data(), kLonger.size());
  fault_seam::disarm();
}

// Runs this program's killed run on `path`, ended at the `nth` call named
// `call`; its exit status.
DWORD run_killed(const std::string& call, int nth, const std::string& path) {
  const std::string plan = call + "\t" + std::to_string(nth) + "\t" + path;
  SetEnvironmentVariableW(L"VELMORA_SWEEP_KILL", widen(plan.c_str()).c_str());
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self, length) +
                         L"\" --gtest_filter=FaultSeam.DISABLED_ARunKilledHere"
                         L" --gtest_also_run_disabled_tests";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const UniqueHandle nowhere(CreateFileW(
      L"NUL", GENERIC_WRITE, kShareAll, &inherited, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere.get();
  startup.hStdOutput = nowhere.get();
  startup.hStdError = nowhere.get();
  PROCESS_INFORMATION process{};
  // Under a loaded wine server a start is refused now and then; the run
  // under test is not started yet, so trying again tells nothing of it.
  bool started = false;
  DWORD error = 0;
  for (int tries = 0; !started && tries < 5; ++tries) {
    started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &process) != 0;
    if (!started) error = GetLastError();
  }
  if (!started) {
    ADD_FAILURE() << "cannot start the killed run: error " << error;
    return 0;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return status;
}

// Whether `file` is `document`, then blanks, then perhaps the journal of a
// rewrite in place.
bool document_then_journal(const std::string& file,
                           const std::string& document) {
  if (file.compare(0, document.size(), document) != 0) return false;
  const std::size_t journal = std::min(
      file.find("<!-- velmora journal ", document.size()), file.size());
  return file.find_first_not_of(' ', document.size()) >= journal;
}

// A run killed on entering each Win32 call of a replacement in turn leaves
// the name holding the old file or the new one, never nothing; in place
// (a second hard link) perhaps followed by blanks and its journal, which
// the repair finishes or cuts off. The next run gives the new contents.
TEST(FaultSeam, ARunKilledAtEachCallLeavesTheOldOrTheNewFile) {
  for (const bool in_place : {false, true}) {
    TempFolder temp;
    const std::string path = temp.write("cloud.xml", kOld);
    std::vector<std::string> names = {"cloud.xml"};
    if (in_place) {
      ASSERT_NE(CreateHardLinkW(widen(temp.file("other.xml").c_str()).c_str(),
                                widen(path.c_str()).c_str(), nullptr),
                0);
      names.emplace_back("other.xml");
    }
    fault_seam::arm({});
    ASSERT_TRUE(
        replace_file_contents(path.c_str(), kLonger.data(), kLonger.size())
            .ok());
    // A copy: the seam's list is cleared by the next arm.
    std::vector<std::string> calls = fault_seam::calls();
    fault_seam::disarm();
    std::map<std::string, int> made;
    int killed = 0;
    int left_beside = 0;
    for (const std::string& call : calls) {
      const int nth = ++made[call];
      const std::string label = call + " #" + std::to_string(nth) +
                                (in_place ? " in place" : " by rename");
      temp.write("cloud.xml", kOld);
      EXPECT_EQ(run_killed(call, nth, path), fault_seam::kKilledStatus)
          << label;
      const std::string left = read_file(path);
      EXPECT_TRUE(left == kOld || left == kLonger ||
                  (in_place && (document_then_journal(left, kOld) ||
                                document_then_journal(left, kLonger))))
          << label << ": " << left;
      // The next run's repair removes the new file the killed one left, and
      // finishes or cuts off the journal.
      if (temp.names().size() > names.size()) ++left_beside;
      repair_interrupted_save(path.c_str());
      EXPECT_EQ(temp.names(), names) << label;
      const std::string repaired = read_file(path);
      if (in_place) {
        EXPECT_TRUE(repaired == kOld || repaired == kLonger)
            << label << ": " << repaired;
      } else {
        EXPECT_EQ(repaired, left) << label;
      }
      const ReplaceResult next =
          replace_file_contents(path.c_str(), kLonger.data(), kLonger.size());
      EXPECT_TRUE(next.ok()) << label;
      EXPECT_EQ(read_file(path), kLonger) << label;
      ++killed;
    }
    // Some kills come between the new file's making and its swap.
    if (!in_place) {
      EXPECT_GT(left_beside, 0);
    }
    std::printf("%d runs killed, one at each call%s; %d left a file beside\n",
                killed, in_place ? ", in place" : "", left_beside);
  }
}

// The name of a save's new file for "cloud.xml" and `bytes`, recording
// `size` as their count.
std::string save_file_name(const std::string& bytes, std::uint64_t size) {
  return ".velmora-" +
         save_tag(hash_name(L"cloud.xml"),
                  hash_contents(bytes.data(), bytes.size())) +
         "-" + std::to_string(size) + "-7-8-9";
}

// Makes `name` in `folder` hold `bytes` followed by `more` bytes of a
// hole, which take no room on the disk.
void plant(const TempFolder& folder, const std::string& name,
           const std::string& bytes, std::uint64_t more) {
  const std::string path = folder.write(name, bytes);
  const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(),
                                      GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr));
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(bytes.size() + more);
  ASSERT_TRUE(file.valid() &&
              SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) != 0 &&
              SetEndOfFile(file.get()) != 0);
}

// A file under a save's name is read only when its size is the count its
// name records: a planted one of 3 GiB costs the repair no read, and goes
// in under the name nowhere.
TEST(FaultSeam, AFileIsNotReadUnlessItsSizeIsTheOneItsNameRecords) {
  struct Case {
    const char* label;
    std::uint64_t more;  // bytes past the ones the name records
    bool taken;
  };
  const Case cases[] = {
      {"the size recorded", 0, true},
      {"a byte more", 1, false},
      {"3 GiB more", std::uint64_t{3} << 30, false},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string name = save_file_name(kLonger, kLonger.size());
    plant(temp, name, kLonger, c.more);
    const std::string path = temp.file("cloud.xml");
    fault_seam::arm({});
    repair_interrupted_save(path.c_str());
    const std::vector<std::string>& calls = fault_seam::calls();
    const bool read =
        std::find(calls.begin(), calls.end(), "ReadFile") != calls.end();
    fault_seam::disarm();
    EXPECT_EQ(read, c.taken) << c.label;
    if (c.taken) {
      EXPECT_EQ(read_file(path), kLonger) << c.label;
      EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
    } else {
      EXPECT_EQ(temp.names(), std::vector<std::string>{name}) << c.label;
    }
  }
}

// Every call of a repair failed in turn, once and from then on: a save's
// new file goes in whole under the name or stays as it was, and one that
// a killed run left beside the file goes or stays; the file and anything
// else keep every byte.
TEST(FaultSeam, NoFailingCallOfARepairLosesAByte) {
  struct Way {
    const char* label;
    bool file_there;
  };
  const Way ways[] = {{"put in", false}, {"removed", true}};
  for (const Way& way : ways) {
    const std::string name = save_file_name(kLonger, kLonger.size());
    const auto prepare = [&](const TempFolder& temp) {
      temp.write(name, kLonger);
      temp.write("other.xml", kOld);
      if (way.file_there) temp.write("cloud.xml", kOld);
      return temp.file("cloud.xml");
    };
    std::vector<std::string> calls;
    {
      TempFolder temp;
      const std::string path = prepare(temp);
      fault_seam::arm({});
      repair_interrupted_save(path.c_str());
      calls = fault_seam::calls();
      fault_seam::disarm();
      ASSERT_EQ(temp.names(),
                (std::vector<std::string>{"cloud.xml", "other.xml"}))
          << way.label;
    }
    std::map<std::string, int> made;
    for (const std::string& call : calls) ++made[call];
    int runs = 0;
    for (const auto& [call, count] : made) {
      for (int n = 1; n <= count; ++n) {
        for (const DWORD error : errors_for(call)) {
          for (const bool from_then_on : {false, true}) {
            const std::string label = std::string(way.label) + ": " + call +
                                      " #" + std::to_string(n) +
                                      " failing with " + std::to_string(error) +
                                      (from_then_on ? " from then on" : "");
            TempFolder temp;
            const std::string path = prepare(temp);
            fault_seam::Plan plan;
            plan.call = call;
            plan.nth = n;
            plan.error = error;
            plan.from_then_on = from_then_on;
            fault_seam::arm(plan);
            repair_interrupted_save(path.c_str());
            fault_seam::disarm();
            ++runs;
            EXPECT_EQ(read_file(temp.file("other.xml")), kOld) << label;
            const std::vector<std::string> names = temp.names();
            const bool beside =
                std::find(names.begin(), names.end(), name) != names.end();
            if (beside) {
              EXPECT_EQ(read_file(temp.file(name)), kLonger) << label;
            }
            if (way.file_there) {
              EXPECT_EQ(read_file(path), kOld) << label;
            } else if (!beside) {
              EXPECT_EQ(read_file(path), kLonger) << label;
            }
            // Never both, nor neither, where the name named nothing.
            std::vector<std::string> expected = {"other.xml"};
            if (way.file_there || !beside) {
              expected.insert(expected.begin(), "cloud.xml");
            }
            if (beside) expected.insert(expected.begin(), name);
            EXPECT_EQ(names, expected) << label;
          }
        }
      }
    }
    std::printf("%s: %zu calls, %d repairs\n", way.label, calls.size(), runs);
  }
}

// A run that finds the file holding its bytes already opens nothing for
// writing: a reader that shares only reading (.NET's default) is no obstacle.
TEST(FaultSeam, AFileThatHoldsTheBytesIsNotOpenedForWriting) {
  TempFolder temp;
  const std::string path = temp.write("cloud.xml", kOld);
  const UniqueHandle reader(
      CreateFileW(widen(path.c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.valid());
  fault_seam::arm({});
  const ReplaceResult result =
      replace_file_contents(path.c_str(), kOld.data(), kOld.size());
  const int writing = fault_seam::opens_for_writing();
  fault_seam::disarm();
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.unchanged);
  EXPECT_EQ(writing, 0);
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(temp.names(), std::vector<std::string>{"cloud.xml"});
}

INSTANTIATE_TEST_SUITE_P(EachWayAReplacementGoes, FaultSweep,
                         testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace velmora
