// The Windows build under Wine against the zelmar-reader program: scripts/wine-far-end.sh
// leads COM7 to the program's pseudo-terminal, and the Win32 serial layer opens it as
// IC_InitComm(6). The card model is the first argument after the test framework's own. With
// ZELMAR_E2E_DEVICE set (tcp://host:port, by tests/e2e/with-ser2net.sh) the port is opened by
// that name instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "round_trips.h"
#include "zelmar32.h"

namespace {

std::string gCard;

TEST(WineReader, RoundTripsWithABusyPauseAndNakRetries) {
  const zelmar::e2e::CardCase* c = zelmar::e2e::FindCard(gCard);
  ASSERT_NE(c, nullptr) << "no card named '" << gCard << "'";
  const char* device = std::getenv("ZELMAR_E2E_DEVICE");
  const ReaderHandle handle = device != nullptr ? IC_InitCommDevice(device) : IC_InitComm(6);
  ASSERT_NE(handle, -1);
  zelmar::e2e::RunRoundTrips(handle, *c);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gCard = argv[1];
  return RUN_ALL_TESTS();
}
