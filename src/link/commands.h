// The reader's command opcodes and the fixed bytes that go with them (docs/protocol.md).
#pragma once

#include <cstdint>

namespace zelmar::link::command {

inline constexpr std::uint8_t kReadMemory = 'R';       // address, count (0 = 256)
inline constexpr std::uint8_t kWriteMemory = 'W';      // address, data
inline constexpr std::uint8_t kReadProtection = 'r';   // address, count
inline constexpr std::uint8_t kWriteProtection = 'w';  // address, data; also direct page write
inline constexpr std::uint8_t kWriteWithProtection = 'E';
inline constexpr std::uint8_t kCardControl = 'T';       // one byte: power down, push out, type
inline constexpr std::uint8_t kReadErrorCounter = 'U';  // none, or address
inline constexpr std::uint8_t kPresentCode = 'S';       // address, code bytes
inline constexpr std::uint8_t kChangeCode = 'P';        // address, code bytes
inline constexpr std::uint8_t kBlowFuse = 'F';          // address, one byte 2
inline constexpr std::uint8_t kSelectPage = 'Q';        // page number

inline constexpr std::uint8_t kPowerDown = 0x7F;
inline constexpr std::uint8_t kPushOut = 0xFF;
inline constexpr std::uint8_t kFuseByte = 2;

// Outside the frames: the status poll and its three known answers.
inline constexpr std::uint8_t kStatusPoll = 0x99;
inline constexpr std::uint8_t kPollBusy = 0x82;         // IC_Status gives 0
inline constexpr std::uint8_t kPollNoCard = 0x88;       // IC_Status gives 0
inline constexpr std::uint8_t kPollCardPresent = 0x86;  // IC_Status gives 1

}  // namespace zelmar::link::command
