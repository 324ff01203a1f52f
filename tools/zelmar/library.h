// The tool's access to libzelmar32: open a reader and select its card type.
#pragma once

#include <cstdint>
#include <string>

#include "zelmar/card_profiles.h"
#include "zelmar/results.h"
#include "zelmar32.h"

namespace zelmar::tool {

// An open reader; closes on destruction.
class Reader {
 public:
  // port: "COM3", "\\.\COM12" or a number as IC_InitComm takes it (0 is COM1), up to
  // COM256; device: a path.
  Reader(const std::string& port, const std::string& device);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  ReaderHandle Handle() const { return handle_; }
  const std::string& Where() const { return where_; }

  // Sends the card type; a failure ends the command.
  void SelectCard(const CardProfile& card);

 private:
  ReaderHandle handle_ = -1;
  std::string where_;
};

// The ports --port takes: COM1 to COM256. IC_InitComm opens the first 20 by number; the
// others open by name through IC_InitCommDevice.
inline constexpr int kPorts = 256;
inline constexpr int kInitCommPorts = 20;

// Parses the number behind --port, "COM1" to "COM256" or 0 to 255: 0 for COM1. Returns -1
// when not valid.
int ParsePort(const std::string& text);

// A library result: throws with `what` when negative, else returns it.
int Check(int result, const std::string& what);

}  // namespace zelmar::tool
