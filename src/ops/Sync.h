// Time synchronisation: which types support it and how (the reference file's
// [SyncTime_Sup] and the type's sync section), the NTP server and time zone lists, moving
// the values between the page "Синхронизация времени" (an abstract control tree) and the
// configuration, reading and writing only the synchronisation settings, and the
// synchronisation check that asks the controller to synchronise and watches its clock.
//
// The request/status row ("N") is a command, not a setting: it is never stored in the
// configuration nor written with the settings; only the check writes it. The controller's
// date and time rows ("D", "T") are read by the check only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/Front.h"
#include "model/GroupVocabulary.h"
#include "ops/Access.h"
#include "ops/Controls.h"
#include "ops/SettingsForms.h"
#include "platform/Clock.h"
#include "platform/Host.h"

namespace ctl {

class Task_CL;
struct TAlgParam;

// The algorithm parameter the configuration's tasks refer to for a controller parameter
// (its value type, element size and count), or nullptr.
const TAlgParam* ReferencedParam(const Task_CL& config, uint16_t number);

inline constexpr const char* kMsgSyncReading = "Выполняется чтение параметров";
inline constexpr const char* kMsgSyncWriting = "Выполняется запись параметров";
inline constexpr const char* kMsgConnectionError = "Ошибка подключения";

// Check states and their texts (index = state).
enum SyncState : int {
  kSyncDone = 0,
  kSyncChecking = 1,
  kSyncFailed = 2,
  kSyncLinkUnusable = 3,
  kSyncNoController = 4,
  kSyncNotSupported = 5,
  kSyncAborted = 6,
};
const char* SyncStateText(int state);

struct SyncRow {
  uint16_t parameter = 0;
  int tag = 0;
  std::string defaultText;
  char marker = 0;  // 'S', 'N', 'D', 'T' or 0
  bool IsSetting() const { return marker != 'N' && marker != 'D' && marker != 'T'; }
};

struct SyncSupport {
  bool supported = false;
  std::string section;  // the type's sync section
  int variant = -1;     // 1, 2, or −1 unknown
  std::vector<SyncRow> rows;
  std::vector<std::string> statusTexts;  // variant 2: texts of the status codes 0..10
  const SyncRow* Row(char marker) const;
};

// Support needs a task of algorithm 5013 or 1765 in the configuration (none given: not
// checked) and a non-empty [SyncTime_Sup] entry for the type. Loads the table and the
// status texts of the type's section.
SyncSupport DecideSyncSupport(const ReferenceFile& ref, const Task_CL* config, uint16_t typeCode);
std::vector<SyncRow> LoadSyncTable(const ReferenceFile& ref, const std::string& section);

// One entry of the server list (key = address) or the zone list (key = zone code).
struct ListEntry {
  std::string key;
  std::string caption;
};
std::vector<ListEntry> ServerList(const ReferenceFile& ref);
std::vector<ListEntry> ZoneList(const ReferenceFile& ref);
inline constexpr int kInitialServer = 0;
inline constexpr int kInitialZone = 3;
inline constexpr const char* kZoneNoneCode = "5";

// ---- the page --------------------------------------------------------------------------

// The page's controls, declared once (tags are those of the sync sections).
const FormDecl& SyncPageForm();

// The page tree with its lists.
struct SyncPage {
  std::unique_ptr<Control> root;
  std::vector<ListEntry> servers, zones;
  // Builds the tree and fills the server, zone and source lists.
  static SyncPage Make(const ReferenceFile& ref, int variant);
};

// The page's rules. Server check boxes carry the tags 31 to 33.
inline constexpr int kTagServerCheck1 = 31;
// Choosing a source shows the frames it needs: variant 1 offers NTP with the first server
// only; variant 2 CAN (its time parameters), NTP (three servers with their ports) or GSM
// (the common frame alone). In variant 2 the first server is checked and a further one when
// it names an address or a server.
void ApplySyncSource(SyncPage& page, int variant);
// A server's check box enables its address, name and port.
void ApplyServerCheck(SyncPage& page, int server);
// After values were shown: each offered server is checked when it names an address (not
// 0.0.0.0) or a server.
void InitialServerChecks(SyncPage& page, int variant);

// The value a row's control gives, and showing a value in it.
std::string PageValue(SyncPage& page, const SyncRow& row);
void ShowPageValue(SyncPage& page, const SyncRow& row, const std::string& value);

// ---- the configuration's values --------------------------------------------------------

// The value text of a parameter in the configuration's value lists (empty when none).
std::string ConfigValueText(const GroupVocabulary& vocab, uint16_t parameter);
// Sets it, making the record (with the type and element count the configuration's tasks
// give the parameter) when missing. False when the configuration does not know the
// parameter and no record exists.
bool SetConfigValueText(GroupVocabulary& vocab, const Task_CL& config, uint16_t parameter,
                        const std::string& text);

void StorePageToConfiguration(SyncPage& page, const SyncSupport& s, GroupVocabulary& vocab,
                              const Task_CL& config);
void ShowConfigurationOnPage(SyncPage& page, const SyncSupport& s, const GroupVocabulary& vocab,
                             const Task_CL& config);
void ShowDefaultsOnPage(SyncPage& page, const SyncSupport& s);

// ---- the exchange ----------------------------------------------------------------------

// Texts read from the controller, one per row (empty when a read failed, or when the
// controller holds an empty text: `read` tells them apart).
struct SyncReadBuffer {
  std::vector<SyncRow> rows;
  std::vector<std::string> texts;
  std::vector<bool> read;  // the row's parameter was read (rows that are not settings: false)
};

// Reads one parameter and formats it by the type the configuration's tasks give it: arrays
// of type 0x89 in chunks (1 element over the CAN-BUS adapter, 40 for 0x07xx types, 32 for
// 0x0Bxx, else 15) as characters; IP addresses with dots. Empty with *ok false on failure.
std::string ReadParameterText(TFront& front, int n, uint16_t parameter, const Task_CL& config,
                              uint16_t typeCode, bool canLink, bool* ok = nullptr);

// Reads every row of a supported type (nothing otherwise); progress one step per row.
SyncReadBuffer ReadSyncValues(TFront& front, Host& host, int n, const SyncSupport& s,
                              const Task_CL& config, uint16_t typeCode, bool canLink);
// The buffered settings into the configuration; the buffer is emptied.
void StoreReadValues(SyncReadBuffer& buffer, GroupVocabulary& vocab, const Task_CL& config);

struct SyncWriteOutcome {
  bool ok = true;
  bool cancelled = false;
  int written = 0;  // elements written
  std::string text;
};
// Writes the sync settings the configuration holds (rows other than N, D and T), element
// by element for arrays; a failure asks "Запись параметра …" with Yes, Cancel, Retry and
// Yes to all. The configuration's other values are left alone.
SyncWriteOutcome WriteSyncValues(TFront& front, Host& host, int n, const SyncSupport& s,
                                 const GroupVocabulary& vocab, const Task_CL& config);

struct SyncPageOutcome {
  bool ok = false;
  std::string text;  // why it failed (the password message, the exchange text)
};
// The page's "Прочитать" (read = true) and "Записать" at a found controller (link open):
// level 2 with the password (a password that blocks it gets the password message), then
// the values read into the configuration and shown, or the page's values stored into the
// configuration and written. statusLabel shows the step and is cleared at the end; the
// level is dropped to 1.
SyncPageOutcome ReadOrWriteSyncSettings(TFront& front, Host& host, int n, bool read,
                                        SyncPage& page, const SyncSupport& s,
                                        GroupVocabulary& vocab, const Task_CL& config,
                                        uint16_t typeCode, bool canLink,
                                        const PasswordSource& password, std::string& statusLabel);

struct SyncCheckOutcome {
  int state = kSyncLinkUnusable;
  std::string date, time;
  int status = -1;  // variant 2: the status code read last (−1 never read)
  std::string text; // status text of variant 2, or why the check ended
};

// The check at a found controller (the link open): access level 2 with the password, the
// request written (1 in variant 1, time limit 60 s; 0 in variant 2, 80 s), then from the
// third second on the date, time (and in variant 2 the status) read every 100 ms until the
// answer is complete, the time is up or the host cancels. A controller that refuses the
// request or lacks the rows does not support synchronisation (state 5, at once).
SyncCheckOutcome CheckSync(TFront& front, Host& host, Clock& clock, int n, const SyncSupport& s,
                           const PasswordSource& password);

// The status text of a variant-2 code: the section's text when 0 < code < count, else
// "Ошибка синхронизации (код ошибки: " + code + ")".
std::string SyncStatusText(const SyncSupport& s, int code);

}  // namespace ctl
