// The window's side of the alarm page: the alarm and SMS task editors built into the page's
// panels, what they get from the window (configuration, questions, memory fill, change
// notification, library folders, notes) and the alarm-signal history file beside a saved
// configuration.
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editors/AlarmTaskEditor.h"
#include "ops/AlarmWriteChecks.h"
#include "ops/GprsForms.h"
#include "ops/WriteSettings.h"
#include "shell/FormView.h"
#include "shell/MainWindow.h"

namespace ctl::shell {

QWidget* TAtask::CreateGroupEditor(int group, QWidget* panel) {
  if (group != kGroupAvar32 && group != kGroupSms) return nullptr;
  if (!state_ || !state_->Configuration() || currentType_ < 0 || !panel) return nullptr;
  if (!alarmEditors_) alarmEditors_ = std::make_unique<editors::AlarmEditors>(this);
  if (!deleteAlarms_->property("alarmEditorHooked").toBool()) {
    // "Удалить сообщения об авариях": what the alarm editor's "Удалить все задачи" does.
    deleteAlarms_->setProperty("alarmEditorHooked", true);
    connect(deleteAlarms_, &QPushButton::clicked, this, [this] {
      if (alarmEditors_ && alarmEditors_->Editor(kGroupAvar32))
        alarmEditors_->Editor(kGroupAvar32)->DeleteAllTasks();
    });
  }
  editors::AlarmServices s;
  s.ctx.config = state_->Configuration();
  s.ctx.vocab = &state_->Vocabulary();
  s.ctx.host = host_;
  s.ctx.newSet = NewSettingsSet(static_cast<uint16_t>(CurrentTypeCode()));
  s.ctx.netHex = display_.netHex;
  s.ctx.portHex = display_.portHex;
  // The change notification: counts of the task groups, the modem groups' count fields,
  // and the summaries of the alarm page.
  s.ctx.notify = [this](int g, int parameter, const std::string& text) {
    if (g >= 0 && g < 6 && binders_[g] && binders_[g]->IsBound(parameter)) {
      binders_[g]->SetValueText(parameter, text);
      if (views_[g]) views_[g]->Sync();
    }
    if (g == kGroupAu || (g >= kGroupAvar32 && g <= kGroupSms)) RefreshSummaries();
  };
  s.algorithms = &state_->Algorithms();
  s.taskDir = state_->TaskFolder();
  s.modDir = state_->ModFolder();
  s.algDir = state_->AlgFolder();
  s.openFile = [this]() -> QString {
    if (fileDialog) return fileDialog(false);
    return QFileDialog::getOpenFileName(this, QString(), userFolder_->text(),
                                        QStringLiteral("Очередь задач (*.tsk);;All files (*.*)"));
  };
  s.notes = [this](int g) -> std::string {
    if (!reference_ || currentType_ < 0) return {};
    return TaskKindNotes(*reference_, reference_->TypePrefix(state_->Types()[currentType_].key), g);
  };
  s.modified = [this] {
    SetSaveWriteEnabled(true);
    EvaluateMemory();
  };
  QWidget* editor = alarmEditors_->Create(group, panel, s);
  return editor;
}

void TAtask::ReleaseAlarmEditors() {
  if (alarmEditors_) alarmEditors_->Release();
}

bool TAtask::SaveAlarmHistory(const std::string& path, std::string* error) {
  return !alarmEditors_ || alarmEditors_->WriteHistory(path, error);
}

void TAtask::ReadAlarmHistory(const std::string& path) {
  if (!alarmEditors_) alarmEditors_ = std::make_unique<editors::AlarmEditors>(this);
  alarmEditors_->ReadHistory(path);
}

bool TAtask::SettleAlarmEditors() {
  return !alarmEditors_ || alarmEditors_->SettleAll();
}

bool TAtask::CheckAlarms(int stage, int mode, ErrorQuestionState& q) {
  if (!state_ || !state_->Configuration() || currentType_ < 0) return true;
  const GroupVocabulary& v = state_->Vocabulary();
  TBase_SE* recipient = binders_[3].get();
  AlarmCheckInput in;
  in.authTasks = v.GroupTaskCount(kGroupAu);
  in.collectionTasks = v.GroupTaskCount(kGroupAvar32);
  in.singleTasks = v.GroupTaskCount(kGroupAvarSB);
  in.smsTasks = v.GroupTaskCount(kGroupSms);
  in.mode = modemMode_ == 0 ? AlarmModemMode::Gprs : AlarmModemMode::Csd;
  in.recipient = recipient != nullptr;
  if (recipient) {
    // The recipient's fields as they stand (a value in error reads as not set).
    in.hasPeriod = recipient->IsBound(15);
    in.period = recipient->GetValueText(15);
    in.recipientIp = IpAddressOf(recipient->GetValueText(16));
    in.recipientPort =
        PortOf(recipient->GetValueText(18), static_cast<uint8_t>(recipient->ValueType(18)));
    in.recipientPhone = recipient->GetValueText(13);
  }
  in.countAlarms = trees_[1] && trees_[1]->visible;
  in.alarmEditor = alarmToggle_->isEnabled();
  in.oneAuthorization = currentType_ == 0 || currentType_ == 2;
  in.typeName = state_->Types()[static_cast<size_t>(currentType_)].name;
  if (stage == 1) {
    // The authorization tasks' addresses as the configuration holds them.
    const AlarmCheckInput stored =
        AlarmCheckInputOf(*state_, reference_ ? *reference_ : ReferenceFile());
    in.authorizations = stored.authorizations;
  }
  const std::vector<AlarmCheckError> errors =
      stage == 0 ? AlarmRecipientChecks(in) : AlarmTaskChecks(in);
  for (const AlarmCheckError& e : errors) {
    if (e.group == 3 && trees_[3]) trees_[3]->visible = true;  // the alarm receiver frame
    if (e.group != 3) SetStatus(Q(e.label), StatusColor::Error);
    if (!WindowError(e.group == 3 ? recipient : nullptr, e.parameter, e.label, e.error, mode, q))
      return false;
  }
  return true;
}

void TAtask::AlarmNetDisplayChanged() {
  if (alarmEditors_) alarmEditors_->SetNetHex(display_.netHex);
}

}  // namespace ctl::shell
