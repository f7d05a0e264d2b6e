/*
 * Turns the fault plan text into one rule per fault kind, then decides request by request which
 * faults apply. Parse works on a copy and assigns it back only when every item parsed. Next counts
 * the request ordinal and tests each kind's listed ordinals, its period and, for kinds with a
 * rate, one draw from the seeded stream that Random and RandomBelow also use, so a seed fixes both
 * the faults and their byte choices.
 */
#include "sim/SimFaults.h"

#include <cstdlib>
#include <string>

#include "platform/Text.h"

namespace ctl::sim {

namespace {
// Indexed by the Fault value, so the order must follow the enum.
const char* const kNames[] = {"drop", "corrupt", "noise", "delay", "split", "dup", "nak", "hangup"};

bool ParseUInt(std::string_view t, uint64_t& v) {
  t = TrimView(t);
  // At most 18 digits keeps v * 10 + digit below 2^64, so no overflow check is needed; empty text
  // and any sign or inner space fail.
  if (t.empty() || t.size() > 18) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  return true;
}

bool ParseRate(std::string_view t, double& v) {
  std::string s(TrimView(t));
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // strtod must consume the whole trimmed text, so "0.1x" fails; NaN fails both comparisons and is
  // refused.
  return end && *end == '\0' && v >= 0 && v <= 1;
}
}  // namespace

const char* FaultName(Fault f) {
  return kNames[int(f)];
}

bool FaultPlan::Active() const {
  for (const Rule& r : rules_)
    if (r.rate > 0 || !r.at.empty() || r.every) return true;
  return false;
}

bool FaultPlan::Parse(std::string_view text, std::string* error) {
  FaultPlan next = *this;
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  size_t pos = 0;
  // After the last item pos goes one past the end, which ends the loop; e.g. "drop=0.1;seed=7" (15
  // chars) yields "drop=0.1", then "seed=7" with pos 16.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(",;", pos);
    std::string_view item = TrimView(text.substr(pos, end == text.npos ? text.npos : end - pos));
    pos = end == text.npos ? text.size() + 1 : end + 1;
    if (item.empty()) continue;
    size_t op = item.find_first_of("=@");
    if (op == item.npos) return fail("fault item without '=' or '@': " + std::string(item));
    std::string name = UpperUtf8(TrimView(item.substr(0, op)));
    std::string_view arg = TrimView(item.substr(op + 1));
    uint64_t n;
    // Settings are recognised only with '='; "seed@3" reaches the fault-name lookup and fails as
    // unknown.
    if (item[op] == '=' &&
        (name == "SEED" || name == "DELAYMS" || name == "GAPMS" || name == "NOISEBYTES")) {
      if (!ParseUInt(arg, n)) return fail("not a number: " + std::string(item));
      // A seed of 0 becomes 1; noisebytes=0 gives 1, and noisebytes=100 gives 64.
      if (name == "SEED")
        next.state_ = n ? n : 1;
      else if (name == "DELAYMS")
        next.delayMs = int(std::min<uint64_t>(n, 600000));
      else if (name == "GAPMS")
        next.gapMs = int(std::min<uint64_t>(n, 60000));
      else
        next.noiseBytes = int(std::min<uint64_t>(std::max<uint64_t>(n, 1), 64));
      continue;
    }
    int kind = -1;
    for (int k = 0; k < int(Fault::Count); ++k)
      if (name == UpperUtf8(kNames[k])) kind = k;
    if (kind < 0) return fail("unknown fault: " + std::string(item.substr(0, op)));
    // Items for the same kind add up: a rate or period replaces the earlier one, ordinals
    // accumulate.
    Rule& rule = next.rules_[kind];
    if (item[op] == '=') {
      if (!ParseRate(arg, rule.rate))
        return fail("rate must be between 0 and 1: " + std::string(item));
      continue;
    }
    if (!arg.empty() && arg[0] == '*') {
      // A period of 0 is refused because Next takes ordinal_ % every.
      if (!ParseUInt(arg.substr(1), n) || n == 0) return fail("bad period: " + std::string(item));
      rule.every = n;
      continue;
    }
    size_t p = 0;
    // "3+7+10-12" inserts 3, 7, 10, 11 and 12; an empty part as in "3++4" fails ParseUInt.
    while (p <= arg.size()) {
      size_t e = arg.find('+', p);
      std::string_view part = arg.substr(p, e == arg.npos ? arg.npos : e - p);
      p = e == arg.npos ? arg.size() + 1 : e + 1;
      size_t dash = part.find('-');
      uint64_t a, b;
      if (dash == part.npos) {
        if (!ParseUInt(part, a)) return fail("bad request number: " + std::string(item));
        b = a;
      } else if (!ParseUInt(part.substr(0, dash), a) || !ParseUInt(part.substr(dash + 1), b) ||
                 b < a || b - a > 100000) {
        return fail("bad request range: " + std::string(item));
      }
      for (uint64_t i = a; i <= b; ++i) rule.at.insert(i);
    }
  }
  *this = next;
  return true;
}

uint64_t FaultPlan::Random() {
  // splitmix64: the same numbers on every platform for a seed.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

FaultSet FaultPlan::Next() {
  ++ordinal_;
  FaultSet s;
  for (int k = 0; k < int(Fault::Count); ++k) {
    const Rule& r = rules_[k];
    bool hit = r.at.count(ordinal_) || (r.every && ordinal_ % r.every == 0);
    if (r.rate > 0) {
      // One draw per kind and request, whether or not it hits, keeps the stream stable.
      double u = double(Random() >> 11) / double(1ull << 53);
      hit = hit || u < r.rate;
    }
    if (hit) s.Set(Fault(k));
  }
  return s;
}

}  // namespace ctl::sim
