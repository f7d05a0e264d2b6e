// The page "Модем": the modem information rows of a type (the reference file's prefix +
// "Modem" section), the texts of the status word's bits (prefix + "ModemStat"), the CSD/UDP
// restriction, and reading the values from a controller into the page's labels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/Front.h"
#include "model/GroupVocabulary.h"
#include "ops/Controls.h"
#include "ops/SettingsForms.h"
#include "platform/Host.h"

namespace ctl {

class Task_CL;

inline constexpr const char* kMsgLoading = "Выполняется загрузка";
inline constexpr const char* kMsgNotRead = "не прочитано";

struct ModemRow {
  uint16_t parameter = 0;
  int tag = 0;      // the value label; tag + 100 is its caption
  char marker = 0;  // 'N': the modem status word
};

struct ModemTable {
  std::vector<ModemRow> rows;
  std::vector<std::string> statusTexts;  // one per bit, 0..31 (empty when no section)
  int csdUdpNotSupported = 0;            // 1 CSD, 2 UDP not supported, 0 both supported
};

ModemTable LoadModemTable(const ReferenceFile& ref, uint16_t typeCode);

// The status label's text for a status value given as 8 hexadecimal digits:
// "(" + the digits + ")" and, one per line, the text of every set bit, bit 0 first.
// Empty when the text does not parse.
std::string ModemStatusText(const std::string& hexValue, const std::vector<std::string>& texts);

// The page's labels, declared once.
const FormDecl& ModemPageForm();

struct ModemPage {
  std::unique_ptr<Control> root;
  ModemTable table;
  Control* Message();  // the message label
};

// Hides the positively tagged labels, loads the type's table, shows the labels of its rows
// with "-" in every value label.
void PrepareModemPage(ModemPage& page, const ReferenceFile& ref, uint16_t typeCode);

struct ModemValue {
  uint16_t parameter = 0;
  std::string caption;
  std::string text;  // as shown ("не прочитано" when unreadable)
  bool read = false;
  bool status = false;
};

struct ModemInfoOutcome {
  int state = 3;  // 0 done, 3 link not usable, 4 nothing answered
  std::vector<ModemValue> values;
  std::string message;  // the message label's text (empty after success)
};

// Reads the rows at a found controller (link open) with access level 2 without a password,
// shows each value in its label (or "не прочитано"), formats the status word; level 1 at
// the end. `config` gives the value types (a configuration of the controller's type).
ModemInfoOutcome ReadModemInfo(TFront& front, Host& host, int n, ModemPage& page,
                               const Task_CL& config, uint16_t typeCode, bool canLink);

}  // namespace ctl
