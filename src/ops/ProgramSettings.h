// Start-up and program settings of the configurator: the per-user folders, the program
// settings file (sections Parametrs and Link), the device library named there, the current
// link built from the main window's link fields, and the network-number display helpers.
//
// The logic works on ProgramSettingsForm, a plain record of the window fields it reads and
// fills; the window copies its widgets into the record and back. Message boxes and the
// status line go through the Host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comm/Link.h"
#include "ops/ServiceCode.h"
#include "library/LibraryFiles.h"
#include "platform/Host.h"

namespace ctl {

// Items of the radio group "Вид связи", in order.
enum class LinkKindChoice { CanBus = 0, RS232 = 1, USB = 2 };
inline constexpr const char* kLinkKindCaptions[] = {"Адаптер CAN-BUS", "RS-232 ", "USB"};

// The speed lists of the link pages.
inline constexpr int32_t kCanSpeeds[] = {300, 150, 100, 50, 20};            // kbit/s
inline constexpr int32_t kRsBaudRates[] = {1200, 2400, 4800, 9600, 19200};  // bit/s

inline constexpr const char* kMsgNoLibraryPath = "Не указан путь к RE-D9";
inline constexpr const char* kMsgNoPort = "Не указан номер порта";
inline constexpr const char* kMsgBadPort = "Номер порта введен неверно";
inline constexpr const char* kMsgRs232Only =
    "Вид связи RS-232 следует использовать только для приборов, не оснащенных USB";
// "Невозможно создать каталог \"" + path + "\""
std::string CannotMakeFolderMessage(const std::string& path);

// The window fields this logic reads and fills.
struct ProgramSettingsForm {
  // Library options page.
  std::string userFolder;  // "Каталог для хранения пользовательских настроек"
  bool report = false;  // "Сохранить протокол обмена на диске"
  bool reportVisible = true;
  bool exchangeLogVisible = false;  // the exchange log follows the report box
  bool exchangeLogOn = false;
  bool decHexPort = false;  // "Представление номера порта в 16-ричном виде"
  bool decHexSetN = false;  // "Представление сетевых номеров в 16-ричном виде"
  bool permEth = false;      // programming jumper box; always hidden
  std::string dialogFolder;  // initial folder of the open and save dialogs

  // Link kind and the fields common to the link pages.
  LinkKindChoice linkKind = LinkKindChoice::CanBus;
  int visibleLinkPage = 0;    // 0 CAN-BUS, 1 RS-232, -1 none (USB)
  std::string port = "COM1";  // "COM" + number
  std::string timeout = "1";  // "Время ожидания ответа, c"
  std::string repeats = "2";  // "Количество повторных запросов"

  // CAN-BUS link page.
  bool findCan = false;               // "Поиск модуля в сети"
  bool canLowerBoundVisible = false;  // the "С номера" field and its label
  std::string setNCAN = "1";          // controller's number = upper bound of the search
  std::string setNCAN_1 = "1";        // lower bound of the search
  std::string canOwnNNum = "0";       // the computer's number on the bus
  int canSpeedIndex = 0;              // into kCanSpeeds; -1 none selected
  std::string canCaption = "Сетевые номера на шине CAN-BUS: ";

  // RS-232 link page.
  std::string setNEth = "1";
  int baudIndex = 3;  // into kRsBaudRates (9600); -1 none selected
  std::string rsCaption = "Сетевой номер ";

  // Network-number fields: the mode they are shown in and their length limit.
  bool netShownHex = false;
  int netMaxLength = 3;

  // Status line and focus.
  std::string status;
  StatusColor statusColor = StatusColor::Neutral;
  bool portFocused = false;  // the port field took the focus after a port error
};

// ---- network-number display --------------------------------------------------------

// Parses a field in the given mode ("$" put in front in hexadecimal mode); -1 when empty
// or not a number.
int32_t ParseNetNumber(std::string_view text, bool hex);
// Two or more upper-case hexadecimal digits, or decimal.
std::string FormatNetNumber(int32_t value, bool hex);
// Re-formats a field shown in mode `shownHex` into mode `hex` (text that does not parse
// becomes 0); maxLength becomes 2 (hex) or 3.
void ReformatNetField(std::string& text, bool shownHex, bool hex, int& maxLength);
// The caption with the five-character marker "(Hex)" or "(Dec)": it replaces an earlier
// marker (text after the old marker stays after the new one) or is appended.
std::string MarkNetCaption(std::string_view caption, bool hex);
// The stored form: "$" + at least two hexadecimal digits; "" for an empty or unparsable
// field (parsed in the given mode).
std::string StoredNetNumber(std::string_view text, bool hex);

// ---- the start-up state ----------------------------------------------------------------

class ProgramSettings {
 public:
  explicit ProgramSettings(Host& host = NullHost());
  ~ProgramSettings();

  // Where the program lives (the reference file) and its file name (the settings file);
  // by default the running program's. For tests.
  void SetProgramLocation(std::string programDir, std::string programFileName);

  // Folders, settings, library and link. Runs once; a second call does nothing.
  void StartUp(ProgramSettingsForm& form);
  void ReadProgramSettings(const std::string& path, ProgramSettingsForm& form);
  // Writes section Parametrs and applies the link with that path. False (after a message
  // box) when the file could not be stored.
  bool StoreProgramSettings(const std::string& path, ProgramSettingsForm& form);
  // 0 ready; 1 with kMsgNoLibraryPath when the library is not valid.
  int CheckLibrary(ProgramSettingsForm& form, std::string& message);
  // Builds the current link from the link fields; with a path also stores it (section Link
  // and isUSB). False on a bad port (status line, port focused) or a failed store.
  bool ApplyLink(const std::string& path, ProgramSettingsForm& form);
  // Releases the current link and the library object.
  void ReleaseCore();

  // Network-number display: applies the form's decHexSetN to its fields and captions.
  static void ApplyNetDisplayMode(ProgramSettingsForm& form);
  // The link-kind rule: the matching page shown, the status line for RS-232.
  void ApplyLinkKind(ProgramSettingsForm& form);

  const std::string& SettingsFile() const { return settingsFile_; }
  const std::string& UserDataFolder() const { return userDataFolder_; }
  const std::string& LogFolder() const { return logFolder_; }
  const std::string& ReferenceFile() const { return referenceFile_; }
  const std::string& LibraryRoot() const { return libraryRoot_; }
  const std::string& LibraryArchive() const { return libraryArchive_; }
  bool IsArchive() const { return isArchive_; }
  bool AllowUserEdit() const { return allowUserEdit_; }
  bool AutoNumerate() const { return autoNumerate_; }
  // The service code of access level 0x30 (section Parametrs, key ServiceCode); nullopt
  // when the settings have none.
  const std::optional<ServiceCodeBytes>& ServiceCode() const { return serviceCode_; }
  // The current link holder (exists after StartUp or ApplyLink).
  TConfiguration* Configuration() { return config_.get(); }
  LibraryFiles& Library() { return SharedLibrary(); }

 private:
  void Message(const std::string& text);
  void SetStatus(ProgramSettingsForm& form, std::string_view text, StatusColor color);

  Host& host_;
  bool started_ = false;
  std::string programDir_;
  std::string programFile_;
  std::string settingsFile_;
  std::string userDataFolder_;
  std::string logFolder_;
  std::string referenceFile_;
  std::string libraryRoot_;
  std::string libraryArchive_;
  bool isArchive_ = false;
  bool allowUserEdit_ = false;
  bool autoNumerate_ = true;
  std::optional<ServiceCodeBytes> serviceCode_;
  std::unique_ptr<TConfiguration> config_;
};

}  // namespace ctl
