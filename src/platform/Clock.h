// Time for the exchange code: a monotonic "now" in milliseconds, sleeps, and the wall
// clock for log stamps. Deadline rules take the clock as a parameter so that tests run
// them on a fake clock without waiting.
#pragma once

#include <cstdint>
#include <string>

namespace ctl {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds; only differences matter.
  virtual std::int64_t NowMs() = 0;
  // Blocks (real) or moves time on (fake).
  virtual void SleepMs(int ms) = 0;
  // Wall-clock milliseconds since 1970-01-01 UTC, for texts shown to the user.
  virtual std::int64_t WallMs() = 0;
  // Monotonic microseconds, for pauses of a few milliseconds counted from an earlier moment;
  // by default NowMs in microseconds.
  virtual std::int64_t NowUs() { return NowMs() * 1000; }
  // Blocks (real) or moves time on (fake) until NowUs() has reached `us`.
  virtual void SleepUntilUs(std::int64_t us) {
    const std::int64_t left = us - NowUs();
    if (left > 0) SleepMs(static_cast<int>((left + 999) / 1000));
  }
};

// The system clock (steady clock for NowMs, system clock for WallMs).
Clock& RealClock();

// A clock that moves only when told to (or when slept on). Not thread-safe: used by the
// single thread of a test.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t startMs = 1000, std::int64_t wallBaseMs = 1767225600000)
      : now_(startMs), wallBase_(wallBaseMs - startMs) {}
  std::int64_t NowMs() override { return now_; }
  void SleepMs(int ms) override {
    if (ms > 0) now_ += ms;
    slept_ += ms > 0 ? ms : 0;
  }
  std::int64_t WallMs() override { return wallBase_ + now_; }
  void Advance(std::int64_t ms) { now_ += ms; }
  // Total milliseconds spent in SleepMs (the waits an algorithm asked for).
  std::int64_t Slept() const { return slept_; }

 private:
  std::int64_t now_;
  std::int64_t wallBase_;
  std::int64_t slept_ = 0;
};

// "dd.mm.yyyy hh:nn:ss" of a wall-clock time in local time, as shown in log lines.
std::string FormatDateTime(std::int64_t wallMs);
// "hh:nn:ss:zzz" of a wall-clock time in local time.
std::string FormatTimeMs(std::int64_t wallMs);

}  // namespace ctl
