// The trace file on Windows: opened without following a reparse point (a symbolic link or
// junction), and only when it is a file on disk, not a pipe, console or device. A new file is
// the user's alone (a protected access list: the user, nobody else); an existing one is
// appended to only when the user owns it and nobody but the user, the system and the
// administrators may read or write it. The security calls come from advapi32, loaded when a
// trace is first asked for, so that the DLL imports nothing more for it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <mutex>
#include <string>
#include <vector>

#include "src/serial/trace_file.h"
#include "src/serial/win32_exports.h"

namespace zelmar::serial {
namespace {

struct Security {
  decltype(&::OpenProcessToken) openProcessToken = nullptr;
  decltype(&::GetTokenInformation) getTokenInformation = nullptr;
  decltype(&::GetSecurityInfo) getSecurityInfo = nullptr;
  decltype(&::GetAce) getAce = nullptr;
  decltype(&::EqualSid) equalSid = nullptr;
  decltype(&::GetLengthSid) getLengthSid = nullptr;
  decltype(&::IsWellKnownSid) isWellKnownSid = nullptr;
  decltype(&::InitializeSecurityDescriptor) initializeDescriptor = nullptr;
  decltype(&::InitializeAcl) initializeAcl = nullptr;
  decltype(&::AddAccessAllowedAce) addAllowedAce = nullptr;
  decltype(&::SetSecurityDescriptorDacl) setDacl = nullptr;
  decltype(&::SetSecurityDescriptorControl) setControl = nullptr;
  std::vector<unsigned char> user;   // the process's user, a TOKEN_USER
  std::vector<unsigned char> owner;  // the owner of what it makes, a TOKEN_OWNER (for an
                                     // elevated administrator, the Administrators group)
};

// The security calls and the process's user; nullptr when the system will not give them.
const Security* LoadSecurity() {
  static std::mutex mutex;
  static Security security;
  static bool tried = false, loaded = false;
  std::lock_guard lock(mutex);
  if (tried) return loaded ? &security : nullptr;
  tried = true;
  const HMODULE module = LoadLibraryA("advapi32.dll");
  if (module == nullptr) return nullptr;
  Security s;
  if (!TakeExport(module, "OpenProcessToken", s.openProcessToken) ||
      !TakeExport(module, "GetTokenInformation", s.getTokenInformation) ||
      !TakeExport(module, "GetSecurityInfo", s.getSecurityInfo) ||
      !TakeExport(module, "GetAce", s.getAce) || !TakeExport(module, "EqualSid", s.equalSid) ||
      !TakeExport(module, "GetLengthSid", s.getLengthSid) ||
      !TakeExport(module, "IsWellKnownSid", s.isWellKnownSid) ||
      !TakeExport(module, "InitializeSecurityDescriptor", s.initializeDescriptor) ||
      !TakeExport(module, "InitializeAcl", s.initializeAcl) ||
      !TakeExport(module, "AddAccessAllowedAce", s.addAllowedAce) ||
      !TakeExport(module, "SetSecurityDescriptorDacl", s.setDacl) ||
      !TakeExport(module, "SetSecurityDescriptorControl", s.setControl)) {
    return nullptr;
  }
  HANDLE token = nullptr;
  if (s.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
  const auto get = [&](TOKEN_INFORMATION_CLASS what, std::vector<unsigned char>& into) {
    DWORD size = 0;
    s.getTokenInformation(token, what, nullptr, 0, &size);
    into.resize(size);
    return size > 0 && s.getTokenInformation(token, what, into.data(), size, &size) != 0;
  };
  const bool got = get(TokenUser, s.user) && get(TokenOwner, s.owner);
  CloseHandle(token);
  if (!got) return nullptr;
  security = std::move(s);
  loaded = true;
  return &security;
}

PSID UserOf(const Security& s) {
  return reinterpret_cast<const TOKEN_USER*>(s.user.data())->User.Sid;
}

// A security descriptor that lets the user alone at the file, whatever its folder passes on.
class PrivateFile {
 public:
  explicit PrivateFile(const Security& s) {
    const PSID user = UserOf(s);
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + s.getLengthSid(user);
    acl_.resize(aclSize);
    ACL* const acl = reinterpret_cast<ACL*>(acl_.data());
    ok_ = s.initializeDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
          s.initializeAcl(acl, aclSize, ACL_REVISION) != 0 &&
          s.addAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) != 0 &&
          s.setDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
          s.setControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  bool Ok() const { return ok_; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// Why an existing file is not the user's alone; empty when it is.
std::string NotPrivate(const Security& s, HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (s.getSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its owner cannot be read";
  }
  std::string reason;
  const PSID user = UserOf(s);
  const PSID madeBy = reinterpret_cast<const TOKEN_OWNER*>(s.owner.data())->Owner;
  if (owner == nullptr || (s.equalSid(owner, user) == 0 && s.equalSid(owner, madeBy) == 0)) {
    reason = "it belongs to another user";
  } else if (dacl == nullptr) {
    reason = "everyone may read and write it";
  } else {
    constexpr ACCESS_MASK kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                         GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                         WRITE_OWNER;
    for (DWORD i = 0; i < dacl->AceCount && reason.empty(); ++i) {
      void* entry = nullptr;
      if (s.getAce(dacl, i, &entry) == 0) {
        reason = "its access list cannot be read";
        break;
      }
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
        continue;  // a denial only takes away; an entry for the folder's children is not this
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      const PSID who = const_cast<DWORD*>(&allowed->SidStart);
      const bool trusted = s.equalSid(who, user) != 0 || s.isWellKnownSid(who, WinLocalSystemSid) ||
                           s.isWellKnownSid(who, WinBuiltinAdministratorsSid) ||
                           s.isWellKnownSid(who, WinCreatorOwnerRightsSid);
      if (!trusted && (allowed->Mask & kReadOrWrite) != 0)
        reason = "others may read or write it (name a new file: it is made for you alone)";
    }
  }
  LocalFree(descriptor);
  return reason;
}

std::string WindowsError(const char* what) {
  return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::FILE* OpenTraceFile(const char* path, std::string& reason) {
  const Security* const security = LoadSecurity();
  if (security == nullptr) {
    reason = WindowsError("its owner cannot be checked");
    return nullptr;
  }
  PrivateFile privateFile(*security);
  if (!privateFile.Ok()) {
    reason = WindowsError("no private access list could be made for it");
    return nullptr;
  }
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  bool created = true;
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA | READ_CONTROL, FILE_SHARE_READ,
                         privateFile.Attributes(), CREATE_NEW, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    h = CreateFileA(path, FILE_APPEND_DATA | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    kFlags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    reason = WindowsError("it cannot be opened");
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    reason = "it is not a file on disk (a device or pipe)";
  } else if (GetFileInformationByHandle(h, &info) == 0) {
    reason = WindowsError("it cannot be examined");
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    reason = "it is a symbolic link or junction";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "it is a folder";
  } else if (!created && !(reason = NotPrivate(*security, h)).empty()) {
    // refused, reason given
  } else {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
      reason = "it cannot be opened";
    } else if (std::FILE* file = _fdopen(fd, "a")) {
      return file;
    } else {
      _close(fd);  // closes the handle too
      reason = "it cannot be opened";
      return nullptr;
    }
  }
  CloseHandle(h);
  return nullptr;
}

}  // namespace zelmar::serial
