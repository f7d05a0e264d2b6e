// The GPRS authorization editor (TAAutoriz) as a model without widgets, the rules of the
// GPRS and CSD settings forms (TANGPRS, TANCSD) and the password request form (TAparol).
//
// The authorization editor's fields are declared as data like the settings groups; the
// model holds their control tree, the recipient list, the add/edit mode and the pending
// edits. The window mirrors the tree into widgets and routes the user's actions here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops/Controls.h"
#include "ops/GprsAuth.h"
#include "ops/PrmFile.h"
#include "ops/SettingsForms.h"
#include "platform/Host.h"

namespace ctl {

class TBase_SE;
class ReferenceFile;

// ---- the authorization editor -----------------------------------------------------------

inline constexpr const char* kCapAuthShortName = "Короткое название задачи  ";
inline constexpr const char* kAuthFieldsId = "PanelAuthFields";
inline constexpr const char* kAuthErrorLabelId = "LabelErrorAuth";
// The binder's question when edits would be left.
inline constexpr const char* kMsgSaveChangesBinder = "Сохранить изменения?";

// Group 10's fields: IP address (10), port (11), period (12), and in a collapsed frame the
// network number (13) and the short name (1); the red error label last.
const FormDecl& AuthForm();
std::span<const KindEntry> AuthKinds();

// The notes of a task kind: the lines "L" (or "L0") to "L9" of the type's section "L" + the
// group's key, joined with line breaks; empty when there are none.
std::string TaskKindNotes(const ReferenceFile& reference, std::string_view typePrefix, int group);

class AuthEditorModel {
 public:
  // maxTasks: the type's maximum; notes: the task kind's notes (empty hides them).
  AuthEditorModel(EditContext& ctx, Host& host, int maxTasks, std::string notes = {});

  Control& Fields() { return *fields_; }
  GprsAuthEditor& List() { return editor_; }
  const std::vector<AuthItem>& Items() const { return editor_.Items(); }

  // Shows the editor: adding mode, the list rebuilt, the count reported.
  void Show();

  // ---- state for the view ----
  bool Adding() const { return adding_; }
  int32_t Selected() const { return selected_; }
  bool Changed() const { return changed_; }
  bool AddEnabled() const { return !adding_ && editor_.AddingAllowed(); }
  bool SaveEnabled() const { return saveEnabled_; }
  bool CancelEnabled() const { return changed_; }
  std::string ModeLine() const { return GprsAuthEditor::ModeLine(adding_); }
  std::string LimitLine() const { return editor_.LimitLine(); }
  const std::string& Notes() const { return notes_; }
  // Level-0 and level-1 texts of a recipient.
  std::string NodeText(const AuthItem& a) const { return a.IpText(); }
  std::string PortNodeText(const AuthItem& a) const { return a.PortText(ctx_.portHex); }
  std::string ErrorText() const;

  // ---- the user's actions ----
  // A field was edited (the tree holds the new state).
  void Edited();
  // The key rule of a field; 0 drops the key. Backspace is 8.
  char32_t FilterKey(int tag, char32_t key) const;
  // "Добавить": settles pending edits first (question mode); false when that failed.
  bool StartAdding();
  // "Сохранить". questionMode asks "Сохранить изменения?" first and cancels the edits on
  // "No". 0 saved (or nothing to save, or declined), −1 a field error or a refused task.
  int Save(bool questionMode);
  // "Отменить".
  void Cancel();
  // A recipient chosen in the tree; pending edits are saved in question mode first. False
  // when the selection must stay.
  bool Select(int32_t number);
  // The menu's delete items, each confirmed with its caption + "?".
  bool Delete(int32_t number);
  bool DeleteAll();

  // The window's check before its own check of group 10: with pending edits asks
  // title + "\r" + "Сохранить изменения ?"; 0 on "Yes", −1 otherwise (or nothing pending).
  int CheckPending(const std::string& title);
  // Saves the pending edits as "Сохранить" does (the window asked already); < 0 an error.
  int SavePending() { return Save(false); }

  // Display options of the window.
  void SetPortHex(bool hex);
  void SetNetHex(bool hex);

  // Called after the configuration's tasks changed (added, stored, deleted).
  std::function<void()> onModified;

 private:
  void Rebuild(int32_t select, bool maySwitch);
  void LoadTask(int32_t number);
  void LoadDefaults();
  void ShowValues(const std::string& ip, int port, const std::string& period,
                  const std::string& net, const std::string& name);
  AuthFields ReadFields() const;
  void ShowError(const std::string& text, int faulty);
  int PortOf(const std::string& stored) const;
  Control* Field(int tag) const { return FindByTag(*fields_, tag); }

  EditContext& ctx_;
  Host& host_;
  GprsAuthEditor editor_;
  std::unique_ptr<Control> fields_;
  std::string notes_;
  bool adding_ = true;
  int32_t selected_ = -1;
  bool changed_ = false;
  bool saveEnabled_ = true;
};

// ---- the GPRS and CSD settings forms ------------------------------------------------------

inline constexpr int kParamProtocol = 25;
inline constexpr int kParamTcpTimeout = 22;

// Prepares the GPRS form after its binder was filled: the protocol choice is enabled only
// when the type has parameter 25, otherwise it shows "UDP" and is disabled; then the
// protocol rule runs.
void PrepareGprsForm(Control& root, TBase_SE& binder, bool hasProtocol);
// The protocol rule: the TCP session timeout is shown exactly while the protocol choice is
// visible and set to "TCP" (and the type has the timeout).
void GprsProtocolRule(Control& root, const TBase_SE& binder);
// Closing a modem form: with unsaved edits the binder checks them in closing mode with the
// form's heading as title. True when the form may close.
bool ModemFormMayClose(TBase_SE& binder, Host& host, const std::string& heading);
// The headings of the two forms.
inline constexpr const char* kGprsHeading = "Работа модема в режиме GPRS";
inline constexpr const char* kCsdHeading = "Работа модема в режиме CSD";

// ---- the password request form ------------------------------------------------------------

inline constexpr const char* kPasswordCaption = "Запрос пароля доступа к контроллеру";
inline constexpr const char* kPasswordText =
    "Контроллер закрыт паролем пользователя\rдля  изменения пароля необходимо указать текущий "
    "пароль ";
inline constexpr const char* kPasswordField = "Пароль Наладчика  ";
inline constexpr int kPasswordMaxChars = 11;

// The field's key rule: the hexadecimal filter (a–f and the Russian keys on the same places
// become A–F), at most 11 characters. Returns the key to insert or 0.
char32_t PasswordFormKey(char32_t key, int currentLength);
// "Установить": the entered text against the configuration's password. Accepted clears the
// mask; otherwise message holds the text to show.
bool PasswordFormSubmit(const std::string& text, const std::vector<WriteEntry>& entries,
                        const std::vector<WriteValue>& values, PasswordMask& mask,
                        std::string& message);

}  // namespace ctl
