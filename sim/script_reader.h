// A far end that follows a script, for exact protocol tests: each step waits for an exact
// run of host bytes, then answers with its bytes after a delay. Past its last step the
// reader is silent; tests compare the line's whole transcript for what the host sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/far_end.h"

namespace zelmar::sim {

class ScriptedReader final : public FarEnd {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Waits for these host bytes (the next step's trigger).
  ScriptedReader& Expect(Bytes hostBytes);
  // Sends these bytes `afterMs` after the trigger (or after the previous reply when the
  // step has no trigger of its own).
  ScriptedReader& Reply(Bytes bytes, std::uint32_t afterMs = 0);
  ScriptedReader& ReplyAfterUs(Bytes bytes, std::uint64_t afterUs);

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   LineOutput& out) override;

  bool Finished() const { return next_ == steps_.size() && errors_.empty(); }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  struct Step {
    Bytes expect;
    Bytes reply;
    std::uint64_t afterUs = 0;
  };
  void RunUntriggered(std::uint64_t atUs, LineOutput& out);

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::size_t matched_ = 0;  // bytes of the current step's trigger seen so far
  std::vector<std::string> errors_;
};

}  // namespace zelmar::sim
