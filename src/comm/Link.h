// Link settings: how the configurator reaches a controller (serial line, RS-485, RLM
// channel, CAN-BUS adapter, Hayes or GSM modem, TCP, UDP), the INI section one link is
// stored in, and TConfiguration, the holder of the current link.
//
// The classes are plain field holders; kind tests are class-membership tests (a THayesLink
// and a TGSMLink are both a TModem; TCANbusLongLink is not a TCANbusLink).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace ctl {

// Enumerations; the INI holds each value as its identifier's text.
enum TLinkType : uint8_t {
  ltUnknown,
  lt232,
  lt485,
  ltIrps,
  ltIRlm73,
  ltIRlm15,
  ltCANbus,
  ltCANbusLong,
  ltHayes,
  ltGSM,
  ltTCP,
  ltUDP
};
enum TExchangeProtocol : uint8_t {
  epUnknown,
  epFT12,
  epFT12CRC,
  epFT12CRCplus,
  epCANbus,
  epCANbuslong
};
enum TStopBits : uint8_t { sbUnknown, sb10, sb15, sb20 };
enum TArcType : uint8_t { atUnknown, atHour, atDay, atMonth, atInterval, atHalfHour };
enum TRestrictionTypes : uint8_t { rtEmeMax, rtWarMax, rtWarMin, rtEmeMin };
// A set of TRestrictionTypes: bit i is member i.
using TRestrictionSet = std::bitset<4>;

// Identifier texts ("lt232"); an out-of-range value gives "".
const char* LinkTypeName(TLinkType v);
const char* ProtocolName(TExchangeProtocol v);
const char* StopBitsName(TStopBits v);
const char* ArcTypeName(TArcType v);
const char* RestrictionName(TRestrictionTypes v);
// Identifier text to value, ASCII letter case ignored; false for an unknown text.
bool LinkTypeFromName(std::string_view text, TLinkType& v);
bool ProtocolFromName(std::string_view text, TExchangeProtocol& v);
bool StopBitsFromName(std::string_view text, TStopBits& v);
bool ArcTypeFromName(std::string_view text, TArcType& v);
bool RestrictionFromName(std::string_view text, TRestrictionTypes& v);

// ---- link classes -------------------------------------------------------------------

class TCustomLink {
 public:
  virtual ~TCustomLink() = default;
  // A copy of the same class (the transports keep their own copy of the link).
  virtual std::unique_ptr<TCustomLink> Clone() const = 0;

  TLinkType Type = ltUnknown;
  int32_t NNum = 0;     // controller's network number (CAN: the computer's own)
  int32_t Repeats = 0;  // request attempts
  int32_t Timeout = 0;  // answer time-out, seconds
  TExchangeProtocol Protocol = epUnknown;
  int32_t Sposob = 0;         // access method, kept and written back
  int32_t NNum_dopAdapt = 0;  // additional adapter's network number, -1 none

 protected:
  TCustomLink() = default;
  TCustomLink(const TCustomLink&) = default;
  TCustomLink& operator=(const TCustomLink&) = default;
};

// Helper: Clone for a concrete class.
template <class Derived, class Base>
class TLinkCloneable : public Base {
 public:
  std::unique_ptr<TCustomLink> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

class TRSLink : public TCustomLink {
 public:
  int32_t COM = 0;    // serial port "COM" + number
  int32_t Speed = 0;  // bit/s (CAN-BUS links: bus rate in kbit/s)
  TStopBits StopBits = sbUnknown;
};

class TRS232Link : public TLinkCloneable<TRS232Link, TRSLink> {
 public:
  TRS232Link() { Type = lt232; }
};

class TRS485Link : public TLinkCloneable<TRS485Link, TRSLink> {
 public:
  TRS485Link() { Type = lt485; }
};

class TIRPSLink : public TLinkCloneable<TIRPSLink, TRSLink> {
 public:
  TIRPSLink() { Type = ltIrps; }
  int32_t IrpsProv = -1;
};

class TRLM73Link : public TLinkCloneable<TRLM73Link, TRSLink> {
 public:
  TRLM73Link() { Type = ltIRlm73; }
};

class TRlm15Link : public TLinkCloneable<TRlm15Link, TRSLink> {
 public:
  TRlm15Link() { Type = ltIRlm15; }
  int32_t RlmProv = -1;  // echo: 0 detect, <0 the line echoes, >0 no echo
  uint8_t Channel = 0;   // modem channel selected before every request
};

class TModem : public TRSLink {
 public:
  std::string PhoneNumb;     // number to dial
  int32_t TimeoutModem = 0;  // connection time-out, seconds
  bool ANSWER = false;       // results as numbers instead of words
  std::string ATstroka;      // initialisation string

 protected:
  TModem() {
    NNum = Repeats = Timeout = NNum_dopAdapt = COM = Speed = -1;
    StopBits = sb10;
  }
};

class THayesLink : public TLinkCloneable<THayesLink, TModem> {
 public:
  THayesLink() { Type = ltHayes; }
  bool NaborPT = false;  // pulse dialling
};

class TGSMLink : public TLinkCloneable<TGSMLink, TModem> {
 public:
  TGSMLink() { Type = ltGSM; }
  std::string smth;  // the SIM card's PIN code (plain in memory; never logged)
};

class TCANbusLink : public TLinkCloneable<TCANbusLink, TRSLink> {
 public:
  TCANbusLink() {
    Type = ltCANbus;
    Protocol = epCANbus;
    Speed = 115200;
    StopBits = sb10;
  }
};

class TCANbusLongLink : public TLinkCloneable<TCANbusLongLink, TRSLink> {
 public:
  TCANbusLongLink() {
    Type = ltCANbusLong;
    Protocol = epCANbuslong;
    Speed = 115200;
    StopBits = sb10;
  }
};

class TIPLink : public TCustomLink {
 public:
  int32_t Port = 0;      // remote TCP/UDP port
  std::string IP;        // remote host
  int32_t TipAdEth = 0;  // Ethernet adapter kind, kept and written back
};

class TTCPLink : public TLinkCloneable<TTCPLink, TIPLink> {
 public:
  explicit TTCPLink(int32_t tipAdEth = 0) {
    Type = ltTCP;
    TipAdEth = tipAdEth;
  }
};

class TUDPLink : public TLinkCloneable<TUDPLink, TIPLink> {
 public:
  explicit TUDPLink(int32_t tipAdEth = 0) {
    Type = ltUDP;
    TipAdEth = tipAdEth;
  }
};

// Kind tests.
inline bool IsSerialLink(const TCustomLink* l) {
  return dynamic_cast<const TRSLink*>(l);
}
inline bool IsModemLink(const TCustomLink* l) {
  return dynamic_cast<const TModem*>(l);
}
inline bool IsIPLink(const TCustomLink* l) {
  return dynamic_cast<const TIPLink*>(l);
}
template <class T>
bool LinkIs(const TCustomLink* l) {
  return dynamic_cast<const T*>(l) != nullptr;
}

// A new link object of the class that belongs to the type (TipAdEth 0 for the IP kinds);
// nullptr for ltUnknown.
std::unique_ptr<TCustomLink> MakeLink(TLinkType type);

// ---- the link INI ---------------------------------------------------------------------

// Error of the link INI readers; the message is UTF-8.
class ELinkIni : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What reads as an absent key.
inline constexpr const char* kLinkIniAbsent = "(_._)";

class TLinkIni : public IniFile {
 public:
  TLinkIni() = default;
  explicit TLinkIni(std::string path) : IniFile(std::move(path)) {}
  explicit TLinkIni(IniFile&& ini) : IniFile(std::move(ini)) {}

  // Absent key -> def; unknown identifier -> ELinkIni.
  TLinkType ReadLinkType(std::string_view section, std::string_view key, TLinkType def) const;
  TExchangeProtocol ReadProtocol(std::string_view section, std::string_view key,
                                 TExchangeProtocol def) const;
  TStopBits ReadStopBits(std::string_view section, std::string_view key, TStopBits def) const;
  TArcType ReadArcType(std::string_view section, std::string_view key, TArcType def) const;
  TRestrictionSet ReadRestrictions(std::string_view section, std::string_view key,
                                   TRestrictionSet def) const;

  void WriteLinkType(std::string_view section, std::string_view key, TLinkType v);
  void WriteProtocol(std::string_view section, std::string_view key, TExchangeProtocol v);
  void WriteStopBits(std::string_view section, std::string_view key, TStopBits v);
  void WriteArcType(std::string_view section, std::string_view key, TArcType v);
  void WriteRestrictions(std::string_view section, std::string_view key, TRestrictionSet v);
  // "$" + at least `digits` upper-case hexadecimal digits (negative: 32-bit pattern).
  void WriteHex(std::string_view section, std::string_view key, int digits, int32_t value);
  // Erases the section; an empty name erases every section.
  void EraseSections(std::string_view name);

 private:
  // The text of the key, or nullopt-like false when absent (the "(_._)" sentinel).
  bool ReadPresent(std::string_view section, std::string_view key, std::string& text) const;
};

// ---- the current link -----------------------------------------------------------------

class TConfiguration {
 public:
  TConfiguration() = default;
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  std::unique_ptr<TCustomLink> Link;  // may be absent

  void Clear() { Link.reset(); }
  void SetLink(std::unique_ptr<TCustomLink> link) { Link = std::move(link); }

  // Reads the link of the section (throws ELinkIni / std::runtime_error as LoadFromIni).
  void Load(const std::string& fileName, std::string_view section = "Link");
  // Reads a link: no Type (or ltUnknown) gives no link. An unknown identifier throws
  // ELinkIni, a missing IP or bad port std::runtime_error; the link made so far stays.
  void LoadFromIni(const TLinkIni& ini, std::string_view section);
  // Erases the section and writes the link (when held); stores the file atomically.
  // False with *error on failure (the file is then unchanged).
  bool Save(const std::string& fileName, std::string_view section = "Link",
            std::string* error = nullptr);
  // Writes the link into the section (erased first). Throws ELinkIni when the PIN cannot
  // be protected (it is never written in the clear).
  void SaveToIni(TLinkIni& ini, std::string_view section) const;

  // The protected form of a PIN for writing ("" for an empty PIN); throws ELinkIni when
  // protection fails.
  static std::string EncodePin(std::string_view pin);
  // Reads the protected or the hidden form. A hidden form with a pair that is not
  // hexadecimal throws std::runtime_error (conversion error). A protected form that
  // cannot be opened (another user's, damaged) gives "" with *warning set.
  static std::string DecodePin(std::string_view stored, std::string* warning = nullptr);
  // The hidden (masked hexadecimal) form; kept for old settings files and tests.
  static std::string HidePin(std::string_view pin);

  // A warning of the last LoadFromIni (e.g. a PIN that could not be opened); empty when
  // none. Never contains the PIN.
  const std::string& LoadWarning() const { return loadWarning_; }

 private:
  std::string loadWarning_;
};

}  // namespace ctl
