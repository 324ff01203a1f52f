// The software reader's card image loader fed fuzzed text.
//
// Oracle beyond no crash: a refused image is a std::runtime_error that names the input; a
// loaded card is no larger than its model can be, and saving it and loading that again gives
// the same card.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "reader/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<reader::Card> card;
  try {
    card = reader::LoadImageText(text, "input");
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("input: ", 0) != 0)
      fuzz::Fail(std::string("an error that names no file: ") + e.what());
    return 0;
  }
  // 65536 flash pages of 264 bytes are the most any model has.
  if (card->memory.size() > 65536u * 264u)
    fuzz::Fail("a card of " + std::to_string(card->memory.size()) + " bytes");
  const std::unique_ptr<reader::Card> again = reader::LoadImage(reader::SaveImage(*card));
  if (again->Type() != card->Type() || again->memory != card->memory ||
      again->protection != card->protection || again->secret != card->secret ||
      again->errorCounter != card->errorCounter || again->fused != card->fused) {
    fuzz::Fail("the saved image of a loaded card loads as another card");
  }
  return 0;
}
