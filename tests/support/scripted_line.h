// A fixture for link tests: one simulated line, opened at set-up, with a scripted reader at its
// far end; at tear-down the script must have run without errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/script_reader.h"
#include "sim/sim_line.h"
#include "src/serial/ports.h"

namespace zelmar::test {

class ScriptedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock at 0, whatever the tests before left it at: the link counts whole
    // milliseconds, so where a test starts within a millisecond must not depend on them.
    sim::StartFresh();
    line.SetFarEnd(&script);
    handle = line.Open();
    ASSERT_NE(handle, serial::kInvalidHandle);
    line.ClearRecord();
  }
  void TearDown() override {
    EXPECT_TRUE(script.Errors().empty()) << script.Errors().front();
    serial::Close(handle);
  }
  std::int64_t ElapsedMsSince(std::uint64_t startUs) const {
    return static_cast<std::int64_t>((sim::NowUs() - startUs) / 1000);
  }

  sim::ScriptedReader script;
  sim::SimLine line{"COM1"};
  serial::Handle handle = serial::kInvalidHandle;
  std::uint8_t out[256] = {};
};

}  // namespace zelmar::test
