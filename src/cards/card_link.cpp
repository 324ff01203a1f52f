#include "src/cards/card_link.h"

#include "src/clear_secret.h"

namespace zelmar::cards {

Result Exchange(serial::Port& port, const CommandFrame& frame, std::uint8_t* reply) {
  return link::LinkTransact(port, frame.data(), reply, frame.secrecy());
}

Result ExchangeOnly(serial::Port& port, const CommandFrame& frame) {
  std::uint8_t reply[link::kMaxData];
  const Result r = Exchange(port, frame, reply);
  ClearSecret(reply, sizeof reply);  // a code exchange's reply may echo the code
  return r < 0 ? r : Result{0};
}

Result ReadCounterByte(serial::Port& port, std::uint16_t address, std::uint8_t& byte) {
  ClearedOnReturn<link::kMaxData> reply;  // a reply longer than asked may run into the codes
  const Result r = Exchange(port, link::ReadFrame(address, 1), reply.bytes);
  if (r < 0) return r;
  byte = reply.bytes[0];
  return 0;
}

}  // namespace zelmar::cards
