// The adjuster password, the operating mode and the lock of a controller: the access
// request that precedes every read, write and mode switch (with the password question),
// the run/stop switch with its transition, the password request window's check, the page's
// masked display of a password read from a controller, the lock confirmation of a write run,
// and setting or clearing the controller's lock.
//
// Everything the user sees goes through the Host. Passwords are never logged or returned in
// a text; they come from a PasswordSource (the page's field, or a console's environment).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/Front.h"
#include "model/GroupVocabulary.h"
#include "ops/Access.h"
#include "ops/PrmFile.h"
#include "platform/Host.h"

namespace ctl {

// ---- texts ----
inline constexpr const char* kPurposeModeSwitch = "изменение режима работы контроллера";
inline constexpr const char* kPurposeWrite = "запись очереди задач и параметров";
inline constexpr const char* kPurposeRead = "чтение некоторых настроечных параметров";
inline constexpr const char* kMsgAccessLevel2 = "Установка уровня доступа 2 ";
inline constexpr const char* kMsgCannotDo = " выполнить нельзя";
inline constexpr const char* kMsgEnterPassword = "Для выполнения требуемой операции введите ";
inline constexpr const char* kMsgValidWord = "достоверный ";
inline constexpr const char* kMsgAccessPasswordWord = "пароль доступа ";
inline constexpr const char* kMsgLockedFor = "В контроллере установлен пароль, запрещающий ";
inline constexpr const char* kMsgReadOnlyAccessible =
    " или продолжите чтение только доступных параметров (Да/Yes) ?";
inline constexpr const char* kMsgReadingMode = "чтении режима работы контроллера ";
inline constexpr const char* kMsgSwitchesOn =
    "Перед записью конфигурации Контроллер R-31/R-41 переключатели на устройстве должны быть "
    "установлены в положение ON";
inline constexpr const char* kMsgModeDone = "выполнено";
inline constexpr const char* kMsgCheckSwitches =
    "Убедитесь, что тумблеры прибора находятся в нужном положении.";
inline constexpr const char* kMsgBadPassword =
    "Ошибка ввода пароля - пароль должен состоять из 8 символов\rДопускаются цифры от 0 - 9, "
    "буквы A,B,C,D,E.F";
inline constexpr const char* kMsgEmptyPassword = "Укажите значение пароля";
inline constexpr const char* kMsgPasswordMismatch =
    "Введеный пароль не соответствует паролю в контроллере";
inline constexpr const char* kMsgConfirmLock =
    "После установки пароля доступ к настройкам будет заблокирован.\rВы уверены, что хотите "
    "записать введенный пароль ?";

inline constexpr uint16_t kParamPassword = 0xF025;
inline constexpr uint16_t kParamOperatingMode = 0xF01A;

// Why access is asked for.
enum class AccessPurpose : int { ModeSwitch = -1, Read = 0, Write = 1 };

const char* PurposeText(AccessPurpose p);

// ---- the password value ----

// The 4 bytes of a password text: exactly 8 hexadecimal digits (blanks around it ignored),
// as value type 0x84 stores them. nullopt otherwise.
std::optional<std::array<uint8_t, 4>> ParsePassword(std::string_view text);
// True for 00000000 and FFFFFFFF: no password set.
bool IsNoPassword(const std::array<uint8_t, 4>& bytes);
// The text sent with an access request: the 8 digits, or empty when the password does not
// parse or means "none".
std::string AccessPasswordText(const std::optional<std::string>& entered);

// ---- the access request ----

struct AccessOutcome {
  // 0 granted; for a read, 1 = go on with the accessible parameters only; for a write or a
  // mode switch any non-zero value means no access (−1 after the password message or the
  // switches message).
  int result = 0;
  std::string text;  // status text (empty when there is nothing to say)
  int mode = -1;     // the operating mode read by a write's request (−1 not read)
};

// Asks for level 2 (for writing and mode switching with the access password), for a read
// then the service level 0x30; asks the password question when a password blocks the
// operation; for a write checks that the controller is stopped. The level stays raised:
// the caller drops it to 1 at the end (DropAccess).
AccessOutcome RequestOperationAccess(TFront& front, Host& host, int n, AccessPurpose purpose,
                                     const PasswordSource& password);
// Level 1 again.
void DropAccess(TFront& front, int n);

// ---- the operating mode ----

struct ModeSwitchOutcome {
  bool ok = false;
  std::string text;    // the status text
  std::string detail;  // the exchange's own message on failure (for a log or console)
  int mode = -1;       // the mode read after the switch (−1 when unknown)
};

// The mode button's action at a found controller: access for the mode switch, then run or
// stop with the transition state waited out. Status (red on failure, green otherwise) and
// log through the host; the level is dropped to 1 at the end.
ModeSwitchOutcome SwitchOperatingMode(TFront& front, Host& host, int n, bool stop,
                                      const PasswordSource& password);
// Reads 0xF01A (1 byte): 0 run, 1 stop (129 is returned as 1), 2 and above going to
// stop; −1 when the read fails.
int ReadModeValue(TFront& front, int n, std::string* message = nullptr);

// ---- the masked password ----

// Decides the mask after a read from a controller or opening a file: masked when the
// values hold a password that is neither all 00 nor all FF.
PasswordMask DecidePasswordMask(const std::vector<WriteEntry>& entries,
                                const std::vector<WriteValue>& values, PasswordOrigin origin);
// What the page-1 password field shows: blanks removed; one "*" per character while masked.
std::string PasswordFieldText(std::string_view text, bool masked);
// The password request window's check. Accepted: the mask is cleared.
bool CheckPasswordEntry(std::string_view text, const std::vector<WriteEntry>& entries,
                        const std::vector<WriteValue>& values, PasswordMask& mask,
                        std::string& message);

// ---- the lock confirmation ----

// Asked at most once per read or write run.
class LockConfirmation {
 public:
  void Reset() { count_ = 0; }
  // False when the user refused (or could not be asked) to lock the settings.
  bool Confirm(Host& host, bool lockChecked);
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

// ---- setting and clearing the lock ----

struct LockOutcome {
  bool ok = false;
  int code = 0;      // exchange result code, or −1 refused
  std::string text;  // status text (never holds a password)
};

// Writes the adjuster password 0xF025 at a found controller: `newPassword` locks the
// settings with it, nullopt clears the lock (00000000). Access for writing comes with
// `access` (the current password); the controller must be stopped. Locking asks the lock
// confirmation. The written value is read back and compared; level 1 at the end.
LockOutcome WriteControllerLock(TFront& front, Host& host, int n,
                                const std::optional<std::array<uint8_t, 4>>& newPassword,
                                const PasswordSource& access, LockConfirmation& confirmation);

}  // namespace ctl
