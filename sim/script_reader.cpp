/*
 * Plays a scripted reader: Expect and Reply build a list of steps, and host bytes are then matched
 * one by one against the current step's trigger. A completed trigger sends its reply with a due
 * time, along with the replies of the steps after it that have no trigger. The first mismatch is
 * recorded and ends the matching, so later host bytes are ignored.
 */
#include "sim/script_reader.h"

#include <cstdio>

namespace zelmar::sim {

ScriptedReader& ScriptedReader::Expect(Bytes hostBytes) {
  steps_.push_back(Step{std::move(hostBytes), {}, 0});
  return *this;
}

ScriptedReader& ScriptedReader::Reply(Bytes bytes, std::uint32_t afterMs) {
  return ReplyAfterUs(std::move(bytes), static_cast<std::uint64_t>(afterMs) * 1000);
}

ScriptedReader& ScriptedReader::ReplyAfterUs(Bytes bytes, std::uint64_t afterUs) {
  // A reply fills the last step while that has none; otherwise it becomes a step without a
  // trigger.
  if (steps_.empty() || !steps_.back().reply.empty()) steps_.push_back(Step{});
  steps_.back().reply = std::move(bytes);
  steps_.back().afterUs = afterUs;
  return *this;
}

void ScriptedReader::RunUntriggered(std::uint64_t atUs, LineOutput& out) {
  // Delays add up: a trigger completed at 1000 us, with replies after 5 ms and then 20 ms, sends
  // them at 6000 and 26000 us.
  while (next_ < steps_.size() && matched_ == steps_[next_].expect.size()) {
    const Step& step = steps_[next_];
    atUs += step.afterUs;
    for (const std::uint8_t b : step.reply) out.Send(b, atUs);
    ++next_;
    matched_ = 0;
  }
}

void ScriptedReader::OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                                 LineOutput& out) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!errors_.empty()) return;
    if (next_ >= steps_.size()) return;  // past the script the reader is silent
    const Step& step = steps_[next_];
    if (step.expect.empty()) {
      errors_.emplace_back("a script step without a trigger can only follow a reply");
      return;
    }
    if (step.expect[matched_] != data[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "step %zu: host sent %02X where %02X was expected", next_,
                    data[i], step.expect[matched_]);
      errors_.emplace_back(text);
      return;
    }
    ++matched_;
    RunUntriggered(atUs, out);
  }
}

}  // namespace zelmar::sim
