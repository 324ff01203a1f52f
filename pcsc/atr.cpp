#include "pcsc/atr.h"

namespace zelmar::pcsc {
namespace {

constexpr std::uint8_t kDirect = 0x3B;  // TS: direct convention

std::vector<std::uint8_t> Storage(std::uint8_t standard) {
  // 80: status indicator last; 4F 0C: application identifier of 12 bytes, the PC/SC RID
  // A0 00 00 03 06, the standard, two bytes of card name (none), four bytes RFU.
  return {0x80,     0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06,
          standard, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

bool OwnForm(std::optional<CardType> type, AtrForm form) {
  return type && form == AtrForm::kCard && FactsOf(*type)->cardAnswerLength != 0;
}

}  // namespace

std::vector<std::uint8_t> HistoricalBytes(std::optional<CardType> type, AtrForm form) {
  if (OwnForm(type, form)) {
    const CardFacts& facts = *FactsOf(*type);
    return {facts.cardAnswer, facts.cardAnswer + facts.cardAnswerLength};
  }
  return Storage(type ? FactsOf(*type)->standard : 0x00);
}

std::vector<std::uint8_t> AnswerToReset(std::optional<CardType> type, AtrForm form) {
  const std::vector<std::uint8_t> historical = HistoricalBytes(type, form);
  const auto count = static_cast<std::uint8_t>(historical.size());
  if (OwnForm(type, form)) {
    // T0 with no interface bytes: T=0 only, no check byte.
    std::vector<std::uint8_t> atr{kDirect, count};
    atr.insert(atr.end(), historical.begin(), historical.end());
    return atr;
  }
  // T0 (TD1 follows), TD1 = T=0 (TD2 follows), TD2 = T=1, historical bytes, TCK.
  std::vector<std::uint8_t> atr{kDirect, static_cast<std::uint8_t>(0x80 | count), 0x80, 0x01};
  atr.insert(atr.end(), historical.begin(), historical.end());
  std::uint8_t check = 0;
  for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
  atr.push_back(check);
  return atr;
}

}  // namespace zelmar::pcsc
