// Serial devices on Windows, through the Win32 comm API.
#pragma once

#include <windows.h>

#include "src/serial/port.h"

namespace zelmar::serial {

class Win32Port final : public Port {
 public:
  explicit Win32Port(HANDLE native) : native_(native) {}
  ~Win32Port() override;

  bool Prepare(const LineSettings& line) override;
  bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override;
  bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override;
  void DiscardInput() override;
  bool Close() override;
  std::int32_t NowMs() override;

  HANDLE Native() const { return native_; }

 private:
  HANDLE native_;
};

}  // namespace zelmar::serial
