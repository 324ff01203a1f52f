// The software reader left serving: what it records of the commands it took stays bounded,
// and still holds the latest of them.
#include <gtest/gtest.h>

#include "reader/reader.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

TEST(ReaderRecords, StayBoundedOverALongRunAndKeepTheLatest) {
  reader::Reader far(reader::CardType::kEeprom8);
  sim::SimLine line("RECORDS", &far);
  const ReaderHandle handle = line.Open();
  ASSERT_NE(handle, -1);
  constexpr int kWrites = 5 * static_cast<int>(reader::Reader::kKeptRecords);
  std::size_t most = 0;
  for (int i = 0; i < kWrites; ++i) {
    const unsigned char data[2] = {static_cast<unsigned char>(i),
                                   static_cast<unsigned char>(i >> 8)};
    ASSERT_EQ(IC_Write(handle, 2 * (i % 512), 2, data), 0) << i;
    most = std::max({most, far.Frames().size(), far.Journal().size()});
  }
  EXPECT_LE(most, 2 * reader::Reader::kKeptRecords);
  ASSERT_GE(far.Frames().size(), reader::Reader::kKeptRecords);
  ASSERT_EQ(far.Frames().size(), far.Journal().size());
  // The last record is the last write: 06 57 lo hi data.
  const auto& last = far.Frames().back().wire;
  const int at = 2 * ((kWrites - 1) % 512);
  EXPECT_EQ(last[2], at & 0xFF);
  EXPECT_EQ(last[3], at >> 8);
  EXPECT_EQ(last[4], (kWrites - 1) & 0xFF);
  IC_ExitComm(handle);
}

}  // namespace
}  // namespace zelmar
