#include "src/cards/reader_control.h"

#include "src/link/commands.h"
#include "src/link/frame.h"
#include "src/link/link.h"

namespace zelmar::cards {
namespace {

Result CardControl(serial::Handle handle, std::uint8_t parameter) {
  return link::LinkSend(handle, link::CommandFrame(command::kCardControl).Byte(parameter).data());
}

}  // namespace

Result PowerDown(serial::Handle handle) { return CardControl(handle, command::kPowerDown); }
Result PushOut(serial::Handle handle) { return CardControl(handle, command::kPushOut); }
Result SelectCardType(serial::Handle handle, std::uint8_t type) { return CardControl(handle, type); }

}  // namespace zelmar::cards
