// The settings binder: ties one container of controls (a settings group's panel, frame or
// dialog) to the parameters of one group. It shows the configuration's values in the
// controls, filters keys, tracks changes, checks and encodes every value, reports errors in
// the container's error label and through the error question, and hands each checked value
// back to the configuration through the store callback.
//
// It works on the abstract control tree of Controls.h; the window mirrors the tree into
// widgets. Questions go through the Host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/GroupVocabulary.h"
#include "ops/Controls.h"
#include "ops/SettingsForms.h"
#include "platform/Host.h"
#include "platform/IniFile.h"

namespace ctl {

// One parameter description of the group as the binder receives it.
struct BinderEntry {
  int32_t number = 0;     // the parameter number within the group (the control's tag)
  uint8_t valueType = 0;  // value type code
  std::string text;       // value text
  int32_t elementCount = 0;
  int32_t parameter = 0;  // controller parameter, negated for a count description
  int32_t mode = 0;       // initial state code
};

// The value type the binder gives a count description (an unsigned decimal 16-bit number).
inline constexpr uint8_t kCountValueType = 0x52;

// The group's descriptions in list order (GroupDescriptions of the vocabulary).
std::vector<BinderEntry> GroupEntries(const GroupVocabulary& vocabulary, int group);

// The display options of page 0 the binder follows; the window owns them.
struct DisplayOptions {
  bool portHex = false;  // "Представление номера порта в 16-ричном виде"
  bool netHex = false;   // "Представление сетевых номеров в 16-ричном виде"
};

// Editing kinds.
namespace kind {
constexpr int kPlain = 1;
constexpr int kDotted = 2;
constexpr int kPort = 3;
constexpr int kSwitch = 4;
constexpr int kList = 5;
constexpr int kSwitch7 = 7;
constexpr int kFiller = 8;
constexpr int kPlain9 = 9;
constexpr int kPort10 = 10;
constexpr int kDotted11 = 11;
constexpr int kHiddenSwitch = 12;
constexpr int kPhone13 = 13;
constexpr int kPhone = 14;
constexpr int kOptional = 15;
constexpr int kNetNumber = 17;
constexpr int kNetNumber18 = 18;
constexpr int kPositive = 19;
constexpr int kFromList = 20;
constexpr int kPassword = 21;
constexpr int kFreeCombo = 22;
constexpr int kPositiveOrZeroHidden = 23;
constexpr int kPositiveOrZeroText = 24;
constexpr int kListOrNone = 25;
constexpr int kFreeCombo31 = 31;
}  // namespace kind

// Check modes of CheckAndStore.
namespace check {
constexpr int kBeforeWrite = -1;    // every error stops
constexpr int kBeforeReplace = 0;   // errors may be ignored
constexpr int kBeforeSave = 1;      // errors may be ignored
constexpr int kOnClose = 2;         // asks whether to save; errors stop
constexpr int kCheckOnly = 3;       // check without storing; errors stop
constexpr int kSilent = 4;          // check without questions and without storing
constexpr int kCheckOnly13 = 13;    // as 3
// Our addition for the modem-mode switch: store the valid values, skip the invalid ones
// without a question or an error.
constexpr int kStoreValid = 5;
}  // namespace check

// Shared by the binders of one check-and-store run.
struct ErrorQuestionState {
  bool noToAll = false;  // "Нет для всех" was answered: ignore the rest
  // The window's answer to "Сохранить конфигурацию контроллера на диске?" when it asked
  // already (Yes or No); None: the binder asks its own question on closing.
  Answer saveAnswer = Answer::None;
};

// Error texts.
inline constexpr const char* kErrMissing = "не указан";
inline constexpr const char* kErrInput = "ошибка ввода";
inline constexpr const char* kErrRange = "вне допустимого значения";
inline constexpr const char* kErrPassword =
    "введен некорректно.\rУстановите значение, отличное от 00000000 и отличное от FFFFFFFF";
inline constexpr const char* kErrPositive = ", значение должно быть больше 0";
inline constexpr const char* kErrPhoneShort = " введен не полностью";
inline constexpr const char* kErrNoChoice = " не определен";
inline constexpr const char* kErrConversion = "Ошибка преобразования";

// The lines of the error question after the error text.
inline constexpr const char* kErrorQuestionTail =
    "Для исправления ошибки вернуться в режим редактирования (Да/Yes),\r"
    "Игнорировать ошибку (Нет/No),\r"
    "Игнорировать все последующие ошибки (Нет для всех/NoToAll)";

class TBase_SE {
 public:
  // (group, page index, value text, 3, value bytes, controller parameter)
  using StoreCallback = std::function<void(int group, int pageIndex, const std::string& text,
                                           int flag, const std::array<uint8_t, 4>& bytes,
                                           int32_t controllerParameter)>;
  using IntCallback = std::function<void(int)>;
  using TextCallback = std::function<void(const std::string&)>;
  // Completes the collected entries (the general group computes its switch 220).
  using EntryCallback = std::function<void(std::vector<BinderEntry>&)>;
  // (group, parameter number, value text): the change notification towards the window.
  using ValueCallback = std::function<void(int group, int number, const std::string& text)>;

  TBase_SE() = default;

  // Stores the container and its name; group −1, page index −1; the error label turned red
  // and cleared; no apply button; arrays reset; unchanged.
  void Create(Control* container, int hexOptionTag, Control* errorLabel);
  // Create() on a tree built from a form: error label and group taken from the form.
  void CreateFor(Control* container, const FormDecl& form);

  // Fills the binder from the group's descriptions (see the kinds table); extraCount 1
  // adds the general group's virtual switch 220.
  void Fill(std::vector<BinderEntry> entries, std::span<const KindEntry> kinds, int extraCount,
            const EntryCallback& callback, const SpeedTable* speeds, bool isNew);
  // The kind and aux of entry i, for a binder whose kinds follow a rule of its own (the task
  // editors'); kind −1 binds a single value.
  using KindRule = std::function<std::pair<int, int>(const std::vector<BinderEntry>&, size_t i)>;
  void FillByRule(std::vector<BinderEntry> entries, const KindRule& rule, bool isNew);
  // Convenience forms.
  void FillGeneral(std::vector<BinderEntry> entries, bool isNew);
  void FillCan(std::vector<BinderEntry> entries, bool newSet, bool isNew);
  // RS channel: stop-bit items "1", "2"; the device list (parameter 17) from the devices;
  // the device whose code equals the parameter's value is selected, else the last one.
  void FillRs(std::vector<BinderEntry> entries, const std::vector<DeviceEntry>& devices,
              bool newSet, bool isNew);
  // Groups 3 to 5 with their kind tables.
  void FillGroup(std::vector<BinderEntry> entries, bool isNew);

  Control* FindControl(int tag) const;
  bool BindValue(int n, uint8_t type, std::string_view text, int kind, int aux,
                 int32_t controllerParameter);
  // The key after the parameter's rule; 0 when dropped. A key that passes marks changed.
  char32_t FilterKey(int n, char32_t key);
  bool SwitchClicked(int n, bool checked);
  void ListChosen(int listTag, int index, bool newSet, const SpeedTable& table);
  // −1 unbound, 0 error, above 0 the number of value bytes.
  int CheckValue(int n, std::array<uint8_t, 4>& bytes, std::string& error, std::string& valueText);
  // 0 nothing failed or all errors ignored; > 0 the count of ignored errors; −1 stopped at
  // an error (*faulty names its parameter).
  int CheckAndStore(Host& host, int mode, std::string_view title, bool* declined,
                    ErrorQuestionState& questions, int* faulty);
  int CheckOne(Host& host, int mode, int n, ErrorQuestionState& questions,
               std::string_view title);
  void SetValueText(int n, std::string_view text);
  std::string GetValueText(int n);
  void SetState(int n, int code);
  void ShowWhen(int n, int controlledTag, int mode);
  bool IsVisible(int n) const;
  void SetItems(int n, const std::vector<std::string>& texts);
  void SetLabel(int tag, std::string_view text);
  bool ChangeType(int n, uint8_t type, std::string_view text);
  bool Focus(int n);
  void RerenderPorts(Control* container);
  void RerenderNetworkNumbers(Control* container, int tag);
  void MarkChanged();
  void SetControllerParameters(std::span<const int> numbers, std::span<const int32_t> parameters);

  // Applies a device's defaults from its reference-file section to the RS binder and the
  // modem editor's binder. The permission callback gets the device's section and may refuse.
  static bool ApplyDeviceDefaults(const IniFile& reference, const DeviceEntry& device,
                                  TBase_SE* modem, TBase_SE& rs,
                                  const std::function<bool(const std::string&)>& permission,
                                  uint16_t currentType);
  // Shows the note lines ("L", "L0" … "L9") and the version note ("?Ver") of a section.
  void ShowDeviceNotes(const IniFile& reference, const std::string& section,
                       std::string_view separator, uint16_t currentType);

  // ---- state --------------------------------------------------------------------------
  int group = -1;
  int pageIndex = -1;
  Control* applyButton = nullptr;
  StoreCallback onStore;
  IntCallback onRender;
  ValueCallback onValue;
  IntCallback onChanged;
  TextCallback onDiagnostic;

  void SetOptions(const DisplayOptions* options) { options_ = options; }
  const DisplayOptions& Options() const;
  void SetNewSet(bool newSet) { newSet_ = newSet; }
  bool NewSet() const { return newSet_; }
  Control* Container() const { return container_; }
  Control* ErrorLabel() const { return errorLabel_; }
  const std::string& Name() const { return name_; }
  bool Changed() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  bool IsBound(int n) const;
  int ValueType(int n) const;
  int Kind(int n) const;
  int Aux(int n) const;
  int32_t ControllerParameter(int n) const;
  // Bound parameter numbers in increasing order.
  std::vector<int> BoundNumbers() const;

 private:
  void ResetArrays(int size);
  void FillEntries(const std::vector<BinderEntry>& entries, const KindRule& rule, bool isNew);
  void VisibilityPass(const std::vector<BinderEntry>& entries);
  bool Hidden(const Control& c) const;
  void ShowError(const std::string& text);
  std::string Caption(int n, const Control& c);
  int CheckEdit(int n, Control& c, bool hidden, std::array<uint8_t, 4>& bytes, std::string& error,
                std::string& valueText);
  std::string NetText(int32_t value) const;
  void ShowNetValue(Control& c, const std::string& text, uint8_t type) const;
  int32_t ParseIntByType(std::string_view text, uint8_t type, bool* ok) const;
  int32_t ParseSpinText(std::string_view text, uint8_t type) const;
  void SelectCompanion(int n, uint8_t type, std::string_view text);
  int RunCheck(Host& host, int mode, std::string_view title, ErrorQuestionState& questions,
               int* faulty, const std::vector<int>& numbers);

  Control* container_ = nullptr;
  Control* errorLabel_ = nullptr;
  std::string name_;
  int hexOptionTag_ = 0;
  std::vector<int> types_;
  std::vector<std::pair<int, int>> kinds_;
  std::vector<int32_t> controllerParams_;
  bool changed_ = false;
  bool newSet_ = true;
  bool filling_ = false;  // no change notifications while filling
  const SpeedTable* speeds_ = nullptr;
  const DisplayOptions* options_ = nullptr;
};

// Display helpers of the dotted (IP address) form.
std::string DottedText(std::string_view blankSeparated);
std::string UndottedText(std::string_view dotted);
// Cuts the 0xFF filler off a text value: only a run of 0xFF that reaches the end of the
// value's storage (the text fills `width` characters) is filler; with no known width only a
// text made entirely of 0xFF is. A shorter text was ended by a zero byte, so a final "я"
// (0xFF in Windows-1251) is a letter and stays.
std::string CutFiller(std::string_view utf8, int width);

}  // namespace ctl
