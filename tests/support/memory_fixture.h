// What the memory tests share: a simulated line with a recording far end in front of a plain
// card memory, and helpers to build expected frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/guarded_buffer.h"
#include "sim/sim_line.h"
#include "tests/support/bytes.h"
#include "tests/support/recording_reader.h"
#include "zelmar32.h"

namespace zelmar::test {

// A card memory that answers the memory commands as a plain reader would: reads give the
// bytes asked for, writes store and report back what they stored, 'w' sets flags. In paged
// mode addresses are offsets in the page that 'Q' selected last.
struct PlainCard {
  Bytes memory = Bytes(65536 + 264 * 4, 0);
  Bytes flags = Bytes(65536, 0);
  bool paged = false;
  bool twoResponseProtection = false;  // 'r' and 'E' answered with two responses
  int page = 0;

  std::size_t At(int address) const {
    // Pages wrap round the model's memory, so a test may name any page.
    return paged ? (static_cast<std::size_t>(page) * 264 + static_cast<std::size_t>(address)) %
                       (memory.size() - 512)
                 : static_cast<std::size_t>(address);
  }

  std::vector<Response> Answer(const Bytes& f) {
    const int address = f[2] | (f.size() > 3 ? f[3] << 8 : 0);
    const Bytes data(f.begin() + std::min<std::ptrdiff_t>(4, static_cast<std::ptrdiff_t>(f.size())),
                     f.end());
    switch (f[1]) {
      case 'R': {
        const std::size_t n = f[4] == 0 ? 256 : f[4];
        return {{0, Slice(memory, At(address), n)}};
      }
      case 'W':
        std::copy(data.begin(), data.end(),
                  memory.begin() + static_cast<std::ptrdiff_t>(At(address)));
        return {{0, data}};
      case 'w':
        if (paged) {
          std::copy(data.begin(), data.end(),
                    memory.begin() + static_cast<std::ptrdiff_t>(At(address)));
        } else {
          for (std::size_t i = 0; i < data.size(); ++i)
            flags[static_cast<std::size_t>(address) + i] = 1;
        }
        return {{0, data}};
      case 'r': {
        const std::size_t n = f[4] == 0 ? 256 : f[4];
        if (twoResponseProtection) {
          return {{0, Slice(memory, static_cast<std::size_t>(address), n)},
                  {0, Slice(flags, static_cast<std::size_t>(address), n)}};
        }
        return {{0, Slice(flags, 0, n)}};
      }
      case 'E': {
        std::copy(data.begin(), data.end(), memory.begin() + address);
        for (std::size_t i = 0; i < data.size(); ++i)
          flags[static_cast<std::size_t>(address) + i] = 1;
        Bytes report = data;
        for (std::uint8_t& b : report) b = static_cast<std::uint8_t>(b ^ 0xFF);
        return {{0, data}, {0, report}};
      }
      case 'Q': page = f[2] | (f[3] << 8); return {};
      default: return {};
    }
  }
};

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reader.SetHandler([this](const Bytes& f) { return Respond(f); });
    line.SetFarEnd(&reader);
    handle = line.Open();
    ASSERT_NE(handle, -1);
    line.ClearRecord();
  }
  void TearDown() override { IC_ExitComm(handle); }

  // The card answers, unless a test changes the answer through `tamper`.
  std::vector<Response> Respond(const Bytes& f) {
    std::vector<Response> r = card.Answer(f);
    if (tamper) tamper(reader.Frames().size() - 1, f, r);
    return r;
  }

  const std::vector<Bytes>& Frames() const { return reader.Frames(); }

  PlainCard card;
  std::function<void(std::size_t index, const Bytes& frame, std::vector<Response>&)> tamper;
  RecordingReader reader;
  sim::SimLine line{"COM1"};
  ReaderHandle handle = -1;
};

}  // namespace zelmar::test
