/*
 * Handles controller access around operations: passwords are read as eight hexadecimal digits,
 * RequestOperationAccess asks for level 2 (with the password only for writing or a mode switch),
 * tries level 0x30 as a fallback for reading, tells the user through the host and, for a write,
 * checks the operating mode. SwitchOperatingMode and WriteControllerLock call it and then use
 * DropAccess to set level 1 again once access has been requested. Separate helpers decide whether
 * a password field shows stars and check a typed password against one held in the configuration.
 * LockConfirmation asks the user once per run before a lock is set.
 */
#include "ops/AccessMode.h"

#include <cctype>

#include "comm/ResultCodes.h"
#include "model/ValueTypes.h"
#include "ops/ControllerInfo.h"
#include "platform/Text.h"

namespace ctl {

const char* PurposeText(AccessPurpose p) {
  switch (p) {
    case AccessPurpose::ModeSwitch:
      return kPurposeModeSwitch;
    case AccessPurpose::Write:
      return kPurposeWrite;
    case AccessPurpose::Read:
      break;
  }
  return kPurposeRead;
}

// After trimming, exactly eight hexadecimal digits: "1A2B3C4D" gives bytes 1A 2B 3C 4D; any other
// text gives nullopt.
std::optional<std::array<uint8_t, 4>> ParsePassword(std::string_view text) {
  std::string t = Trim(std::string(text));
  if (t.size() != 8) return std::nullopt;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  // Most significant byte first: the order of the digits, as the controller holds it.
  std::array<uint8_t, 4> b{};
  for (size_t i = 0; i < 4; ++i)
    b[i] = static_cast<uint8_t>(std::stoi(t.substr(2 * i, 2), nullptr, 16));
  return b;
}

// Bytes that are all 0 or all 0xFF count as no password.
bool IsNoPassword(const std::array<uint8_t, 4>& b) {
  bool zero = true, ones = true;
  for (uint8_t x : b) {
    zero = zero && x == 0;
    ones = ones && x == 0xFF;
  }
  return zero || ones;
}

// A missing, malformed or no-password entry gives an empty text, so nothing is sent; otherwise the
// trimmed text in upper case, so " 1a2b3c4d " gives "1A2B3C4D".
std::string AccessPasswordText(const std::optional<std::string>& entered) {
  if (!entered) return {};
  auto bytes = ParsePassword(*entered);
  if (!bytes || IsNoPassword(*bytes)) return {};
  return UpperUtf8(Trim(*entered));
}

// ---- the access request ----------------------------------------------------------------

AccessOutcome RequestOperationAccess(TFront& front, Host& host, int n, AccessPurpose purpose,
                                     const PasswordSource& password) {
  AccessOutcome out;
  // 1. Reading asks without the password; writing and switching with it.
  std::string pw;
  if (purpose != AccessPurpose::Read && password) pw = AccessPasswordText(password());
  const bool given = !pw.empty();
  std::string message;
  // 2.
  int r = front.SetAccessLevel(n, 2, given ? &pw : nullptr, message);
  // The password characters are overwritten with zeros once the request has been made.
  pw.assign(pw.size(), '\0');
  const bool firstFailed = r != rcOk;
  // 3.
  if (firstFailed && purpose == AccessPurpose::Read) {
    std::string m2;
    // This second try asks for level 0x30 without a password; its message replaces the first only
    // when it has one.
    r = front.SetAccessLevel(n, 0x30, nullptr, m2);
    if (!m2.empty()) message = m2;
  }
  if (firstFailed) {
    if (r < 2) {
      // 4. Not a password matter: the exchange's own words.
      out.text = kMsgAccessLevel2 + message;
      host.Status(out.text, StatusColor::Info);
      out.result = r;
    } else {
      // 5. A password blocks the operation.
      std::string msg, request;
      if (given) {
        msg = Trim(message) + " " + PurposeText(purpose) + kMsgCannotDo;
        request = std::string(kMsgEnterPassword) + kMsgValidWord + kMsgAccessPasswordWord;
      } else {
        msg = message + kMsgLockedFor + PurposeText(purpose);
        request = std::string(kMsgEnterPassword) + kMsgAccessPasswordWord;
      }
      out.text = msg + "\r" + request;
      if (purpose == AccessPurpose::Read) {
        Answer a = host.Ask(out.text + "(Отмена/Cancel)" + kMsgReadOnlyAccessible,
                            QuestionKind::Confirmation, {Answer::Yes, Answer::Cancel});
        // Yes gives result 1 and Cancel gives -1.
        out.result = a == Answer::Yes ? 1 : -1;
      } else {
        host.Ask(out.text, QuestionKind::Error, {Answer::Ok});
        out.result = -1;
      }
    }
  }
  // 6. A write needs the controller stopped.
  if (out.result == 0 && purpose == AccessPurpose::Write) {
    std::string m;
    // A mode that cannot be read only adds a note and keeps result 0, while mode 0 refuses the
    // write.
    int mode = ReadModeValue(front, n, &m);
    if (mode < 0) {
      if (!out.text.empty()) out.text += host.LogLevel() > 0 ? "\r" : " ";
      out.text += kMsgReadingMode;
    } else {
      out.mode = mode;
      if (mode == 0) {
        out.text = kMsgSwitchesOn;
        out.result = -1;
      }
      // A second reading replaces the mode when it succeeds.
      int again = ReadModeValue(front, n);
      if (again >= 0) out.mode = again;
    }
  }
  // 7.
  if (!out.text.empty() && host.LogLevel() > 1) host.Log(out.text, kLogConnection);
  return out;
}

void DropAccess(TFront& front, int n) {
  std::string m;
  front.SetAccessLevel(n, 1, nullptr, m);
}

// Returns -1 when the read fails or returns no bytes.
int ReadModeValue(TFront& front, int n, std::string* message) {
  std::vector<uint8_t> d;
  std::string m;
  int r = front.ReadParameter(n, kParamOperatingMode, 1, d, m);
  if (message) *message = m;
  if (r != rcOk || d.empty()) return -1;
  // 129 is the stopped state as a controller reports it; it counts as 1.
  return d[0] == 129 ? 1 : d[0];
}

// ---- the operating mode ----------------------------------------------------------------

ModeSwitchOutcome SwitchOperatingMode(TFront& front, Host& host, int n, bool stop,
                                      const PasswordSource& password) {
  ModeSwitchOutcome out;
  // The progress display is reset at the start and again at the end.
  host.Progress(0, 0);
  AccessOutcome access = RequestOperationAccess(front, host, n, AccessPurpose::ModeSwitch, password);
  // When access is refused the mode is still read, so the caller can show the current state.
  if (access.result != 0) {
    out.text = access.text;
    out.mode = ReadModeValue(front, n);
  } else {
    std::string m;
    if (front.SetStopMode(n, stop, nullptr, m)) {
      out.ok = true;
      out.mode = ReadModeValue(front, n);
      out.text = kMsgModeDone;
    } else {
      out.detail = m;
      out.text = kMsgCheckSwitches;
      out.mode = ReadModeValue(front, n);
    }
  }
  if (!out.text.empty()) {
    if (host.LogLevel() > 0) host.Log(out.text, kLogConnection);
    host.Status(out.text, out.ok ? StatusColor::Info : StatusColor::Error);
  }
  // Access is dropped on every path, including a refused request.
  DropAccess(front, n);
  host.Progress(0, 0);
  return out;
}

// ---- the masked password ---------------------------------------------------------------

PasswordMask DecidePasswordMask(const std::vector<WriteEntry>& entries,
                                const std::vector<WriteValue>& values, PasswordOrigin origin) {
  // The field is masked exactly when HoldsPassword finds a password among the entries to write.
  PasswordMask m;
  m.origin = origin;
  m.masked = HoldsPassword(entries, values);
  return m;
}

// Blanks are removed first; when masked, a UTF-8 lead byte or single byte adds a star and
// continuation bytes add none, so "a b" gives "**" and a two-byte Cyrillic letter gives one star.
std::string PasswordFieldText(std::string_view text, bool masked) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += c;
  if (!masked) return t;
  // One star per character, not per byte.
  std::string stars;
  for (unsigned char c : t)
    if ((c & 0xC0) != 0x80) stars += '*';
  return stars;
}

namespace {
// The configuration's valid 0xF025 value, when it holds one.
std::optional<std::array<uint8_t, 4>> StoredPassword(const std::vector<WriteEntry>& entries,
                                                     const std::vector<WriteValue>& values) {
  // The first password entry whose first index is in range and whose value is valid wins; entries
  // with invalid values are skipped.
  for (const WriteEntry& e : entries) {
    if (e.parameter != kParamPassword) continue;
    if (e.first < 0 || e.first > e.last || static_cast<size_t>(e.first) >= values.size())
      continue;
    const WriteValue& v = values[static_cast<size_t>(e.first)];
    if (v.valid) return v.bytes;
  }
  return std::nullopt;
}
}  // namespace

// On failure the mask is left unchanged; on success the field is unmasked.
bool CheckPasswordEntry(std::string_view text, const std::vector<WriteEntry>& entries,
                        const std::vector<WriteValue>& values, PasswordMask& mask,
                        std::string& message) {
  message.clear();
  auto bytes = ParsePassword(text);
  if (!bytes) {
    message = Trim(std::string(text)).empty() ? kMsgEmptyPassword : kMsgBadPassword;
    return false;
  }
  if (auto stored = StoredPassword(entries, values); stored && *stored != *bytes) {
    message = kMsgPasswordMismatch;
    return false;
  }
  mask.masked = false;
  return true;
}

// ---- the lock confirmation -------------------------------------------------------------

bool LockConfirmation::Confirm(Host& host, bool lockChecked) {
  // Only the first call of a run asks, and only when a lock is being set; every call counts.
  const bool ask = lockChecked && count_ == 0;
  ++count_;
  if (!ask) return true;
  Answer a = host.Ask(kMsgConfirmLock, QuestionKind::Confirmation, {Answer::Yes, Answer::Cancel});
  if (a == Answer::Yes) return true;
  // Refused: a later call of the run must ask again rather than pass silently.
  count_ = 0;
  return false;
}

// ---- setting and clearing the lock -----------------------------------------------------

LockOutcome WriteControllerLock(TFront& front, Host& host, int n,
                                const std::optional<std::array<uint8_t, 4>>& newPassword,
                                const PasswordSource& access, LockConfirmation& confirmation) {
  LockOutcome out;
  const bool locking = newPassword.has_value();
  // An all-zero or all-0xFF password is refused before any question or exchange.
  if (locking && IsNoPassword(*newPassword)) {
    out.code = -1;
    out.text = kMsgBadPassword;
    return out;
  }
  if (!confirmation.Confirm(host, locking)) {
    out.code = -1;
    out.text = "Отменено";
    return out;
  }
  AccessOutcome a = RequestOperationAccess(front, host, n, AccessPurpose::Write, access);
  if (a.result != 0) {
    out.code = a.result;
    out.text = a.text;
    DropAccess(front, n);
    return out;
  }
  // Clearing the lock writes four zero bytes.
  std::array<uint8_t, 4> bytes = locking ? *newPassword : std::array<uint8_t, 4>{0, 0, 0, 0};
  std::string m;
  int r = front.WriteParameter(n, kParamPassword, bytes, m);
  if (r == rcOk) {
    std::vector<uint8_t> back;
    int rb = front.ReadParameter(n, kParamPassword, 4, back, m);
    // A successful read-back that is shorter than four bytes or differs from what was written
    // turns the result into a data error.
    if (rb == rcOk && (back.size() < 4 || !std::equal(bytes.begin(), bytes.end(), back.begin()))) {
      r = rcDataError;
      m = ResultText(rcDataError);
    }
    // A controller that no longer lets level 2 read the password has taken the new one.
    else if (rb != rcOk && !locking) {
      r = rb;
    }
  }
  // The local copy of the password bytes is zeroed before the result is reported.
  std::fill(bytes.begin(), bytes.end(), 0);
  out.code = r;
  if (r == rcOk) {
    out.ok = true;
    out.text = locking ? "Пароль Наладчика записан в контроллер" : "Пароль Наладчика снят";
  } else {
    out.text = "Запись параметра F025: " + Trim(m);
  }
  host.Status(out.text, out.ok ? StatusColor::Info : StatusColor::Error);
  // Access is dropped once the write has been tried, whatever its result.
  DropAccess(front, n);
  return out;
}

}  // namespace ctl
