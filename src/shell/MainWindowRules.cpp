// The rules of the channels page and the check-and-store procedure: showing a configuration
// through the binders, the modem mode, the module bus, the summaries of the additional
// tasks, page visibility, and the checks before a command replaces, saves or writes the
// configuration. The field logic itself is the binders'; this file only routes to them.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>

#include "ops/GprsForms.h"
#include "ops/WriteSettings.h"
#include "platform/Text.h"
#include "shell/FormView.h"
#include "shell/MainWindow.h"

namespace ctl::shell {

namespace {

// Prefix of the modem-mode titles; ModemModeChosen and CheckAndStoreSettings append "GPRS" or the
// CSD button's text to it.
constexpr const char* kModemTitle = "Режим передачи данных";
// Indexed by the status that UpdateGroupSummary computes: 0 not set, 1 connected, 2 absent in CSD
// mode, 3 absent in the controller, 4 absent over RS-232/485.
constexpr const char* kStatusWords[] = {"не заданы", "подключены", "отсутствует в режиме CSD",
                                        "отсутствуют в контроллере",
                                        "отсутствуют при подключении через Rs-232/485"};

// Maximum number of authorization tasks by the index of the type in the type list.
int MaxAuthorizations(int index) {
  // ShowConfiguration indexes this table by the type's index. Index 1 gives 5, index 6 gives 4,
  // and any index outside 0..8 falls back to 2.
  static const int table[] = {1, 5, 1, 5, 5, 4, 4, 2, 2};
  return index >= 0 && index < 9 ? table[index] : 2;
}

// Trims before parsing, so " 900 " gives 900. An empty or non-numeric text gives the fallback.
int ToInt(const std::string& text, int otherwise) {
  int32_t v = 0;
  return TryStrToInt(Trim(text), v) ? v : otherwise;
}

}  // namespace

// False for the six listed codes and for 0x06C0..0x06C7 inclusive, and true for every other code.
// For example, 0x06C5 gives false, while 0x06C8 and 0x1103 give true.
bool TAtask::NewSettingsSet(uint16_t code) const {
  for (uint16_t old : {0x1100, 0x1101, 0x1102, 0x1104, 0x1106, 0x1107})
    if (code == old) return false;
  return code < 0x06C0 || code > 0x06C7;
}

// With resetButtons, the two toggles are also unchecked and re-enabled, and page visibility is
// reset through ShowPage(-1, true).
void TAtask::ReleaseEditors(bool resetButtons) {
  if (resetButtons) {
    for (QPushButton* b : {alarmToggle_, authToggle_}) {
      // The blocker keeps the toggle's handlers from running while its state is forced.
      const QSignalBlocker block(b);
      b->setChecked(false);
      b->setEnabled(true);
    }
    ShowPage(-1, true);
  }
  ReleaseAuthEditor();
  // All seven slots can hold a view and a tree, but only groups 0..5 have binders; group 6 is the
  // IP filter form.
  for (int g = 0; g < 7; ++g) {
    if (views_[g]) {
      // The widget is deleted before the view object that wraps it.
      delete views_[g]->Widget();
      delete views_[g];
      views_[g] = nullptr;
    }
    if (g < 6) binders_[g].reset();
    trees_[g].reset();
  }
  ReleaseAlarmEditors();
}

// Group 6 builds from IpFilterForm and gets only a view. Groups 0..5 also get a binder that is set
// up with the type code's settings set and filled from the vocabulary entries of its group.
void TAtask::AttachBinder(int g) {
  const FormDecl& form = g == 6 ? IpFilterForm() : *FormOfGroup(g);
  trees_[g] = BuildForm(form);
  Control* root = trees_[g].get();
  const uint16_t code = static_cast<uint16_t>(CurrentTypeCode());
  const bool newSet = NewSettingsSet(code);
  if (g < 6) {
    auto b = std::make_unique<TBase_SE>();
    b->SetOptions(&display_);
    b->SetNewSet(newSet);
    b->CreateFor(root, form);
    b->group = g;
    // The two modem groups map crosswise to pages: group 4 to page 5 and group 5 to page 4. Every
    // other group gets -1.
    b->pageIndex = g == 4 ? 5 : g == 5 ? 4 : -1;
    auto entries = GroupEntries(state_->Vocabulary(), g);
    // The flag tells the fill functions whether the configuration shown was just created.
    const bool isNew = createdNewShowing_;
    switch (g) {
      case 0:
        b->FillGeneral(std::move(entries), isNew);
        break;
      case 1:
        b->FillCan(std::move(entries), newSet, isNew);
        break;
      case 2: {
        // The RS channel also receives the device list for the current type's prefix from the
        // reference data.
        const std::string key = state_->Types()[currentType_].key;
        b->FillRs(std::move(entries), reference_->Devices(reference_->TypePrefix(key)), newSet,
                  isNew);
        break;
      }
      default:
        b->FillGroup(std::move(entries), isNew);
        break;
    }
    // Of the arguments a binder passes, only the group, the text and the parameter reach
    // StoreValue.
    b->onStore = [this](int group, int, const std::string& text, int, const std::array<uint8_t, 4>&,
                        int32_t parameter) { StoreValue(group, text, parameter); };
    // Any change a binder reports enables both saving and writing.
    b->onChanged = [this](int) { SetSaveWriteEnabled(true); };
    binders_[g] = std::move(b);
  }
  auto* view = new FormView(root, hosts_[g]);
  hosts_[g]->layout()->addWidget(view->Widget());
  // Backspace (key 8) passes unchanged, as does every key in group 6 or in a group whose binder
  // has been released. All other keys are filtered by the binder using the control's tag.
  view->keyFilter = [this, g](Control& c, char32_t key) -> char32_t {
    if (key == 8 || g == 6 || !binders_[g]) return key;
    return binders_[g]->FilterKey(c.tag, key);
  };
  view->onEdited = [this, g](Control& c) { FormEdited(g, c); };
  // The device-defaults button re-applies the current choice of the tag-17 list, as if that list
  // had just been edited.
  view->onClicked = [this, g](Control& c) {
    if (g == 2 && c.id == "ButtonDeviceDefaults") {
      if (Control* list = FindByTag(*trees_[2], 17)) FormEdited(2, *list);
    }
  };
  views_[g] = view;
  // Only the two modem forms get the extra attachment step.
  if (g == 4 || g == 5) ModemFormAttached(g);
}

// Without a binder (group 6, or a group already released), an edit only enables save and write.
// Otherwise the edit is routed by control class, and the binder is then marked changed.
void TAtask::FormEdited(int g, Control& c) {
  TBase_SE* b = g < 6 ? binders_[g].get() : nullptr;
  if (!b) {
    SetSaveWriteEnabled(true);
    return;
  }
  const bool newSet = b->NewSet();
  switch (c.cls) {
    case ControlClass::CheckBox:
      b->SwitchClicked(c.tag, c.checked);
      break;
    case ControlClass::ComboBox:
      // Tags 211 and 212 are the speed lists: 211 takes the CAN speed table and 212 the RS table.
      if (c.tag == 211 || c.tag == 212) {
        b->ListChosen(c.tag, c.choice, newSet, c.tag == 211 ? CanSpeedTable() : RsSpeedTable());
      } else if (g == 2 && c.tag == 17 && c.choice >= 0) {
        // The device type: its defaults go to the channel and the modem settings.
        const std::string key = state_->Types()[currentType_].key;
        auto devices = reference_->Devices(reference_->TypePrefix(key));
        if (c.choice < static_cast<int>(devices.size())) {
          // The modem binder of the current mode: group 4 in GPRS (mode 0), group 5 in CSD.
          TBase_SE* modem = binders_[modemMode_ == 0 ? 4 : 5].get();
          const bool applied = TBase_SE::ApplyDeviceDefaults(
              reference_->Ini(), devices[c.choice], modem, *b,
              [this, modem](const std::string& section) {
                const std::string v = reference_->Ini().ReadString(section, "4_25", "");
                if (modemMode_ != 0 || !modem || v.find("-E;") == std::string::npos ||
                    modem->GetValueText(25) != "0")
                  return true;
                return host_->Ask(
                           "Предупреждение!\rОпрос тепловычислителя СПТ возможен только "
                           "в режиме TCP/IP\rИзменить протокол UDP/IP на TCP/IP ?",
                           QuestionKind::Warning, {Answer::Yes, Answer::No}) == Answer::Yes;
              },
              static_cast<uint16_t>(CurrentTypeCode()));
          // On refusal the list reverts to the last accepted device. ShowConfiguration resets
          // lastDevice_ to -1, so an early refusal clears the selection.
          if (applied)
            lastDevice_ = c.choice;
          else
            c.choice = lastDevice_;
          // Re-syncs the modem form so it shows the defaults just written into its binder.
          if (views_[modemMode_ == 0 ? 4 : 5]) views_[modemMode_ == 0 ? 4 : 5]->Sync();
        }
      }
      break;
    case ControlClass::RadioGroup:
      // Tag 15 in the general form is the module bus choice, so changing it re-runs the bus rule.
      if (g == 0 && c.tag == 15) ModuleBusRule();
      break;
    default:
      break;
  }
  b->MarkChanged();
  SetSaveWriteEnabled(true);
}

// Both the host frame and the tree's root flag are updated. Without a tree, only the frame
// changes.
void TAtask::SetFormVisible(int g, bool on) {
  hosts_[g]->setVisible(on);
  // The binders look at the tree: errors of a hidden frame are not reported.
  if (trees_[g]) {
    trees_[g]->visible = on;
    if (views_[g]) views_[g]->Sync();
  }
}

// Choice 1 means RS, and choice 0 or none (-1) means CAN. When the bus control is hidden or
// unbound, both tests are false, so both channel forms stay visible.
bool TAtask::ModuleBusIsRs() const {
  Control* bus = trees_[0] ? FindByTag(*trees_[0], 15) : nullptr;
  return bus && bus->visible && binders_[0] && binders_[0]->IsBound(15) && bus->choice == 1;
}

bool TAtask::ModuleBusIsCan() const {
  Control* bus = trees_[0] ? FindByTag(*trees_[0], 15) : nullptr;
  return bus && bus->visible && binders_[0] && binders_[0]->IsBound(15) && bus->choice <= 0;
}

void TAtask::ModuleBusRule() {
  // For example, choice 1 hides the CAN form and shows the RS form, and choice 0 does the reverse.
  SetFormVisible(1, !ModuleBusIsRs());
  SetFormVisible(2, !ModuleBusIsCan());
  // On the CAN bus in GPRS mode, modem value 25 is forced to "0".
  if (ModuleBusIsCan() && modemMode_ == 0 && binders_[4] && binders_[4]->IsBound(25)) {
    binders_[4]->SetValueText(25, "0");
    if (views_[4]) views_[4]->Sync();
  }
  // Visibility is settled first because the summaries read ModuleBusIsRs.
  ApplyUdpRestriction();
  RefreshSummaries();
}

// A type without UDP: the protocol is TCP and cannot be changed.
void TAtask::ApplyUdpRestriction() {
  // Applies only to GPRS mode, and only once its form and binder exist.
  if (!udpUnsupported_ || modemMode_ != 0 || !trees_[4] || !binders_[4]) return;
  if (Control* p = FindByTag(*trees_[4], 25)) {
    // Choice 1 is fixed on tag 25 and the control disabled; GprsProtocolRule then applies the
    // rules that depend on the protocol.
    p->choice = 1;
    p->enabled = false;
    GprsProtocolRule(*trees_[4], *binders_[4]);
    views_[4]->Sync();
  }
}

// Mode 0 is GPRS (group 4) and mode 1 is CSD (group 5). A user switch first stores the valid
// values of the form being left and can be vetoed. Otherwise both modem slots are cleared and only
// the new mode's form is attached.
void TAtask::ModemModeChosen(int mode, bool fromUser) {
  // A type without CSD is always put in GPRS mode, whatever was asked.
  if (csdUnsupported_) mode = 0;
  const int oldGroup = modemMode_ == 0 ? 4 : 5;
  if (fromUser && binders_[oldGroup]) {
    // The valid values of the editor being left are kept; invalid ones are simply not stored.
    ErrorQuestionState q;
    int faulty = -1;
    const std::string title = std::string(kModemTitle) + " " + (modemMode_ == 0 ? "GPRS" : "CSD");
    binders_[oldGroup]->CheckAndStore(*host_, check::kStoreValid, title, nullptr, q, &faulty);
    if (binders_[0]) binders_[0]->MarkChanged();
    // Edits left unstored (invalid ones) go through the form's closing check; a form that
    // may not close keeps its mode.
    if (!ModemFormMayBeReplaced(oldGroup)) {
      const QSignalBlocker block(modemModeGroup_);
      // On a veto, the current mode's radio button is rechecked without signals and nothing is
      // rebuilt.
      if (auto* b = modemModeGroup_->button(modemMode_)) b->setChecked(true);
      return;
    }
  }
  // Both modem slots are released, so at most one modem binder exists after the switch.
  for (int g : {4, 5}) {
    if (views_[g]) {
      delete views_[g]->Widget();
      delete views_[g];
      views_[g] = nullptr;
    }
    binders_[g].reset();
    trees_[g].reset();
  }
  // The mode is updated before AttachBinder and the rules below, all of which read modemMode_.
  modemMode_ = mode;
  {
    const QSignalBlocker block(modemModeGroup_);
    if (auto* b = modemModeGroup_->button(mode)) b->setChecked(true);
  }
  const int g = mode == 0 ? 4 : 5;
  AttachBinder(g);
  if (!fromUser || true) binders_[g]->SetChanged(createdNewShowing_);
  // The alarm recipient: a phone number in CSD mode, an IP address and port in GPRS mode.
  if (trees_[3] && binders_[3]) {
    // Tags 13 and 113 belong to the CSD phone number. Tags 16, 116, 18 and 118 belong to GPRS, and
    // tag % 100 gives the bound value they depend on; for example, 116 checks binding of 16.
    for (int tag : {13, 113})
      if (Control* c = FindByTag(*trees_[3], tag))
        c->visible = mode == 1 && binders_[3]->IsBound(13);
    for (int tag : {16, 116, 18, 118})
      if (Control* c = FindByTag(*trees_[3], tag))
        c->visible = mode == 0 && binders_[3]->IsBound(tag % 100);
    views_[3]->Sync();
  }
  ApplyUdpRestriction();
  if (fromUser) SetSaveWriteEnabled(true);
  RefreshSummaries();
  // The rebuilt modem form has new widgets, so the tab chain is rebuilt too.
  OrderPage1Tabs();
}

// The settings forms are made when a configuration is shown, after the page's own controls,
// and the keyboard would reach them last. The page is walked as it is seen instead: the left
// column (general settings, data mode with its modem form), then the right one (device
// channels, alarm recipient, extra functions, additional tasks).
void TAtask::OrderPage1Tabs() {
  // Found by object name; if it is absent it is skipped like any null box.
  QWidget* tasks = findChild<QWidget*>(QStringLiteral("GroupBoxTasks"));
  std::vector<QWidget*> chain;
  for (QWidget* box : {hosts_[0], static_cast<QWidget*>(modemBox_), hosts_[1], hosts_[2],
                       hosts_[3], hosts_[6], tasks}) {
    if (!box) continue;
    for (QWidget* w : box->findChildren<QWidget*>()) {
      // Skips widgets that cannot take tab focus, those that hand focus to a proxy, and those in
      // another window.
      if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || w->window() != this) continue;
      // Parts of a combined control follow their owner.
      QWidget* parent = w->parentWidget();
      if (parent && (parent->inherits("QComboBox") || parent->inherits("QAbstractSpinBox")))
        continue;
      chain.push_back(w);
    }
  }
  // Links each widget to the next one; with fewer than two widgets nothing changes.
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The memory-fill button and panel follow the evaluation of the configuration's queue.
void TAtask::EvaluateMemory() {
  // Without state, the evaluation is given a null configuration.
  const MemoryFill fill = EvaluateMemoryFill(*host_, state_ ? state_->Configuration() : nullptr);
  memoryResult_ = fill.result;
  // Result 1 shows the warning icon, a tooltip forbidding new tasks and the evaluator's text. Any
  // other result shows the drive icon and an empty panel.
  const QString hint = fill.result == 1
                           ? QStringLiteral(
                                 "Запрещено подключение задач в контроллер\n"
                                 "Удалите лишние задачи")
                           : QStringLiteral("Разрешено подключение задач в контроллер");
  actMemory_->setToolTip(hint);
  actMemory_->setIcon(style()->standardIcon(fill.result == 1 ? QStyle::SP_MessageBoxWarning
                                                             : QStyle::SP_DriveHDIcon));
  memoryPanel_->setText(fill.result == 1 ? Q(fill.text) : QString());
  // A negative result hides the fill button. The panel shows only while that button is both
  // visible and checked.
  memoryFill_->setVisible(fill.result >= 0);
  memoryPanel_->setVisible(memoryFill_->isVisible() && memoryFill_->isChecked());
}

// Order matters here. The general form and the bus rule come before the alarm recipient and modem
// forms, which read the bus and the mode. The channel forms are built next, and the bus rule runs
// again once they exist so their trees get the visible flag.
void TAtask::ShowConfiguration(int typeIndex, int page, bool isNew) {
  ReleaseEditors(false);
  lastDevice_ = -1;
  modemBox_->setEnabled(true);
  // With no type or no configuration, every settings page is hidden, page 0 is shown and
  // save/write are disabled.
  if (typeIndex < 0 || !state_ || !state_->Configuration()) {
    currentType_ = -1;
    ShowPage(-1, false);
    saveWriteEnabled_ = false;
    UpdateActions();
    return;
  }
  currentType_ = typeIndex;
  const ControllerType& type = state_->Types()[typeIndex];
  const uint16_t code = static_cast<uint16_t>(type.code);
  state_->SetCurrentTypeCode(type.code);
  serviceType_->setCurrentIndex(serviceType_->findData(typeIndex));
  // An empty type name is shown as "R-31".
  moduleName_->setText(type.name.empty() ? QStringLiteral("R-31") : Q(type.name));
  // Only code 0x06C9 marks the CSD button as recommended.
  csdButton_->setText(code == 0x06C9 ? QStringLiteral("CSD (рекомендовано)")
                                     : QStringLiteral("CSD"));
  // Indexed by the type's position, as the table expects.
  maxAuthorizations_ = MaxAuthorizations(typeIndex);
  // Repainting is suspended while the forms are rebuilt and resumed after the last editor.
  pages_->setUpdatesEnabled(false);
  ReleaseEditors(true);
  state_->Vocabulary().LoadGroupDescriptions(*reference_, type.key, state_->Configuration());
  // 1 marks a type without CSD and 2 a type without UDP; any other value supports both.
  const int notSup = reference_->CsdUdpNotSupported(code);
  csdUnsupported_ = notSup == 1;
  udpUnsupported_ = notSup == 2;
  createdNewShowing_ = isNew;
  AttachBinder(0);
  // At this point only the general form exists, so only the channel host frames are set. The
  // second call, after the channel forms are attached, updates their trees as well.
  ModuleBusRule();
  RefreshPasswordState();
  AttachBinder(3);
  // Not from the user, so no check of the old form is made and save/write are not enabled.
  ModemModeChosen(csdUnsupported_ ? 0 : modemMode_, false);
  modemBox_->setEnabled(!csdUnsupported_);
  AttachBinder(1);
  AttachBinder(2);
  AttachBinder(6);
  CreateGroupEditor(14, smsTasks_);
  CreateGroupEditor(12, alarmTasks_);
  ModuleBusRule();
  CreateAuthEditor();
  pages_->setUpdatesEnabled(true);
  // The modem page: its rows for the type, values not read yet.
  if (modemView_) {
    delete modemView_->Widget();
    delete modemView_;
    modemView_ = nullptr;
  }
  // The modem page is rebuilt from scratch for the type code, with no values read yet.
  modemPage_ = ModemPage{};
  PrepareModemPage(modemPage_, *reference_, code);
  modemView_ = new FormView(modemPage_.root.get(), modemHost_);
  modemHost_->layout()->addWidget(modemView_->Widget());
  EvaluateMemory();
  // Save and write are enabled only when descriptions were loaded.
  saveWriteEnabled_ = !state_->Vocabulary().First().empty();
  infoPanel_->setVisible(true);
  ShowPage(-1, true);
  RefreshSummaries();
  PrepareSyncPage();
  // The requested page overrides the page 1 that ShowPage(-1, true) selected.
  pages_->setCurrentIndex(page);
  OrderPage1Tabs();
  // A new configuration keeps its binders changed, so that its defaults are checked and
  // stored by the next save or write.
  if (!isNew)
    for (auto& b : binders_)
      if (b) b->SetChanged(false);
  modified_ = false;
  UpdateActions();
}

// With a negative index, pages 1..5 are hidden, then pages 1 and 5 follow `visible`, and page 1 or
// page 0 is selected. Otherwise a single page is shown or hidden. Each toggle then mirrors its
// page; with index -1 all three toggles end up unchecked.
void TAtask::ShowPage(int index, bool visible) {
  if (index < 0) {
    for (int i = 1; i < 6; ++i) pages_->setTabVisible(i, false);
    pages_->setTabVisible(1, visible);
    pages_->setTabVisible(5, visible);
    pages_->setCurrentIndex(visible ? 1 : 0);
  } else {
    pages_->setTabVisible(index, visible);
    if (visible && pages_->isEnabled()) pages_->setCurrentIndex(index);
  }
  const std::pair<QPushButton*, int> toggles[] = {
      {alarmToggle_, 2}, {authToggle_, 3}, {syncToggle_, 4}};
  for (auto [b, p] : toggles) {
    const QSignalBlocker block(b);
    b->setChecked(index > 0 && pages_->isTabVisible(p) && b->isVisible());
  }
}

void TAtask::UpdateGroupSummary(bool alarm) {
  const GroupVocabulary& v = state_->Vocabulary();
  // Alarms sum groups 12..14, while authorizations look only at group 10.
  const int from = alarm ? 12 : 10, to = alarm ? 14 : 10;
  bool present = false;
  int sum = 0;
  for (int g = from; g <= to; ++g)
    if (v.GroupTaskCode(g) > 0) {
      present = true;
      sum += v.GroupTaskCount(g);
    }
  int status;
  // For example, an authorization group with a task code and 2 tasks in GPRS gives status 1, so
  // the button is enabled and checked and page 3 is shown.
  if (!present)
    status = 3;
  else if (!alarm && modemMode_ == 1)
    status = 2;
  else if (alarm && ModuleBusIsRs()) {
    status = 4;
    present = false;
  } else
    status = sum != 0 ? 1 : 0;
  // Authorization in CSD mode also disables the button.
  if (!alarm && status == 2) present = false;
  QPushButton* button = alarm ? alarmToggle_ : authToggle_;
  QLabel* label = alarm ? alarmSummary_ : authSummary_;
  QString text = (alarm ? QStringLiteral("Настройки аварийных уведомлений и SMS об авариях ")
                        : QStringLiteral("Авторизации в режиме GPRS ")) +
                 QStringLiteral("(") + QString::fromUtf8(kStatusWords[status]) +
                 QStringLiteral(")");
  // The recipient form appears only when alarm tasks exist and at least one is counted.
  if (alarm) SetFormVisible(3, present && sum > 0);
  // For codes above 0x06C5 in CSD mode, only SMS applies and the recipient form is hidden.
  if (alarm && CurrentTypeCode() > 0x06C5 && modemMode_ == 1) {
    text = QStringLiteral("Настройки SMS об авариях(") + QString::fromUtf8(kStatusWords[status]) +
           QStringLiteral(")");
    SetFormVisible(3, false);
  }
  // Status 3 appends the configuration's name.
  if (status == 3 && state_->Configuration())
    text += QStringLiteral(" ") + Q(state_->Configuration()->Name());
  button->setEnabled(present);
  label->setText(text);
  // Status 1 always checks the button, and status 0 keeps it checked only if it already was. The
  // matching page (2 for alarms, 3 for authorization) follows the button.
  const bool down = present && (status == 1 || (status == 0 && button->isChecked()));
  const QSignalBlocker block(button);
  button->setChecked(down);
  pages_->setTabVisible(alarm ? 2 : 3, down);
}

void TAtask::RefreshSummaries() {
  // refreshing_ stops a nested call while a refresh is already running.
  if (!state_ || currentType_ < 0 || refreshing_) return;
  refreshing_ = true;
  // The current page is restored afterwards if it is still visible, because changing tab
  // visibility can move the selection.
  const int page = pages_->currentIndex();
  UpdateGroupSummary(true);
  UpdateGroupSummary(false);
  const GroupVocabulary& v = state_->Vocabulary();
  PrepareSyncButton();
  alarmCount_->setText(QStringLiteral("Задач сбора аварийных сигналов: %1")
                           .arg(v.GroupTaskCount(12) + v.GroupTaskCount(13)));
  smsCount_->setText(QStringLiteral("Задач отправки SMS: %1").arg(v.GroupTaskCount(14)));
  // The alarm-page lock: without authorization (GPRS) the alarm tasks cannot be edited.
  const bool unlocked = v.GroupTaskCount(10) > 0 || modemMode_ == 1;
  alarmTasks_->setEnabled(unlocked);
  alarmWarning_->setVisible(!unlocked);
  // Deleting alarms is possible only when groups 11..13 hold at least one task.
  deleteAlarms_->setEnabled(v.GroupTaskCount(11) + v.GroupTaskCount(12) + v.GroupTaskCount(13) > 0);
  if (pages_->isTabVisible(page)) pages_->setCurrentIndex(page);
  refreshing_ = false;
}

void TAtask::StoreValue(int group, const std::string& text, int32_t parameter) {
  // Parameters outside 0..0xFFFE, or without a description in the group, are ignored.
  if (parameter < 0 || parameter >= 0xFFFF) return;
  GroupVocabulary& v = state_->Vocabulary();
  const int d = v.FindDescription(group, parameter);
  if (d < 0) return;
  const ParamDescription& desc = v.First()[d];
  // The description text is updated first, then the write list that saving and writing use.
  v.SetDescriptionText(group, 0, parameter, text);
  // The value goes into the write list (what a save or a write takes).
  GroupVocabulary scratch;
  // The text is split into elements according to the value type and count. Each element becomes
  // one write value, renumbered from 0.
  const auto pieces = SplitValueText(text, desc.valueType, desc.elementCount);
  for (const std::string& piece : pieces)
    scratch.AddWriteValue(static_cast<uint16_t>(parameter), desc.valueType, 1, 0, &piece);
  std::vector<WriteValue> values;
  for (const WriteValue& w : scratch.Values()) values.push_back(w);
  for (size_t i = 0; i < values.size(); ++i) values[i].index = static_cast<uint16_t>(i);
  const int e = v.FindWriteEntry(static_cast<uint16_t>(parameter));
  // An entry with the same element count and a valid range is overwritten in place. For example,
  // first 10, last 12 and 3 new values replace slots 10..12.
  if (e >= 0) {
    WriteEntry& entry = v.Entries()[e];
    if (entry.last - entry.first + 1 == static_cast<int32_t>(values.size()) && entry.first >= 0 &&
        entry.last < static_cast<int32_t>(v.Values().size())) {
      for (size_t i = 0; i < values.size(); ++i) v.Values()[entry.first + i] = values[i];
      return;
    }
    // Another element count: the entry takes new values at the end of the list.
    entry.first = static_cast<int32_t>(v.Values().size());
    for (const WriteValue& w : values) v.Values().push_back(w);
    entry.last = static_cast<int32_t>(v.Values().size()) - 1;
    entry.elementCount = static_cast<uint16_t>(values.size());
    return;
  }
  // A parameter not yet in the write list gets a new entry over freshly appended values.
  WriteEntry entry;
  entry.parameter = static_cast<uint16_t>(parameter);
  entry.valueType = desc.valueType;
  entry.elementCount = static_cast<uint16_t>(values.size());
  entry.first = static_cast<int32_t>(v.Values().size());
  for (const WriteValue& w : values) v.Values().push_back(w);
  entry.last = static_cast<int32_t>(v.Values().size()) - 1;
  v.Entries().push_back(entry);
}

// ---- check and store -----------------------------------------------------------------

int TAtask::Run(TBase_SE* b, int mode, const char* title, ErrorQuestionState& q, int& faulty) {
  // A missing binder counts as passed (0). A negative result means the check failed.
  if (!b) return 0;
  bool declined = false;
  faulty = -1;
  const int r = b->CheckAndStore(*host_, mode, title, &declined, q, &faulty);
  // Every view is synced because the stored values may have changed any form.
  for (FormView* v : views_)
    if (v) v->Sync();
  return r;
}

bool TAtask::WindowError(TBase_SE* b, int n, const std::string& label, const std::string& error,
                         int mode, ErrorQuestionState& q) {
  // Returns true only when the user chose to ignore the error. Only before a replace or a save can
  // an error be ignored; before a write or on close it always focuses field n.
  if (b && b->ErrorLabel()) b->ErrorLabel()->caption = label;
  bool ignored = false;
  if ((mode == check::kBeforeReplace || mode == check::kBeforeSave)) {
    if (q.noToAll)
      ignored = true;
    else {
      const Answer a = host_->Ask(error + "\r" + kErrorQuestionTail, QuestionKind::Error,
                                  {Answer::Yes, Answer::No, Answer::NoToAll});
      // No-to-all is remembered in q, so later errors in the same run are ignored without asking.
      if (a == Answer::NoToAll) q.noToAll = true;
      ignored = a == Answer::No || a == Answer::NoToAll;
    }
  }
  if (!ignored && b) b->Focus(n);
  for (FormView* v : views_)
    if (v) v->Sync();
  return ignored;
}

bool TAtask::CheckAndStoreSettings(CheckMode mode) {
  // A write always checks. Other modes check only when page 1 is visible and the type code is
  // nonzero, and then only if the configuration was modified or newly created (the latter not
  // before a replace).
  bool needed = mode == CheckMode::BeforeWrite;
  if (!needed && pages_->isTabVisible(1) && CurrentTypeCode() != 0)
    needed = modified_ || (createdNew_ && mode != CheckMode::BeforeReplace);
  // On close, answering No to the save question skips every check and lets the window close.
  if (mode == CheckMode::OnClose && needed) {
    if (host_->Ask(kSaveQuestionText, QuestionKind::Confirmation, {Answer::Yes, Answer::No}) !=
        Answer::Yes)
      return true;
  }
  if (!needed || !state_ || currentType_ < 0) return true;
  const int m = mode == CheckMode::BeforeWrite     ? check::kBeforeWrite
                : mode == CheckMode::BeforeReplace ? check::kBeforeReplace
                : mode == CheckMode::BeforeSave    ? check::kBeforeSave
                                                   : check::kOnClose;
  ErrorQuestionState q;
  // On close the save answer is preset to Yes, since the user has already confirmed.
  if (mode == CheckMode::OnClose) q.saveAnswer = Answer::Yes;
  GroupVocabulary& v = state_->Vocabulary();
  const uint16_t code = static_cast<uint16_t>(CurrentTypeCode());
  const bool newSet = NewSettingsSet(code);
  int faulty = -1;
  // General settings come first. Each later step runs only while ok, and a failure here focuses
  // the faulty field.
  bool ok = Run(binders_[0].get(), m, "", q, faulty) >= 0;
  if (!ok && binders_[0]) binders_[0]->Focus(faulty);

  // The modem settings and the allowed silence against the CSD exit time.
  TBase_SE* modem = binders_[modemMode_ == 0 ? 4 : 5].get();
  if (ok && modem) {
    const std::string title =
        std::string(kModemTitle) + " " + (modemMode_ == 0 ? "GPRS" : S(csdButton_->text()));
    ok = Run(modem, m, title.c_str(), q, faulty) >= 0;
    // In CSD mode, the allowed silence must exceed the CSD exit time (value 10, in seconds). The
    // new set reads value 27 in seconds, the old set value 19 in minutes. For example, 5 min = 300
    // s with an exit time of 300 fails, while 299 passes. An unparsable exit time or an allowed
    // silence of 0 skips this check.
    if (ok && modemMode_ == 1) {
      const std::string unit = newSet ? "с" : "мин";
      const int allowed = ToInt(modem->GetValueText(newSet ? 27 : 19), 0);
      const std::string exitText = Trim(modem->GetValueText(10));
      int32_t exitTime = 0;
      if (TryStrToInt(exitText, exitTime) && allowed > 0 &&
          exitTime >= (newSet ? allowed : allowed * 60)) {
        const std::string text =
            "Допустимое время отсутствия связи по CSD (" + std::to_string(allowed) + " " + unit +
            ")" + " должно быть больше времении выхода из режима CSD (" + exitText + " с)";
        // WindowError returns true only when the error is ignored, so ok stays true only in that
        // case.
        ok = WindowError(modem, 10, text, text, m, q);
      }
    }
  }
  // CAN is checked unless the bus is RS, and RS unless it is CAN, so an unbound bus checks both.
  if (ok && !ModuleBusIsRs())
    ok = Run(binders_[1].get(), m, "Настройка канала CAN-BUS", q, faulty) >= 0;
  if (ok && !ModuleBusIsCan() && binders_[2]) {
    ok = Run(binders_[2].get(), m, "Настройка канала RS", q, faulty) >= 0;
    // For codes above 0x06C5, RS value 14 below 1000 ms is an error. An unparsable value also
    // fails, since it falls back to 1.
    if (ok && code > 0x06C5 && binders_[2]->IsBound(14) &&
        ToInt(binders_[2]->GetValueText(14), 1) < 1000) {
      const std::string text = "Значение должно быть не меньше 1000 мс";
      ok = WindowError(binders_[2].get(), 14, text, text, m, q);
    }
  }
  TBase_SE* recipient = binders_[3].get();
  if (ok && recipient) {
    ok = Run(recipient, m, "Получение аварийных сообщений на дисп.компьютере", q, faulty) >= 0;
    if (ok) ok = CheckAlarms(0, m, q);
  }
  if (ok) ok = CheckAuthEditor(m);
  // For example, type index 0 allows one authorization, so two tasks raise this error.
  if (ok && v.GroupTaskCount(10) > maxAuthorizations_) {
    const std::string name = state_->Types()[currentType_].name;
    ok = WindowError(nullptr, 10, "Удалите лишние задачи авторизации",
                     "Для контроллера \"" + name +
                         "\" количество задач авторизации не должно "
                         "превышать " +
                         std::to_string(maxAuthorizations_) +
                         "\rУдалите лишние задачи "
                         "авторизации",
                     m, q);
  }
  // The SMS and alarm task editors' pending edits.
  if (ok && alarmEditors_ && alarmToggle_->isEnabled()) ok = SettleAlarmEditors();
  if (ok) ok = CheckAlarms(1, m, q);
  // On failure, page 1 is shown and selected so that the faulty field is visible.
  if (!ok) {
    pages_->setTabVisible(1, true);
    pages_->setCurrentIndex(1);
    for (FormView* view : views_)
      if (view) view->Sync();
    return false;
  }
  // The controller's network number is also its number on the bus.
  if (binders_[0] && binders_[0]->IsBound(19)) {
    const std::string n = Trim(binders_[0]->GetValueText(19));
    const int32_t p20 = v.SlotParameter(0, 20);
    if (!n.empty() && p20 > 0) StoreValue(0, n, p20);
  }
  StoreSyncPage();
  // Saving happens on close always, and before a replace only when modified and the user agrees. A
  // chosen path saves there, and a canceled dialog saves nothing. Without any dialog callback,
  // SaveCommandDialogOnly is used instead.
  if (mode == CheckMode::OnClose || (mode == CheckMode::BeforeReplace && modified_ &&
                                     host_->Ask(kSaveQuestionText, QuestionKind::Confirmation,
                                                {Answer::Yes, Answer::No}) == Answer::Yes)) {
    const QString path = fileDialog ? fileDialog(true) : QString();
    if (!path.isEmpty())
      SaveConfiguration(path);
    else if (!fileDialog)
      SaveCommandDialogOnly();
  }
  // A successful check clears the modified flag.
  modified_ = false;
  return true;
}

}  // namespace ctl::shell
