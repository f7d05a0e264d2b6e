/*
 * Tests the link-configuration layer: the enum name tables, the link class hierarchy with its
 * factory and kind predicates, and saving and loading a TConfiguration through TLinkIni sections
 * of an INI file. The fixture points CTL_APPDATA at a fresh temporary folder for each test, so
 * per-user files such as the PIN key stay isolated and are deleted afterwards. Round-trip tests
 * build a link, Save it to a file, Load it into a new configuration and compare fields. Other
 * tests feed hand-written INI text through IniOf to check written key forms, defaults, error
 * messages, PIN handling and how the rest of the file is kept.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "comm/Link.h"
#include "platform/DataProtection.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// Test literals are UTF-8, so they are converted to CP1251 bytes first; the parser then sees the
// same bytes a file on disk would hold.
TLinkIni IniOf(const std::string& utf8) {
  return TLinkIni(IniFile::FromBytes(Utf8ToCp1251(utf8)));
}

// Per-user files (the PIN key) go to a temporary folder.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/ctl_link_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("CTL_APPDATA", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CTL_APPDATA");
    // Removes the folder with everything the test wrote into it, including the per-user key.
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// Checks that LinkTypeName follows enum order from 0 to 11, and that LinkTypeFromName accepts the
// upper-cased spelling of every name.
TEST(LinkEnums, IdentifiersInOrderAndCaseInsensitive) {
  const char* types[] = {"ltUnknown", "lt232",        "lt485",   "ltIrps", "ltIRlm73", "ltIRlm15",
                         "ltCANbus",  "ltCANbusLong", "ltHayes", "ltGSM",  "ltTCP",    "ltUDP"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(LinkTypeName(static_cast<TLinkType>(i)), types[i]);
    TLinkType v;
    ASSERT_TRUE(LinkTypeFromName(UpperUtf8(types[i]), v));
    EXPECT_EQ(v, i);
  }
  EXPECT_STREQ(ProtocolName(epCANbuslong), "epCANbuslong");
  EXPECT_STREQ(StopBitsName(sb15), "sb15");
  EXPECT_STREQ(ArcTypeName(atHalfHour), "atHalfHour");
  EXPECT_STREQ(RestrictionName(rtEmeMin), "rtEmeMin");
  TLinkType v;
  // Both an unknown name and a valid name followed by extra text are rejected, so lookup matches
  // whole names only.
  EXPECT_FALSE(LinkTypeFromName("lt999", v));
  EXPECT_FALSE(LinkTypeFromName("lt232 x", v));
}

// Defaults differ by class: the modem classes start their numeric fields at -1 and StopBits at
// sb10, while TRS232Link starts at 0 and sbUnknown.
TEST(LinkClasses, InitialValuesAndKinds) {
  THayesLink h;
  EXPECT_EQ(h.Type, ltHayes);
  EXPECT_EQ(h.NNum, -1);
  EXPECT_EQ(h.Repeats, -1);
  EXPECT_EQ(h.Timeout, -1);
  EXPECT_EQ(h.NNum_dopAdapt, -1);
  EXPECT_EQ(h.COM, -1);
  EXPECT_EQ(h.Speed, -1);
  EXPECT_EQ(h.StopBits, sb10);
  TGSMLink g;
  EXPECT_EQ(g.Type, ltGSM);
  EXPECT_EQ(g.Speed, -1);
  EXPECT_FALSE(g.ANSWER);
  TRS232Link r;
  EXPECT_EQ(r.NNum, 0);
  EXPECT_EQ(r.Timeout, 0);
  EXPECT_EQ(r.StopBits, sbUnknown);
  TCANbusLongLink cl;
  EXPECT_EQ(cl.Protocol, epCANbuslong);
  EXPECT_EQ(cl.Speed, 115200);
  TRlm15Link rlm;
  EXPECT_EQ(rlm.RlmProv, -1);
  EXPECT_EQ(TIRPSLink().IrpsProv, -1);
  // The constructor argument is stored in TipAdEth.
  EXPECT_EQ(TTCPLink(3).TipAdEth, 3);
  EXPECT_EQ(TUDPLink().Type, ltUDP);

  // The kinds overlap: a GSM link counts as both modem and serial, while a UDP link is only IP.
  EXPECT_TRUE(IsModemLink(&h));
  EXPECT_TRUE(IsModemLink(&g));
  EXPECT_TRUE(IsSerialLink(&g));
  EXPECT_FALSE(IsIPLink(&g));
  EXPECT_FALSE(LinkIs<TCANbusLink>(&cl));  // the long form is its own class
  TUDPLink u;
  EXPECT_TRUE(IsIPLink(&u));
  EXPECT_FALSE(IsSerialLink(&u));
  // Clone keeps the dynamic type of the link it copies.
  auto copy = g.Clone();
  EXPECT_TRUE(LinkIs<TGSMLink>(copy.get()));
  // Every type from 1 to 11 gets a link whose Type matches; ltUnknown has no class and gives
  // nullptr.
  for (int t = 1; t < 12; ++t) EXPECT_EQ(MakeLink(static_cast<TLinkType>(t))->Type, t);
  EXPECT_EQ(MakeLink(ltUnknown), nullptr);
}

// Every link class written and read back field for field.
TEST_F(LinkTest, EveryLinkClassRoundTrips) {
  // Each case pairs a factory with its own comparer, because every class adds different fields.
  struct Case {
    std::function<std::unique_ptr<TCustomLink>()> make;
    std::function<void(const TCustomLink&, const TCustomLink&)> same;
  };
  // All values differ from every class default, so a field that is neither written nor read fails
  // the comparison.
  auto base = [](TCustomLink& l) {
    l.NNum = 0x1F;
    l.Repeats = 3;
    l.Timeout = 7;
    l.Protocol = epFT12CRC;
    l.Sposob = 2;
    l.NNum_dopAdapt = 5;
  };
  auto rs = [&](TRSLink& l) {
    base(l);
    l.COM = 12;
    l.Speed = 19200;
    l.StopBits = sb20;
  };
  // The serial fields are compared only when the written link is a TRSLink; the ASSERT inside the
  // lambda returns only from the lambda.
  auto sameBase = [](const TCustomLink& a, const TCustomLink& b) {
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.NNum, b.NNum);
    EXPECT_EQ(a.Repeats, b.Repeats);
    EXPECT_EQ(a.Timeout, b.Timeout);
    EXPECT_EQ(a.Protocol, b.Protocol);
    EXPECT_EQ(a.Sposob, b.Sposob);
    EXPECT_EQ(a.NNum_dopAdapt, b.NNum_dopAdapt);
    if (auto* x = dynamic_cast<const TRSLink*>(&a)) {
      auto* y = dynamic_cast<const TRSLink*>(&b);
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(x->COM, y->COM);
      EXPECT_EQ(x->Speed, y->Speed);
      EXPECT_EQ(x->StopBits, y->StopBits);
    }
  };
  // The reference dynamic_cast throws std::bad_cast if a class without TModem is passed here.
  auto sameModem = [&](const TCustomLink& a, const TCustomLink& b) {
    sameBase(a, b);
    auto& x = dynamic_cast<const TModem&>(a);
    auto& y = dynamic_cast<const TModem&>(b);
    EXPECT_EQ(x.PhoneNumb, y.PhoneNumb);
    EXPECT_EQ(x.ATstroka, y.ATstroka);
    EXPECT_EQ(x.TimeoutModem, y.TimeoutModem);
  };
  auto sameIP = [&](const TCustomLink& a, const TCustomLink& b) {
    sameBase(a, b);
    auto& x = dynamic_cast<const TIPLink&>(a);
    auto& y = dynamic_cast<const TIPLink&>(b);
    EXPECT_EQ(x.IP, y.IP);
    EXPECT_EQ(x.Port, y.Port);
    EXPECT_EQ(x.TipAdEth, y.TipAdEth);
  };
  std::vector<Case> cases = {
      {[&] {
         auto l = std::make_unique<TRS232Link>();
         rs(*l);
         return l;
       },
       sameBase},
      {[&] {
         auto l = std::make_unique<TRS485Link>();
         rs(*l);
         return l;
       },
       sameBase},
      {[&] {
         auto l = std::make_unique<TIRPSLink>();
         rs(*l);
         l->IrpsProv = 4;
         return l;
       },
       [&](auto& a, auto& b) {
         sameBase(a, b);
         EXPECT_EQ(dynamic_cast<const TIRPSLink&>(b).IrpsProv, 4);
       }},
      {[&] {
         auto l = std::make_unique<TRLM73Link>();
         rs(*l);
         return l;
       },
       sameBase},
      {[&] {
         auto l = std::make_unique<TRlm15Link>();
         rs(*l);
         l->RlmProv = 1;
         l->Channel = 200;
         return l;
       },
       [&](auto& a, auto& b) {
         sameBase(a, b);
         EXPECT_EQ(dynamic_cast<const TRlm15Link&>(b).RlmProv, 1);
         EXPECT_EQ(dynamic_cast<const TRlm15Link&>(b).Channel, 200);
       }},
      {[&] {
         // Only COM and Speed are set here, not rs: this link always reads one stop bit, so sb20
         // would not come back.
         auto l = std::make_unique<TCANbusLink>();
         base(*l);
         l->COM = 3;
         l->Speed = 500;
         return l;
       },
       sameBase},
      {[&] {
         auto l = std::make_unique<TCANbusLongLink>();
         rs(*l);
         return l;
       },
       sameBase},
      {[&] {
         auto l = std::make_unique<THayesLink>();
         rs(*l);
         l->PhoneNumb = "8-495-123-45-67";
         l->ATstroka = "ATZ&F E0";
         l->TimeoutModem = 90;
         l->ANSWER = true;
         l->NaborPT = true;
         return l;
       },
       [&](auto& a, auto& b) {
         sameModem(a, b);
         EXPECT_TRUE(dynamic_cast<const THayesLink&>(b).ANSWER);
         EXPECT_TRUE(dynamic_cast<const THayesLink&>(b).NaborPT);
       }},
      {[&] {
         auto l = std::make_unique<TGSMLink>();
         rs(*l);
         l->PhoneNumb = "+79001234567";
         l->TimeoutModem = 45;
         // The PIN is written in protected form and must read back as plain text under the same
         // user key.
         l->smth = "0852";
         return l;
       },
       [&](auto& a, auto& b) {
         sameModem(a, b);
         EXPECT_EQ(dynamic_cast<const TGSMLink&>(b).smth, "0852");
       }},
      {[&] {
         auto l = std::make_unique<TTCPLink>(2);
         base(*l);
         l->IP = "192.168.0.10";
         l->Port = 51960;
         return l;
       },
       sameIP},
      {[&] {
         auto l = std::make_unique<TUDPLink>(1);
         base(*l);
         // A host name is accepted in place of an address; Port 1 is the smallest valid port,
         // because 0 is rejected on reading.
         l->IP = "host.example";
         l->Port = 1;
         return l;
       },
       sameIP},
  };
  // One file serves every case; each Save replaces the Link section.
  std::string file = dir_ + "/ctlconf.ini";
  for (auto& c : cases) {
    TConfiguration out;
    out.SetLink(c.make());
    SCOPED_TRACE(LinkTypeName(out.Link->Type));
    std::string err;
    ASSERT_TRUE(out.Save(file, "Link", &err)) << err;
    TConfiguration in;
    in.Load(file);
    ASSERT_NE(in.Link, nullptr);
    c.same(*out.Link, *in.Link);
    // No warning is expected, which means the PIN written above was unprotected with the same
    // per-user key.
    EXPECT_TRUE(in.LoadWarning().empty());
  }
}

// Integers are written as "$" hex with at least two digits, and enum fields by their identifiers.
TEST_F(LinkTest, WrittenFormsOfKeys) {
  TConfiguration c;
  auto tcp = std::make_unique<TTCPLink>();
  tcp->NNum = 1;
  tcp->IP = "10.0.0.1";
  tcp->Port = 51960;
  c.SetLink(std::move(tcp));
  TLinkIni ini;
  c.SaveToIni(ini, "Link");
  EXPECT_EQ(ini.ReadString("Link", "Type", ""), "ltTCP");
  EXPECT_EQ(ini.ReadString("Link", "NNum", ""), "$01");
  // 51960 is 0xCAF8.
  EXPECT_EQ(ini.ReadString("Link", "Port", ""), "$CAF8");
  // Protocol was never set, so its default epUnknown is written.
  EXPECT_EQ(ini.ReadString("Link", "Protocol", ""), "epUnknown");
  // Keys in the written order.
  std::vector<std::string> keys = ini.ReadSection("Link");
  std::vector<std::string> want = {"Type",   "NNum",          "Repeats", "Timeout", "Protocol",
                                   "Sposob", "NNum_dopAdapt", "IP",      "Port",    "TipAdEth"};
  EXPECT_EQ(keys, want);

  // -1 is written as its 32-bit two's complement, $FFFFFFFF, and still reads back as -1; 4096
  // shows the width growing beyond two digits.
  for (auto [value, text] :
       {std::pair{1, "$01"}, {255, "$FF"}, {-1, "$FFFFFFFF"}, {4096, "$1000"}}) {
    auto l = std::make_unique<TRS232Link>();
    l->NNum = value;
    // The same ini object is reused, so each save overwrites the previous NNum key.
    c.SetLink(std::move(l));
    c.SaveToIni(ini, "Link");
    EXPECT_EQ(ini.ReadString("Link", "NNum", ""), text);
    TConfiguration back;
    back.LoadFromIni(ini, "Link");
    EXPECT_EQ(back.Link->NNum, value);
  }
}

TEST_F(LinkTest, ReadingEdgeCases) {
  TConfiguration c;
  // No Type, ltUnknown, no section, no file: no link, no error.
  for (const char* text :
       {"[Link]\nNNum=1\n", "[Link]\nType=ltUnknown\n", "[Other]\nType=lt232\n", ""}) {
    // A link is set before each load, so a null result proves that loading clears an existing
    // link.
    c.SetLink(std::make_unique<TRS232Link>());
    c.LoadFromIni(IniOf(text), "Link");
    EXPECT_EQ(c.Link, nullptr) << text;
  }
  // A file that does not exist behaves like an empty one.
  c.Load(dir_ + "/missing.ini");
  EXPECT_EQ(c.Link, nullptr);

  // Letter case of identifiers; defaults of absent keys; "$" hex integers; garbage reads
  // as the default.
  c.LoadFromIni(
      IniOf("[link]\ntype=LT232\nprotocol=EPFT12\nNNum=$1f\nRepeats=abc\nStopBits=SB15\n"), "Link");
  // Section and key names also match regardless of letter case: "[link]" and "type".
  ASSERT_TRUE(LinkIs<TRS232Link>(c.Link.get()));
  auto& r = dynamic_cast<TRS232Link&>(*c.Link);
  EXPECT_EQ(r.Protocol, epFT12);
  // "$1f" is hex 0x1F, which is 31.
  EXPECT_EQ(r.NNum, 31);
  // The unparsable "abc" falls back to the default, 0, while the absent NNum_dopAdapt defaults to
  // -1 and Sposob to 0.
  EXPECT_EQ(r.Repeats, 0);
  EXPECT_EQ(r.Sposob, 0);
  EXPECT_EQ(r.NNum_dopAdapt, -1);
  EXPECT_EQ(r.StopBits, sb15);

  // Modem defaults.
  c.LoadFromIni(IniOf("[Link]\nType=ltHayes\n"), "Link");
  // Modem classes have their own defaults for absent keys: TimeoutModem is 60 and NNum and COM are
  // -1.
  auto& h = dynamic_cast<THayesLink&>(*c.Link);
  EXPECT_EQ(h.TimeoutModem, 60);
  EXPECT_EQ(h.NNum, -1);
  EXPECT_EQ(h.COM, -1);

  // The CAN-BUS link keeps one stop bit whatever the file says, and writes sb10.
  c.LoadFromIni(IniOf("[Link]\nType=ltCANbus\nStopBits=sb20\n"), "Link");
  EXPECT_EQ(dynamic_cast<TCANbusLink&>(*c.Link).StopBits, sb10);
  TLinkIni out;
  c.SaveToIni(out, "Link");
  EXPECT_EQ(out.ReadString("Link", "StopBits", ""), "sb10");
  // ...while the long form reads it.
  c.LoadFromIni(IniOf("[Link]\nType=ltCANbusLong\nStopBits=sb20\n"), "Link");
  EXPECT_EQ(dynamic_cast<TCANbusLongLink&>(*c.Link).StopBits, sb20);
}

// Each case gives the exact message and whether a link is left behind; only the unknown type
// leaves none, since every other error is raised after the link was created.
TEST_F(LinkTest, ReadingErrors) {
  struct Case {
    const char* ini;
    const char* message;
    bool linkKept;
  } cases[] = {
      {"[Link]\nType=lt999\n", "Неизвестный тип связи: lt999", false},
      {"[Link]\nType=lt232\nProtocol=epX\n", "Неизвестный тип протокола обмена: epX", true},
      {"[Link]\nType=lt485\nStopBits=sb30\n", "Неизвестный тип количества стоп-бит: sb30", true},
      {"[Link]\nType=ltTCP\nPort=100\n", "Конфигурация разрушенна (отсутствует IP-адрес)", true},
      {"[Link]\nType=ltUDP\nIP=1.2.3.4\nPort=0\n",
       "Конфигурация разрушенна (неверный номер TCP/UDP порта)", true},
      {"[Link]\nType=ltUDP\nIP=1.2.3.4\n", "Конфигурация разрушенна (неверный номер TCP/UDP порта)",
       true},
      {"[Link]\nType=ltGSM\nsmth=12ZZ\n", "'$ZZ' не является целым числом", true},
  };
  // A fresh configuration for each case, so linkKept reflects this load only.
  for (auto& k : cases) {
    TConfiguration c;
    try {
      c.LoadFromIni(IniOf(k.ini), "Link");
      // Reached only when LoadFromIni did not throw.
      ADD_FAILURE() << "no error for " << k.ini;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
    EXPECT_EQ(c.Link != nullptr, k.linkKept) << k.ini;
  }
  // The enumeration errors are ELinkIni.
  TLinkIni ini = IniOf("[S]\nT=lt999\nR=rtEmeMax,rtBad\n");
  EXPECT_THROW(ini.ReadLinkType("S", "T", ltUnknown), ELinkIni);
  try {
    ini.ReadRestrictions("S", "R", {});
    ADD_FAILURE();
  } catch (const ELinkIni& e) {
    // The item before the bad one is accepted, and the message names the first unknown item.
    EXPECT_STREQ(e.what(), "Неизвестный тип ограничения: rtBad");
  }
  // Items are not trimmed: a blank after the comma makes the item unknown.
  ini = IniOf("[S]\nR=rtWarMin, rtEmeMax\n");
  try {
    ini.ReadRestrictions("S", "R", {});
    ADD_FAILURE() << "a blank-led item was accepted";
  } catch (const ELinkIni& e) {
    // The two blanks come from the message's own blank plus the leading blank kept in " rtEmeMax".
    EXPECT_STREQ(e.what(), "Неизвестный тип ограничения:  rtEmeMax");
  }
}

TEST_F(LinkTest, IniHelpers) {
  TLinkIni ini = IniOf("[S]\nA=(_._)\nB=\nR=rtWarMin,rtEmeMax\nArc=ATDAY\nE=\n");
  // The sentinel reads as absent whatever its letter case.
  EXPECT_EQ(ini.ReadLinkType("S", "A", ltGSM), ltGSM);
  EXPECT_EQ(ini.ReadLinkType("S", "missing", ltTCP), ltTCP);
  EXPECT_THROW(ini.ReadLinkType("S", "B", ltTCP), ELinkIni);  // empty is present, and unknown
  // Enum identifiers match regardless of letter case here as well.
  EXPECT_EQ(ini.ReadArcType("S", "Arc", atUnknown), atDay);
  EXPECT_EQ(ini.ReadRestrictions("S", "R", {}), TRestrictionSet("0101"));
  // An empty value gives an empty set, not the default; only a missing key gives the default.
  EXPECT_EQ(ini.ReadRestrictions("S", "E", TRestrictionSet("1111")), TRestrictionSet());
  ini.WriteRestrictions("S", "W", TRestrictionSet("1001"));
  // Items are joined without blanks, which is the only form ReadRestrictions reads back, since
  // items are not trimmed.
  EXPECT_EQ(ini.ReadString("S", "W", ""), "rtEmeMax,rtEmeMin");
  ini.WriteHex("S", "H", 4, 0x2A);
  // Width 4 pads 0x2A to four hex digits.
  EXPECT_EQ(ini.ReadString("S", "H", ""), "$002A");
  ini.WriteString("T", "x", "1");
  // With a name only that section goes; with an empty name every section goes.
  ini.EraseSections("S");
  EXPECT_FALSE(ini.SectionExists("S"));
  EXPECT_TRUE(ini.SectionExists("T"));
  ini.EraseSections("");
  EXPECT_TRUE(ini.ReadSections().empty());
}

TEST_F(LinkTest, PinForms) {
  // The hidden form of old files reads back; a trailing odd character is ignored.
  std::string hidden = TConfiguration::HidePin("4711");
  // The hidden form is twice as long as the PIN: 8 characters for 4 digits.
  EXPECT_EQ(hidden.size(), 8u);
  EXPECT_EQ(TConfiguration::DecodePin(hidden), "4711");
  EXPECT_EQ(TConfiguration::DecodePin(hidden + "7"), "4711");
  TConfiguration c;
  c.LoadFromIni(IniOf("[Link]\nType=ltGSM\nsmth=" + hidden + "\n"), "Link");
  EXPECT_EQ(dynamic_cast<TGSMLink&>(*c.Link).smth, "4711");

  // Written in the protected form only; the PIN never appears in the file.
  TLinkIni out;
  c.SaveToIni(out, "Link");
  std::string stored = out.ReadString("Link", "smth", "");
  // Only the protected form is written, and neither the plain PIN nor the old hidden form appears
  // anywhere in the bytes.
  EXPECT_TRUE(IsProtectedForm(stored)) << stored;
  EXPECT_EQ(out.Bytes().find("4711"), std::string::npos);
  EXPECT_EQ(out.Bytes().find(hidden), std::string::npos);

  // An empty PIN gives an empty value.
  dynamic_cast<TGSMLink&>(*c.Link).smth.clear();
  c.SaveToIni(out, "Link");
  // The default "x" is not returned, so the key exists with an empty value.
  EXPECT_EQ(out.ReadString("Link", "smth", "x"), "");

  // A protected PIN of another user: no PIN, a warning without the secret, the rest read.
  std::string other = dir_ + "/other";
  std::filesystem::create_directories(other);
  ::setenv("CTL_APPDATA", other.c_str(), 1);
  c.LoadFromIni(IniOf("[Link]\nType=ltGSM\nPhoneNumb=123\nsmth=" + stored + "\n"), "Link");
  ::setenv("CTL_APPDATA", dir_.c_str(), 1);
  ASSERT_NE(c.Link, nullptr);
  EXPECT_EQ(dynamic_cast<TGSMLink&>(*c.Link).smth, "");
  EXPECT_EQ(dynamic_cast<TGSMLink&>(*c.Link).PhoneNumb, "123");
  EXPECT_FALSE(c.LoadWarning().empty());
}

TEST_F(LinkTest, SaveKeepsOtherSectionsAndReportsFailure) {
  std::string file = dir_ + "/ctlconf.ini";
  // The existing file has CRLF endings and another section, which must survive byte for byte.
  ASSERT_TRUE(WriteFileAtomic(
      file, "[Parametrs]\r\nWay_BD=C:\\Lib\r\n[Link]\r\nType=ltGSM\r\nsmth=00\r\n"));
  TConfiguration c;
  std::string err;
  // No link: the section goes, nothing is written in its place.
  ASSERT_TRUE(c.Save(file, "Link", &err)) << err;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, bytes));
  // Saving with no link removes the Link section and leaves the rest unchanged.
  EXPECT_EQ(bytes, "[Parametrs]\r\nWay_BD=C:\\Lib\r\n");

  c.SetLink(std::make_unique<TRS232Link>());
  ASSERT_TRUE(c.Save(file, "Link", &err));
  ASSERT_TRUE(ReadFileBytes(file, bytes));
  // rfind at position 0 tests that the file starts with this text; the new section follows the
  // kept one.
  EXPECT_EQ(bytes.rfind("[Parametrs]\r\nWay_BD=C:\\Lib\r\n[Link]\r\nType=lt232\r\n", 0), 0u)
      << bytes;

  // A folder that does not exist: failure reported.
  EXPECT_FALSE(c.Save(dir_ + "/no/such/dir/x.ini", "Link", &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace ctl
