// Looking for the controller on a link: network number after network number, until one of
// a type the program serves answers, the range is exhausted or the user cancels; then the
// found controller's software version (and version byte), serial number and operating mode
// are read. Also the check of the search range that the active link page gives.
//
// Everything a user sees goes through the Host: the status line, the log (kind 2 for found
// modules, -2 for failures during a search), the message box, the pump and the cancel flag.
#pragma once

#include <cstdint>
#include <string>

#include "comm/Link.h"
#include "ops/ControllerInfo.h"
#include "platform/Host.h"

namespace ctl {

class ConfigurationState;
class TFront;

inline constexpr const char* kMsgConnecting = "Установка соединения ";
inline constexpr const char* kMsgSearching = "Поиск контроллера в сети";
inline constexpr const char* kMsgSearchingNumber = "Поиск контроллера в сети: Сетевой номер";
inline constexpr const char* kMsgNotFound = "Контроллер не обнаружен";
inline constexpr const char* kMsgFoundController = "Найден контроллер ";
inline constexpr const char* kMsgWithNumber = " с сетевым номером ";
inline constexpr const char* kMsgFoundUnknown =
    ", описание которого отсутстует в RE-D9.\rОбновите RE-D9 на сайте предприятия-изготовителя.";
inline constexpr const char* kMsgFoundForeignTail =
    ". \rПрограмма предназначена для работы с контроллерами \rR-31/R-41";
inline constexpr const char* kCancelSearchCaption = "Отменить поиск";

// Why the search runs.
enum SearchMode : int {
  kSearchBeforeMode = -1,  // before switching the operating mode: no details are read
  kSearchBeforeRead = 0,
  kSearchBeforeWrite = 1,
};

// ---- the search range of the active link page ----

struct SearchRangeInput {
  bool searching = false;      // "Поиск модуля в сети" is checked
  bool twoLine = false;        // "\r" between the two halves of a message
  bool controllerWords = true; // "контроллера " in front of the family words
  std::string lower;           // "С номера"
  std::string upper;           // the controller-number field
  bool hex = false;            // network numbers shown in hexadecimal
};

// 0 with the range, or 1..5 with the message (see the texts in Search.cpp).
int CheckSearchRange(const SearchRangeInput& in, int& first, int& last, std::string& message);

// The range for a link: while writing, and for the "RS-232 " and "USB" kinds, 0..1; else the
// range the page gives. Returns true when the page's range is replaced.
bool FixedSearchRange(int mode, TLinkType type, int& first, int& last);

// A network number as the status line and the fields show it.
std::string NetworkNumberText(int n, bool hex);

// ---- the search ----

struct SearchRequest {
  int mode = kSearchBeforeRead;
  int first = 0, last = 0;
  bool hex = false;  // network-number display mode
  // The link to open first. Null: the front's link is already open.
  const TCustomLink* link = nullptr;
  // Reference file for the execution name (optional).
  const ReferenceFile* reference = nullptr;
};

struct SearchResult {
  int networkNumber = -1;        // -1 when nothing was found
  ConnectedController controller;
  bool cancelled = false;        // "Отменить поиск" was pressed
  bool linkFailed = false;       // the link could not be opened
  int lastCode = 0;              // the last FindModule result
  std::string statusText;        // the final status line
  StatusColor statusColor = StatusColor::Neutral;
  std::string messageBox;        // the message box shown, when one was
  int numbersTried = 0;
};

// Runs the search. The found type becomes the state's current type code (state.FindType).
// The link stays open for what follows.
SearchResult FindController(Host& host, TFront& front, ConfigurationState& state,
                            const SearchRequest& request);

// Reads the software version as the version's value type asks and sets c.version and
// c.versionByte (2 unless read). versionType 0x81: the version byte itself.
void ReadSoftwareVersion(TFront& front, ConnectedController& c, uint8_t versionType);

}  // namespace ctl
