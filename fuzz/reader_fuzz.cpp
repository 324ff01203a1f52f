// The software reader's frame parser fed fuzzed host bytes.
//
// Input: card type byte, then chunks: a length byte, a pause byte (4 ms steps), the chunk's
// bytes. Oracle beyond no crash: the journal accounts for every change of the card (its
// changes, replayed on the card as it was, give the card as it is), each change lies inside
// the card, and the reader never sends more than a bounded amount for what it was sent.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "reader/card_models.h"
#include "reader/reader.h"

namespace {

struct Collect final : zelmar::sim::LineOutput {
  std::size_t count = 0;
  std::uint64_t last = 0;
  void Send(std::uint8_t, std::uint64_t atUs) override {
    if (atUs < last) zelmar::fuzz::Fail("the reader sent a byte before an earlier one");
    last = atUs;
    ++count;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  fuzz::FuzzInput in(data, size);
  const auto type = static_cast<reader::CardType>(1 + in.Byte() % 8);
  reader::Reader r(type);
  const reader::Bytes memory = r.GetCard()->memory;
  const reader::Bytes flags = r.GetCard()->protection;

  Collect out;
  std::uint64_t now = 0;
  std::size_t hostBytes = 0;
  while (!in.Done()) {
    const std::size_t length = in.Byte();
    now += in.Byte() * 4000ull;
    std::vector<std::uint8_t> chunk;
    for (std::size_t i = 0; i < length && !in.Done(); ++i) chunk.push_back(in.Byte());
    if (chunk.empty()) continue;
    hostBytes += chunk.size();
    r.OnHostBytes(chunk.data(), chunk.size(), now, out);
  }
  // A host byte brings at most a response of 259 bytes, twice, with its handshakes.
  if (out.count > 2 * 262 * (hostBytes + 1))
    fuzz::Fail("the reader sent " + std::to_string(out.count) + " bytes");

  // Replaying the journal on the card as it was gives the card as it is.
  reader::Card* card = r.GetCard();
  if (card == nullptr) card = r.Ejected();
  if (card == nullptr) return 0;
  reader::Bytes replayed = memory;
  reader::Bytes replayedFlags = flags;
  for (const reader::JournalEntry& e : r.Journal()) {
    for (const reader::Change& c : e.changes) {
      reader::Bytes* space = c.space == reader::Change::Space::kMemory       ? &replayed
                             : c.space == reader::Change::Space::kProtection ? &replayedFlags
                                                                             : nullptr;
      if (space == nullptr) continue;
      if (c.address >= space->size())
        fuzz::Fail("a change outside the card at " + std::to_string(c.address));
      if ((*space)[c.address] != c.before)
        fuzz::Fail("a change whose old byte is not what the card held");
      (*space)[c.address] = c.after;
    }
  }
  if (replayed != card->memory) fuzz::Fail("the card's memory changed without a journal entry");
  if (replayedFlags != card->protection)
    fuzz::Fail("protection flags changed without a journal entry");
  return 0;
}
