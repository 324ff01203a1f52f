// The trace file on Windows (run under Wine): a new file is the user's alone, and an existing
// file is appended to only when it is the user's and nobody else may read or write it.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/serial/trace_file.h"

namespace zelmar {
namespace {

class TraceFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    folder_ = std::string(temp) + "zelmar-trace-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) != 0 ||
                GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    for (const std::string& f : made_) DeleteFileA(f.c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  std::string Path(const char* name) {
    made_.push_back(folder_ + "\\" + name);
    DeleteFileA(made_.back().c_str());  // left by a run that was stopped
    return made_.back();
  }
  // A file made by someone else's hand with the security descriptor `sddl`.
  static bool Plant(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                             nullptr) == 0)
      return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    WriteFile(h, "planted\n", 8, &wrote, nullptr);
    CloseHandle(h);
    return true;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file's owner and access list, in SDDL.
  static std::string Security(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
      return "?";
    char* text = nullptr;
    std::string result = "?";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr) != 0) {
      result = text;
      LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
  }
  static std::string UserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD size = 0;
    std::string result;
    char* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0 &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text) != 0) {
      result = text;
      LocalFree(text);
    }
    CloseHandle(token);
    return result;
  }

  std::string folder_;
  std::vector<std::string> made_;
};

// The accounts the file's access list lets at it, in SDDL ("SY", "WD", a user's SID).
std::vector<std::string> Allowed(const std::string& sddl) {
  std::vector<std::string> who;
  for (std::size_t at = sddl.find("(A;"); at != std::string::npos; at = sddl.find("(A;", at + 1)) {
    const std::size_t end = sddl.find(')', at);
    const std::size_t last = sddl.rfind(';', end);
    who.push_back(sddl.substr(last + 1, end - last - 1));
  }
  return who;
}

// Made new: nobody but the user (and the system and administrators, who may anyway) may open
// it, whatever its folder passes on, and it is appended to, also when opened again.
TEST_F(TraceFileWin32, ANewFileIsTheUsersAloneAndIsAppendedToAgain) {
  const std::string path = Path("trace.txt");
  for (const char* line : {"first\n", "second\n"}) {
    std::string reason;
    std::FILE* file = serial::OpenTraceFile(path.c_str(), reason);
    ASSERT_NE(file, nullptr) << reason;
    std::fputs(line, file);
    std::fclose(file);
  }
  EXPECT_EQ(Contents(path), "first\nsecond\n");
  const std::string user = UserSid();
  ASSERT_FALSE(user.empty());
  const std::string security = Security(path);
  const std::vector<std::string> allowed = Allowed(security);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), user), allowed.end()) << security;
  for (const std::string& who : allowed)
    EXPECT_TRUE(who == user || who == "SY" || who == "BA") << who << " in " << security;
}

// Files planted at the path beforehand: refused, untouched, with the reason.
TEST_F(TraceFileWin32, APlantedFileOthersMayReadOrWriteIsRefused) {
  const std::string user = UserSid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* name;
    std::string sddl;
    const char* shows;  // in the file's security as read back, when the system keeps it
    const char* says;
  } cases[] = {
      {"everyone-reads.txt", "D:P(A;;FA;;;" + user + ")(A;;FR;;;WD)", ";WD)",
       "others may read or write"},
      {"users-write.txt", "D:P(A;;FA;;;" + user + ")(A;;FW;;;BU)", ";BU)",
       "others may read or write"},
  };
  int tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    ASSERT_TRUE(Plant(path, c.sddl.c_str())) << GetLastError();
    const std::string planted = Security(path);
    std::printf("%s planted as %s\n", c.name, planted.c_str());
    if (planted.find(c.shows) == std::string::npos) continue;  // not kept: nothing to refuse
    ++tried;
    std::string reason;
    std::FILE* file = serial::OpenTraceFile(path.c_str(), reason);
    if (file != nullptr) std::fclose(file);
    EXPECT_EQ(file, nullptr) << planted;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason << " / " << planted;
    EXPECT_EQ(Contents(path), "planted\n");
  }
  EXPECT_GT(tried, 0) << "no planted file kept its entries";
}

// A file of the user's own, with the system and the administrators on its list as Windows
// puts them on files in a profile, is the user's file.
TEST_F(TraceFileWin32, AFileOfTheUsersOwnWithTheSystemOnItsListIsAppendedTo) {
  const std::string path = Path("own.txt");
  ASSERT_TRUE(Plant(path, ("D:P(A;;FA;;;" + UserSid() + ")(A;;FA;;;SY)(A;;FA;;;BA)").c_str()));
  std::string reason;
  std::FILE* file = serial::OpenTraceFile(path.c_str(), reason);
  ASSERT_NE(file, nullptr) << reason << " / " << Security(path);
  std::fputs("trace\n", file);
  std::fclose(file);
  EXPECT_EQ(Contents(path), "planted\ntrace\n");
}

}  // namespace
}  // namespace zelmar
