// A handful of reader and memory calls as an application makes them: through the shipped
// library (Linux: libzelmar32.so on the device named by ZELMAR_E2E_DEVICE; Windows: the
// functions of ZELMAR32.dll reached by name, on COM5), against the software reader program
// on a real pseudo-terminal. The reader serves one card per run; each suite names its card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zelmar32.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the reader calls through one table of function pointers, so the same test bodies serve both
// platforms. The fixture fills the table and opens the port before a test, and closes the port
// after it. The tests share no data: each sets the card type first, writes known bytes, reads them
// back and compares. Buffers are filled so that a call that does nothing, stops short or runs over
// shows up.
struct Api {
  decltype(&IC_ExitComm) ExitComm = nullptr;
  decltype(&IC_Status) Status = nullptr;
  decltype(&IC_InitType) InitType = nullptr;
  decltype(&IC_Down) Down = nullptr;
  decltype(&IC_Read) Read = nullptr;
  decltype(&IC_Write) Write = nullptr;
  decltype(&IC_Erase) Erase = nullptr;
  decltype(&IC_Read_Hex) ReadHex = nullptr;
  decltype(&IC_Write_Hex) WriteHex = nullptr;
  decltype(&IC_Read_Int) ReadInt = nullptr;
  decltype(&IC_Write_Int) WriteInt = nullptr;
  decltype(&IC_Write24) Write24 = nullptr;
  decltype(&IC_DirectRead) DirectRead = nullptr;
  decltype(&IC_DirectWrite) DirectWrite = nullptr;
  decltype(&IC_WriteByBuffer_Hex) WriteByBufferHex = nullptr;
  decltype(&IC_DirectRead_Hex) DirectReadHex = nullptr;
};

#if defined(_WIN32)
// F is deduced from the field passed in, so the cast follows the header's declaration. The pointer
// comes back through f because ASSERT_NE works only in a function returning void.
template <typename F>
void Find(HMODULE dll, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  ASSERT_NE(f, nullptr) << name;
}
#endif

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    HMODULE dll = LoadLibraryA("ZELMAR32.dll");
    ASSERT_NE(dll, nullptr);
    decltype(&IC_InitComm) initComm = nullptr;
    Find(dll, "IC_InitComm", initComm);
    decltype(&IC_InitCommDevice) initCommDevice = nullptr;
    Find(dll, "IC_InitCommDevice", initCommDevice);
    Find(dll, "IC_ExitComm", api.ExitComm);
    Find(dll, "IC_Status", api.Status);
    Find(dll, "IC_InitType", api.InitType);
    Find(dll, "IC_Down", api.Down);
    Find(dll, "IC_Read", api.Read);
    Find(dll, "IC_Write", api.Write);
    Find(dll, "IC_Erase", api.Erase);
    Find(dll, "IC_Read_Hex", api.ReadHex);
    Find(dll, "IC_Write_Hex", api.WriteHex);
    Find(dll, "IC_Read_Int", api.ReadInt);
    Find(dll, "IC_Write_Int", api.WriteInt);
    Find(dll, "IC_Write24", api.Write24);
    Find(dll, "IC_DirectRead", api.DirectRead);
    Find(dll, "IC_DirectWrite", api.DirectWrite);
    Find(dll, "IC_WriteByBuffer_Hex", api.WriteByBufferHex);
    Find(dll, "IC_DirectRead_Hex", api.DirectReadHex);
    // The harness links the port to the reader's terminal: COM5 (number 4) unless told.
    // or the name in ZELMAR_E2E_DEVICE (tcp://host:port).
    const char* port = std::getenv("ZELMAR_E2E_PORT");
    const char* device = std::getenv("ZELMAR_E2E_DEVICE");
    // The device name wins when both variables are set.
    handle = device != nullptr ? initCommDevice(device)
                               : initComm(port != nullptr ? std::atoi(port) : 4);
#else
    // The values are matched to the fields by position, so this list must keep the order of Api;
    // two swapped functions of the same signature would still compile.
    api = Api{IC_ExitComm,      IC_Status,  IC_InitType,   IC_Down,        IC_Read,
              IC_Write,         IC_Erase,   IC_Read_Hex,   IC_Write_Hex,   IC_Read_Int,
              IC_Write_Int,     IC_Write24, IC_DirectRead, IC_DirectWrite, IC_WriteByBuffer_Hex,
              IC_DirectRead_Hex};
    const char* device = std::getenv("ZELMAR_E2E_DEVICE");
    ASSERT_NE(device, nullptr) << "ZELMAR_E2E_DEVICE names the reader's terminal";
    handle = IC_InitCommDevice(device);
#endif
    ASSERT_NE(handle, -1);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then there may be no open port to close.
    if (handle != -1) {
      EXPECT_EQ(api.ExitComm(handle), 0);
    }
  }

  // Neighbouring bytes differ by 13 modulo 256, so data shifted by a byte does not compare equal.
  // Seed 5 gives 5, 18, 31.
  static Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 13 + seed);
    return b;
  }

  Api api;
  ReaderHandle handle = -1;
};

// Card types of the software reader.
constexpr int kEeprom8 = 0x06;
constexpr int kFlash264 = 0x08;

using EepromCard = E2e;
using FlashCard = E2e;

TEST_F(EepromCard, StatusTypeAndFlatMemory) {
  EXPECT_EQ(api.Status(handle), 1);  // a card is in
  EXPECT_EQ(api.InitType(handle, kEeprom8), 0);

  const Bytes data = Pattern(600, 5);
  // 600 needs more than one byte to count: a length cut to 8 bits would move only 88 bytes.
  EXPECT_EQ(api.Write(handle, 3, 600, data.data()), 0);
  // The last 16 bytes are a guard: a read that runs past 600 changes their 0xEE.
  Bytes back(600 + 16, 0xEE);
  EXPECT_EQ(api.Read(handle, 3, 600, back.data()), 0);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 600), data);
  EXPECT_EQ(Bytes(back.begin() + 600, back.end()), Bytes(16, 0xEE));

  // The length counts bytes, so 5 takes ten digits. The call turns the caller's text to upper case
  // in place, so it must be a writable array.
  char text[] = "0a1b2c3d4e";
  EXPECT_EQ(api.WriteHex(handle, 700, 5, text), 0);
  EXPECT_STREQ(text, "0A1B2C3D4E");
  char read[11] = {};
  EXPECT_EQ(api.ReadHex(handle, 700, 5, read), 0);
  EXPECT_STREQ(read, "0A1B2C3D4E");

  // A negative number with four different bytes, 0xFFFE1DC0, shows a lost sign or a wrong byte
  // order.
  EXPECT_EQ(api.WriteInt(handle, 800, -123456), 0);
  int value = 0;
  EXPECT_EQ(api.ReadInt(handle, 800, &value), 0);
  EXPECT_EQ(value, -123456);

  const Bytes paged = Pattern(30, 9);
  // Addresses 901 to 930 start and end inside 8-byte blocks: 3 bytes up to 904, three whole
  // blocks, then 3 bytes from 928.
  EXPECT_EQ(api.Write24(handle, 901, 30, paged.data()), 0);
  Bytes pagedBack(30);
  EXPECT_EQ(api.Read(handle, 901, 30, pagedBack.data()), 0);
  EXPECT_EQ(pagedBack, paged);

  EXPECT_EQ(api.Erase(handle, 3, 100), 0);
  EXPECT_EQ(api.Read(handle, 0, 8, back.data()), 0);
  // Bytes 0 to 2 lie before the erased range and were not written here, so they are left out.
  EXPECT_EQ(Bytes(back.begin() + 3, back.begin() + 8), Bytes(5, 0xFF));

  // A length of zero is refused as a bad parameter, not taken as nothing to do.
  EXPECT_EQ(api.Write(handle, 0, 0, data.data()), IC_ERR_PARAM);
  EXPECT_EQ(api.Down(handle), 0);
}

TEST_F(FlashCard, PagesReadAndWrittenAcrossPageEnds) {
  EXPECT_EQ(api.InitType(handle, kFlash264), 0);
  const Bytes data = Pattern(600, 77);
  // With 264-byte pages this puts 164 bytes on page 1, 264 on page 2 and 172 on page 3.
  EXPECT_EQ(api.DirectWrite(handle, 1, 100, 600, data.data()), 0);
  Bytes back(600);
  EXPECT_EQ(api.DirectRead(handle, 1, 100, 600, back.data()), 0);
  EXPECT_EQ(back, data);

  char text[] = "deadbeef";
  // DE AD fills offsets 262 and 263 of page 3, and BE EF goes to the start of page 4.
  EXPECT_EQ(api.WriteByBufferHex(handle, 3, 262, 4, text), 0);  // two bytes on each page
  char read[9] = {};
  EXPECT_EQ(api.DirectReadHex(handle, 3, 262, 4, read), 0);
  EXPECT_STREQ(read, "DEADBEEF");
}

}  // namespace
