/*
 * Converts the link enumerations to and from their identifier text through name tables indexed by
 * enumerator value, and uses that text in TLinkIni's typed readers and writers. TConfiguration
 * loads a link by reading Type, creating the matching class with MakeLink, and then reading the
 * keys each class has, chosen by dynamic_cast tests. Saving writes the same keys in the same class
 * order. The SIM PIN is always written in the protected form, but the older hidden form (masked
 * hexadecimal) is still read, so both forms pass through DecodePin.
 */
#include "comm/Link.h"

#include <array>

#include "platform/DataProtection.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Position i holds the text of the enumerator whose value is i, so each table must follow its
// enum's order in Link.h exactly; a new enumerator needs its name at the same position and a
// larger array size.
constexpr std::array<const char*, 12> kLinkTypeNames = {
    "ltUnknown", "lt232",        "lt485",   "ltIrps", "ltIRlm73", "ltIRlm15",
    "ltCANbus",  "ltCANbusLong", "ltHayes", "ltGSM",  "ltTCP",    "ltUDP"};
constexpr std::array<const char*, 6> kProtocolNames = {"epUnknown",     "epFT12",   "epFT12CRC",
                                                       "epFT12CRCplus", "epCANbus", "epCANbuslong"};
constexpr std::array<const char*, 4> kStopBitsNames = {"sbUnknown", "sb10", "sb15", "sb20"};
constexpr std::array<const char*, 6> kArcTypeNames = {"atUnknown", "atHour",     "atDay",
                                                      "atMonth",   "atInterval", "atHalfHour"};
constexpr std::array<const char*, 4> kRestrictionNames = {"rtEmeMax", "rtWarMax", "rtWarMin",
                                                          "rtEmeMin"};

// The hidden form's mask: not a secret, only keeps the PIN from being read at a glance in
// old settings files.
constexpr uint8_t kPinMask = 0xA5;

// Folds only ASCII A–Z, so "LT232" equals "lt232", but bytes outside ASCII (such as UTF-8
// Cyrillic) must match exactly; strings of different length are never equal.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An index past the table, e.g. a TLinkType holding 12, gives "", which is then written to the INI
// as an empty value.
template <class E, size_t N>
const char* NameOf(const std::array<const char*, N>& names, E v) {
  size_t i = static_cast<size_t>(v);
  return i < N ? names[i] : "";
}

// Linear search where the first case-insensitive match wins; on false, `v` is left untouched.
template <class E, size_t N>
bool FromName(const std::array<const char*, N>& names, std::string_view text, E& v) {
  for (size_t i = 0; i < N; ++i) {
    if (SameAscii(text, names[i])) {
      v = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// Replaces only the first "%s" and inserts `arg` as it stands; a pattern without "%s" comes back
// unchanged.
std::string Format(const char* pattern, std::string_view arg) {
  std::string s = pattern;
  auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, arg);
  return s;
}

// Returns -1 for any character that is not a hexadecimal digit; DecodePin tests for it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const char* LinkTypeName(TLinkType v) {
  return NameOf(kLinkTypeNames, v);
}
const char* ProtocolName(TExchangeProtocol v) {
  return NameOf(kProtocolNames, v);
}
const char* StopBitsName(TStopBits v) {
  return NameOf(kStopBitsNames, v);
}
const char* ArcTypeName(TArcType v) {
  return NameOf(kArcTypeNames, v);
}
const char* RestrictionName(TRestrictionTypes v) {
  return NameOf(kRestrictionNames, v);
}
bool LinkTypeFromName(std::string_view t, TLinkType& v) {
  return FromName(kLinkTypeNames, t, v);
}
bool ProtocolFromName(std::string_view t, TExchangeProtocol& v) {
  return FromName(kProtocolNames, t, v);
}
bool StopBitsFromName(std::string_view t, TStopBits& v) {
  return FromName(kStopBitsNames, t, v);
}
bool ArcTypeFromName(std::string_view t, TArcType& v) {
  return FromName(kArcTypeNames, t, v);
}
bool RestrictionFromName(std::string_view t, TRestrictionTypes& v) {
  return FromName(kRestrictionNames, t, v);
}

// ltUnknown and any out-of-range value give nullptr, which LoadFromIni treats as "no link". The IP
// kinds get TipAdEth 0, which LoadFromIni then overwrites.
std::unique_ptr<TCustomLink> MakeLink(TLinkType type) {
  switch (type) {
    case lt232:
      return std::make_unique<TRS232Link>();
    case lt485:
      return std::make_unique<TRS485Link>();
    case ltIrps:
      return std::make_unique<TIRPSLink>();
    case ltIRlm73:
      return std::make_unique<TRLM73Link>();
    case ltIRlm15:
      return std::make_unique<TRlm15Link>();
    case ltCANbus:
      return std::make_unique<TCANbusLink>();
    case ltCANbusLong:
      return std::make_unique<TCANbusLongLink>();
    case ltHayes:
      return std::make_unique<THayesLink>();
    case ltGSM:
      return std::make_unique<TGSMLink>();
    case ltTCP:
      return std::make_unique<TTCPLink>(0);
    case ltUDP:
      return std::make_unique<TUDPLink>(0);
    default:
      return nullptr;
  }
}

// ---- TLinkIni -------------------------------------------------------------------------

bool TLinkIni::ReadPresent(std::string_view section, std::string_view key,
                           std::string& text) const {
  // Reading with the sentinel as the default tells an absent key apart from an empty value. A key
  // whose text really is "(_._)" (in any letter case) therefore also reads as absent.
  text = ReadString(section, key, kLinkIniAbsent);
  return !SameAscii(text, kLinkIniAbsent);
}

TLinkType TLinkIni::ReadLinkType(std::string_view section, std::string_view key,
                                 TLinkType def) const {
  std::string t;
  if (!ReadPresent(section, key, t)) return def;
  TLinkType v;
  // A present but unknown text throws instead of falling back to `def`; a present empty value also
  // throws, because no name is empty.
  if (!LinkTypeFromName(t, v)) throw ELinkIni(Format("Неизвестный тип связи: %s", t));
  return v;
}

TExchangeProtocol TLinkIni::ReadProtocol(std::string_view section, std::string_view key,
                                         TExchangeProtocol def) const {
  std::string t;
  if (!ReadPresent(section, key, t)) return def;
  TExchangeProtocol v;
  if (!ProtocolFromName(t, v)) throw ELinkIni(Format("Неизвестный тип протокола обмена: %s", t));
  return v;
}

TStopBits TLinkIni::ReadStopBits(std::string_view section, std::string_view key,
                                 TStopBits def) const {
  std::string t;
  if (!ReadPresent(section, key, t)) return def;
  TStopBits v;
  if (!StopBitsFromName(t, v)) throw ELinkIni(Format("Неизвестный тип количества стоп-бит: %s", t));
  return v;
}

TArcType TLinkIni::ReadArcType(std::string_view section, std::string_view key, TArcType def) const {
  std::string t;
  if (!ReadPresent(section, key, t)) return def;
  TArcType v;
  if (!ArcTypeFromName(t, v)) throw ELinkIni(Format("Неизвестный тип архива: %s", t));
  return v;
}

TRestrictionSet TLinkIni::ReadRestrictions(std::string_view section, std::string_view key,
                                           TRestrictionSet def) const {
  std::string t;
  if (!ReadPresent(section, key, t)) return def;
  TRestrictionSet set;
  // A present empty value is the empty set, not `def`, so a written empty set reads back as empty.
  if (t.empty()) return set;
  size_t start = 0;
  // Trace for "rtEmeMax,rtWarMin": first item "rtEmeMax" sets bit 0, then "rtWarMin" sets bit 2. A
  // trailing comma leaves an empty last item, which throws; a repeated name just sets its bit
  // again.
  for (;;) {
    size_t comma = t.find(',', start);
    // Items are taken as they stand between the commas: " rtWarMax" is no identifier.
    std::string item = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    TRestrictionTypes v;
    if (!RestrictionFromName(item, v))
      throw ELinkIni(Format("Неизвестный тип ограничения: %s", item));
    set.set(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return set;
}

void TLinkIni::WriteLinkType(std::string_view s, std::string_view k, TLinkType v) {
  WriteString(s, k, LinkTypeName(v));
}
void TLinkIni::WriteProtocol(std::string_view s, std::string_view k, TExchangeProtocol v) {
  WriteString(s, k, ProtocolName(v));
}
void TLinkIni::WriteStopBits(std::string_view s, std::string_view k, TStopBits v) {
  WriteString(s, k, StopBitsName(v));
}
void TLinkIni::WriteArcType(std::string_view s, std::string_view k, TArcType v) {
  WriteString(s, k, ArcTypeName(v));
}
void TLinkIni::WriteRestrictions(std::string_view s, std::string_view k, TRestrictionSet v) {
  // Names are written in bit order, so {rtWarMin, rtEmeMax} becomes "rtEmeMax,rtWarMin". Items are
  // joined with no spaces, because the reader rejects them.
  std::string text;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v.test(i)) continue;
    if (!text.empty()) text += ',';
    text += RestrictionName(static_cast<TRestrictionTypes>(i));
  }
  WriteString(s, k, text);
}
// For example, digits 2 and value 10 write "$0A".
void TLinkIni::WriteHex(std::string_view s, std::string_view k, int digits, int32_t value) {
  WriteString(s, k, "$" + IntToHex(value, digits));
}
void TLinkIni::EraseSections(std::string_view name) {
  if (name.empty())
    EraseAllSections();
  else
    EraseSection(name);
}

// ---- TConfiguration -------------------------------------------------------------------

std::string TConfiguration::HidePin(std::string_view pin) {
  // Converts to CP1251 first so that each character is one byte, then writes each byte XORed with
  // the mask as two hex digits. Byte 0x31 gives 0x31 ^ 0xA5 = 0x94, written "94".
  std::string out;
  for (unsigned char c : Utf8ToCp1251(pin)) out += IntToHex(c ^ kPinMask, 2);
  return out;
}

// An empty PIN is returned empty without calling ProtectText; an empty result from ProtectText
// counts as a failure.
std::string TConfiguration::EncodePin(std::string_view pin) {
  if (pin.empty()) return {};
  std::string err;
  std::string prot = ProtectText(pin, &err);
  if (prot.empty()) throw ELinkIni("Не удалось защитить PIN-код SIM-карты: " + err);
  return prot;
}

std::string TConfiguration::DecodePin(std::string_view stored, std::string* warning) {
  if (stored.empty()) return {};
  // The protected form is tested first. If it cannot be opened, the PIN is lost ("") with a
  // warning rather than an exception, so the load still succeeds.
  if (IsProtectedForm(stored)) {
    std::string pin, err;
    if (!UnprotectText(stored, pin, &err)) {
      if (warning) *warning = "PIN-код SIM-карты не прочитан: " + err;
      return {};
    }
    return pin;
  }
  std::string bytes;
  // Takes two characters at a time; an odd last character is ignored. "94" reads back as 0x94 ^
  // 0xA5 = 0x31, which then goes from CP1251 back to UTF-8.
  for (size_t i = 0; i + 1 < stored.size(); i += 2) {
    int hi = HexDigit(stored[i]), lo = HexDigit(stored[i + 1]);
    if (hi < 0 || lo < 0)
      throw std::runtime_error("'$" + std::string(stored.substr(i, 2)) +
                               "' не является целым числом");
    bytes += static_cast<char>(((hi << 4) | lo) ^ kPinMask);
  }
  return Cp1251ToUtf8(bytes);
}

void TConfiguration::Load(const std::string& fileName, std::string_view section) {
  Clear();
  TLinkIni ini(fileName);
  LoadFromIni(ini, section);
}

void TConfiguration::LoadFromIni(const TLinkIni& ini, std::string_view s) {
  Clear();
  // Cleared on every load so that a warning from an earlier load does not outlive it.
  loadWarning_.clear();
  // A missing Type reads as ltUnknown, so MakeLink gives nullptr and the function returns with no
  // link.
  Link = MakeLink(ini.ReadLinkType(s, "Type", ltUnknown));
  TCustomLink* l = Link.get();
  if (!l) return;
  // The defaults are the new object's own fields, so class defaults such as TModem's -1 or the CAN
  // speed 115200 survive absent keys. Sposob and NNum_dopAdapt instead fall back to 0 and -1 for
  // every class.
  l->NNum = ini.ReadInteger(s, "NNum", l->NNum);
  l->Repeats = ini.ReadInteger(s, "Repeats", l->Repeats);
  l->Timeout = ini.ReadInteger(s, "Timeout", l->Timeout);
  l->Protocol = ini.ReadProtocol(s, "Protocol", l->Protocol);
  l->Sposob = ini.ReadInteger(s, "Sposob", 0);
  l->NNum_dopAdapt = ini.ReadInteger(s, "NNum_dopAdapt", -1);

  // Each subclass test is nested inside the TRSLink branch. The TModem branch covers both
  // THayesLink and TGSMLink, and TCANbusLongLink still reads StopBits.
  if (auto* rs = dynamic_cast<TRSLink*>(l)) {
    rs->COM = ini.ReadInteger(s, "COM", rs->COM);
    rs->Speed = ini.ReadInteger(s, "Speed", rs->Speed);
    // The CAN-BUS adapter always runs with one stop bit.
    if (!dynamic_cast<TCANbusLink*>(l))
      rs->StopBits = ini.ReadStopBits(s, "StopBits", rs->StopBits);
    if (auto* irps = dynamic_cast<TIRPSLink*>(l)) {
      irps->IrpsProv = ini.ReadInteger(s, "IrpsProv", -1);
    } else if (auto* rlm = dynamic_cast<TRlm15Link*>(l)) {
      rlm->RlmProv = ini.ReadInteger(s, "RlmProv", -1);
      rlm->Channel = static_cast<uint8_t>(ini.ReadInteger(s, "Channel", 0));
    } else if (auto* modem = dynamic_cast<TModem*>(l)) {
      modem->PhoneNumb = ini.ReadString(s, "PhoneNumb", "");
      modem->ATstroka = ini.ReadString(s, "ATstroka", "");
      modem->TimeoutModem = ini.ReadInteger(s, "TimeoutModem", 60);
      if (auto* hayes = dynamic_cast<THayesLink*>(l)) {
        hayes->ANSWER = ini.ReadBool(s, "ANSWER", false);
        hayes->NaborPT = ini.ReadBool(s, "NaborPT", false);
      } else if (auto* gsm = dynamic_cast<TGSMLink*>(l)) {
        // A hidden-form PIN that is not hexadecimal throws out of here, with Link already set and
        // the IP keys not read.
        gsm->smth = DecodePin(ini.ReadString(s, "smth", ""), &loadWarning_);
      }
    }
  }
  if (auto* ip = dynamic_cast<TIPLink*>(l)) {
    ip->IP = ini.ReadString(s, "IP", "");
    if (ip->IP.empty()) throw std::runtime_error("Конфигурация разрушенна (отсутствует IP-адрес)");
    // The default is the new object's Port of 0, so an absent Port key throws just as a zero or
    // negative one does.
    ip->Port = ini.ReadInteger(s, "Port", ip->Port);
    if (ip->Port <= 0)
      throw std::runtime_error("Конфигурация разрушенна (неверный номер TCP/UDP порта)");
    ip->TipAdEth = ini.ReadInteger(s, "TipAdEth", 0);
  }
}

void TConfiguration::SaveToIni(TLinkIni& ini, std::string_view s) const {
  const TCustomLink* l = Link.get();
  // Protect the PIN before touching the file, so a failure changes nothing.
  std::string pin;
  if (auto* gsm = dynamic_cast<const TGSMLink*>(l)) pin = EncodePin(gsm->smth);
  // The section is erased only after EncodePin succeeded, and it is erased even when there is no
  // link, leaving the section empty.
  ini.EraseSection(s);
  if (!l) return;
  ini.WriteLinkType(s, "Type", l->Type);
  // NNum is written as "$" plus at least 2 hex digits and Port (below) as at least 4, while the
  // other numbers are written in decimal.
  ini.WriteHex(s, "NNum", 2, l->NNum);
  ini.WriteInteger(s, "Repeats", l->Repeats);
  ini.WriteInteger(s, "Timeout", l->Timeout);
  ini.WriteProtocol(s, "Protocol", l->Protocol);
  ini.WriteInteger(s, "Sposob", l->Sposob);
  ini.WriteInteger(s, "NNum_dopAdapt", l->NNum_dopAdapt);
  if (auto* rs = dynamic_cast<const TRSLink*>(l)) {
    ini.WriteInteger(s, "COM", rs->COM);
    ini.WriteInteger(s, "Speed", rs->Speed);
    // Written for every serial link, CAN-BUS ones included, although LoadFromIni ignores it for
    // TCANbusLink.
    ini.WriteStopBits(s, "StopBits", rs->StopBits);
    // These tests are separate ifs rather than an else-chain, but a link belongs to at most one of
    // these classes, so at most one block writes.
    if (auto* irps = dynamic_cast<const TIRPSLink*>(l))
      ini.WriteInteger(s, "IrpsProv", irps->IrpsProv);
    if (auto* rlm = dynamic_cast<const TRlm15Link*>(l)) {
      ini.WriteInteger(s, "RlmProv", rlm->RlmProv);
      ini.WriteInteger(s, "Channel", rlm->Channel);
    }
    if (auto* modem = dynamic_cast<const TModem*>(l)) {
      ini.WriteString(s, "PhoneNumb", modem->PhoneNumb);
      ini.WriteString(s, "ATstroka", modem->ATstroka);
      ini.WriteInteger(s, "TimeoutModem", modem->TimeoutModem);
      if (auto* hayes = dynamic_cast<const THayesLink*>(l)) {
        ini.WriteBool(s, "ANSWER", hayes->ANSWER);
        ini.WriteBool(s, "NaborPT", hayes->NaborPT);
      } else if (dynamic_cast<const TGSMLink*>(l)) {
        ini.WriteString(s, "smth", pin);
      }
    }
  }
  if (auto* ip = dynamic_cast<const TIPLink*>(l)) {
    ini.WriteString(s, "IP", ip->IP);
    ini.WriteHex(s, "Port", 4, ip->Port);
    ini.WriteInteger(s, "TipAdEth", ip->TipAdEth);
  }
}

bool TConfiguration::Save(const std::string& fileName, std::string_view section,
                          std::string* error) {
  TLinkIni ini(fileName);
  // A file that failed to load is not overwritten, so its unread contents are not lost.
  if (!ini.LoadError().empty()) {
    if (error) *error = ini.LoadError();
    return false;
  }
  // The section is erased here and again in SaveToIni; with no Link this erase is the only change
  // before the file is stored.
  ini.EraseSection(section);
  if (Link) {
    // An exception from SaveToIni stops the function before UpdateFile, so only the in-memory INI
    // has changed, never the file.
    try {
      SaveToIni(ini, section);
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return false;
    }
  }
  return ini.UpdateFile(error);
}

}  // namespace ctl
