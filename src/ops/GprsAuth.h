// The GPRS authorization editor without its widgets (TAAutoriz): one authorization task
// (group 10) per dispatcher computer that the controller announces itself to, with its IP
// address (parameter 10), port (11), period (12) and FT1.2 network number (13). At most the
// type's maximum number of such tasks, and only while the queue fits the memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/TaskGroupEdit.h"

namespace ctl {

inline constexpr const char* kAuthHeading =
    "Список получателей сообщений об авторизации в режиме GPRS";
inline constexpr const char* kCapAuthIp = "IP-адрес диспетчерского компьютера ";
inline constexpr const char* kCapAuthPort = "Порт для приема сообщений  на диспетчерском комп.";
inline constexpr const char* kCapAuthPeriod = "Период авторизации, с";
inline constexpr const char* kCapAuthNet = "Сетевой номер компьютера по FT1.2 ";
// Our message when the type's maximum is reached (the window disables adding instead).
inline constexpr const char* kMsgAuthMaximum = "допускается не более ";
inline constexpr const char* kMsgAuthRecipients = " получателей авторизации";

inline constexpr const char* kAuthTitle = "Авторизация в режиме GPRS";
inline constexpr const char* kMsgSaveChangesQ = "Сохранить изменения ?";

// The maximum number of authorization tasks by the index of the type in the type list.
int MaxAuthTasks(int typeIndex);

struct AuthItem {
  int32_t number = 0;
  std::string shortName;
  std::string ip;  // dotted
  int port = 0;
  std::string period;
  std::string net;
  std::string IpText() const { return "IP-адрес " + std::string(" ") + ip; }
  std::string PortText(bool hex) const;
};

// Typed field values; an empty one takes the group's default.
struct AuthFields {
  std::string ip, port, period, net;
};

class GprsAuthEditor {
 public:
  GprsAuthEditor(EditContext& ctx, int maxTasks);

  // Rebuilds the list and reports the count (group 4 parameter 21, group 10 parameter 21).
  void Rebuild();
  const std::vector<AuthItem>& Items() const { return items_; }
  const AuthItem* Find(int32_t number) const;
  int MaxTasks() const { return max_; }
  // Below the maximum and the queue fits.
  bool AddingAllowed() const;
  // "допускается не более N получателей авторизации", empty when the maximum is 0.
  std::string LimitLine() const;

  // The texts of the window around the list: the mode line, the menu items (whose captions
  // + "?" are the confirmations) and the main window's question about unsaved edits.
  static std::string ModeLine(bool adding);
  static std::string AddItem() { return "Добавить задачу авторизации"; }
  std::string DeleteItem(int32_t number) const;
  static std::string DeleteAllItem() { return "Удалить все задачи"; }
  static std::string PendingQuestion(const std::string& title) {
    return title + "\r" + kMsgSaveChangesQ;
  }

  // Checks the fields; empty when good (stored forms in the out fields).
  std::string CheckFields(const AuthFields& f, AuthFields* stored, int* faulty = nullptr) const;
  // Adds a task named "Auto" + GroupTaskCount(10). Its number, or −1 with the message.
  int32_t Add(const AuthFields& f, std::string& message);
  bool Store(int32_t number, const AuthFields& f, std::string& message);
  bool Delete(int32_t number);
  void DeleteAll();

 private:
  EditContext& ctx_;
  int max_;
  std::vector<AuthItem> items_;
};

}  // namespace ctl
