#include "src/cards/reader_control.h"

#include "src/link/commands.h"
#include "src/link/frame.h"
#include "src/link/link.h"

namespace zelmar::cards {
namespace {

Result CardControl(serial::Port& port, std::uint8_t parameter) {
  return link::LinkSend(port,
                        link::CommandFrame(link::command::kCardControl).Byte(parameter).data());
}

}  // namespace

Result PowerDown(serial::Port& port) { return CardControl(port, link::command::kPowerDown); }
Result PushOut(serial::Port& port) { return CardControl(port, link::command::kPushOut); }
Result SelectCardType(serial::Port& port, std::uint8_t type) { return CardControl(port, type); }

}  // namespace zelmar::cards
