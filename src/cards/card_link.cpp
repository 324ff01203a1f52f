/*
 * Builds command frames and runs them through link::LinkTransact. Single reads go through
 * ReadExact and commands whose reply data is not needed through ExchangeOnly; both use Exchange
 * and keep the reply in a local buffer of link::kMaxData bytes. Negative link codes pass up
 * unchanged.
 */
#include "card_link.h"

#include <cstring>

#include "src/link/commands.h"

namespace zelmar::cards {

Frame::Frame(std::uint8_t opcode, std::uint16_t address, const std::uint8_t* fields, int count) {
  // The first byte is the length of the whole frame, itself included: three field bytes give 7.
  // The count must not exceed kMaxCode, the room behind the header.
  bytes[0] = static_cast<std::uint8_t>(count + 4);
  bytes[1] = opcode;
  bytes[2] = static_cast<std::uint8_t>(address & 0xFFu);
  bytes[3] = static_cast<std::uint8_t>(address >> 8);
  if (count > 0) std::memcpy(bytes + 4, fields, static_cast<std::size_t>(count));
}

Result Exchange(serial::Handle handle, const Frame& frame, std::uint8_t* reply) {
  return link::LinkTransact(handle, frame.bytes, reply);
}

Result Exchange(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* reply) {
  return link::LinkTransact(handle, frame, reply);
}

Result ExchangeOnly(serial::Handle handle, const Frame& frame) {
  std::uint8_t reply[link::kMaxData];
  const Result r = Exchange(handle, frame, reply);
  return r < 0 ? r : Result{0};
}

Result ReadExact(serial::Handle handle, std::uint16_t address, int count, std::uint8_t* out) {
  const std::uint8_t countByte = static_cast<std::uint8_t>(count);
  std::uint8_t reply[link::kMaxData];
  const Result r = Exchange(handle, Frame(command::kReadMemory, address, &countByte, 1), reply);
  if (r < 0) return r;
  // A new counter pattern is computed from these bytes: only what the reader really sent.
  if (r != count) return link::kErrLength;
  // Copied only after the length check, so a failed read leaves out untouched.
  std::memcpy(out, reply, static_cast<std::size_t>(count));
  return 0;
}

}  // namespace zelmar::cards
