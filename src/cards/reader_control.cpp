// The reader itself: the status poll and the card-control command.
#include "src/api/boundary.h"
#include "src/link/commands.h"
#include "src/link/frame.h"
#include "src/link/link.h"

namespace zelmar::control {
namespace {

Result CardControl(serial::Handle handle, std::uint8_t parameter) {
  return link::LinkSend(handle, link::CommandFrame(command::kCardControl).Byte(parameter).data());
}

}  // namespace
}  // namespace zelmar::control

using zelmar::Guarded;
namespace control = zelmar::control;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Status(ReaderHandle handle) {
  return Guarded([&] { return zelmar::link::StatusPoll(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Down(ReaderHandle handle) {
  return Guarded([&] { return control::CardControl(handle, zelmar::command::kPowerDown); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle) {
  return Guarded([&] { return control::CardControl(handle, zelmar::command::kPushOut); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type) {
  return Guarded([&] {
    return control::CardControl(handle, static_cast<std::uint8_t>(zelmar::Low8(type)));
  });
}
