// SPDX-License-Identifier: MIT
// The Windows utility as its users meet it: velmora.exe, run on real files.

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <windows.h>

#include <aclapi.h>  // after windows.h, which they need
#include <sddl.h>
#include <winver.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/save_tag.h"
#include "platform/file_lock.h"
#include "platform/windows/io.h"
#include "testing/temp_folder.h"

namespace velmora {
namespace {

// Standard output is in text mode, as a Windows console program's is.
const char kUsage[] =
    "velmora.exe cloud_config_filename set_default_group_name\r\n";
const char kCheckFailed2[] = "check_group_name return code=2\r\n";
const char kUpdateFailed5[] =
    "zeph_set_xml_default_group_name return code=5\r\n";

const char kConfig[] =
    "<NQ_CLOUD>\n"
    "  <SERVER_GROUP Name=\"alpha\" Default=\"1\"/>\n"
    "  <SERVER_GROUP Name=\"gamma\"/>\n"
    "</NQ_CLOUD>\n";
const char kConfigWithGamma[] =
    "<NQ_CLOUD>\r\n"
    "    <SERVER_GROUP Name=\"alpha\" Default=\"0\" />\r\n"
    "    <SERVER_GROUP Name=\"gamma\" Default=\"1\" />\r\n"
    "</NQ_CLOUD>\r\n";

std::string beside_this_program(const char* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = narrow(std::wstring(self, length).c_str());
  return path.substr(0, path.rfind('\\') + 1) + name;
}

// One argument as the C library's start-up splits the command line.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

struct RunResult {
  int status = -1;
  std::string out;
};

// The command line of velmora.exe, beside this program, on `args`.
std::wstring velmora_command(const std::vector<std::string>& args) {
  std::wstring command =
      quoted(widen(beside_this_program("velmora.exe").c_str()));
  for (const std::string& arg : args)
    command += L" " + quoted(widen(arg.c_str()));
  return command;
}

// Arguments as the system gives them, which need not be UTF-16 that has a
// UTF-8 form.
RunResult run_velmora_wide(const std::vector<std::wstring>& args,
                           const char* program = "velmora.exe") {
  RunResult run;
  std::wstring command = quoted(widen(beside_this_program(program).c_str()));
  for (const std::wstring& arg : args) command += L" " + quoted(arg);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = INVALID_HANDLE_VALUE;
  HANDLE write_end = INVALID_HANDLE_VALUE;
  if (CreatePipe(&read_end, &write_end, &inherited, 0) == 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    ADD_FAILURE() << "cannot start velmora.exe";
    return run;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  writer.reset();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) != 0 &&
         got > 0) {
    run.out.append(buffer, got);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  run.status = static_cast<int>(status);
  return run;
}

RunResult run_velmora(const std::vector<std::string>& args,
                      const char* program = "velmora.exe") {
  std::vector<std::wstring> wide;
  wide.reserve(args.size());
  for (const std::string& arg : args) wide.push_back(widen(arg.c_str()));
  return run_velmora_wide(wide, program);
}

struct Identity {
  std::uint64_t index = 0;
  std::int64_t written = 0;
};

Identity identity_of(const std::string& path) {
  const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(), 0, kShareAll,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || GetFileInformationByHandle(file.get(), &info) == 0) {
    ADD_FAILURE() << "cannot look at " << path;
    return {};
  }
  Identity id;
  id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.written = (std::int64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
               info.ftLastWriteTime.dwLowDateTime;
  return id;
}

class VelmoraExe : public ::testing::Test {
 protected:
  TempFolder temp_;
};

// TinyXML's own SaveFile opens its file in text mode: the oracle for the
// bytes of a saved file.
TEST_F(VelmoraExe, TheBundledExampleIsSavedAsTinyXmlSavesItInTextMode) {
  const std::string source = read_file(beside_this_program("cloud_config.xml"));
  const std::string path = temp_.write("cloud.xml", source);
  const std::string oracle = temp_.file("oracle.xml");
  {
    TiXmlDocument document;
    document.Parse(source.c_str());
    ASSERT_FALSE(document.Error());
    for (TiXmlElement* group =
             document.RootElement()->FirstChildElement("SERVER_GROUP");
         group != nullptr; group = group->NextSiblingElement("SERVER_GROUP")) {
      const char* name = group->Attribute("Name");
      group->SetAttribute(
          "Default", name != nullptr && std::string(name) == "eu-west" ? 1 : 0);
    }
    ASSERT_TRUE(document.SaveFile(oracle));
  }
  const RunResult run = run_velmora({path, "eu-west"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::string saved = read_file(path);
  EXPECT_EQ(saved, read_file(oracle));
  EXPECT_NE(saved.find("\r\n"), std::string::npos);
  for (std::size_t at = saved.find('\n'); at != std::string::npos;
       at = saved.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && saved[at - 1] == '\r')
        << "a bare line feed at " << at;
  }
  EXPECT_EQ(temp_.names(),
            (std::vector<std::string>{"cloud.xml", "oracle.xml"}));

  // Chosen again, the file is left as it is.
  const Identity before = identity_of(path);
  EXPECT_EQ(run_velmora({path, "eu-west"}).status, 0);
  const Identity after = identity_of(path);
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(after.written, before.written);
  EXPECT_EQ(read_file(path), saved);
}

TEST_F(VelmoraExe, EveryRowOfTheOutcomesTableThatARunCanReach) {
  std::string long_list = "<NQ_CLOUD>";
  for (int i = 0; i < 120; ++i) {
    long_list += "<SERVER_GROUP Name=\"group-number-" +
                 std::to_string(1000 + i) + "\"/>";
  }
  long_list += "</NQ_CLOUD>";
  write_file(temp_.file("long.xml"), long_list);
  write_file(temp_.file("broken.xml"), "<NQ_CLOUD><SERVER_GROUP");
  CreateDirectoryW(widen(temp_.file("folder.xml").c_str()).c_str(), nullptr);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {{}, 2, kUsage},
      {{"cloud.xml"}, 2, kUsage},
      {{"", "gamma"}, 2, kUsage},
      {{"cloud.xml", ""}, 2, kUsage},
      {{"cloud.xml", "delta"}, 2, kCheckFailed2},
      {{"cloud.xml", "GAMMA"}, 2, kCheckFailed2},
      {{"none.xml", "gamma"}, 2, kCheckFailed2},
      {{"folder.xml", "gamma"}, 2, kCheckFailed2},
      {{"broken.xml", "gamma"}, 2, kCheckFailed2},
      // the names would not fit the list
      {{"long.xml", "group-number-1000"}, 2, kCheckFailed2},
      {{"cloud.xml", "gamma"}, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string path = temp_.write("cloud.xml", kConfig);
    std::vector<std::string> args = c.args;
    if (!args.empty() && !args[0].empty()) args[0] = temp_.file(args[0]);
    const RunResult run = run_velmora(args);
    const std::string label = args.empty() ? "no arguments" : args[0];
    EXPECT_EQ(run.status, c.status) << label;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_EQ(read_file(path), c.status == 0 ? kConfigWithGamma : kConfig)
        << label;
  }
  EXPECT_EQ(temp_.names(),
            (std::vector<std::string>{"broken.xml", "cloud.xml", "folder.xml",
                                      "long.xml"}));
}

// The companion's prediction, then velmora.exe on the same file: the same
// status, the reason named, and the companion leaves the file as it was.
TEST_F(VelmoraExe, TheCompanionPredictsTheRun) {
  struct Case {
    const char* file;
    const char* group;
    bool read_only;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {kConfig, "gamma", false, 0, "\"way\":\"swap\""},
      {kConfigWithGamma, "gamma", false, 0, "\"way\":\"none\""},
      {kConfig, "delta", false, 2, "\"code\":\"no-such-group\""},
      {"<NQ_CLOUD><SERVER_GROUP", "gamma", false, 2, "\"code\":\"not-xml\""},
      {"<NQ_CLOUD><SERVER_GROUP Name=\"gamma\" Zone=\"a\tb\"/></NQ_CLOUD>",
       "gamma", false, 2,
       "\"line\":1,\"column\":45,\"code\":\"break-in-value\""},
      {kConfig, "gamma", true, 5, "\"code\":\"not-writable\""},
  };
  for (const Case& c : cases) {
    const std::string path = temp_.write("cloud.xml", c.file);
    const std::wstring wide = widen(path.c_str());
    if (c.read_only) {
      ASSERT_NE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    }
    const RunResult explained =
        run_velmora({"--json", path, c.group}, "velmora-explain.exe");
    EXPECT_EQ(explained.status, c.status) << explained.out;
    EXPECT_NE(explained.out.find(c.says), std::string::npos) << explained.out;
    EXPECT_EQ(read_file(path), c.file);
    const RunResult run = run_velmora({path, c.group});
    EXPECT_EQ(run.status, explained.status) << c.group << ": " << run.out;
    if (c.read_only) SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
  }
  // The print is the very bytes a save writes, CR LF and all.
  const std::string path = temp_.write("cloud.xml", kConfig);
  // What a killed save left for this file is named; another file's is not.
  const std::string left = temp_.write(
      ".velmora-" + hex16(hash_name(L"cloud.xml")) + "-0-0-1", "<partial");
  const std::string other = temp_.write(
      ".velmora-" + hex16(hash_name(L"other.xml")) + "-0-0-1", "<partial");
  const RunResult listed =
      run_velmora({"--json", path, "gamma"}, "velmora-explain.exe");
  EXPECT_NE(listed.out.find("\"found\":true"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(hex16(hash_name(L"cloud.xml"))), std::string::npos);
  EXPECT_EQ(listed.out.find(hex16(hash_name(L"other.xml"))), std::string::npos);
  // With the name naming nothing, the next run's repair may put such a
  // file in under it: that cannot be told.
  DeleteFileW(widen(path.c_str()).c_str());
  const RunResult refilled =
      run_velmora({"--json", path, "gamma"}, "velmora-explain.exe");
  EXPECT_EQ(refilled.status, 1) << refilled.out;
  DeleteFileW(widen(left.c_str()).c_str());
  DeleteFileW(widen(other.c_str()).c_str());
  temp_.write("cloud.xml", kConfig);
  const RunResult printed =
      run_velmora({"--print", path, "gamma"}, "velmora-explain.exe");
  EXPECT_EQ(printed.out, kConfigWithGamma);
}

TEST_F(VelmoraExe, AReadOnlyFileGives5AndKeepsItsBytes) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring wide = widen(path.c_str());
  ASSERT_NE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const RunResult run = run_velmora({path, "gamma"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kUpdateFailed5);
  EXPECT_EQ(read_file(path), kConfig);
  EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The path and the name come as UTF-16 and are matched as UTF-8.
TEST_F(VelmoraExe, AUnicodePathAndNameWork) {
  const std::string folder = temp_.file("\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
  ASSERT_NE(CreateDirectoryW(widen(folder.c_str()).c_str(), nullptr), 0);
  const std::string path = folder + "\\cloud.xml";
  write_file(path,
             "<NQ_CLOUD><SERVER_GROUP Name=\"Z\xC3\xBCrich\"/>"
             "<SERVER_GROUP Name=\"Bern\"/></NQ_CLOUD>");
  const RunResult run = run_velmora({path, "Z\xC3\xBCrich"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path),
            "<NQ_CLOUD>\r\n"
            "    <SERVER_GROUP Name=\"Z\xC3\xBCrich\" Default=\"1\" />\r\n"
            "    <SERVER_GROUP Name=\"Bern\" Default=\"0\" />\r\n"
            "</NQ_CLOUD>\r\n");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"cloud.xml"});
}

// An argument that has no UTF-8 form (an unpaired surrogate) is not taken
// for the nearest that has: not for another file, and not for another group.
TEST_F(VelmoraExe, AnArgumentWithAnUnpairedSurrogateGives2AndOpensNothing) {
  constexpr char kReplacementGroups[] =
      "<NQ_CLOUD>\n"
      "  <SERVER_GROUP Name=\"\xEF\xBF\xBD\" Default=\"0\"/>\n"
      "  <SERVER_GROUP Name=\"gamma\" Default=\"1\"/>\n"
      "</NQ_CLOUD>\n";
  // What a lossy conversion would make of the path below.
  const std::string stand_in =
      temp_.write("\xEF\xBF\xBD.xml", kReplacementGroups);
  const std::string path = temp_.write("cloud.xml", kReplacementGroups);
  const std::wstring folder = widen(temp_.path().c_str()) + L"\\";
  struct Case {
    const char* label;
    std::vector<std::wstring> args;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"a lone high surrogate in the path",
       {folder + L"\xD800.xml", L"gamma"},
       2,
       kCheckFailed2},
      {"a lone low surrogate in the path",
       {folder + L"\xDC00.xml", L"gamma"},
       2,
       kCheckFailed2},
      {"a lone high surrogate as the name",
       {widen(path.c_str()), L"\xD800"},
       2,
       kCheckFailed2},
      {"a pair the wrong way round in the name",
       {widen(path.c_str()), L"x\xDC00\xD800"},
       2,
       kCheckFailed2},
      {"a lone surrogate in an ignored argument",
       {widen(path.c_str()), L"gamma", L"\xD800"},
       0,
       ""},
  };
  for (const Case& c : cases) {
    write_file(stand_in, kReplacementGroups);
    write_file(path, kReplacementGroups);
    const Identity before = identity_of(stand_in);
    const RunResult run = run_velmora_wide(c.args);
    EXPECT_EQ(run.status, c.status) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_EQ(read_file(stand_in), kReplacementGroups) << c.label;
    EXPECT_EQ(identity_of(stand_in).written, before.written) << c.label;
    if (c.status != 0) {
      EXPECT_EQ(read_file(path), kReplacementGroups) << c.label;
    }
    EXPECT_EQ(temp_.names(),
              (std::vector<std::string>{"cloud.xml", "\xEF\xBF\xBD.xml"}))
        << c.label;
  }
}

// Another program has the file open (a running client, an indexer, a
// virus scanner): this test process, for the whole run, with each kind of
// sharing. One that does not share reading keeps the check from reading
// the file; one that does not share writing keeps every byte from being
// written; one that shares writing but not deletion gets the file
// rewritten in place; one that shares everything gets a new file where the
// system renames with POSIX semantics, and elsewhere (wine) the file
// rewritten in place.
TEST_F(VelmoraExe, AFileHeldOpenByAnotherProgram) {
  // What stays of the file: its bytes, the file itself, or either it or a
  // new one in its place.
  enum class Kept { kBytes, kFile, kEither };
  struct Case {
    const char* label;
    DWORD share;
    int status;
    const char* out;
    Kept kept;
  };
  const Case cases[] = {
      {"sharing nothing", 0, 2, kCheckFailed2, Kept::kBytes},
      {"sharing writing only", FILE_SHARE_WRITE, 2, kCheckFailed2,
       Kept::kBytes},
      {"sharing deletion only", FILE_SHARE_DELETE, 2, kCheckFailed2,
       Kept::kBytes},
      {"sharing writing and deletion", FILE_SHARE_WRITE | FILE_SHARE_DELETE, 2,
       kCheckFailed2, Kept::kBytes},
      {"sharing reading only", FILE_SHARE_READ, 5, kUpdateFailed5,
       Kept::kBytes},
      {"sharing reading and deletion", FILE_SHARE_READ | FILE_SHARE_DELETE, 5,
       kUpdateFailed5, Kept::kBytes},
      {"sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, 0, "",
       Kept::kFile},
      {"sharing everything", kShareAll, 0, "", Kept::kEither},
  };
  for (const Case& c : cases) {
    const std::string path = temp_.write("cloud.xml", kConfig);
    const Identity before = identity_of(path);
    RunResult run;
    {
      const UniqueHandle held(CreateFileW(widen(path.c_str()).c_str(),
                                          GENERIC_READ, c.share, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.valid()) << c.label;
      run = run_velmora({path, "gamma"});
    }
    EXPECT_EQ(run.status, c.status) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_EQ(read_file(path), c.status == 0 ? kConfigWithGamma : kConfig)
        << c.label;
    const Identity after = identity_of(path);
    if (c.kept != Kept::kEither) {
      EXPECT_EQ(after.index, before.index) << c.label;
    }
    if (c.kept == Kept::kBytes) {
      EXPECT_EQ(after.written, before.written) << c.label;
    }
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
  }
}

// What an installer's file-version rules and a user's Properties dialog read
// from the exe, and what Windows reads from its manifest.
TEST_F(VelmoraExe, TheExeCarriesItsVersionAndManifest) {
  const std::wstring exe = widen(beside_this_program("velmora.exe").c_str());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_NE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()), 0);
  const std::pair<const wchar_t*, std::string> strings[] = {
      {L"FileVersion", VELMORA_VERSION},
      {L"ProductVersion", VELMORA_VERSION},
      {L"ProductName", "velmora"},
      {L"OriginalFilename", "velmora.exe"},
      {L"FileDescription",
       "Chooses the default server group of a cloud-service configuration "
       "file"},
      {L"LegalCopyright",
       "Copyright (c) 2026 The velmora authors; MIT License"},
  };
  for (const auto& [key, expected] : strings) {
    const std::wstring query =
        std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    wchar_t* value = nullptr;
    UINT length = 0;
    ASSERT_NE(VerQueryValueW(info.data(), query.c_str(),
                             reinterpret_cast<void**>(&value), &length),
              0)
        << narrow(key);
    EXPECT_EQ(narrow(value), expected) << narrow(key);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed),
                           &length),
            0);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const HMODULE module =
      LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr) << "no manifest";
  const auto* text =
      static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(text, SizeofResource(module, found));
  FreeLibrary(module);
  for (const char* part : {"level=\"asInvoker\"", ">true</longPathAware>",
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << manifest;
  }
}

// A new file takes the old one's place with its attributes, whichever way
// it goes in.
TEST_F(VelmoraExe, AttributesAreKept) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring wide = widen(path.c_str());
  constexpr DWORD kAttributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_NE(SetFileAttributesW(wide.c_str(), kAttributes), 0);
  const Identity before = identity_of(path);
  const RunResult run = run_velmora({path, "gamma"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_NE(identity_of(path).index, before.index) << "not a new file";
  EXPECT_EQ(GetFileAttributesW(wide.c_str()) & kAttributes, kAttributes);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The new file takes the old one's creation time too.
TEST_F(VelmoraExe, TheCreationTimeIsKept) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring wide = widen(path.c_str());
  FILETIME created{};
  {
    const UniqueHandle file(CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                        kShareAll, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
    ASSERT_TRUE(file.valid());
    SYSTEMTIME when{2001, 2, 0, 3, 4, 5, 6, 0};
    ASSERT_NE(SystemTimeToFileTime(&when, &created), 0);
    ASSERT_NE(SetFileTime(file.get(), &created, nullptr, nullptr), 0);
  }
  WIN32_FILE_ATTRIBUTE_DATA then{};
  ASSERT_NE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &then),
            0);
  if (CompareFileTime(&then.ftCreationTime, &created) != 0) {
    // wine on Linux keeps no creation time that is set
    GTEST_SKIP() << "this system keeps no creation time that is set";
  }
  const Identity before = identity_of(path);
  const RunResult run = run_velmora({path, "gamma"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_NE(identity_of(path).index, before.index) << "not a new file";
  WIN32_FILE_ATTRIBUTE_DATA now{};
  ASSERT_NE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &now), 0);
  EXPECT_EQ(CompareFileTime(&now.ftCreationTime, &created), 0);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Runs on one file queue on its lock, and a run that finds the name empty
// for the moment another one replaces the file asks again: none fails.
TEST_F(VelmoraExe, TwentyRunsAtOnceAllSucceedAndLeaveOneDefault) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring exe = widen(beside_this_program("velmora.exe").c_str());
  std::vector<PROCESS_INFORMATION> runs;
  for (int i = 0; i < 20; ++i) {
    std::wstring command = quoted(exe) + L" " + quoted(widen(path.c_str())) +
                           (i % 2 == 0 ? L" gamma" : L" alpha");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_NE(
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process),
        0);
    runs.push_back(process);
  }
  int failures = 0;
  for (const PROCESS_INFORMATION& run : runs) {
    WaitForSingleObject(run.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(run.hProcess, &status);
    if (status != 0) ++failures;
    CloseHandle(run.hThread);
    CloseHandle(run.hProcess);
  }
  EXPECT_EQ(failures, 0);
  const std::string bytes = read_file(path);
  const std::size_t ones = [&] {
    std::size_t count = 0;
    for (std::size_t at = bytes.find("Default=\"1\""); at != std::string::npos;
         at = bytes.find("Default=\"1\"", at + 1)) {
      ++count;
    }
    return count;
  }();
  EXPECT_EQ(ones, 1u) << bytes;
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The name of the mutex that runs on the file at `path` queue on: its
// volume and file ID.
std::wstring lock_name_of(const std::string& path) {
  const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(), 0, kShareAll,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || GetFileInformationByHandle(file.get(), &info) == 0) {
    ADD_FAILURE() << "cannot look at " << path;
    return {};
  }
  const std::string name =
      "Global\\velmora-lock-" + hex16(info.dwVolumeSerialNumber) + "-" +
      hex16((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  return std::wstring(name.begin(), name.end());
}

// The handle of a call that gives a null one for none.
UniqueHandle handle_of(HANDLE handle) {
  return UniqueHandle(handle != nullptr ? handle : INVALID_HANDLE_VALUE);
}

// A mutex under `name` made with the access list `sddl`; owned (held) by
// this thread when `owned`.
UniqueHandle mutex_with(const std::wstring& name, const wchar_t* sddl,
                        bool owned) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    ADD_FAILURE() << "no descriptor";
    return UniqueHandle();
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  const HANDLE mutex =
      CreateMutexW(&security, owned ? TRUE : FALSE, name.c_str());
  LocalFree(descriptor);
  return handle_of(mutex);
}

// Owned by SYSTEM, so that its access list binds this user too (wine has
// one user, and lets an object's owner wait on it whatever its list says):
// no access for anybody but SYSTEM, as an elevated installer or a service
// that made the name would leave it.
constexpr wchar_t kShutOut[] = L"O:SYD:P(A;;GA;;;SY)";

// Another program has the lock's name before the run, or keeps the lock:
// whatever it is, the run cannot have the lock, and waits the ten seconds
// it waits for any holder, then gives 5 with every byte kept. The four
// runs wait side by side.
TEST_F(VelmoraExe, ANameTakenByAnotherProgramIsALockHeldPastTheWait) {
  struct Case {
    const char* label;
    std::function<UniqueHandle(const std::wstring& name)> squat;
  };
  const Case cases[] = {
      {"an event",
       [](const std::wstring& name) {
         return handle_of(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
       }},
      {"a semaphore",
       [](const std::wstring& name) {
         return handle_of(CreateSemaphoreW(nullptr, 1, 1, name.c_str()));
       }},
      {"a mutex whose access list shuts the user out",
       [](const std::wstring& name) {
         return mutex_with(name, kShutOut, false);
       }},
      {"a mutex held by another program",
       [](const std::wstring& name) {
         return mutex_with(name, L"D:(A;;GA;;;WD)", true);
       }},
  };
  std::vector<std::string> paths;
  std::vector<UniqueHandle> squatters;
  std::vector<Identity> before;
  for (const Case& c : cases) {
    paths.push_back(
        temp_.write("cloud-" + std::to_string(paths.size()) + ".xml", kConfig));
    squatters.push_back(c.squat(lock_name_of(paths.back())));
    ASSERT_TRUE(squatters.back().valid()) << c.label;
    before.push_back(identity_of(paths.back()));
  }
  std::vector<RunResult> runs(paths.size());
  std::vector<std::thread> waiting;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    waiting.emplace_back([&, i] {
      runs[i] = run_velmora({paths[i], "gamma"});
    });
  }
  for (std::thread& run : waiting) run.join();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const char* label = cases[i].label;
    EXPECT_EQ(runs[i].status, 5) << label;
    EXPECT_EQ(runs[i].out, kUpdateFailed5) << label;
    EXPECT_EQ(read_file(paths[i]), kConfig) << label;
    const Identity after = identity_of(paths[i]);
    EXPECT_EQ(after.index, before[i].index) << label;
    EXPECT_EQ(after.written, before[i].written) << label;
  }
  EXPECT_EQ(temp_.names(),
            (std::vector<std::string>{"cloud-0.xml", "cloud-1.xml",
                                      "cloud-2.xml", "cloud-3.xml"}));
}

// A mutex of the lock's name that another user made as the runs make it
// (any signed-in user may wait on it), or that its holder left by ending
// without letting it go, is the lock, and the run takes it.
TEST_F(VelmoraExe, TheLockIsTakenFromAnotherUsersRunAndFromAHolderThatEnded) {
  struct Case {
    const char* label;
    std::function<UniqueHandle(const std::wstring& name)> make;
  };
  const Case cases[] = {
      {"made by another user's run",
       [](const std::wstring& name) {
         return mutex_with(name, L"O:SYD:(A;;0x00100000;;;AU)", false);
       }},
      {"left held by a thread that ended",
       [](const std::wstring& name) {
         UniqueHandle mutex = mutex_with(name, L"D:(A;;GA;;;WD)", false);
         const HANDLE handle = mutex.get();
         std::thread([handle] {
           WaitForSingleObject(handle, INFINITE);
         }).join();
         return mutex;
       }},
  };
  for (const Case& c : cases) {
    const std::string path = temp_.write("cloud.xml", kConfig);
    const UniqueHandle made = c.make(lock_name_of(path));
    ASSERT_TRUE(made.valid()) << c.label;
    const RunResult run = run_velmora({path, "gamma"});
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.out;
    EXPECT_EQ(read_file(path), kConfigWithGamma) << c.label;
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"}) << c.label;
  }
}

// A path past 260 characters, written as it is and in the form that takes
// any length.
TEST_F(VelmoraExe, APathOfMoreThan300CharactersWorks) {
  std::string folder = temp_.path();
  while (folder.size() < 320) {
    folder += "\\" + std::string(60, 'd');
    ASSERT_NE(
        CreateDirectoryW(widen(("\\\\?\\" + folder).c_str()).c_str(), nullptr),
        0)
        << folder;
  }
  const std::string path = folder + "\\cloud.xml";
  for (const std::string& given : {path, "\\\\?\\" + path}) {
    write_file("\\\\?\\" + path, kConfig);
    const RunResult run = run_velmora({given, "gamma"});
    EXPECT_EQ(run.status, 0) << given << ": " << run.out;
    EXPECT_EQ(read_file("\\\\?\\" + path), kConfigWithGamma) << given;
  }
  // Removed from the deepest up, in the form that takes any length: the
  // deepest folder goes only when it holds nothing else.
  DeleteFileW(widen(("\\\\?\\" + path).c_str()).c_str());
  EXPECT_NE(RemoveDirectoryW(widen(("\\\\?\\" + folder).c_str()).c_str()), 0)
      << "a stray file beside the configuration";
  folder.resize(folder.rfind('\\'));
  while (folder.size() > temp_.path().size()) {
    RemoveDirectoryW(widen(("\\\\?\\" + folder).c_str()).c_str());
    folder.resize(folder.rfind('\\'));
  }
}

// The print needs no folder but the file's own: a temporary folder that is
// missing (or full, or too deep to name) changes nothing.
TEST_F(VelmoraExe, NoTemporaryFolderIsNeeded) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring missing = widen(temp_.file("no-such-folder").c_str());
  wchar_t temp[32768];
  wchar_t tmp[32768];
  const DWORD temp_length = GetEnvironmentVariableW(L"TEMP", temp, 32768);
  const DWORD tmp_length = GetEnvironmentVariableW(L"TMP", tmp, 32768);
  SetEnvironmentVariableW(L"TEMP", missing.c_str());
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  const RunResult run = run_velmora({path, "gamma"});
  SetEnvironmentVariableW(L"TEMP", temp_length > 0 ? temp : nullptr);
  SetEnvironmentVariableW(L"TMP", tmp_length > 0 ? tmp : nullptr);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Runs velmora.exe with `args` as its debugger, and calls `at_call` with
// the run and the registers of each call it makes of the system's
// `function` (of kernelbase.dll), before the call goes on: a breakpoint at
// the function's entry, which the utility shares with this program (the
// system's libraries are at one address in every process). Returns the
// exit status, or -1 where the calls cannot be seen.
int run_velmora_seeing_calls(
    const std::vector<std::string>& args, const char* function,
    const std::function<void(HANDLE run, const CONTEXT& at)>& at_call) {
  static_assert(sizeof(void*) == 8, "reads the arguments of x86-64");
  auto* const entry = reinterpret_cast<unsigned char*>(
      GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), function));
  if (entry == nullptr) return -1;
  std::wstring command = velmora_command(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                     DEBUG_ONLY_THIS_PROCESS | CREATE_NO_WINDOW, nullptr,
                     nullptr, &startup, &process) == 0) {
    return -1;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  const unsigned char trap = 0xCC;
  unsigned char original = 0;
  bool armed = false;
  // Puts the breakpoint in once the library is there, as its bytes tell.
  const auto arm = [&] {
    if (armed) return;
    SIZE_T done = 0;
    if (ReadProcessMemory(process.hProcess, entry, &original, 1, &done) == 0 ||
        original != *entry) {
      return;
    }
    armed = WriteProcessMemory(process.hProcess, entry, &trap, 1, &done) != 0;
    FlushInstructionCache(process.hProcess, entry, 1);
  };
  int status = -1;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (WaitForDebugEvent(&event, 120000) == 0) {
      TerminateProcess(process.hProcess, 1);
      return -1;
    }
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) {
          CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr)
          CloseHandle(event.u.LoadDll.hFile);
        arm();
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        status = armed ? static_cast<int>(event.u.ExitProcess.dwExitCode) : -1;
        running = false;
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        const UniqueHandle thread(OpenThread(
            THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId));
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT &&
            record.ExceptionAddress == entry && armed) {
          GetThreadContext(thread.get(), &context);
          at_call(process.hProcess, context);
          // The call goes on with its own first byte, one step, and the
          // breakpoint goes back in after it.
          SIZE_T done = 0;
          WriteProcessMemory(process.hProcess, entry, &original, 1, &done);
          FlushInstructionCache(process.hProcess, entry, 1);
          context.Rip = reinterpret_cast<DWORD64>(entry);
          context.EFlags |= 0x100;
          SetThreadContext(thread.get(), &context);
        } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && armed) {
          SIZE_T done = 0;
          WriteProcessMemory(process.hProcess, entry, &trap, 1, &done);
          FlushInstructionCache(process.hProcess, entry, 1);
        } else if (record.ExceptionCode == EXCEPTION_BREAKPOINT) {
          arm();  // the loader's, once every library is there
        } else {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
  return status;
}

// Reads the wide text at `at` in the run, through ReadProcessMemory.
std::wstring text_in_run(HANDLE run, DWORD64 at) {
  std::wstring text;
  // An address in the run, read only through ReadProcessMemory.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  for (auto* c = reinterpret_cast<wchar_t*>(at);; ++c) {
    wchar_t got = 0;
    SIZE_T done = 0;
    if (ReadProcessMemory(run, c, &got, sizeof got, &done) == 0 || got == 0) {
      break;
    }
    text += got;
  }
  return text;
}

// What a call that a run makes is given.
struct SeenCall {
  std::wstring name;  // the text that the first or second argument points at
  DWORD64 first = 0;  // the first two arguments as they are
  DWORD64 second = 0;
  HANDLE process = nullptr;  // the run's
};

// The same for a call whose first argument (or second, as `name_second`
// says) is a name.
int run_velmora_seeing_named_calls(
    const std::vector<std::string>& args, const char* function,
    bool name_second,
    const std::function<void(const SeenCall& seen)>& at_call) {
  return run_velmora_seeing_calls(
      args, function, [&](HANDLE run, const CONTEXT& at) {
        at_call(SeenCall{text_in_run(run, name_second ? at.Rdx : at.Rcx),
                         at.Rcx, at.Rdx, run});
      });
}

// Runs velmora.exe with `args` as its debugger, and calls `at_open` with
// the path and the access of each CreateFileW it makes, before the call
// goes on. Returns the exit status, or -1 where the opens cannot be seen.
int run_velmora_seeing_opens(const std::vector<std::string>& args,
                             const std::function<void(const std::wstring& path,
                                                      DWORD access)>& at_open) {
  return run_velmora_seeing_calls(
      args, "CreateFileW", [&at_open](HANDLE run, const CONTEXT& at) {
        // The path and the access, in the first two argument registers.
        at_open(text_in_run(run, at.Rcx), static_cast<DWORD>(at.Rdx));
      });
}

// A virus scanner or an indexer that opens the file for a moment without
// any sharing is waited for by every step, the check's read among them.
// The scanner lets go only once the run has tried to open the file for its
// bytes and comes back to try again: the run has met it, and waited.
TEST_F(VelmoraExe, AFileHeldWithoutSharingForAMomentIsWaitedFor) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  UniqueHandle held(CreateFileW(widen(path.c_str()).c_str(), GENERIC_READ, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  // Opens that only look at the file pass a holder that shares nothing.
  constexpr DWORD kLooking =
      FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | READ_CONTROL;
  int tries = 0;
  const int status = run_velmora_seeing_opens(
      {path, "gamma"}, [&](const std::wstring& opened, DWORD access) {
        const std::wstring name = L"\\cloud.xml";
        if ((access & ~kLooking) == 0 || opened.size() < name.size() ||
            opened.compare(opened.size() - name.size(), name.size(), name) !=
                0) {
          return;
        }
        if (++tries == 2) held.reset();
      });
  ASSERT_NE(status, -1) << "the run's opens could not be seen";
  EXPECT_GE(tries, 2) << "the run did not try the file again";
  EXPECT_FALSE(held.valid()) << "the scanner never let go";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// A program that has the lock's name as another kind of object holds the
// lock for as long as it keeps it, no longer: the run tries again, and
// takes the lock once the object is gone.
TEST_F(VelmoraExe, ANameTakenAsAnotherKindIsWaitedForAndThenLocked) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  std::wstring name = lock_name_of(path);
  UniqueHandle squatter =
      handle_of(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  // A run of another case may still hold the name of a file ID the system
  // has just given again: the file is made anew, the old one kept aside
  // meanwhile so that its ID is not given back.
  std::vector<std::string> aside;
  for (int tries = 0; !squatter.valid() && tries < 10; ++tries) {
    aside.push_back(temp_.file("aside-" + std::to_string(tries)));
    ASSERT_EQ(MoveFileW(widen(path.c_str()).c_str(),
                        widen(aside.back().c_str()).c_str()),
              TRUE);
    temp_.write("cloud.xml", kConfig);
    name = lock_name_of(path);
    squatter = handle_of(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  }
  ASSERT_TRUE(squatter.valid());
  for (const std::string& spare : aside) {
    ASSERT_EQ(DeleteFileW(widen(spare.c_str()).c_str()), TRUE);
  }
  int tries = 0;
  const int status = run_velmora_seeing_named_calls(
      {path, "gamma"}, "CreateMutexExW", true, [&](const SeenCall& seen) {
        if (seen.name == name && ++tries == 2) squatter.reset();
      });
  ASSERT_NE(status, -1) << "the run's calls could not be seen";
  EXPECT_GE(tries, 2) << "the run did not try the name again";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// The mutex a run makes lets every signed-in user wait on it, so that a
// user's run and an elevated installer's queue on one file, and grants
// nothing more to anybody.
TEST_F(VelmoraExe, TheLocksMutexLetsEverySignedInUserWaitOnItAndNoMore) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::wstring name = lock_name_of(path);
  std::vector<std::pair<DWORD, bool>> entries;  // mask, for signed-in users
  bool seen = false;
  const int status = run_velmora_seeing_opens(
      {path, "gamma"}, [&](const std::wstring&, DWORD) {
        // Asked at each of the run's opens: those after it took the lock
        // find the mutex.
        const UniqueHandle mutex =
            handle_of(OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
        if (seen || !mutex.valid()) return;
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
          return;
        }
        seen = true;
        for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
          void* entry = nullptr;
          if (GetAce(list, i, &entry) == 0) continue;
          const auto* header = static_cast<ACE_HEADER*>(entry);
          if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            entries.emplace_back(0, false);
            continue;
          }
          auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
          entries.emplace_back(
              allowed->Mask,
              IsWellKnownSid(&allowed->SidStart, WinAuthenticatedUserSid) != 0);
        }
        LocalFree(descriptor);
      });
  ASSERT_NE(status, -1) << "the run's opens could not be seen";
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(seen) << "no mutex of the lock's name during the run";
  EXPECT_EQ(entries,
            (std::vector<std::pair<DWORD, bool>>{{SYNCHRONIZE, true}}));
  EXPECT_FALSE(handle_of(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())).valid())
      << "the mutex outlived the run";
}

// A run that changes nothing writes nothing, anywhere, so that a full disk
// cannot fail it: it opens nothing for writing and makes no write. One that
// saves writes its print in a few large writes, not a line at a time,
// whatever the C library does at a line end. On a file of 3,000 lines.
TEST_F(VelmoraExe, ARunWritesNothingWhenItChangesNothingAndBlocksWhenItSaves) {
  std::string text = "<NQ_CLOUD>\n";
  for (int i = 0; i < 100; ++i) {
    text += "  <SERVER_GROUP Name=\"g" + std::to_string(i) + "\">\n";
    for (int j = 0; j < 29; ++j) {
      text += "    <SERVER Name=\"s" + std::to_string(j) + "\" URL=\"u\"/>\n";
    }
    text += "  </SERVER_GROUP>\n";
  }
  text += "</NQ_CLOUD>\n";
  const std::string path = temp_.write("cloud.xml", text);
  constexpr DWORD kWrites =
      GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
  for (const bool changes : {true, false}) {
    const char* label = changes ? "a save" : "no change";
    const std::string saved = read_file(path);
    int writes = 0;
    int disk_writes = 0;  // to a file, not a pipe
    const int status = run_velmora_seeing_calls(
        {path, "g7"}, "WriteFile", [&](HANDLE run, const CONTEXT& at) {
          ++writes;
          HANDLE mine = nullptr;
          // The first argument is the handle written to, in the run.
          // NOLINTNEXTLINE(performance-no-int-to-ptr)
          const auto written_to = reinterpret_cast<HANDLE>(at.Rcx);
          if (DuplicateHandle(run, written_to, GetCurrentProcess(), &mine, 0,
                              FALSE, DUPLICATE_SAME_ACCESS) != 0) {
            if (GetFileType(mine) == FILE_TYPE_DISK) ++disk_writes;
            CloseHandle(mine);
          }
        });
    ASSERT_EQ(status, 0) << label;
    if (changes) {
      EXPECT_NE(read_file(path), saved) << label;
      EXPECT_LE(writes, 8) << label;
    } else {
      EXPECT_EQ(read_file(path), saved) << label;
      EXPECT_EQ(disk_writes, 0) << label;
      EXPECT_EQ(writes, 0) << label;
      int opens_for_writing = 0;
      EXPECT_EQ(
          run_velmora_seeing_opens({path, "g7"},
                                   [&](const std::wstring&, DWORD access) {
                                     if ((access & kWrites) != 0)
                                       ++opens_for_writing;
                                   }),
          0);
      EXPECT_EQ(opens_for_writing, 0) << label;
    }
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"}) << label;
  }
}

// The configuration with `groups` groups, group `chosen` the default, as
// the utility prints it; `chosen` of -1 as a user writes it, with none.
std::string numbered_config(int groups, int chosen) {
  std::string text = chosen < 0 ? "<NQ_CLOUD>\n" : "<NQ_CLOUD>\r\n";
  for (int i = 0; i < groups; ++i) {
    const std::string name = "g" + std::to_string(i);
    text += chosen < 0 ? "  <SERVER_GROUP Name=\"" + name + "\"/>\n"
                       : "    <SERVER_GROUP Name=\"" + name + "\" Default=\"" +
                             (i == chosen ? "1" : "0") + "\" />\r\n";
  }
  return text + (chosen < 0 ? "</NQ_CLOUD>\n" : "</NQ_CLOUD>\r\n");
}

// Which of `groups` numbered configurations `text` is: -1 for the one with
// no default, -2 for anything else.
int which_config(const std::string& text, int groups) {
  for (int i = -1; i < groups; ++i) {
    if (text == numbered_config(groups, i)) return i;
  }
  return -2;
}

// The whole of the file at `path`, opened as a reader that shares
// everything opens it; false, with the error, when the open fails.
bool read_shared(const std::wstring& path, std::string* text, DWORD* error) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    *error = GetLastError();
    return false;
  }
  text->clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) != 0 &&
         got > 0) {
    text->append(buffer, got);
  }
  return true;
}

// A reader that opens the file over and over, sharing everything, while
// 40 runs each replace it by a new file: it never finds the name naming
// nothing, nor a version older than one it saw.
TEST_F(VelmoraExe, AReaderPollingTheNameAlwaysFindsTheOldOrTheNewFile) {
  constexpr int kRuns = 40;
  const std::string path = temp_.write("cloud.xml", numbered_config(kRuns, -1));
  const std::wstring wide = widen(path.c_str());
  std::atomic<bool> polling{false};
  std::atomic<bool> done{false};
  long opens = 0;
  long missing = 0;
  long other_errors = 0;
  long older = 0;
  long unknown = 0;
  std::thread reader([&] {
    int newest = -1;
    std::string text;
    while (!done.load()) {
      DWORD error = 0;
      if (!read_shared(wide, &text, &error)) {
        ++(error == ERROR_FILE_NOT_FOUND ? missing : other_errors);
      } else {
        ++opens;
        const int seen = which_config(text, kRuns);
        if (seen == -2) ++unknown;
        if (seen >= -1 && seen < newest) ++older;
        if (seen > newest) newest = seen;
      }
      polling.store(true);
    }
  });
  while (!polling.load()) std::this_thread::yield();
  Identity last = identity_of(path);
  int replaced = 0;
  for (int i = 0; i < kRuns; ++i) {
    const RunResult run = run_velmora({path, "g" + std::to_string(i)});
    EXPECT_EQ(run.status, 0) << run.out;
    const Identity now = identity_of(path);
    if (now.index != last.index) ++replaced;
    last = now;
  }
  done.store(true);
  reader.join();
  std::cout << opens << " opens during " << kRuns << " runs\n";
  EXPECT_EQ(replaced, kRuns) << "runs that made a new file";
  EXPECT_EQ(missing, 0) << "opens that found no file";
  EXPECT_EQ(other_errors, 0);
  EXPECT_EQ(older, 0) << "opens that found an older version";
  EXPECT_EQ(unknown, 0) << "opens that found neither";
  EXPECT_GT(opens, kRuns);
  EXPECT_EQ(read_file(path), numbered_config(kRuns, kRuns - 1));
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

// Starts velmora.exe on `args`, its output thrown away; its process handle.
// With no console of its own: under wine a console host made for a run
// that is then killed can outlive it, holding this test's output open, so
// that the test runner waits for it until the test times out.
UniqueHandle start_velmora(const std::vector<std::string>& args) {
  std::wstring command = velmora_command(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                     DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &process) == 0) {
    ADD_FAILURE() << "cannot start velmora.exe";
    return UniqueHandle();
  }
  CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

// A run ended by TerminateProcess at points across the last half of a
// run's span (an installer's timeout, a user's end task) leaves the name
// holding the old file or the new one, and the next run gives 0 and
// removes the new file that the killed one left beside it.
TEST_F(VelmoraExe, ARunKilledAtAnyPointLeavesTheOldOrTheNewFile) {
  const std::string old_text = numbered_config(3, -1);
  const std::string new_text = numbered_config(3, 1);
  std::string path = temp_.write("kt.xml", old_text);
  LARGE_INTEGER frequency{};
  LARGE_INTEGER start{};
  LARGE_INTEGER end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  {
    const UniqueHandle clean = start_velmora({path, "g1"});
    ASSERT_TRUE(clean.valid());
    WaitForSingleObject(clean.get(), INFINITE);
  }
  QueryPerformanceCounter(&end);
  ASSERT_EQ(read_file(path), new_text);
  const auto span_us = static_cast<DWORD>((end.QuadPart - start.QuadPart) *
                                          1000000 / frequency.QuadPart);
  constexpr int kKills = 24;
  int killed = 0;
  int left_beside = 0;
  for (int k = 0; k < kKills; ++k) {
    path = temp_.write("kt.xml", old_text);
    const DWORD at_us = span_us / 2 + span_us / 2 * k / kKills;
    const UniqueHandle run = start_velmora({path, "g1"});
    ASSERT_TRUE(run.valid());
    // Waits on the process, so that one that ends sooner is not killed.
    if (WaitForSingleObject(run.get(), at_us / 1000) == WAIT_TIMEOUT) {
      TerminateProcess(run.get(), 9);
      ++killed;
    }
    WaitForSingleObject(run.get(), INFINITE);
    const std::string label = "killed at " + std::to_string(at_us) + " us";
    const std::string left = read_file(path);
    EXPECT_TRUE(left == old_text || left == new_text) << label;
    if (temp_.names().size() > 1) ++left_beside;
    const RunResult next = run_velmora({path, "g1"});
    EXPECT_EQ(next.status, 0) << label << ": " << next.out;
    EXPECT_EQ(read_file(path), new_text) << label;
    // The next run removes what the killed one left beside the file.
    EXPECT_EQ(temp_.names(), std::vector<std::string>{"kt.xml"}) << label;
  }
  std::cout << killed << " of " << kKills << " runs killed, across "
            << span_us / 2 << " to " << span_us << " us; " << left_beside
            << " left a file beside, which the next run removed\n";
}

// A run that finds the file as it would leave it opens nothing for
// writing: a reader that shares only reading (.NET's default) does not
// make it fail.
TEST_F(VelmoraExe,
       ARunThatChangesNothingGives0UnderAReaderThatSharesOnlyReading) {
  const std::string path = temp_.write("cloud.xml", kConfigWithGamma);
  const Identity before = identity_of(path);
  RunResult run;
  {
    const UniqueHandle held(CreateFileW(widen(path.c_str()).c_str(),
                                        GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    run = run_velmora({path, "gamma"});
  }
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  const Identity after = identity_of(path);
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(after.written, before.written);
}

// The path that the host (wine's Linux) has for `path`; empty where the
// suite does not run under wine.
std::string host_path(const std::string& path) {
  using ToHost = char* (*)(LPCWSTR);
  const auto to_host =
      reinterpret_cast<ToHost>(reinterpret_cast<void (*)()>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_host == nullptr) return {};
  char* host = to_host(widen(path.c_str()).c_str());
  if (host == nullptr) return {};
  std::string copy = host;
  HeapFree(GetProcessHeap(), 0, host);
  return copy;
}

// The folder of `path`, a Windows path.
std::string folder_of(const std::string& path) {
  return path.substr(0, path.find_last_of("\\/"));
}

// Starts a program of the host's (under wine, a Linux one) on `argv`, none
// of which holds a blank, and then waits until `done` tells that it did
// what it was for in `folder`, woken by each change there (a minute
// without one is a hang); false when it cannot be started or never does
// it. Wine gives no end or status of a host's program: its effect is what
// tells.
template <typename Done>
bool run_on_host(const std::vector<std::string>& argv,
                 const std::string& folder, Done done) {
  std::wstring command;
  for (const std::string& arg : argv) {
    command += (command.empty() ? L"" : L" ") + widen(arg.c_str());
  }
  // Watched before the start, so that no change is missed.
  const HANDLE changes = FindFirstChangeNotificationW(
      widen(folder.c_str()).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
          FILE_NOTIFY_CHANGE_SECURITY);
  if (changes == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                     CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process) == 0) {
    FindCloseChangeNotification(changes);
    return false;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  bool did = done();
  while (!did && WaitForSingleObject(changes, 60000) == WAIT_OBJECT_0) {
    did = done();
    FindNextChangeNotification(changes);
  }
  FindCloseChangeNotification(changes);
  return did || done();
}

// Makes `link` a symbolic link to `target`, of the host's: wine's own call
// makes none, and follows the host's without telling.
bool make_host_link(const std::string& target, const std::string& link) {
  const std::string from = host_path(target);
  const std::string to = host_path(link);
  return !from.empty() && !to.empty() &&
         run_on_host({"/bin/ln", "-s", from, to}, folder_of(link), [&link] {
           return GetFileAttributesW(widen(link.c_str()).c_str()) !=
                  INVALID_FILE_ATTRIBUTES;
         });
}

// The owner of the file at `path`, as text.
std::string owner_sid(const std::string& path) {
  const UniqueHandle file(CreateFileW(widen(path.c_str()).c_str(), READ_CONTROL,
                                      kShareAll, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!file.valid() ||
      GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                      &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  char* text = nullptr;
  std::string sid;
  if (ConvertSidToStringSidA(owner, &text) != 0) {
    sid = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sid;
}

// Gives the file at `path` to another user, the host's nobody; false where
// that cannot be done (not under wine, or not as the host's root).
bool give_to_another_user(const std::string& path) {
  const std::string before = owner_sid(path);
  const std::string host = host_path(path);
  return !host.empty() && !before.empty() &&
         run_on_host({"/bin/chown", "nobody", host}, folder_of(path),
                     [&] { return owner_sid(path) != before; });
}

// The name of a new file that a save of the file named `for_name` makes
// for `bytes`, recording `size` as their count.
std::string save_file_name(const wchar_t* for_name, const std::string& bytes,
                           std::size_t size) {
  return ".velmora-" +
         save_tag(hash_name(for_name),
                  hash_contents(bytes.data(), bytes.size())) +
         "-" + std::to_string(size) + "-7-8-9";
}

// What a case puts beside the configuration, under `name`.
enum class Planted {
  kFile,
  kFolder,
  /// A second link of a file in another folder.
  kHardLink,
  /// A symbolic link, of the host's, to a file in another folder.
  kHostLink,
  /// A file of another user's.
  kOtherUsers,
  /// A file of another user's who also owns the configuration.
  kFileOwners,
};

struct BesideCase {
  const char* label;
  std::string name;
  std::string bytes;
  Planted planted;
  /// Put in under the name, or removed.
  bool taken;
};

// A case prints by name, not as its bytes.
void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.label; }

// Puts what `c` says beside the configuration at `path` in `folder`, and
// any file it leads to in `elsewhere`; false where this system cannot.
bool plant(const BesideCase& c, const std::string& path,
           const TempFolder& folder, const TempFolder& elsewhere) {
  const std::string beside = folder.file(c.name);
  switch (c.planted) {
    case Planted::kFile:
      folder.write(c.name, c.bytes);
      return true;
    case Planted::kFolder:
      return make_folder(beside);
    case Planted::kHardLink:
      return CreateHardLinkW(
                 widen(beside.c_str()).c_str(),
                 widen(elsewhere.write("kept.xml", c.bytes).c_str()).c_str(),
                 nullptr) != 0;
    case Planted::kHostLink:
      return make_host_link(elsewhere.write("kept.xml", c.bytes), beside);
    case Planted::kOtherUsers:
      folder.write(c.name, c.bytes);
      return give_to_another_user(beside);
    case Planted::kFileOwners:
      folder.write(c.name, c.bytes);
      return give_to_another_user(beside) && give_to_another_user(path);
  }
  return false;
}

class Beside : public ::testing::TestWithParam<BesideCase> {
 protected:
  // Plants the case, or skips it where this system cannot.
  void SetUp() override {
    path_ = folder_.file("cloud.xml");
    if (GetParam().planted == Planted::kFileOwners) {
      write_file(path_, kConfig);
    }
    if (!plant(GetParam(), path_, folder_, elsewhere_)) {
      GTEST_SKIP() << "this system cannot make " << GetParam().label
                   << " (wine's host, as its root, can)";
    }
  }

  // The host's link goes by the host's hand: wine would delete the file
  // it leads to instead.
  void TearDown() override {
    if (GetParam().planted != Planted::kHostLink) return;
    const std::string link = folder_.file(GetParam().name);
    EXPECT_TRUE(
        run_on_host({"/bin/rm", host_path(link)}, folder_of(link), [&link] {
          return GetFileAttributesW(widen(link.c_str()).c_str()) ==
                 INVALID_FILE_ATTRIBUTES;
        }));
  }

  // What a case leaves of what it planted: a file it leads to, as it was.
  void expect_elsewhere_kept() const {
    const Planted planted = GetParam().planted;
    if (planted == Planted::kHardLink || planted == Planted::kHostLink) {
      EXPECT_EQ(elsewhere_.names(), std::vector<std::string>{"kept.xml"});
      EXPECT_EQ(read_file(elsewhere_.file("kept.xml")), GetParam().bytes);
    }
  }

  // Removed after the folder: a link that leads there is gone first.
  TempFolder elsewhere_;
  TempFolder folder_;
  std::string path_;
};

// A file beside a name left naming nothing (what ReplaceFileW is
// documented to leave, and earlier versions left when killed) goes in
// under the name before the check, and the run goes on from it, only when
// it is provably a save's new file for that name: its name records the
// name, the count and the hash of the bytes it holds, its count is checked
// before a byte is read, and it is a file of its own (no link, one name)
// of the run's user.
using NamingNothing = Beside;

TEST_P(NamingNothing, IsRepairedOnlyFromTheSavesOwnNewFile) {
  const BesideCase& c = GetParam();
  const RunResult run = run_velmora({path_, "gamma"});
  if (c.taken) {
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(path_), kConfigWithGamma);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"cloud.xml"});
    return;
  }
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_EQ(run.out, kCheckFailed2);
  EXPECT_EQ(folder_.names(), std::vector<std::string>{c.name});
  if (c.planted != Planted::kFolder) {
    EXPECT_EQ(read_file(folder_.file(c.name)), c.bytes);
  }
  expect_elsewhere_kept();
}

std::vector<BesideCase> naming_nothing_cases() {
  const std::string held = kConfig;
  const std::string own = save_file_name(L"CLOUD.xml", held, held.size());
  return {
      {"TheSavesOwn", own, held, Planted::kFile, true},
      {"CutShort", own, held.substr(0, 20), Planted::kFile, false},
      // Never read: a planted file of any size costs nothing.
      {"LongerThanItsNameSays", own, held + "<!-- -->", Planted::kFile, false},
      {"AnotherNames", save_file_name(L"other.xml", held, held.size()), held,
       Planted::kFile, false},
      {"NotASaves", ".velmora-7-8-9", held, Planted::kFile, false},
      {"WithoutItsCount",
       ".velmora-" +
           save_tag(hash_name(L"cloud.xml"),
                    hash_contents(held.data(), held.size())) +
           "-7-8-9",
       held, Planted::kFile, false},
      {"AFolder", own, "", Planted::kFolder, false},
      {"AHardLinkOfAFileElsewhere", own, held, Planted::kHardLink, false},
      {"ASymbolicLinkToAFileElsewhere", own, held, Planted::kHostLink, false},
      {"AnotherUsersFile", own, held, Planted::kOtherUsers, false},
  };
}

INSTANTIATE_TEST_SUITE_P(EachKind, NamingNothing,
                         ::testing::ValuesIn(naming_nothing_cases()),
                         [](const ::testing::TestParamInfo<BesideCase>& info) {
                           return std::string(info.param.label);
                         });

// What a killed run left beside the file (its new file, whole, cut short
// or empty) goes in the next run, under the file's lock, and only when it
// is provably such a file: of the name's form, a file of its own no longer
// than its name records, the run's user's or the file's owner's.
using LeftByAKilledRun = Beside;

TEST_P(LeftByAKilledRun, IsRemovedByTheNextRunAndNothingElseIs) {
  const BesideCase& c = GetParam();
  if (c.planted != Planted::kFileOwners) write_file(path_, kConfig);
  const RunResult run = run_velmora({path_, "gamma"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(path_), kConfigWithGamma);
  std::vector<std::string> left = {"cloud.xml"};
  if (!c.taken) left.insert(left.begin(), c.name);  // '.' sorts first
  EXPECT_EQ(folder_.names(), left);
  if (!c.taken && c.planted != Planted::kFolder) {
    EXPECT_EQ(read_file(folder_.file(c.name)), c.bytes);
  }
  expect_elsewhere_kept();
}

std::vector<BesideCase> left_behind_cases() {
  const std::string saved = kConfigWithGamma;
  const std::string own = save_file_name(L"cloud.xml", saved, saved.size());
  return {
      {"Whole", own, saved, Planted::kFile, true},
      {"CutShort", own, saved.substr(0, 20), Planted::kFile, true},
      {"Empty", own, "", Planted::kFile, true},
      {"TheFileOwnersFile", own, saved, Planted::kFileOwners, true},
      {"LongerThanItsNameSays", own, saved + " ", Planted::kFile, false},
      {"AnotherNames", save_file_name(L"other.xml", saved, saved.size()), saved,
       Planted::kFile, false},
      {"NotOfTheForm", own.substr(0, own.size() - 2), saved, Planted::kFile,
       false},
      {"WithMoreAfterTheForm", own + ".bak", saved, Planted::kFile, false},
      {"AFolder", own, "", Planted::kFolder, false},
      {"AHardLinkOfAFileElsewhere", own, saved, Planted::kHardLink, false},
      {"ASymbolicLinkToAFileElsewhere", own, saved, Planted::kHostLink, false},
      {"AnotherUsersFile", own, saved, Planted::kOtherUsers, false},
  };
}

INSTANTIATE_TEST_SUITE_P(EachKind, LeftByAKilledRun,
                         ::testing::ValuesIn(left_behind_cases()),
                         [](const ::testing::TestParamInfo<BesideCase>& info) {
                           return std::string(info.param.label);
                         });

// A run that finds a killed run's new file beside the file while another
// run holds the file's lock (and may be saving through a file of that
// very form) waits for the lock, as a save does, and removes nothing
// before it holds it. The holder lets go only once the run has come back
// to try for it a second time.
TEST_F(VelmoraExe, TheRepairWaitsForTheLockBeforeItRemovesAnything) {
  const std::string path = temp_.write("cloud.xml", kConfig);
  const std::string saved = kConfigWithGamma;
  const std::string left =
      temp_.write(save_file_name(L"cloud.xml", saved, saved.size()), saved);
  FileLock held;
  ASSERT_EQ(held.acquire(path.c_str()), LockOutcome::kHeld);
  bool holding = true;
  int tries = 0;
  bool removed_while_held = false;
  const int status = run_velmora_seeing_calls(
      {path, "gamma"}, "WaitForSingleObject",
      [&](HANDLE /*run*/, const CONTEXT& at) {
        if (at.Rdx != 0 || !holding) return;  // a try has no time to wait
        if (GetFileAttributesW(widen(left.c_str()).c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
          removed_while_held = true;
        }
        if (++tries == 2) {
          held.release();
          holding = false;
        }
      });
  ASSERT_NE(status, -1) << "the run's calls could not be seen";
  EXPECT_EQ(tries, 2) << "the run did not try the lock again";
  EXPECT_FALSE(removed_while_held);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
  EXPECT_EQ(temp_.names(), std::vector<std::string>{"cloud.xml"});
}

TEST_F(VelmoraExe, AFileWithWindowsLineEndsLoads) {
  const std::string path = temp_.write(
      "cloud.xml",
      "<NQ_CLOUD>\r\n  <SERVER_GROUP Name=\"alpha\" Default=\"1\"/>\r\n"
      "  <SERVER_GROUP Name=\"gamma\"/>\r\n</NQ_CLOUD>\r\n");
  EXPECT_EQ(run_velmora({path, "gamma"}).status, 0);
  EXPECT_EQ(read_file(path), kConfigWithGamma);
}

}  // namespace
}  // namespace velmora
