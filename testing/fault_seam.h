// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_FAULT_SEAM_H_
#define VELMORA_TESTING_FAULT_SEAM_H_

// The seam of the Windows half's fault sweep: every Win32 file call of the
// half goes through `velmora::fault_seam`, which can make any one of them
// fail as the system would. Only the sweep's own build of the half has it,
// each of its sources compiling with this header included first (-include);
// the product's build never sees it.
//
//   fault_seam::arm({});                 // list the calls of a clean run
//   replace_file_contents(...);
//   for each call C made N times, for n in 1..N:
//     fault_seam::arm({C, n, error, from_then_on});
//     replace_file_contents(...);        // then check every promise

#include <windows.h>

#include <aclapi.h>  // after windows.h, which it needs

#include <string>
#include <vector>

namespace velmora {
namespace fault_seam {

struct Plan {
  /// The name of the call to fail (such as "WriteFile", or "CreateFileW(new)"
  /// for a CreateFileW that makes a file); none when empty.
  std::string call;
  /// Which of its calls since `arm` fails, counted from 1.
  int nth = 1;
  /// The error it fails with.
  DWORD error = ERROR_ACCESS_DENIED;
  /// Every later call of that name fails too.
  bool from_then_on = false;
  /// Every call of this name fails with `always_error`, as on a system
  /// that lacks it; none when empty.
  std::string always;
  DWORD always_error = 0;
  /// The process ends (TerminateProcess) on entering the `kill_nth` call of
  /// this name, as a run killed there would; none when empty.
  std::string kill_at;
  int kill_nth = 1;
};

/// The exit status of a process that `Plan::kill_at` ended.
inline constexpr UINT kKilledStatus = 9;

/// Counts the calls from now on, and fails them as `plan` says.
void arm(const Plan& plan);
/// Lets every call through again.
void disarm();
/// The calls made since `arm`, by name, in order.
const std::vector<std::string>& calls();
/// How many of the CreateFileW calls since `arm` opened an existing file
/// with an access that writes it (its bytes, or a delete).
int opens_for_writing();

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model);
BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD done,
                     LPOVERLAPPED where);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD done,
                      LPOVERLAPPED where);
BOOL WINAPI FlushFileBuffers(HANDLE file);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                             PLARGE_INTEGER position, DWORD method);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI GetFileInformationByHandle(HANDLE file,
                                       LPBY_HANDLE_FILE_INFORMATION info);
BOOL WINAPI GetFileInformationByHandleEx(HANDLE file,
                                         FILE_INFO_BY_HANDLE_CLASS kind,
                                         LPVOID info, DWORD size);
BOOL WINAPI SetFileInformationByHandle(HANDLE file,
                                       FILE_INFO_BY_HANDLE_CLASS kind,
                                       LPVOID info, DWORD size);
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size,
                                       DWORD flags);
DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR path,
                              LPWSTR* file_part);
DWORD WINAPI GetFileAttributesW(LPCWSTR name);
BOOL WINAPI ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                         DWORD flags, LPVOID exclude, LPVOID reserved);
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI DeleteFileW(LPCWSTR name);
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                             SECURITY_INFORMATION which, PSID* owner,
                             PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* descriptor);
DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                             SECURITY_INFORMATION which, PSID owner, PSID group,
                             PACL dacl, PACL sacl);
BOOL WINAPI CloseHandle(HANDLE handle);

}  // namespace fault_seam
}  // namespace velmora

#ifndef VELMORA_FAULT_SEAM_ITSELF
// NOLINTBEGIN(cppcoreguidelines-macro-usage,readability-identifier-naming)
#define CreateFileW ::velmora::fault_seam::CreateFileW
#define ReadFile ::velmora::fault_seam::ReadFile
#define WriteFile ::velmora::fault_seam::WriteFile
#define FlushFileBuffers ::velmora::fault_seam::FlushFileBuffers
#define SetFilePointerEx ::velmora::fault_seam::SetFilePointerEx
#define SetEndOfFile ::velmora::fault_seam::SetEndOfFile
#define GetFileInformationByHandle \
  ::velmora::fault_seam::GetFileInformationByHandle
#define GetFileInformationByHandleEx \
  ::velmora::fault_seam::GetFileInformationByHandleEx
#define SetFileInformationByHandle \
  ::velmora::fault_seam::SetFileInformationByHandle
#define GetFinalPathNameByHandleW \
  ::velmora::fault_seam::GetFinalPathNameByHandleW
#define GetFullPathNameW ::velmora::fault_seam::GetFullPathNameW
#define GetFileAttributesW ::velmora::fault_seam::GetFileAttributesW
#define ReplaceFileW ::velmora::fault_seam::ReplaceFileW
#define MoveFileExW ::velmora::fault_seam::MoveFileExW
#define DeleteFileW ::velmora::fault_seam::DeleteFileW
#define GetSecurityInfo ::velmora::fault_seam::GetSecurityInfo
#define SetSecurityInfo ::velmora::fault_seam::SetSecurityInfo
#define CloseHandle ::velmora::fault_seam::CloseHandle
// NOLINTEND(cppcoreguidelines-macro-usage,readability-identifier-naming)
#endif

#endif  // VELMORA_TESTING_FAULT_SEAM_H_
