// The serial ports of a Linux machine, from sysfs: /sys/class/tty names them, the USB device
// above each adapter's interface gives its ids and strings, /dev/serial/by-id its stable link.
// ZELMAR_SYSFS_ROOT and ZELMAR_DEV_ROOT (for tests) put a fake /sys and /dev in their place.
// Without /sys/class/tty (other POSIX systems) the device folder alone is listed.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <tuple>

#include "zelmar/ports.h"

namespace zelmar::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSerialPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};

fs::path Root(const char* variable, const char* fallback) {
  const char* given = std::getenv(variable);
  return given && *given ? fs::path(given) : fs::path(fallback);
}

// ttyUSB12 -> {1, 12}: the prefix's rank and the number, for the order a user counts in.
std::tuple<std::size_t, long, std::string> SortKey(const std::string& name) {
  for (std::size_t rank = 0; rank < std::size(kSerialPrefixes); ++rank) {
    const std::string_view prefix = kSerialPrefixes[rank];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (std::all_of(digits.begin(), digits.end(),
                    [](unsigned char c) { return std::isdigit(c); }) &&
        digits.size() < 9) {
      return {rank, std::stol(digits), name};
    }
  }
  return {std::size(kSerialPrefixes), 0, name};
}

bool IsSerialName(const std::string& name) {
  return std::get<0>(SortKey(name)) < std::size(kSerialPrefixes);
}

// The first line of a sysfs attribute, without its newline; empty when there is none.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// The kernel makes ttyS0 to ttyS31 whether or not a UART sits behind them; the serial core's
// `type` attribute is 0 (unknown) for those with none, and a port without a device has no
// hardware at all.
bool HasUart(const fs::path& tty) {
  std::error_code ec;
  if (!fs::exists(tty / "device", ec)) return false;
  const std::string type = Attribute(tty / "type");
  return type.empty() || type != "0";
}

// The USB device the tty hangs from: the nearest folder up from its device with idVendor.
void AddUsb(const fs::path& sysfs, const fs::path& tty, PortInfo& port) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysfs, ec);
  if (ec) return;
  fs::path at = fs::canonical(tty / "device", ec);
  if (ec) return;
  // The interface's driver (ftdi_sio, cp210x, cdc_acm) says what kind of adapter it is; a
  // built-in port's says nothing (serial-base's "port").
  const std::string driver = LinkName(at / "driver");
  for (; at != at.root_path() && at != root; at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec)) continue;
    port.driver = driver;
    port.vendor_id = Attribute(at / "idVendor");
    port.product_id = Attribute(at / "idProduct");
    port.manufacturer = Attribute(at / "manufacturer");
    port.product = Attribute(at / "product");
    port.serial = Attribute(at / "serial");
    return;
  }
}

std::string Describe(const PortInfo& p) {
  if (!p.product.empty()) {
    // Many adapters repeat the maker in the product string.
    if (p.manufacturer.empty() || p.product.find(p.manufacturer) != std::string::npos) {
      return p.product;
    }
    return p.manufacturer + " " + p.product;
  }
  if (!p.manufacturer.empty()) return p.manufacturer + " USB serial adapter";
  if (!p.vendor_id.empty()) return "USB serial adapter";
  if (p.name.rfind("ttyS", 0) == 0) return "serial port";
  return {};
}

}  // namespace

std::string OpenOption(const PortInfo& port) { return "--device " + port.device; }

const char* PortListingRule() {
  return "Lists /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* whose device file exists; a ttyS "
         "port is left out when sysfs shows no UART behind it (no device, or type 0).";
}

std::vector<PortInfo> ListPorts() {
  const fs::path sysfs = Root("ZELMAR_SYSFS_ROOT", "/sys");
  const fs::path dev = Root("ZELMAR_DEV_ROOT", "/dev");
  const fs::path classes = sysfs / "class" / "tty";
  std::error_code ec;
  const bool have_sysfs = fs::is_directory(classes, ec);
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(have_sysfs ? classes : dev, ec)) {
    const std::string name = e.path().filename().string();
    if (IsSerialName(name)) names.push_back(name);
  }
  std::map<std::string, std::string> by_id;  // tty name -> its link
  for (const fs::directory_entry& e : fs::directory_iterator(dev / "serial" / "by-id", ec)) {
    by_id.emplace(LinkName(e.path()), e.path().string());
  }

  std::vector<PortInfo> ports;
  for (const std::string& name : names) {
    PortInfo p;
    p.name = name;
    p.device = (dev / name).string();
    if (!fs::exists(fs::symlink_status(p.device, ec))) continue;  // not in this /dev
    if (have_sysfs) {
      const fs::path tty = classes / name;
      if (name.rfind("ttyS", 0) == 0 && !HasUart(tty)) continue;
      AddUsb(sysfs, tty, p);
    }
    if (auto link = by_id.find(name); link != by_id.end()) p.by_id = link->second;
    p.description = Describe(p);
    ports.push_back(std::move(p));
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return SortKey(a.name) < SortKey(b.name); });
  return ports;
}

}  // namespace zelmar::tool
