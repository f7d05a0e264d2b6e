/*
 * Supplies the real Clock: SystemClock takes monotonic times and sleeps from
 * std::chrono::steady_clock and wall time from system_clock, RealClock hands out one shared
 * instance, and the two formatters turn wall milliseconds into local-time texts through LocalTm.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace ctl {

namespace {

class SystemClock : public Clock {
 public:
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::int64_t NowUs() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepUntilUs(std::int64_t us) override {
    using namespace std::chrono;
    // The microsecond value is read as an offset from steady_clock's epoch, the same origin NowUs
    // counts from, so a target taken as NowUs plus a pause lands on the matching moment.
    std::this_thread::sleep_until(steady_clock::time_point(duration_cast<steady_clock::duration>(microseconds(us))));
  }
  std::int64_t WallMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

std::tm LocalTm(std::int64_t wallMs) {
  std::time_t t = static_cast<std::time_t>(wallMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

std::string FormatDateTime(std::int64_t wallMs) {
  std::tm tm = LocalTm(wallMs);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatTimeMs(std::int64_t wallMs) {
  std::tm tm = LocalTm(wallMs);
  char buf[40];
  // The modulo pair keeps the milliseconds in 0..999 for negative times too: -1500 gives -500,
  // then 500.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(((wallMs % 1000) + 1000) % 1000));
  return buf;
}

}  // namespace ctl
