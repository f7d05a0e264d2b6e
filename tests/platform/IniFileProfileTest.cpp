// INI cases the settings and link sections rely on beyond the basic profile semantics:
// files with LF line ends or no final line end, a section rewritten in place, and a
// duplicate section erased whole.
#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl {
namespace {

TEST(IniFileProfile, RewritingASectionKeepsTheFilesLineEnds) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // LF file: the rewritten section and new lines use LF.
      {"[Parametrs]\nWay_BD=x\n[Link]\nType=lt232\nCOM=1\n[Tail]\nk=v\n",
       "[Parametrs]\nWay_BD=x\n[Tail]\nk=v\n[Link]\nType=ltTCP\n"},
      // CRLF file without a final line end.
      {"[Link]\r\nType=lt232\r\n[Parametrs]\r\nA=1",
       "[Parametrs]\r\nA=1\r\n[Link]\r\nType=ltTCP\r\n"},
      // A duplicate section goes as a whole.
      {"[Link]\nType=lt232\n[X]\ny=1\n[link]\nType=lt485\n", "[X]\ny=1\n[Link]\nType=ltTCP\n"},
  };
  for (auto& c : cases) {
    IniFile ini = IniFile::FromBytes(c.in);
    ini.EraseSection("Link");
    ini.WriteString("Link", "Type", "ltTCP");
    EXPECT_EQ(ini.Bytes(), c.out) << c.in;
  }
}

TEST(IniFileProfile, ValuesThatLookSpecial) {
  IniFile ini = IniFile::FromBytes(
      "[S]\nSentinel=(_._)\nDollar=$FFFFFFFF\nSpaced  =   $1f  \nPath=C:\\Lib\\VE-Z9\n"
      "Cyr=" +
      Utf8ToCp1251("Каталог") + "\n");
  EXPECT_EQ(ini.ReadString("S", "Sentinel", "d"), "(_._)");
  EXPECT_EQ(ini.ReadString("S", "Absent", "(_._)"), "(_._)");
  EXPECT_EQ(ini.ReadInteger("S", "Dollar", 0), -1);
  EXPECT_EQ(ini.ReadInteger("S", "spaced", 0), 31);
  EXPECT_EQ(ini.ReadString("S", "Path", ""), "C:\\Lib\\VE-Z9");
  EXPECT_EQ(ini.ReadString("s", "CYR", ""), "Каталог");
  ini.WriteString("S", "Cyr", "Сетевой номер (Hex)");
  EXPECT_NE(ini.Bytes().find(Utf8ToCp1251("Сетевой номер (Hex)")), std::string::npos);
}

}  // namespace
}  // namespace ctl
