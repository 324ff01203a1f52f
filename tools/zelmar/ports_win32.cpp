// The serial ports of a Windows machine: the registry's map of serial devices to COM names
// (HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver fills), then every other COM name
// the system has (QueryDosDevice: drivers that skip the map, and Wine's dosdevices links),
// with the friendly name, maker and USB ids of the same port from SetupAPI's Ports class where
// it has it.
#include <windows.h>

#include <setupapi.h>  // needs windows.h first

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <map>
#include <set>
#include <string>

#include "zelmar/ports.h"

namespace zelmar::tool {
namespace {

// GUID_DEVCLASS_PORTS, spelled out so that no GUID library is needed.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A registry string, cut at its terminator (the registry keeps strings without one, too).
std::wstring Text(const std::vector<wchar_t>& buffer, DWORD bytes) {
  std::wstring s(buffer.data(), std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size()));
  const std::size_t end = s.find(L'\0');
  return end == std::wstring::npos ? s : s.substr(0, end);
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// COM12 -> 12, for the order a user counts in; 0 for other names.
long PortNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
  const std::string digits = name.substr(3);
  if (digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  return std::stol(digits);
}

// The four hex digits after `key` (VID_ or PID_) in a hardware id; empty when not there.
std::string IdAfter(const std::string& id, const char* key) {
  const std::size_t at = id.find(key);
  if (at == std::string::npos || at + 4 + 4 > id.size()) return {};
  return id.substr(at + 4, 4);
}

std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  std::vector<wchar_t> buffer(512);
  DWORD type = 0, bytes = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(
          set, &info, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
          static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &bytes)) {
    return {};
  }
  return Text(buffer, bytes);  // a REG_MULTI_SZ gives its first string
}

// What SetupAPI knows of each port in the Ports class, by its COM name (upper case).
std::map<std::wstring, PortInfo> PortsClassDevices() {
  std::map<std::wstring, PortInfo> found;
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    std::vector<wchar_t> buffer(256);
    DWORD type = 0, bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) continue;
    PortInfo p;
    p.description = Utf8(Property(set, info, SPDRP_FRIENDLYNAME));
    p.manufacturer = Utf8(Property(set, info, SPDRP_MFG));
    const std::string hardware = Utf8(Upper(Property(set, info, SPDRP_HARDWAREID)));
    p.vendor_id = IdAfter(hardware, "VID_");
    p.product_id = IdAfter(hardware, "PID_");
    // USB\VID_0403&PID_6001\A50285BI: the last part is the device's serial number, unless
    // Windows made it up (then it holds '&').
    std::vector<wchar_t> instance(512);
    if (!p.vendor_id.empty() &&
        SetupDiGetDeviceInstanceIdW(set, &info, instance.data(),
                                    static_cast<DWORD>(instance.size()), nullptr)) {
      const std::string id = Utf8(instance.data());
      const std::size_t slash = id.rfind('\\');
      if (id.rfind("USB\\", 0) == 0 && slash != std::string::npos &&
          id.find('&', slash) == std::string::npos) {
        p.serial = id.substr(slash + 1);
      }
    }
    found.emplace(Upper(Text(buffer, bytes)), std::move(p));
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

std::string OpenOption(const PortInfo& port) { return "--port " + port.device; }

const char* PortListingRule() {
  return "Lists the COM ports in the registry's HARDWARE\\DEVICEMAP\\SERIALCOMM, which holds "
         "the ports present now, every other COM name the system knows (QueryDosDevice) and, "
         "under Wine, the COM names of the prefix's dosdevices links; names and USB ids come "
         "from the Device Manager's Ports class.";
}

namespace {

// Every DOS device name of the form COMn, with what it stands for (\Device\Serial0, or under
// Wine the Unix path a dosdevices link names); empty when the system lists none.
std::vector<std::pair<std::wstring, std::wstring>> DosComDevices() {
  std::vector<std::pair<std::wstring, std::wstring>> found;
  std::vector<wchar_t> names(16384);
  DWORD length = 0;
  for (int tries = 0; tries < 8; ++tries) {
    length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    names.resize(names.size() * 4);
  }
  for (const wchar_t* name = names.data(); length != 0 && *name != L'\0';
       name += std::wcslen(name) + 1) {
    const std::wstring upper = Upper(name);
    if (PortNumber(Utf8(upper)) == 0) continue;
    std::vector<wchar_t> target(1024);
    const DWORD got = QueryDosDeviceW(name, target.data(), static_cast<DWORD>(target.size()));
    found.emplace_back(upper, got != 0 ? std::wstring(target.data()) : std::wstring());
  }
  return found;
}

// Wine, where a port may be nothing but a link in the prefix's dosdevices folder (comN ->
// /dev/ttyUSB0): neither the registry nor QueryDosDevice shows it, but its name opens.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The COM names not yet listed that open under Wine (a query-only open: no access asked).
std::vector<std::wstring> WineLinkedComs(const std::set<std::wstring>& listed) {
  std::vector<std::wstring> found;
  if (!UnderWine()) return found;
  for (int n = 1; n <= 256; ++n) {
    const std::wstring name = L"COM" + std::to_wstring(n);
    if (listed.count(name) != 0) continue;
    const std::wstring device = L"\\\\.\\" + name;
    HANDLE h = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    CloseHandle(h);
    found.push_back(name);
  }
  return found;
}

}  // namespace

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> ports;
  std::map<std::wstring, PortInfo> known = PortsClassDevices();
  std::set<std::wstring> listed;  // the registry's COM names, upper case
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    key = nullptr;  // no serial driver has registered a port
  }
  for (DWORD i = 0; key != nullptr; ++i) {
    std::vector<wchar_t> name(512), data(256);
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring com = Text(data, data_bytes);
    listed.insert(Upper(com));
    PortInfo p;
    if (auto it = known.find(Upper(com)); it != known.end()) p = it->second;
    p.name = Utf8(com);
    p.device = p.name;
    p.driver = Utf8(std::wstring(name.data(), name_size));  // \Device\Serial0, \Device\VCP0
    if (p.description.empty()) p.description = "serial port";
    ports.push_back(std::move(p));
  }
  if (key != nullptr) RegCloseKey(key);
  for (const auto& [com, target] : DosComDevices()) {
    const std::string name = Utf8(com);
    if (!listed.insert(com).second) continue;
    PortInfo p;
    if (auto it = known.find(com); it != known.end()) p = it->second;
    p.name = name;
    p.device = name;
    p.driver = Utf8(target);
    if (p.description.empty()) p.description = "serial port (a DOS device name only)";
    ports.push_back(std::move(p));
  }
  for (const std::wstring& com : WineLinkedComs(listed)) {
    PortInfo p;
    p.name = Utf8(com);
    p.device = p.name;
    p.description = "serial port (a link in Wine's dosdevices folder)";
    ports.push_back(std::move(p));
  }
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    return std::pair(PortNumber(a.name), a.name) < std::pair(PortNumber(b.name), b.name);
  });
  return ports;
}

}  // namespace zelmar::tool
