// zelmar ports: the serial ports with what is known of each, and on request (--probe) which of
// them a reader answers on. The probe polls every port at once, each on its own handle in its
// own thread, so a port where nothing answers holds up the others by nothing: the whole probe
// takes the time of one status poll that gets no answer.
#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "zelmar/commands.h"
#include "zelmar/platform.h"
#include "zelmar/ports.h"
#include "zelmar/results.h"
#include "zelmar32.h"

namespace zelmar::tool {
namespace {

struct ProbeResult {
  bool opened = false;
  int status = 0;       // IC_Status's result, when opened
  std::string why_not;  // why not, when not opened
};

// One status poll per port, all at the same time; a line on a terminal counts them in.
std::vector<ProbeResult> Probe(const std::vector<PortInfo>& ports, bool show_progress) {
  std::vector<ProbeResult> results(ports.size());
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t done = 0;
  std::vector<std::thread> threads;
  threads.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    threads.emplace_back([&, i] {
      ProbeResult r;
      const ReaderHandle handle = IC_InitCommDevice(ports[i].device.c_str());
      if (handle != -1) {
        r.opened = true;
        r.status = IC_Status(handle);
        IC_ExitComm(handle);
      } else {
        r.why_not = WhyNotOpened(ports[i].device);
      }
      const std::lock_guard lock(mutex);
      results[i] = r;
      ++done;
      changed.notify_one();
    });
  }
  {
    std::unique_lock lock(mutex);
    for (std::size_t shown = static_cast<std::size_t>(-1); done < ports.size();) {
      if (show_progress && shown != done) {
        fmt::print(stderr,
                   "\rasking {} ports for a reader: {} done, {} still waiting (up to 15 s)\033[K",
                   ports.size(), done, ports.size() - done);
        std::fflush(stderr);
        shown = done;
      }
      changed.wait(lock);
    }
  }
  for (std::thread& t : threads) t.join();
  if (show_progress) fmt::print(stderr, "\r\033[K");
  return results;
}

// What a probe found, in a few words.
std::string Verdict(const ProbeResult& r) {
  if (!r.opened) return "cannot open: " + r.why_not;
  switch (r.status) {
    case 1: return "reader answers: a card is inserted";
    case 0: return "reader answers: no card inserted";
    case IC_ERR_TIMEOUT: return "no answer";
    case IC_ERR_FAIL: return "something answered, but not as a reader of this kind does";
    default: return Explain(r.status);
  }
}

nlohmann::json PortJson(const PortInfo& p) {
  nlohmann::json j = {{"port", p.device}, {"name", p.name}, {"description", p.description}};
  if (!p.driver.empty()) j["driver"] = p.driver;
  if (!p.vendor_id.empty()) {
    j["usb"] = {{"vendor_id", p.vendor_id},
                {"product_id", p.product_id},
                {"manufacturer", p.manufacturer},
                {"product", p.product},
                {"serial", p.serial}};
  }
  if (!p.by_id.empty()) j["by_id"] = p.by_id;
  return j;
}

std::string Details(const PortInfo& p) {
  std::vector<std::string> parts;
  if (!p.vendor_id.empty()) parts.push_back(fmt::format("USB {}:{}", p.vendor_id, p.product_id));
  if (!p.serial.empty()) parts.push_back("serial " + p.serial);
  if (!p.driver.empty()) parts.push_back(p.driver);
  std::string text = p.description;
  if (!parts.empty()) {
    text += (text.empty() ? "(" : " (") + fmt::format("{}", fmt::join(parts, ", ")) + ")";
  }
  return text;
}

}  // namespace

void CmdPorts(const Options& o, Output& out) {
  const std::vector<PortInfo> ports = ListPorts();
  std::vector<ProbeResult> found;
  if (o.probe && !ports.empty()) found = Probe(ports, !out.Json() && IsTerminal(Stream::kErr));

  nlohmann::json list = nlohmann::json::array();
  std::size_t width = 0;
  for (const PortInfo& p : ports) width = std::max(width, p.device.size());
  std::vector<std::string> answering;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortInfo& p = ports[i];
    nlohmann::json j = PortJson(p);
    if (o.probe) {
      const ProbeResult& r = found[i];
      const bool reader = r.opened && (r.status == 0 || r.status == 1);
      j["probe"] = {{"opened", r.opened},
                    {"status", r.opened ? nlohmann::json(r.status) : nlohmann::json(nullptr)},
                    {"reader", reader},
                    {"card", reader ? nlohmann::json(r.status == 1) : nlohmann::json(nullptr)},
                    {"message", Verdict(r)}};
      if (reader) answering.push_back(OpenOption(p));
      out.Say("{:<{}}  {}{}", p.device, width, Verdict(r),
              p.description.empty() ? "" : "  [" + p.description + "]");
    } else {
      out.Say("{:<{}}  {}", p.device, width, Details(p));
      if (!p.by_id.empty()) out.Say("{:<{}}  also {}", "", width, p.by_id);
    }
    list.push_back(std::move(j));
  }
  out.Doc()["ports"] = std::move(list);
  if (ports.empty()) {
    out.Say("no serial ports found");
  } else if (o.probe && answering.empty()) {
    out.Say("no reader answered on any of these ports");
  } else if (o.probe) {
    out.Say("use {}", fmt::join(answering, ", or "));
  }
}

}  // namespace zelmar::tool
