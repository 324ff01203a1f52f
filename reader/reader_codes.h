// The software reader's answer bytes, in one table: the acceptance byte that follows a frame,
// the status byte of a response, and the answers to the status poll. The library negates any
// non-zero value for its caller, so these stay clear of its own codes (0x01, 0x80, 0x81, 0x82,
// 0x84, 0x87); 0x82 appears only where it means what the library takes it for: busy.
#pragma once

#include <cstdint>

// The software reader restates the line protocol (docs/protocol.md) on its own, on purpose:
// it is an independent implementation of the other end, which is what makes it a test oracle
// for the library. It must never include or share the library's protocol code; these names
// are the reader's own.
namespace zelmar::reader::line {

// Single bytes outside the frames (docs/protocol.md, "Handshake bytes").
inline constexpr std::uint8_t kRequest = 0x55;
inline constexpr std::uint8_t kStatusPoll = 0x99;
inline constexpr std::uint8_t kGoAhead = 0x00;
inline constexpr std::uint8_t kReady = 0xAA;
inline constexpr std::uint8_t kAck = 0x00;
inline constexpr std::uint8_t kNak = 0x01;

}  // namespace zelmar::reader::line

// The commands the reader carries out, by opcode (docs/protocol.md, "Commands").
namespace zelmar::reader::op {

inline constexpr std::uint8_t kRead = 'R';
inline constexpr std::uint8_t kWrite = 'W';
inline constexpr std::uint8_t kReadProtection = 'r';
inline constexpr std::uint8_t kWriteProtection = 'w';  // also the direct page write
inline constexpr std::uint8_t kWriteWithProtection = 'E';
inline constexpr std::uint8_t kCardControl = 'T';
inline constexpr std::uint8_t kReadCounter = 'U';
inline constexpr std::uint8_t kPresentCode = 'S';
inline constexpr std::uint8_t kChangeCode = 'P';
inline constexpr std::uint8_t kBlowFuse = 'F';
inline constexpr std::uint8_t kSelectPage = 'Q';

// Commands that answer with a response frame; the others are only accepted.
inline bool HasResponse(std::uint8_t opcode) {
  return opcode != kCardControl && opcode != kBlowFuse && opcode != kSelectPage;
}
// Commands that may change card memory (a torn write can hit them).
inline bool IsWrite(std::uint8_t opcode) {
  return opcode == kWrite || opcode == kWriteProtection || opcode == kWriteWithProtection ||
         opcode == kChangeCode;
}

}  // namespace zelmar::reader::op

namespace zelmar::reader::code {

// Acceptance byte: the frame itself was unusable.
inline constexpr std::uint8_t kAccepted = 0x00;
inline constexpr std::uint8_t kBadChecksum = 0xE1;  // checksum byte does not match
inline constexpr std::uint8_t kBadLength = 0xE2;  // L below 2, or fields that do not fit the opcode
inline constexpr std::uint8_t kUnknownOpcode = 0xE3;  // no such command
inline constexpr std::uint8_t kRefused = 0xE4;        // refused on demand (fault switch)

// Status byte of a response; also the acceptance byte of the commands without a response
// ('T', 'F', 'Q'), which are checked before they are accepted.
inline constexpr std::uint8_t kOk = 0x00;
inline constexpr std::uint8_t kNoCard = 0xC1;        // no card in the reader
inline constexpr std::uint8_t kWrongType = 0xC2;     // the reader is set to another card type
inline constexpr std::uint8_t kNotSupported = 0xC3;  // this card has no such command
inline constexpr std::uint8_t kBadAddress = 0xC4;    // address or count outside the card
inline constexpr std::uint8_t kWrongCode = 0xC5;     // code refused; one attempt spent
inline constexpr std::uint8_t kLocked = 0xC6;        // no attempts left: the card is locked
inline constexpr std::uint8_t kNeedCode = 0xC7;   // the code has not been presented since power-up
inline constexpr std::uint8_t kPowerLost = 0xC8;  // the card lost power during a write
inline constexpr std::uint8_t kBadParameter =
    0xC9;  // unknown card type, fuse byte other than 2, code of the wrong size

// Answers to the status poll 0x99 (IC_Status: 0x86 gives 1, the other two 0).
inline constexpr std::uint8_t kPollCardPresent = 0x86;
inline constexpr std::uint8_t kPollNoCard = 0x88;
inline constexpr std::uint8_t kPollBusy = 0x82;  // only when a fault switch asks for it

// A name for any of the bytes above, for traces.
const char* Name(std::uint8_t statusOrAcceptance);

}  // namespace zelmar::reader::code
