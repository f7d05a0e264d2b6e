// The settings set of a type: the older types keep times, speeds, parity and the GPRS
// protocol differently; the new set has two extra parameters (parity, GPRS protocol) that
// the reference file names per type (prefix + "NewSett"), moved between the RS channel panel,
// the modem editor and the configuration. Also the warning for settings a type does not
// support and the text fix-up run after every check-and-store.
//
// The Modbus registers (groups 6 to 9) have no page: they travel with the other settings.
#pragma once

#include <cstdint>
#include <string>

#include "model/GroupVocabulary.h"
#include "ops/Controls.h"

namespace ctl {

class Task_CL;

inline constexpr const char* kMsgCsdUnsupportedHere =
    "Внимание! В контроллере установлены настройки не поддерживаемые данным типом модуля (CSD)";
inline constexpr const char* kMsgUdpUnsupportedHere =
    "Внимание! В контроллере установлены настройки не поддерживаемые данным типом модуля (UDP)";

struct SettingsSetExtras {
  bool newSet = false;
  uint16_t parityParameter = 0;  // 0: not present
  int parityTag = 0;             // the parity radio group; the switch is tag + 200
  uint16_t protocolParameter = 0;
  int protocolTag = 0;  // the protocol radio group of the modem editor
};

// The older set: 0x06C0..0x06C7, 0x1100, 0x1101, 0x1102, 0x1104, 0x1106, 0x1107.
bool UsesNewSettingsSet(uint16_t typeCode);
// Types with a word-size choice.
bool HasWordSizeChoice(uint16_t typeCode);
SettingsSetExtras DecideSettingsSet(const ReferenceFile& ref, uint16_t typeCode);

// Page -> configuration. rsPanel: the RS channel panel; modemPanel: the modem editor (may be
// null); csdMode: "CSD" chosen in "Режим передачи данных".
void StoreSettingsSetExtras(const SettingsSetExtras& x, Control* rsPanel, Control* modemPanel,
                            bool csdMode, GroupVocabulary& vocab, const Task_CL& config);
// Configuration -> page; csdMode receives the modem mode the protocol value asks for (left
// as it is when the value says nothing).
void ShowSettingsSetExtras(const SettingsSetExtras& x, Control* rsPanel, Control* modemPanel,
                           bool& csdMode, const GroupVocabulary& vocab);
// The warning text for the modem editor's error label (empty: nothing to warn about).
// csdUdpNotSupported: 1 CSD, 2 UDP not supported.
std::string WarnUnsupportedSettings(const SettingsSetExtras& x, int csdUdpNotSupported,
                                    const GroupVocabulary& vocab, Control* errorLabel);

// Ends every text of the configuration's algorithm-1922 tasks (their parameter with
// internal number 4) within its storage. New set only.
void TerminateTexts(const SettingsSetExtras& x, const Task_CL* config, GroupVocabulary& vocab);

}  // namespace ctl
