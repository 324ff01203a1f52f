// 4406 counter card: reading its value and presenting its password, one exchange each.
#include <cstdint>

#include "card_4406.h"
#include "src/link/boundary.h"
#include "src/link/commands.h"

namespace zelmar::cards::counter4406 {

Result ReadCounter(serial::Handle handle, Stages& stages) {
  return ReadExact(handle, kAddress, kStages, stages.data());
}

}  // namespace zelmar::cards::counter4406

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    counter4406::Stages stages{};
    if (const Result r = counter4406::ReadCounter(handle, stages); r < 0) return r;
    // Values from 32768 up come out as their 16-bit pattern, never in -255..-1.
    return static_cast<Result>(static_cast<std::uint16_t>(counter4406::Value(stages)));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle,
                                                    const unsigned char* code) {
  return Guarded([&]() -> Result {
    if (code == nullptr) return link::kErrParam;
    return ExchangeOnly(handle, Frame(command::kPresentCode, 0x000A, code, 3));
  });
}
