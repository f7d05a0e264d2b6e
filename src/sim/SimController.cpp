/*
 * Simulates a controller's parameter table answering protocol requests. Execute is the entry
 * point: it first lets Tick apply any mode change, clock synchronisation or lock expiry that has
 * fallen due, and drops the access level after idle time. It then dispatches to read, write, lock,
 * access and restart handlers, which check existence, access level and sizes and set lastError_.
 * Delayed effects are stored as due times on the injected clock and applied lazily at the next
 * Tick. Accepted writes are recorded, reported through onWrite and copied to mirrored parameters,
 * and a finished queue transfer is reported once through onQueueWritten.
 */
#include "sim/SimController.h"

#include <ctime>

#include "platform/Clock.h"

namespace ctl::sim {

namespace {
// DoRead refuses larger parameters, and DoReadArray shortens the element count to fit.
constexpr size_t kMaxAnswerData = 240;  // what one answer frame carries at most

// Packs the last two decimal digits into one byte, tens in the high nibble: 59 gives 0x59, and
// 2024 gives 0x24.
uint8_t Bcd(int v) {
  return uint8_t(((v / 10) % 10) * 16 + v % 10);
}
}  // namespace

// A null clock falls back to the real one. lastRequestMs_ starts at construction, so the first
// request's idle check measures from then.
SimController::SimController(SimControllerOptions options, Clock* clock)
    : opt_(std::move(options)), clock_(clock ? clock : &RealClock()) {
  lastRequestMs_ = Now();
}

int64_t SimController::Now() const {
  return clock_->NowMs();
}

void SimController::DefineFixed(uint16_t queueBytes, uint16_t paramTableBytes,
                                uint16_t descriptorBytes, uint16_t shortNameElem,
                                uint16_t shortNameCount) {
  // Existing parameters are left as they are, so calling DefineFixed again keeps their values and
  // access levels.
  auto def = [&](uint16_t n, uint16_t size, uint16_t count, uint8_t rl, uint8_t wl,
                 uint8_t fill = 0) {
    if (params_.Has(n)) return;
    SimParam& p = params_.Define(n, size, count, fill);
    p.readLevel = rl;
    p.writeLevel = wl;
  };
  def(kParType, 2, 0, kLevelPublic, kLevelNever);
  def(kParSerial, 2, 0, kLevelPublic, kLevelNever);
  def(kParVersion, 1, 0, kLevelPublic, kLevelNever);
  def(kParFeatures, 4, 0, kLevelPublic, kLevelNever);
  def(kParLastError, 1, 0, kLevelPublic, kLevelNever);
  if (!params_.Has(kParMode)) {
    def(kParMode, 1, 0, kLevelPublic, kLevelAdjuster);
    // The initial mode is written only when the mode parameter is new, never over an existing
    // value.
    params_.SetUInt(kParMode, opt_.initialMode);
  }
  def(kParLatched, 4, 0, kLevelPublic, kLevelAdjuster);
  def(kParUnlock, 1, 0, kLevelPublic, kLevelAdjuster);
  def(kParPassword, 4, 0, kLevelAdjuster, kLevelAdjuster);
  def(kParServicePassword, 4, 0, kLevelService, kLevelNever);
  // Sizes are given in bytes and become 4-byte elements: 1000 bytes give 250 elements, and any
  // remainder is dropped. Tables start filled with 0xFF, short names with spaces.
  def(kParQueue, 4, uint16_t(queueBytes / 4), kLevelPublic, kLevelAdjuster, 0xFF);
  for (uint16_t n = kParGroup5; n <= kParGroup1; ++n) def(n, 2, 0, kLevelPublic, kLevelAdjuster);
  def(kParParamTable, 4, uint16_t(paramTableBytes / 4), kLevelPublic, kLevelAdjuster, 0xFF);
  def(kParDescriptors, 4, uint16_t(descriptorBytes / 4), kLevelPublic, kLevelAdjuster, 0xFF);
  def(kParQueueId, 4, 1, kLevelPublic, kLevelAdjuster);
  def(kParShortNames, shortNameElem, shortNameCount, kLevelPublic, kLevelAdjuster, 0x20);
  if (opt_.syncRequest) def(opt_.syncRequest, 1, 0, kLevelPublic, kLevelAdjuster);
  if (opt_.syncDate) def(opt_.syncDate, 4, 0, kLevelPublic, kLevelNever);
  if (opt_.syncTime) def(opt_.syncTime, 4, 0, kLevelPublic, kLevelNever);
  // In variant 2 the request parameter doubles as a status and reads 0 until a synchronisation
  // completes.
  if (opt_.syncRequest && opt_.syncVariant == 2 && !synced_) params_.SetUInt(opt_.syncRequest, 0);
  ApplyIdentity();
}

// The type parameter is always present. The series parameter exists only while features bit 0x200
// is set and is removed otherwise.
void SimController::ApplyIdentity() {
  const SimIdentity& id = opt_.identity;
  if (!params_.Has(kParType)) params_.Define(kParType, 2, 0).writeLevel = kLevelNever;
  params_.SetUInt(kParType, id.type);
  if (params_.Has(kParSerial)) params_.SetUInt(kParSerial, id.serial);
  if (params_.Has(kParVersion)) params_.SetUInt(kParVersion, id.version);
  if (params_.Has(kParFeatures)) params_.SetUInt(kParFeatures, id.features);
  if (id.features & 0x200) {
    if (!params_.Has(kParSeries)) params_.Define(kParSeries, 2, 0).writeLevel = kLevelNever;
    params_.SetUInt(kParSeries, id.series);
  } else {
    params_.Remove(kParSeries);
  }
}

// True after a Restart until restartMs have passed; Execute then answers Silent and does not count
// the request.
bool SimController::Deaf() const {
  return clock_->NowMs() < deafUntil_;
}

uint8_t SimController::Mode() {
  Tick();
  return uint8_t(params_.GetUInt(kParMode, 0));
}

// An empty value, or one whose bytes are all 0 or all 0xFF, counts as no password; DoAccess then
// grants the adjuster level without a match.
bool SimController::PasswordSet() const {
  std::string pw = params_.Get(kParPassword);
  if (pw.empty()) return false;
  bool zero = true, ff = true;
  for (char c : pw) {
    zero &= c == 0;
    ff &= uint8_t(c) == 0xFF;
  }
  return !zero && !ff;
}

// Nothing happens between calls: due mode changes, synchronisation results and lock expiry take
// effect only when Tick runs. Execute and Mode run it first, and the write paths run it after
// setting a due time.
void SimController::Tick() {
  int64_t now = Now();
  if (modeDue_ >= 0 && now >= modeDue_) {
    params_.SetUInt(kParMode, modePending_);
    modeDue_ = -1;
  }
  if (syncDue_ >= 0 && now >= syncDue_) {
    syncDue_ = -1;
    synced_ = true;
    // A completed synchronisation also zeroes the simulated clock skew.
    opt_.clockSkewMs = 0;
    if (opt_.syncRequest)
      params_.SetUInt(opt_.syncRequest, opt_.syncVariant == 2 ? opt_.syncResult : 0);
  }
  if (locked_ && now >= lockUntil_) locked_ = false;
}

void SimController::RefreshClock() {
  if (!opt_.syncDate && !opt_.syncTime) return;
  // Local time is built by adding the skew and the zone offset to wall time, then split with
  // gmtime_r, so no further zone is applied. Parameters shorter than 4 bytes are left alone.
  int64_t ms = clock_->WallMs() + opt_.clockSkewMs + int64_t(opt_.timeZoneHours) * 3600000;
  time_t t = time_t(ms / 1000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  if (SimParam* p = opt_.syncTime ? params_.Find(opt_.syncTime) : nullptr;
      p && p->bytes.size() >= 4) {
    // The time bytes are 0, seconds, minutes and hours, each in BCD: 14:05:09 gives 00 09 05 14 in
    // hex.
    p->bytes[0] = 0;
    p->bytes[1] = char(Bcd(tm.tm_sec));
    p->bytes[2] = char(Bcd(tm.tm_min));
    p->bytes[3] = char(Bcd(tm.tm_hour));
  }
  if (SimParam* p = opt_.syncDate ? params_.Find(opt_.syncDate) : nullptr;
      p && p->bytes.size() >= 4) {
    // tm_wday counts from Sunday, so Sunday (0) becomes 6 and Monday (1) becomes 0. The year keeps
    // two digits.
    p->bytes[0] = char((tm.tm_wday + 6) % 7);  // 0 is Monday
    p->bytes[1] = char(Bcd(tm.tm_mday));
    p->bytes[2] = char(Bcd(tm.tm_mon + 1));
    p->bytes[3] = char(Bcd(tm.tm_year + 1900 - 2000));
  }
}

// The service level reads everything. With lockHidesSettings and a password set, lower levels see
// neither parameters below 0xF000 nor the password; otherwise the parameter's read level decides.
bool SimController::CanRead(const SimParam& p) const {
  if (level_ == kLevelService) return true;
  if (opt_.lockHidesSettings && level_ < kLevelAdjuster && PasswordSet() &&
      (p.number < 0xF000 || p.number == kParPassword))
    return false;
  return p.readLevel <= level_;
}

bool SimController::SyncRefusesClock() const {
  // While variant 1 synchronises, or after its synchronisation failed, its clock is not
  // readable.
  return opt_.syncVariant == 1 && (syncDue_ >= 0 || syncFailing_);
}

void SimController::Record(SimWriteRecord::Kind kind, uint16_t param, int32_t index,
                           const std::string& data) {
  SimWriteRecord r{kind, Now(), opt_.nnum, param, index, data};
  // Writes to the queue tables, the descriptors or the short names mark a transfer in progress for
  // TakeWrittenQueue.
  if ((param >= kParQueue && param <= kParDescriptors) || param == kParShortNames)
    queueWritten_ = true;
  // When the log is full, the oldest half is dropped in one step, so trimming is rare and the
  // newest records are kept.
  if (writes_.size() >= kMaxWriteRecords)
    writes_.erase(writes_.begin(), writes_.begin() + kMaxWriteRecords / 2);
  writes_.push_back(r);
  if (onWrite) onWrite(writes_.back());
  // A mirror copies part of an element write into another parameter: the bytes from offset, as
  // many as the target currently holds.
  for (const SimMirror& m : mirrors) {
    if (kind == SimWriteRecord::Kind::Element && m.param == param && m.index == index &&
        data.size() > m.offset)
      params_.Set(m.target, std::string_view(data).substr(m.offset, params_.Get(m.target).size()));
  }
}

bool SimController::CanWrite(const SimParam& p) const {
  if (p.writeLevel == kLevelNever) return false;
  // The service level is for reading: it never writes beyond what level 1 may.
  uint8_t effective = level_ == kLevelService ? uint8_t(kLevelPublic) : level_;
  return p.writeLevel <= effective;
}

void SimController::TakeWrittenQueue(const SimRequest& r) {
  // Called before each request runs. The callback fires once, at the first request after queue
  // writes that is not part of the transfer, or at any Restart. The flag is cleared before the
  // call.
  if (!queueWritten_ || !onQueueWritten) return;
  // Still transferring the queue (its tables, names and identifier, the read-back and the
  // access requests in between): the tables may be half written.
  const uint16_t p = r.op == SimOp::WriteLocked ? lockParam_ : r.param;
  const bool paramless = r.op == SimOp::SetAccess || r.op == SimOp::Unsupported ||
                         r.op == SimOp::Malformed;
  if (r.op != SimOp::Restart &&
      (paramless || (p >= kParQueue && p <= kParDescriptors) || p == kParShortNames ||
       p == kParQueueId || p == kParType || p == kParLastError))
    return;
  queueWritten_ = false;
  onQueueWritten(*this);
}

// Each refusal leaves its reason in lastError_, which a later read of kParLastError returns.
SimAnswer SimController::Refuse(SimError e, SimAnswer::Kind k) {
  lastError_ = e;
  return SimAnswer::Make(k);
}

SimAnswer SimController::Execute(const SimRequest& r) {
  Tick();
  // A deaf controller ignores the request entirely: no counting, no level reset and no change to
  // the error.
  if (Deaf()) return SimAnswer::Make(SimAnswer::Kind::Silent);
  ++requests_;
  int64_t now = Now();
  // A pause longer than levelIdleMs drops access back to public before this request is checked.
  if (now - lastRequestMs_ > opt_.levelIdleMs) level_ = kLevelPublic;
  lastRequestMs_ = now;
  TakeWrittenQueue(r);
  switch (r.op) {
    case SimOp::ReadParam:
      return DoRead(r);
    case SimOp::WriteParam:
      return DoWrite(r);
    case SimOp::WriteIndexed:
      return DoWriteElement(r.param, r.index, r.data);
    case SimOp::LockIndexed: {
      const SimParam* p = params_.Find(r.param);
      if (!p) return Refuse(kErrAbsent);
      if (!CanWrite(*p)) return Refuse(kErrAccess);
      // The same master may lock again, which moves the lock to the new parameter and renews the
      // deadline. Another master is refused until Tick expires the lock.
      if (locked_ && lockMaster_ != r.master) return Refuse(kErrLockedByOther);
      locked_ = true;
      lockMaster_ = r.master;
      lockParam_ = r.param;
      lockUntil_ = now + opt_.lockIdleMs;
      lastError_ = kErrNone;
      return SimAnswer::Make(SimAnswer::Kind::Ack);
    }
    case SimOp::WriteLocked:
      if (!locked_) return Refuse(kErrNotLocked);
      if (lockMaster_ != r.master) return Refuse(kErrLockedByOther);
      // Each locked write renews the lock and goes to the parameter named when locking, whatever
      // r.param holds.
      lockUntil_ = now + opt_.lockIdleMs;
      return DoWriteElement(lockParam_, r.index, r.data);
    case SimOp::ReadArray:
      return DoReadArray(r);
    case SimOp::SetAccess:
      return DoAccess(r);
    case SimOp::Restart:
      ++restarts_;
      // Restart makes the controller deaf for restartMs and clears access, lock, unlock and sync
      // failure. Parameter values and pending mode changes are untouched.
      deafUntil_ = now + opt_.restartMs;
      level_ = kLevelPublic;
      locked_ = false;
      unlockF020_ = false;
      syncFailing_ = false;
      lastError_ = kErrNone;
      Record(SimWriteRecord::Kind::Restart, 0, -1, {});
      return SimAnswer::Make(SimAnswer::Kind::Ack);
    case SimOp::Unsupported:
      return Refuse(kErrUnsupported, SimAnswer::Kind::Unsupported);
    case SimOp::Malformed:
      return Refuse(kErrData);
  }
  return Refuse(kErrUnsupported, SimAnswer::Kind::Unsupported);
}

SimAnswer SimController::DoRead(const SimRequest& r) {
  const SimParam* p = params_.Find(r.param);
  if (!p) return Refuse(kErrAbsent);
  if (!CanRead(*p)) return Refuse(kErrAccess);
  if (p->Size() > kMaxAnswerData) return Refuse(kErrData);
  // The nonzero test keeps an unset (0) syncDate or syncTime option from matching parameter 0.
  bool clockParam = r.param && (r.param == opt_.syncDate || r.param == opt_.syncTime);
  if (clockParam) {
    // Clock parameters are absent when sync is unsupported, refused with NAK while variant 1
    // synchronises or after its failure, and otherwise refreshed from the wall clock just before
    // reading.
    if (opt_.syncOutcome == SimSyncOutcome::Unsupported) return Refuse(kErrAbsent);
    if (SyncRefusesClock()) return Refuse(kErrNak);
    RefreshClock();
  }
  if (r.param == kParLastError) {
    // Asking why the last request failed does not clear the answer.
    params_.SetUInt(kParLastError, lastError_);
    return SimAnswer::Make(SimAnswer::Kind::Data, params_.Get(kParLastError));
  }
  lastError_ = kErrNone;
  return SimAnswer::Make(SimAnswer::Kind::Data, params_.Find(r.param)->bytes);
}

SimAnswer SimController::DoWrite(const SimRequest& r) {
  SimParam* p = params_.Find(r.param);
  if (!p) return Refuse(kErrAbsent);
  if (!CanWrite(*p)) return Refuse(kErrAccess);
  // Data may be shorter than the parameter and then overwrites only its first bytes; empty or
  // longer data is refused.
  if (r.data.empty() || r.data.size() > p->bytes.size()) return Refuse(kErrData);
  // With latchF020, a latched write needs an earlier write to the unlock parameter, and each
  // unlock allows one write.
  if (r.param == kParLatched && opt_.latchF020) {
    if (!unlockF020_) return Refuse(kErrNak);
    unlockF020_ = false;
  }
  if (opt_.syncRequest && r.param == opt_.syncRequest &&
      opt_.syncOutcome == SimSyncOutcome::Unsupported)
    return Refuse(kErrNak);
  int64_t now = Now();
  // Only the first byte of a mode write counts. A 0 requests run after runDelayMs; anything else
  // requests 0x81 after stopDelayMs, showing 2 meanwhile if the mode was 0. With switchesHoldRun
  // the write is recorded and acknowledged, but the mode does not change.
  if (r.param == kParMode) {
    lastError_ = kErrNone;
    Record(SimWriteRecord::Kind::Param, r.param, -1, r.data.substr(0, 1));
    if (opt_.switchesHoldRun) return SimAnswer::Make(SimAnswer::Kind::Ack);
    if (r.data[0] == 0) {
      modePending_ = 0;
      modeDue_ = now + opt_.runDelayMs;
    } else {
      if (Mode() == 0) params_.SetUInt(kParMode, 2);  // going to stop
      modePending_ = 0x81;
      modeDue_ = now + opt_.stopDelayMs;
    }
    // Ticking now applies a zero delay at once.
    Tick();
    return SimAnswer::Make(SimAnswer::Kind::Ack);
  }
  p->bytes.replace(0, r.data.size(), r.data);
  Record(SimWriteRecord::Kind::Param, r.param, -1, r.data);
  AfterWrite(r.param);
  lastError_ = kErrNone;
  return SimAnswer::Make(SimAnswer::Kind::Ack);
}

void SimController::AfterWrite(uint16_t param) {
  if (param == kParUnlock) unlockF020_ = true;
  if (opt_.syncRequest && param == opt_.syncRequest) {
    uint8_t v = uint8_t(params_.Get(param)[0]);
    // Variant 2 starts on a written 0 and any other variant on 1; other values are only stored.
    bool start = opt_.syncVariant == 2 ? v == 0 : v == 1;
    if (start) {
      synced_ = false;
      syncFailing_ = opt_.syncOutcome == SimSyncOutcome::Fail;
      // A failing synchronisation never ends: the clock stays off and, in variant 2, the
      // status stays 0.
      syncDue_ = syncFailing_ ? -1 : Now() + opt_.syncMs;
      Tick();
    }
  }
}

SimAnswer SimController::DoWriteElement(uint16_t param, uint16_t index, const std::string& data) {
  SimParam* p = params_.Find(param);
  if (!p) return Refuse(kErrAbsent);
  if (!CanWrite(*p)) return Refuse(kErrAccess);
  // An element write must carry exactly one element: with elemSize 4 it needs 4 bytes.
  if (index >= p->Elements() || data.size() != p->elemSize) return Refuse(kErrData);
  if (param == opt_.syncRequest && param && opt_.syncOutcome == SimSyncOutcome::Unsupported)
    return Refuse(kErrNak);
  p->bytes.replace(size_t(index) * p->elemSize, data.size(), data);
  Record(SimWriteRecord::Kind::Element, param, index, data);
  AfterWrite(param);
  lastError_ = kErrNone;
  return SimAnswer::Make(SimAnswer::Kind::Ack);
}

SimAnswer SimController::DoReadArray(const SimRequest& r) {
  const SimParam* p = params_.Find(r.param);
  if (!p) return Refuse(kErrAbsent);
  if (!CanRead(*p)) return Refuse(kErrAccess);
  if (r.index >= p->Elements()) return Refuse(kErrData);
  // The count is 1 unless several is set, and even then 0 means 1. It is then clipped to the
  // remaining elements and to what fits in one answer, but never below 1. With 100 elements of 4
  // bytes, index 90 and count 20 give 10; index 0 and count 80 give 60.
  size_t count = r.several ? (r.count ? r.count : 1) : 1;
  count = std::min<size_t>(count, p->Elements() - r.index);
  count = std::max<size_t>(1, std::min(count, kMaxAnswerData / p->elemSize));
  if (r.param && (r.param == opt_.syncDate || r.param == opt_.syncTime)) {
    if (opt_.syncOutcome == SimSyncOutcome::Unsupported) return Refuse(kErrAbsent);
    if (SyncRefusesClock()) return Refuse(kErrNak);
    RefreshClock();
  }
  lastError_ = kErrNone;
  return SimAnswer::Make(SimAnswer::Kind::Data,
                         p->bytes.substr(size_t(r.index) * p->elemSize, count * p->elemSize));
}

SimAnswer SimController::DoAccess(const SimRequest& r) {
  uint8_t granted;
  // Requests at or below public set the public level and echo the requested level back.
  if (r.level <= kLevelPublic) {
    level_ = kLevelPublic;
    granted = r.level;
  } else if (r.level == 0x30) {
    // 0x30 asks for the service level and needs the service code; a wrong code leaves the level as
    // it was.
    if (r.hasPassword && r.password == opt_.serviceCode) {
      level_ = kLevelService;
      granted = kLevelService;
    } else {
      granted = level_;
    }
  } else {
    // The 4-byte password is compared byte by byte with the request's. Without a set password, any
    // request gets the adjuster level.
    std::string pw = params_.Get(kParPassword);
    bool match = r.hasPassword && pw.size() == 4 &&
                 std::equal(pw.begin(), pw.end(), r.password.begin(),
                            [](char a, uint8_t b) { return uint8_t(a) == b; });
    if (!PasswordSet() || match) {
      level_ = kLevelAdjuster;
      granted = kLevelAdjuster;
    } else {
      // A refused request reports the current level, except that service is reported as public;
      // level_ itself is not changed.
      granted = level_ == kLevelService ? uint8_t(kLevelPublic) : level_;
    }
  }
  // The error is set when less was granted than requested, with 0x30 counting as the service level
  // and higher requests capped at it.
  lastError_ = granted < std::min<uint8_t>(r.level == 0x30 ? uint8_t(kLevelService) : r.level,
                                           uint8_t(kLevelService))
                   ? kErrAccess
                   : kErrNone;
  // The answer is one byte: the granted level.
  return SimAnswer::Make(SimAnswer::Kind::Data, std::string(1, char(granted)));
}

}  // namespace ctl::sim
