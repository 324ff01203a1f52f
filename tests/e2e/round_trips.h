// The round trips that every card model gets end to end, on Linux and under Wine: a busy
// answer and its pause, two spoilt responses that end a call and one that the NAK repairs,
// then a write and a read through the card's own rules. The reader program runs with
// --busy 1 --nak 3.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "src/link/link.h"

namespace zelmar::e2e {

using Bytes = std::vector<std::uint8_t>;

struct CardCase {
  const char* card;
  Bytes unlock;  // a frame that opens the card for writing, or empty
  Bytes select;  // a 'Q' page select before the write, or empty
  Bytes write;   // a write of the two bytes 12 34
  Bytes read;    // a read of the same two bytes
};

inline const CardCase kCards[] = {
    {"sle4442",
     {0x07, 'S', 0x01, 0x00, 0xFF, 0xFF, 0xFF},
     {},
     {0x06, 'W', 0x40, 0x00, 0x12, 0x34},
     {0x05, 'R', 0x40, 0x00, 0x02}},
    {"sle4428",
     {0x06, 'S', 0xFE, 0x03, 0xFF, 0xFF},
     {},
     {0x06, 'W', 0x40, 0x01, 0x12, 0x34},
     {0x05, 'R', 0x40, 0x01, 0x02}},
    {"102",
     {0x06, 'S', 0x0A, 0x00, 0xFF, 0xFF},
     {},
     {0x06, 'W', 0x20, 0x00, 0x12, 0x34},
     {0x05, 'R', 0x20, 0x00, 0x02}},
    {"1604",
     {0x06, 'S', 0x0A, 0x00, 0xFF, 0xFF},
     {},
     {0x06, 'W', 0x40, 0x00, 0x12, 0x34},
     {0x05, 'R', 0x40, 0x00, 0x02}},
    // 4406: 12 34 over FF FF only clears bits of the counter, which its physics allows.
    {"4406", {}, {}, {0x06, 'W', 0x0B, 0x00, 0x12, 0x34}, {0x05, 'R', 0x0B, 0x00, 0x02}},
    {"eeprom8", {}, {}, {0x06, 'W', 0x07, 0x00, 0x12, 0x34}, {0x05, 'R', 0x07, 0x00, 0x02}},
    {"eeprom32", {}, {}, {0x06, 'W', 0x1F, 0x00, 0x12, 0x34}, {0x05, 'R', 0x1F, 0x00, 0x02}},
    {"flash264",
     {},
     {0x04, 'Q', 0x05, 0x00},
     {0x06, 'w', 0x06, 0x01, 0x12, 0x34},
     {0x05, 'R', 0x06, 0x01, 0x02}},
};

inline const CardCase* FindCard(const std::string& name) {
  for (const CardCase& c : kCards) {
    if (name == c.card) return &c;
  }
  return nullptr;
}

inline const std::vector<std::string> kFaultArgs{"--busy", "1", "--nak", "3"};

inline void RunRoundTrips(serial::Handle handle, const CardCase& c) {
  std::uint8_t out[256] = {};
  const auto transact = [&](const Bytes& frame) {
    return link::LinkTransact(handle, frame.data(), out);
  };
  const auto send = [&](const Bytes& frame) { return link::LinkSend(handle, frame.data()); };

  // Power down (the next command powers up); the request is answered busy first.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send({0x03, 'T', 0x7F}), 0) << c.card;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << c.card;
  // Two spoilt responses end the call; the third is asked for again and arrives whole.
  EXPECT_EQ(transact(c.read), IC_ERR_READ) << c.card;
  EXPECT_EQ(transact(c.read), 2) << c.card;
  if (!c.unlock.empty()) {
    EXPECT_GT(transact(c.unlock), 0) << c.card;
  }
  if (!c.select.empty()) {
    EXPECT_EQ(send(c.select), 0) << c.card;
  }
  EXPECT_EQ(transact(c.write), 2) << c.card;
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x12, 0x34})) << c.card;
  EXPECT_EQ(transact(c.read), 2) << c.card;
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x12, 0x34})) << c.card;
}

}  // namespace zelmar::e2e
