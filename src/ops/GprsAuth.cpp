/*
 * Keeps a list of the authorization tasks of group kGroupAu and edits them in the configuration
 * through EditContext. Rebuild reads each task's parameters 10 to 13, falling back to the group
 * defaults, into AuthItem and reports the count. Add, Store, Delete and DeleteAll change the
 * configuration and then call Rebuild, so the list and the count follow each change. CheckFields
 * validates the typed text and converts it to the stored forms before anything is written.
 */
#include "ops/GprsAuth.h"

#include <algorithm>

#include "ops/SettingsBinder.h"
#include "platform/Text.h"

namespace ctl {

int MaxAuthTasks(int typeIndex) {
  // Indices 0 to 8 read the table, a negative index gives 0 and any index from 9 up gives 2: index
  // 1 gives 5, index 12 gives 2.
  static const int kTable[9] = {1, 5, 1, 5, 5, 4, 4, 2, 2};
  if (typeIndex < 0) return 0;
  return typeIndex < 9 ? kTable[typeIndex] : 2;
}

std::string AuthItem::PortText(bool hex) const {
  return "Порт" + std::string(" ") + (hex ? IntToHex(port, 4) : std::to_string(port));
}

GprsAuthEditor::GprsAuthEditor(EditContext& ctx, int maxTasks) : ctx_(ctx), max_(maxTasks) {}

namespace {

// The port's stored text is decimal when the port parameter's value type is 210.
bool DecimalPort(const EditContext& ctx) {
  for (const SlotDefault& d : GroupDefaults(ctx, kGroupAu))
    if (d.slot == 11) return d.valueType == 210;
  return false;
}

}  // namespace

void GprsAuthEditor::Rebuild() {
  items_.clear();
  const bool decimal = DecimalPort(ctx_);
  for (int i : GroupTasks(ctx_, kGroupAu)) {
    AuthItem a;
    a.number = ctx_.config->TaskNumber(i);
    a.shortName = ctx_.config->TaskShortName(i);
    a.ip = DottedText(TaskSlotText(ctx_, kGroupAu, a.number, 10, GroupDefault(ctx_, kGroupAu, 10)));
    int32_t port = 0;
    const std::string p =
        Trim(TaskSlotText(ctx_, kGroupAu, a.number, 11, GroupDefault(ctx_, kGroupAu, 11)));
    // A hexadecimal stored port is parsed with "$" prepended; text that does not parse leaves the
    // port at 0.
    if (!TryStrToInt(decimal ? p : "$" + p, port)) port = 0;
    a.port = port;
    a.period = Trim(TaskSlotText(ctx_, kGroupAu, a.number, 12, GroupDefault(ctx_, kGroupAu, 12)));
    a.net = Trim(TaskSlotText(ctx_, kGroupAu, a.number, 13, GroupDefault(ctx_, kGroupAu, 13)));
    items_.push_back(std::move(a));
  }
  const int n = static_cast<int>(items_.size());
  ctx_.Notify(kGroupGprs, kAuthCountParam, n);
  ctx_.Notify(kGroupAu, kAuthCountParam, n);
}

const AuthItem* GprsAuthEditor::Find(int32_t number) const {
  for (const AuthItem& a : items_)
    if (a.number == number) return &a;
  return nullptr;
}

bool GprsAuthEditor::AddingAllowed() const {
  // Fill with no entries is a trial fill; a result of 0 means the current queue still fits.
  return static_cast<int>(items_.size()) < max_ && ctx_.Fill({}, false).result == 0;
}

std::string GprsAuthEditor::ModeLine(bool adding) {
  return std::string("Режим \"") + (adding ? "Добавление" : "Редактирование") + "\"";
}

std::string GprsAuthEditor::DeleteItem(int32_t number) const {
  const AuthItem* a = Find(number);
  return "Удалить задачу авторизации \"" + (a ? a->shortName : std::string()) + "\"";
}

std::string GprsAuthEditor::LimitLine() const {
  return max_ > 0 ? kMsgAuthMaximum + std::to_string(max_) + kMsgAuthRecipients : std::string();
}

std::string GprsAuthEditor::CheckFields(const AuthFields& f, AuthFields* stored,
                                        int* faulty) const {
  // A blank typed value (spaces only) is replaced by the group's default text for that slot.
  auto pick = [&](const std::string& typed, int slot) {
    return Trim(typed).empty() ? GroupDefault(ctx_, kGroupAu, slot) : typed;
  };
  auto fail = [&](int n, std::string e) {
    // faulty gets the parameter number of the first failing field, 10 to 13, and stays untouched
    // on success.
    if (faulty) *faulty = n;
    return e;
  };
  AuthFields s;
  // The IP address has no usable default ("0.0.0.0" counts as not given).
  std::string e = CheckIpAddress(kCapAuthIp, f.ip, &s.ip);
  if (!e.empty()) return fail(10, e);
  int port = 0;
  std::string portText = f.port;
  bool hex = ctx_.portHex;
  if (Trim(portText).empty()) {
    // The default text is in the stored radix, so its radix comes from the port's value type
    // rather than the display setting.
    portText = GroupDefault(ctx_, kGroupAu, 11);
    hex = !DecimalPort(ctx_);
  }
  e = CheckPort(kCapAuthPort, portText, hex, &port);
  if (!e.empty()) return fail(11, e);
  // Whatever radix was typed, the port is stored in the radix DecimalPort selects.
  s.port = DecimalPort(ctx_) ? std::to_string(port) : IntToHex(port, 4);
  int period = 0;
  e = CheckPositive(kCapAuthPeriod, pick(f.period, 12), 2, &period);
  if (!e.empty()) return fail(12, e);
  s.period = std::to_string(period);
  int net = 0;
  const bool netDefault = Trim(f.net).empty();
  // A default network number is read as hexadecimal; a typed one follows the display setting.
  e = CheckNetNumber(kCapAuthNet, netDefault ? GroupDefault(ctx_, kGroupAu, 13) : f.net,
                     netDefault ? true : ctx_.netHex, &net);
  if (!e.empty()) return fail(13, e);
  s.net = IntToHex(net, 2);
  if (stored) *stored = s;
  return {};
}

int32_t GprsAuthEditor::Add(const AuthFields& f, std::string& message) {
  AuthFields s;
  message = CheckFields(f, &s);
  if (!message.empty()) return -1;
  // Fields are checked before the limit, so a field error is reported even when the list is full.
  if (static_cast<int>(items_.size()) >= max_) {
    message = LimitLine();
    // With a maximum of 0 LimitLine is empty, so the message is built here with the count 0.
    if (message.empty()) message = kMsgAuthMaximum + std::string("0") + kMsgAuthRecipients;
    return -1;
  }
  // The number in the name is the group's current task count: three tasks give "Auto3".
  const std::string name = "Auto" + std::to_string(ctx_.vocab->GroupTaskCount(kGroupAu));
  const int index = CanAddTask(ctx_, kGroupAu, name, "", &message);
  if (index < 0) return -1;
  const int32_t number = ctx_.config->TaskNumber(index);
  StoreTaskSlot(ctx_, kGroupAu, number, 10, s.ip);
  StoreTaskSlot(ctx_, kGroupAu, number, 11, s.port);
  StoreTaskSlot(ctx_, kGroupAu, number, 12, s.period);
  StoreTaskSlot(ctx_, kGroupAu, number, 13, s.net);
  Rebuild();
  return number;
}

bool GprsAuthEditor::Store(int32_t number, const AuthFields& f, std::string& message) {
  message.clear();
  // Only tasks in the current list can be stored; message stays empty in that case.
  if (!Find(number)) return false;
  AuthFields s;
  message = CheckFields(f, &s);
  if (!message.empty()) return false;
  StoreTaskSlot(ctx_, kGroupAu, number, 10, s.ip);
  StoreTaskSlot(ctx_, kGroupAu, number, 11, s.port);
  StoreTaskSlot(ctx_, kGroupAu, number, 12, s.period);
  StoreTaskSlot(ctx_, kGroupAu, number, 13, s.net);
  Rebuild();
  return true;
}

bool GprsAuthEditor::Delete(int32_t number) {
  const bool ok = DeleteGroupTask(ctx_, kGroupAu, number);
  // The list is rebuilt even when the delete fails.
  Rebuild();
  return ok;
}

void GprsAuthEditor::DeleteAll() {
  std::vector<int32_t> numbers;
  // The numbers come from the list as last rebuilt; each delete's result is ignored and one
  // Rebuild follows them all.
  for (const AuthItem& a : items_) numbers.push_back(a.number);
  for (int32_t n : numbers) DeleteGroupTask(ctx_, kGroupAu, n);
  Rebuild();
}

}  // namespace ctl
