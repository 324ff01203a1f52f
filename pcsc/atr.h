// The answer to reset the driver gives for a card type. A synchronous memory card's own
// answer (where it has one) is wrapped as the historical bytes of an ISO 7816-3 answer;
// otherwise the storage-card form carries the card's standard byte. Both offer T=0; the
// storage form offers T=1 too.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pcsc/card_types.h"
#include "pcsc/device_name.h"

namespace zelmar::pcsc {

std::vector<std::uint8_t> AnswerToReset(std::optional<CardType> type, AtrForm form);
// The historical bytes of that answer.
std::vector<std::uint8_t> HistoricalBytes(std::optional<CardType> type, AtrForm form);

}  // namespace zelmar::pcsc
