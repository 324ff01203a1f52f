// The serial ports of a Windows machine: the registry's map of serial devices to COM names
// (HARDWARE\DEVICEMAP\SERIALCOMM, which every serial driver fills), with the friendly name,
// maker and USB ids of the same port from SetupAPI's Ports class where it has it.
#include <windows.h>

#include <setupapi.h>  // needs windows.h first

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <map>
#include <string>

#include "zelmar/ports.h"

namespace zelmar::tool {
namespace {

// GUID_DEVCLASS_PORTS, spelled out so that no GUID library is needed.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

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
  if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(),
                                        [](unsigned char c) { return std::isdigit(c); })) {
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
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                         reinterpret_cast<BYTE*>(buffer.data()),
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
        SetupDiGetDeviceInstanceIdW(set, &info, instance.data(), static_cast<DWORD>(instance.size()), nullptr)) {
      const std::string id = Utf8(instance.data());
      const std::size_t slash = id.rfind('\\');
      if (id.rfind("USB\\", 0) == 0 && slash != std::string::npos && id.find('&', slash) == std::string::npos) {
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
         "the ports present now; names and USB ids come from the Device Manager's Ports class.";
}

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no serial driver has registered a port
  }
  std::map<std::wstring, PortInfo> known = PortsClassDevices();
  for (DWORD i = 0;; ++i) {
    std::vector<wchar_t> name(512), data(256);
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring com = Text(data, data_bytes);
    PortInfo p;
    if (auto it = known.find(Upper(com)); it != known.end()) p = it->second;
    p.name = Utf8(com);
    p.device = p.name;
    p.driver = Utf8(std::wstring(name.data(), name_size));  // \Device\Serial0, \Device\VCP0
    if (p.description.empty()) p.description = "serial port";
    ports.push_back(std::move(p));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    return std::pair(PortNumber(a.name), a.name) < std::pair(PortNumber(b.name), b.name);
  });
  return ports;
}

}  // namespace zelmar::tool
