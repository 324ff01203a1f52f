// The 4406 counter card: its value, deductions and fuse.
#include "soak/driver.h"

namespace zelmar::soak {

// Makes one random counter call and compares its result with the card object, which is read
// directly and not over the wire. Of five equal draws, two deduct, one reads the value, one reads
// raw bytes and one is shared by the count read, the fuse and the code check. Mismatches that
// Undetectable() can trace to a fault go to the proven tallies; the others are reported as
// problems.
void Soak::CounterCall() {
  auto& card = reader_.CardAs<reader::Card4406>();
  // A card near empty is swapped for a full one (out of band, as a new card would be).
  if (card.Value() < 64) {
    // The refill comes before both the balance is noted and Checked takes its memory copy, so it
    // counts neither as a value increase nor as a stray byte change.
    std::fill_n(card.memory.begin() + reader::Card4406::kCounterAddress, reader::Card4406::kStages,
                0xFF);
  }
  const std::uint32_t before = card.Value();
  switch (Below(5)) {
    case 0:
    case 1: {
      // Amounts mostly within the balance, some just past it.
      const std::uint32_t amount =
          Chance(0.1)
              ? before + 1 + static_cast<std::uint32_t>(Below(100))
              : static_cast<std::uint32_t>(Below(std::min<std::uint32_t>(before, 4000) + 1));
      // On a balance of 100, nine draws in ten ask for 0 to 100 and the rest for 101 to 200. The 5
      // bounds the point where a write may be torn, and the last true files a tear under
      // kTear4406.
      const IcResult r = Checked("IC_DEValue", true, 5, true,
                                 [&] { return IC_DEValue(handle_, static_cast<int>(amount)); });
      const std::uint32_t after = card.Value();
      // A rise is checked whatever the call returned, since a deduction may never add value.
      if (after > before && Undetectable()) {
        ++report_.valueIncreasesProven;
      } else if (after > before) {
        ++report_.valueIncreases;
        Problem("value went up from " + std::to_string(before) + " to " + std::to_string(after));
      }
      // Adding on the left avoids an unsigned wrap. It also catches a success on an overdraft: 150
      // asked of 100 leaves a sum of at least 150, never 100.
      if (r == 0 && after + amount != before) {
        FalseSuccess("IC_DEValue(" + std::to_string(amount) + ") on " + std::to_string(before) +
                     " left " + std::to_string(after));
      }
      if (r != 0 && after < before) {
        // The write may have reached the card whole while its reply was lost: the amount
        // went as asked. Anything else that went is lost.
        if (before - after == amount) {
          ++report_.doneButFailed;
          // Confirmed by a read of the counter after the write, unless that read failed too:
          // the library must at least have asked to send it.
          const auto& writes = wire_.LibraryWrites();
          // Searching backwards stops at the last 'W' entry, so the next search sees only what was
          // sent after it. With no 'W' at all it covers the whole list.
          const auto lastWrite = std::find_if(writes.rbegin(), writes.rend(),
                                              [](const auto& w) { return w.second == 'W'; });
          const bool readBack = std::any_of(writes.rbegin(), lastWrite,
                                            [](const auto& w) { return w.first == 0x55; });
          if (readBack) {
            // asked to confirm; the confirming read failed too
          } else if (tore_) {
            ++report_.unconfirmedAfterTear;
          } else if (Undetectable()) {
            ++report_.unconfirmedProven;
          } else {
            ++report_.unconfirmedOther;
            Problem("IC_DEValue(" + std::to_string(amount) + ") took the amount, failed with " +
                    std::to_string(r) + " and never asked the card");
          }
        } else if (tore_) {
          // A tear is tested first, so units lost in a torn write are filed here even if a forged
          // frame was also seen. The subtraction can't wrap, as after is below before.
          report_.unitsLostByTears += before - after;
        } else if (Undetectable()) {
          report_.unitsGoneUndetectable += before - after;
        } else {
          report_.unitsGoneInFailures += before - after;
          Problem("IC_DEValue(" + std::to_string(amount) + ") on " + std::to_string(before) +
                  " failed with " + std::to_string(r) + " and left " + std::to_string(after));
        }
      }
      break;
    }
    case 2: {
      const IcResult r = Checked("IC_RValue", false, 0, false, [&] { return IC_RValue(handle_); });
      // Only -255 to -1 count as errors. A value too large for a signed 16-bit result comes back
      // further below zero: -25536 has the low 16 bits of 40000, which is why the comparison is
      // made on 16 bits.
      const bool failed = r < 0 && r >= -255;
      if (!failed && static_cast<std::uint16_t>(r) != static_cast<std::uint16_t>(before)) {
        FalseSuccess("IC_RValue gave " + std::to_string(static_cast<std::uint16_t>(r)) +
                     ", the card holds " + std::to_string(before));
      }
      break;
    }
    case 3:
      if (Chance(0.5)) {
        const IcResult r = Checked("IC_ReadCount_4406", false, 0, false,
                                   [&] { return IC_ReadCount_4406(handle_); });
        if (r >= 0 && r != std::popcount(static_cast<unsigned>(card.memory[9]))) {
          FalseSuccess("IC_ReadCount_4406 gave " + std::to_string(r) + "; the card's byte 9 has " +
                       std::to_string(std::popcount(static_cast<unsigned>(card.memory[9]))) +
                       " bits");
        }
        break;
      }
      // Half of these draws have gone to the count read, so the fuse gets a tenth of them and the
      // code check four tenths.
      if (Chance(0.2)) {
        // Personalisation ends: the fuse bit goes, the value asked for stays.
        const std::uint32_t figure =
            before > 4096 ? static_cast<std::uint32_t>(Below(before - 4096)) : 0;
        // From a balance of 5000 the figure is 0 to 903; at 4096 or less it is 0.
        const IcResult r = Checked("IC_Fuse_4406", true, 5, true,
                                   [&] { return IC_Fuse_4406(handle_, static_cast<int>(figure)); });
        if (card.Value() > before && Undetectable()) {
          ++report_.valueIncreasesProven;
        } else if (card.Value() > before) {
          ++report_.valueIncreases;
          Problem("IC_Fuse_4406 raised the value from " + std::to_string(before) + " to " +
                  std::to_string(card.Value()));
        }
        // Success needs both effects: the value equals the figure and bit 0 of byte 8 is clear.
        if (r == 0 && (card.Value() != figure || (card.memory[8] & 1) != 0)) {
          FalseSuccess("IC_Fuse_4406(" + std::to_string(figure) +
                       ") reported done; the card holds " + std::to_string(card.Value()));
        }
        break;
      }
      {
        const bool right = Chance(0.7);
        reader::Bytes code = card.secret;
        // The XOR value is 1 to 255, never 0, so the chosen byte really changes. The code is a
        // copy, so the card's own secret stays as it was.
        if (!right) code[Below(3)] ^= static_cast<std::uint8_t>(1 + Below(255));
        const IcResult r = Checked("IC_CheckPass_4406", false, 0, false,
                                   [&] { return IC_CheckPass_4406(handle_, code.data()); });
        if (r == 0 && (!right || !card.CodePresented()))
          FalseSuccess("IC_CheckPass_4406 reported a code accepted that the card did not take");
      }
      break;
    default: {
      std::uint8_t bytes[5] = {};
      const IcResult r =
          Checked("IC_Read 4406", false, 0, false, [&] { return IC_Read(handle_, 8, 5, bytes); });
      if (r == 0 && !std::equal(bytes, bytes + 5, card.memory.begin() + 8)) {
        // Handing over the five bytes ties the search for a forged or replayed response to this
        // very data.
        FalseSuccess("IC_Read of the counter returned bytes the card does not hold", bytes, 5);
      }
      break;
    }
  }
}

}  // namespace zelmar::soak
