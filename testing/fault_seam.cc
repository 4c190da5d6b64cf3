// SPDX-License-Identifier: MIT
// The fault sweep's seam (see fault_seam.h); linked into the sweep's own
// build of the Windows half only.
#define VELMORA_FAULT_SEAM_ITSELF
#include "testing/fault_seam.h"

namespace velmora {
namespace fault_seam {
namespace {

// One shared record drives the wrappers below. `arm` stores a plan and clears the counts; each
// wrapper then asks `fails` under its call's name, and either returns that API's own failure value
// or hands its arguments to the system's function. The record outlives `disarm` and lasts until
// the next `arm`. It has no lock, so arming and the calls it counts belong on one thread.
struct State {
  bool armed = false;
  Plan plan;
  std::vector<std::string> calls;
  int counted = 0;      // calls of the plan's name so far
  int before_kill = 0;  // calls of the kill's name so far
  int opens_for_writing = 0;
};

// Built on first use, so a wrapper called while another source's globals are being initialized
// still finds it constructed.
State& state() {
  static State the_state;
  return the_state;
}

// Counts the call named `call` and tells whether it fails; when it does,
// the last error is set as the system would set it.
bool fails(const char* call, DWORD* error = nullptr) {
  State& now = state();
  if (!now.armed) return false;
  // Recorded before the plan is consulted, so the list also holds the calls that are made to fail.
  now.calls.emplace_back(call);
  const Plan& plan = now.plan;
  // The count moves only when the name matches. With `kill_nth` 2 the first such call passes and
  // the process ends on entering the second, before the system's function runs.
  if (plan.kill_at == call && ++now.before_kill == plan.kill_nth) {
    TerminateProcess(GetCurrentProcess(), kKilledStatus);
  }
  DWORD given = 0;
  // This rule goes first: when `always` and `call` give the same name, `always_error` is used and
  // `counted` stays at 0.
  if (!plan.always.empty() && plan.always == call) {
    given = plan.always_error;
  } else if (plan.call == call) {
    const int number = ++now.counted;
    // With `nth` 2, call 1 passes, call 2 fails, and call 3 fails only under `from_then_on`.
    if (number == plan.nth || (number > plan.nth && plan.from_then_on)) {
      given = plan.error;
    }
  }
  // Zero means no failure, so a plan whose error is 0 (ERROR_SUCCESS) lets the call through.
  if (given == 0) return false;
  if (error != nullptr) *error = given;
  SetLastError(given);
  return true;
}

}  // namespace

void arm(const Plan& plan) {
  State& now = state();
  now.plan = plan;
  now.calls.clear();
  now.counted = 0;
  now.before_kill = 0;
  now.opens_for_writing = 0;
  now.armed = true;
}

void disarm() { state().armed = false; }

// A reference to the live list, which `arm` empties: copy it before arming again if the names of a
// clean run are still needed.
const std::vector<std::string>& calls() { return state().calls; }

int opens_for_writing() { return state().opens_for_writing; }

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  // Making a file and opening one fail in different ways: counted apart.
  const bool makes = disposition == CREATE_NEW || disposition == CREATE_ALWAYS;
  // Access to attributes alone, such as FILE_WRITE_ATTRIBUTES, does not count as writing.
  constexpr DWORD kWrites =
      GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
  // Counted ahead of `fails`, so an open that the plan refuses is included.
  if (state().armed && !makes && (access & kWrites) != 0) {
    ++state().opens_for_writing;
  }
  if (fails(makes ? "CreateFileW(new)" : "CreateFileW")) {
    return INVALID_HANDLE_VALUE;
  }
  // The `::` reaches the system's function, because this source defines VELMORA_FAULT_SEAM_ITSELF
  // and so gets no redirecting macros.
  return ::CreateFileW(name, access, share, security, disposition, flags,
                       model);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD done,
                     LPOVERLAPPED where) {
  if (fails("ReadFile")) return FALSE;
  return ::ReadFile(file, data, size, done, where);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD done,
                      LPOVERLAPPED where) {
  // A planned failure writes nothing at all and leaves `done` untouched; a partial write is not
  // simulated.
  if (fails("WriteFile")) return FALSE;
  return ::WriteFile(file, data, size, done, where);
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  if (fails("FlushFileBuffers")) return FALSE;
  return ::FlushFileBuffers(file);
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                             PLARGE_INTEGER position, DWORD method) {
  if (fails("SetFilePointerEx")) return FALSE;
  return ::SetFilePointerEx(file, distance, position, method);
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  if (fails("SetEndOfFile")) return FALSE;
  return ::SetEndOfFile(file);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file,
                                       LPBY_HANDLE_FILE_INFORMATION info) {
  if (fails("GetFileInformationByHandle")) return FALSE;
  return ::GetFileInformationByHandle(file, info);
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file,
                                         FILE_INFO_BY_HANDLE_CLASS kind,
                                         LPVOID info, DWORD size) {
  if (fails("GetFileInformationByHandleEx")) return FALSE;
  return ::GetFileInformationByHandleEx(file, kind, info, size);
}

BOOL WINAPI SetFileInformationByHandle(HANDLE file,
                                       FILE_INFO_BY_HANDLE_CLASS kind,
                                       LPVOID info, DWORD size) {
  // `kind` is not part of the recorded name, so a plan's `nth` counts calls of all kinds together.
  if (fails("SetFileInformationByHandle")) return FALSE;
  return ::SetFileInformationByHandle(file, kind, info, size);
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size,
                                       DWORD flags) {
  if (fails("GetFinalPathNameByHandleW")) return 0;
  return ::GetFinalPathNameByHandleW(file, path, size, flags);
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR path,
                              LPWSTR* file_part) {
  if (fails("GetFullPathNameW")) return 0;
  return ::GetFullPathNameW(name, size, path, file_part);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  if (fails("GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(name);
}

BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                         DWORD flags, LPVOID exclude, LPVOID reserved) {
  // Never called by the save: seamed so that the sweep sees it if it were.
  if (fails("ReplaceFileW")) return FALSE;
  return ::ReplaceFileW(replaced, replacement, backup, flags, exclude,
                        reserved);
}

BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (fails("MoveFileExW")) return FALSE;
  return ::MoveFileExW(from, to, flags);
}

BOOL WINAPI DeleteFileW(LPCWSTR name) {
  if (fails("DeleteFileW")) return FALSE;
  return ::DeleteFileW(name);
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                             SECURITY_INFORMATION which, PSID* owner,
                             PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* descriptor) {
  DWORD error = 0;
  // This API returns its error code instead of TRUE or FALSE, so the planned error is fetched and
  // returned. The output pointers stay as the caller set them.
  if (fails("GetSecurityInfo", &error)) return error;
  return ::GetSecurityInfo(handle, type, which, owner, group, dacl, sacl,
                           descriptor);
}

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                             SECURITY_INFORMATION which, PSID owner, PSID group,
                             PACL dacl, PACL sacl) {
  DWORD error = 0;
  if (fails("SetSecurityInfo", &error)) return error;
  return ::SetSecurityInfo(handle, type, which, owner, group, dacl, sacl);
}

// A close that reports an error (a write-back that failed) closes the
// handle all the same.
BOOL WINAPI CloseHandle(HANDLE handle) {
  DWORD error = 0;
  if (fails("CloseHandle", &error)) {
    ::CloseHandle(handle);
    // Set again because the real close just above may have changed the last error that `fails`
    // left.
    SetLastError(error);
    return FALSE;
  }
  return ::CloseHandle(handle);
}

}  // namespace fault_seam
}  // namespace velmora
