// Fault injection of the simulator: each fault at a rate (a probability per answered
// request) or on a schedule (request ordinals), deterministic for a given seed.
//
// Plan text: items separated by "," or ";":
//   KIND=RATE        e.g. drop=0.1
//   KIND@LIST        LIST of ordinals "3+7+10-12", or "*N" for every N-th request
//   seed=N           random seed (default 1)
//   delayms=N        how late a delayed answer comes (default 2500)
//   gapms=N          pause between the pieces of a split answer (default 40)
//   noisebytes=N     bytes of noise before a frame (default 4)
// KIND is one of drop, corrupt, noise, delay, split, dup, nak, hangup.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace ctl::sim {

enum class Fault : int {
  Drop,     // no answer (the request is lost before the controller)
  Corrupt,  // one bit of one answer byte flipped
  Noise,    // noise bytes before the answer
  Delay,    // the answer comes after delayms
  Split,    // the answer is written in pieces
  Dup,      // the previous answer comes again before this one
  Nak,      // a negative receipt instead of the answer (the request is not executed)
  Hangup,   // a modem line drops the call (NO CARRIER) instead of answering
  Count
};

const char* FaultName(Fault f);

struct FaultSet {
  uint32_t bits = 0;
  bool Has(Fault f) const { return bits & (1u << int(f)); }
  void Set(Fault f) { bits |= 1u << int(f); }
  bool Any() const { return bits != 0; }
};

class FaultPlan {
 public:
  FaultPlan() = default;
  // Parses a plan text; false with a message in *error when it does not parse (the plan is then
  // unchanged).
  bool Parse(std::string_view text, std::string* error = nullptr);

  // Decides the faults of the next answered request (its ordinal is counted from 1).
  FaultSet Next();
  uint64_t Ordinal() const { return ordinal_; }

  // Random numbers of the plan (for byte choices), from the same seeded stream.
  uint64_t Random();
  int RandomBelow(int n) { return n > 0 ? int(Random() % uint64_t(n)) : 0; }

  int delayMs = 2500;
  int gapMs = 40;
  int noiseBytes = 4;
  bool Active() const;

 private:
  struct Rule {
    double rate = 0;
    std::set<uint64_t> at;
    uint64_t every = 0;
  };
  Rule rules_[int(Fault::Count)];
  uint64_t state_ = 1;
  uint64_t ordinal_ = 0;
};

}  // namespace ctl::sim
