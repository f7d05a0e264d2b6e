/*
 * Connects a simulated line to the controllers on a bus. Bytes from the master enter through
 * Receive, optionally through a modem, into the FT1.2 reader or a CAN buffer; each complete
 * request goes to the controller whose network number it names. Serve executes it, applies the
 * bus's fault plan and queues the answer bytes by due time for TakeDue. Poll must be called as
 * time passes: it runs the modem's timers and gives up frames left unfinished past the frame gap.
 */
#include "sim/SimLine.h"

#include "platform/Clock.h"

namespace ctl::sim {

// ---- SimBus ----

SimBus::SimBus(Clock* clock) : clock_(clock ? clock : &RealClock()) {}

SimController& SimBus::Add(SimControllerOptions options) {
  // Each controller is held by pointer, so the returned reference stays valid when more are added.
  controllers_.push_back(std::make_unique<SimController>(std::move(options), clock_));
  return *controllers_.back();
}

SimController* SimBus::Find(uint32_t nnum) {
  for (auto& c : controllers_)
    if (c->NetworkNumber() == nnum) return c.get();
  return nullptr;
}

// ---- SimLine ----

SimLine::SimLine(SimBus& bus, LineOptions options, std::string name, bool datagram)
    : bus_(bus),
      opt_(std::move(options)),
      name_(std::move(name)),
      datagram_(datagram),
      ft12_(opt_.checksum) {
  if (opt_.modem.kind != ModemKind::None)
    modem_ = std::make_unique<SimModem>(opt_.modem, &bus_.GetClock());
  lastRxMs_ = Now();
}

int64_t SimLine::Now() const {
  return bus_.GetClock().NowMs();
}

// Besides partial input and queued answers, the repeat memory is cleared, so a request repeated
// after a reset is executed again.
void SimLine::Reset() {
  ft12_.Clear();
  canBuf_.clear();
  assembler_.Clear();
  out_.clear();
  lastRequest_.clear();
  lastAnswer_.clear();
  if (modem_) modem_ = std::make_unique<SimModem>(opt_.modem, &bus_.GetClock());
}

void SimLine::Queue(std::string bytes, int64_t due) {
  // Empty byte strings are never queued, so a silent answer adds nothing.
  if (!bytes.empty()) out_.emplace(due, std::move(bytes));
}

std::vector<std::string> SimLine::TakeDue() {
  std::vector<std::string> chunks;
  int64_t now = Now();
  while (!out_.empty() && out_.begin()->first <= now) {
    chunks.push_back(std::move(out_.begin()->second));
    out_.erase(out_.begin());
  }
  return chunks;
}

int64_t SimLine::NextDueMs() const {
  // -1 means nothing is pending; otherwise the earliest of the next answer, the modem's next timer
  // and, for a stream line holding a partial frame, the moment Poll starts dropping its bytes.
  int64_t t = out_.empty() ? -1 : out_.begin()->first;
  auto consider = [&](int64_t v) {
    if (v >= 0 && (t < 0 || v < t)) t = v;
  };
  if (modem_) consider(modem_->NextTimerMs());
  if (!datagram_ && (ft12_.Partial() || !canBuf_.empty())) consider(lastRxMs_ + opt_.frameGapMs);
  return t;
}

void SimLine::Receive(std::string_view bytes) {
  if (bytes.empty()) return;
  int64_t now = Now();
  if (opt_.echo) Queue(std::string(bytes), now);
  std::string pass;
  if (modem_) {
    auto emit = [&](std::string b, int delay) { Queue(std::move(b), Now() + delay); };
    auto log = [&](const std::string& l) { bus_.Log("[" + name_ + "] " + l); };
    // The modem may keep bytes for itself and queue its own replies; only what it passes on
    // reaches the wire decoder.
    pass = modem_->Feed(bytes, emit, log);
    if (pass.empty()) return;
    bytes = pass;
  }
  lastRxMs_ = now;
  // A datagram line carries a whole frame per Receive, so leftovers are cleared before and after
  // decoding.
  if (datagram_) {
    ft12_.Clear();
    canBuf_.clear();
  }
  if (opt_.wire == WireKind::Ft12) {
    ft12_.Push(bytes);
  } else {
    canBuf_.append(bytes);
    if (canBuf_.size() > 4096) canBuf_.erase(0, canBuf_.size() - 4096);
  }
  ProcessInput();
  if (datagram_) {
    ft12_.Clear();
    canBuf_.clear();
  }
}

void SimLine::Poll() {
  if (modem_) modem_->Poll([&](std::string b, int delay) { Queue(std::move(b), Now() + delay); });
  // A frame that stopped halfway is given up byte by byte, so that a frame behind it is
  // still found.
  while (!datagram_ && Now() - lastRxMs_ >= opt_.frameGapMs &&
         (ft12_.Partial() || !canBuf_.empty())) {
    // No time passes inside the loop, so it keeps dropping and retrying until nothing partial is
    // left.
    if (opt_.wire == WireKind::Ft12) {
      ft12_.DropOne();
    } else {
      canBuf_.erase(0, 1);
    }
    ProcessInput();
  }
}

void SimLine::ProcessInput() {
  switch (opt_.wire) {
    case WireKind::Ft12:
      ProcessFt12();
      break;
    case WireKind::Can:
      ProcessCan();
      break;
    case WireKind::CanLong:
      ProcessCanLong();
      break;
  }
}

// Requests carrying a password are logged without their bytes.
bool SimLine::Secret(const SimRequest& r) {
  return (r.op == SimOp::SetAccess && r.hasPassword) || r.param == kParPassword ||
         r.param == kParServicePassword;
}

void SimLine::ProcessFt12() {
  Ft12Frame f;
  for (;;) {
    Ft12Reader::Step step = ft12_.Next(f);
    if (step == Ft12Reader::Step::NeedMore) return;
    if (step == Ft12Reader::Step::BadFrame) {
      // A damaged frame is not answered; the controller it names remembers the error.
      if (SimController* c = bus_.Find(f.address)) c->NoteBadFrame();
      continue;
    }
    SimController* c = bus_.Find(f.address);
    if (!c) continue;  // another controller's request
    SimRequest req = DecodeFt12Request(f.address, f.user);
    // Only the low four bits of the request's control byte are handed to the answer builder; e.g.
    // 0x53 gives 0x03.
    uint8_t control = c->Options().numbersPackets ? uint8_t(f.control & 0x0F) : 0x00;
    // Multi-element array reads never get fixed-length answers; the builder further allows them
    // only for at most 4 data bytes.
    bool fixedOk =
        opt_.fixedAnswers && !(req.op == SimOp::ReadArray && req.several && req.count > 1);
    int variant = opt_.checksum;
    uint8_t address = f.address;
    // Packet number 0 never counts as a repeat.
    bool repeatable = c->Options().numbersPackets && (f.control & 0x0F) != 0;
    Serve(
        *c, req, f.raw,
        [=](const SimAnswer& a) {
          bool fixed = fixedOk && (a.data.size() == 4 || a.data.size() < 4);
          return BuildFt12Answer(variant, control, address, a, fixed);
        },
        repeatable);
  }
}

void SimLine::ProcessCan() {
  for (;;) {
    if (canBuf_.size() < 2) return;
    if (opt_.adapter && canBuf_[1] == 0) {
      // Packet bytes are never 0: this is an initialisation block of the adapter.
      if (canBuf_.size() < kCanInitSize) return;
      if (IsCanInitBlock(std::string_view(canBuf_).substr(0, kCanInitSize))) {
        bus_.Log("[" + name_ + "] >> " + HexBytes(canBuf_.substr(0, kCanInitSize)) +
                 "(adapter initialisation)");
        Queue(CanInitAnswer(true, opt_.adapterVariant), Now());
        canBuf_.erase(0, kCanInitSize);
      } else {
        // Not a valid block: one byte is dropped and decoding restarts at the next.
        canBuf_.erase(0, 1);
      }
      continue;
    }
    if (canBuf_.size() < kCanFrameSize) return;
    std::string frame = canBuf_.substr(0, kCanFrameSize);
    SimRequest req;
    uint8_t pk;
    if (!DecodeCanRequest(frame, req, pk)) {
      canBuf_.erase(0, 1);
      continue;
    }
    canBuf_.erase(0, kCanFrameSize);
    SimController* c = bus_.Find(req.target);
    if (!c) continue;
    // Both numbers are cut to their low 8 bits here.
    uint8_t master = uint8_t(req.master), nnum = uint8_t(c->NetworkNumber());
    Serve(
        *c, req, frame, [=](const SimAnswer& a) { return BuildCanAnswer(master, pk, nnum, a); },
        false);
  }
}

void SimLine::ProcessCanLong() {
  for (;;) {
    if (canBuf_.size() < 4) return;
    if (opt_.adapter && (uint8_t(canBuf_[3]) & 0x10) == 0) {
      // Requests carry the 0x10 bit in their identifier; without it this is the adapter's
      // initialisation block.
      if (canBuf_.size() < kCanLongInitSize) return;
      if (IsCanLongInitBlock(std::string_view(canBuf_).substr(0, kCanLongInitSize))) {
        bus_.Log("[" + name_ + "] >> " + HexBytes(canBuf_.substr(0, kCanLongInitSize)) +
                 "(adapter initialisation)");
        Queue(CanInitAnswer(true, 1), Now());
        canBuf_.erase(0, kCanLongInitSize);
      } else {
        canBuf_.erase(0, 1);
      }
      continue;
    }
    if (canBuf_.size() < kCanFrameSize) return;
    std::string frame = canBuf_.substr(0, kCanFrameSize);
    CanLongFrame f;
    if (!DecodeCanLongFrame(frame, f) || !f.request) {
      canBuf_.erase(0, 1);
      continue;
    }
    canBuf_.erase(0, kCanFrameSize);
    std::string user;
    // Frames are collected until the assembler returns a complete body.
    if (!assembler_.Add(f, user)) continue;
    SimController* c = bus_.Find(f.network);
    if (!c) continue;
    SimRequest req = DecodeCanLongRequest(f.network, f.sender, user);
    uint32_t master = f.sender, nnum = c->NetworkNumber();
    uint8_t pk = f.packet;
    SimOp op = req.op;
    // The raw request is rebuilt from the assembled body; the builder also gets the operation.
    Serve(
        *c, req, BuildCanLongRequest(f.network, f.sender, f.packet, user),
        [=](const SimAnswer& a) { return BuildCanLongAnswer(master, pk, nnum, op, a); }, false);
  }
}

void SimLine::Serve(SimController& c, const SimRequest& req, const std::string& raw,
                    const std::function<std::string(const SimAnswer&)>& build, bool repeatable) {
  const std::string tag = "[" + name_ + "] ";
  const bool secret = Secret(req);
  bus_.Log(tag + ">> " +
           (secret ? std::string("(request with a password, not shown)") : HexBytes(raw)));
  FaultPlan& plan = bus_.Faults();
  FaultSet faults = plan.Next();  // counts every request, faults or not
  // A dropped request never reaches the controller, so its state and the repeat memory stay
  // unchanged.
  if (faults.Has(Fault::Drop)) {
    bus_.Log(tag + "fault: drop (no answer)");
    return;
  }
  // Hangup takes effect only during a connected modem call; otherwise the request is served with
  // its other faults.
  if (faults.Has(Fault::Hangup) && modem_ && modem_->Connected()) {
    bus_.Log(tag + "fault: hangup (NO CARRIER)");
    modem_->DropCall([&](std::string b, int delay) { Queue(std::move(b), Now() + delay); });
    return;
  }
  std::string bytes;
  // A negative receipt replaces execution and is not remembered, so a repeat after it is executed.
  if (faults.Has(Fault::Nak)) {
    bus_.Log(tag + "fault: negative receipt");
    bytes = build(SimAnswer::Make(SimAnswer::Kind::Nak));
  } else if (repeatable && raw == lastRequest_ && c.NetworkNumber() == lastTarget_ &&
             !lastAnswer_.empty()) {
    // The master repeats a request whose answer it did not get: the answer is sent again
    // without doing the request twice.
    bytes = lastAnswer_;
  } else {
    SimAnswer a = c.Execute(req);
    bytes = build(a);
    // A silent answer is neither logged, queued nor counted in answered.
    if (bytes.empty()) return;  // restarting: silent
    ++bus_.answered;
  }
  // Kept for the Dup fault, which resends the answer before this one.
  std::string previous = lastAnswer_;
  if (!faults.Has(Fault::Nak)) {
    lastRequest_ = raw;
    lastAnswer_ = bytes;
    lastTarget_ = c.NetworkNumber();
  }
  bus_.Log(tag + "<< " +
           (secret && bytes.size() > 1 ? std::string("(answer not shown)") : HexBytes(bytes)));
  if (faults.Has(Fault::Corrupt)) {
    // Corruption comes after the repeat memory was set, so a repeated request gets the intact
    // answer. With more than one byte the first is spared: a 10-byte answer flips a bit in one of
    // bytes 1 to 9.
    size_t pos = bytes.size() > 1 ? 1 + size_t(plan.RandomBelow(int(bytes.size() - 1))) : 0;
    bytes[pos] = char(uint8_t(bytes[pos]) ^ uint8_t(1u << plan.RandomBelow(8)));
    bus_.Log(tag + "fault: corrupt byte " + std::to_string(pos));
  }
  if (faults.Has(Fault::Noise)) {
    std::string noise;
    while (int(noise.size()) < plan.noiseBytes) {
      uint8_t b = uint8_t(plan.Random());
      // Noise that looks like a start byte would be a different fault.
      if (b == 0x10 || b == 0x68 || b == 0xA2 || b == 0xE5) continue;
      noise.push_back(char(b));
    }
    bytes = noise + bytes;
    bus_.Log(tag + "fault: noise " + HexBytes(noise));
  }
  int64_t due = Now();
  if (faults.Has(Fault::Delay)) {
    due += plan.delayMs;
    bus_.Log(tag + "fault: answer delayed by " + std::to_string(plan.delayMs) + " ms");
  }
  if (faults.Has(Fault::Dup) && !previous.empty()) {
    bus_.Log(tag + "fault: previous answer sent again first");
    Queue(previous, due);
    // This answer comes 5 ms after the duplicate.
    due += 5;
  }
  if (faults.Has(Fault::Split) && bytes.size() > 1) {
    // cut lies in 1..size-1, so both pieces are non-empty: 8 bytes with RandomBelow giving 2 are
    // sent as 3 bytes, then 5 bytes gapMs later.
    size_t cut = 1 + size_t(plan.RandomBelow(int(bytes.size() - 1)));
    bus_.Log(tag + "fault: answer split after byte " + std::to_string(cut));
    Queue(bytes.substr(0, cut), due);
    Queue(bytes.substr(cut), due + plan.gapMs);
    return;
  }
  Queue(std::move(bytes), due);
}

}  // namespace ctl::sim
