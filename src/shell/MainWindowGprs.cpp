// The window's side of the GPRS editors: the authorization editor embedded in page 3 (made
// with each shown configuration, released with the other editors), the GPRS and CSD forms'
// own rules in the modem panel, and the adjuster password of the channels page: masked and
// read-only after a read or an open, unlocked through the password request window.
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "editors/GprsAuthEditor.h"
#include "editors/ModemForms.h"
#include "editors/PasswordDialog.h"
#include "ops/AccessMode.h"
#include "ops/GprsForms.h"
#include "shell/FormView.h"
#include "shell/MainWindow.h"

namespace ctl::shell {

namespace {

// While the password is masked a click or a key in its field opens the password request
// instead of editing it.
class MaskedFieldGuard : public QObject {
 public:
  MaskedFieldGuard(QWidget* field, std::function<bool()> masked, std::function<void()> open)
      : QObject(field), masked_(std::move(masked)), open_(std::move(open)) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress) return false;
    if (type == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return false;
    }
    if (!masked_()) return false;
    open_();
    return true;
  }

 private:
  std::function<bool()> masked_;
  std::function<void()> open_;
};

constexpr const char* kGuardProperty = "ctlMaskedGuard";

}  // namespace

void TAtask::SetUpGprsEditors() {
  authHost_ = pages_->widget(3)->findChild<QWidget*>(QStringLiteral("PanelAuthorization"));
  passwordDialog_ = new editors::TAparol(this);
  connect(decHexPort_, &QCheckBox::toggled, this, [this](bool on) {
    if (authEditor_) authEditor_->SetPortHex(on);
  });
  // The page-change rule: page 3 and the pages below 2 show the authorization panel again.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 3 || index < 2) ReshowAuthEditor();
  });
  // Runs after the window's own handler has taken the new display option.
  connect(decHexSetN_, &QCheckBox::toggled, this, [this] {
    if (authEditor_) authEditor_->SetNetHex(display_.netHex);
  });
}

void TAtask::CreateAuthEditor() {
  ReleaseAuthEditor();
  if (!state_ || !state_->Configuration() || !authHost_ ||
      state_->Vocabulary().GroupTaskCode(kGroupAu) <= 0)
    return;
  EditContext ctx;
  ctx.config = state_->Configuration();
  ctx.vocab = &state_->Vocabulary();
  ctx.host = host_;
  ctx.newSet = NewSettingsSet(static_cast<uint16_t>(CurrentTypeCode()));
  ctx.netHex = display_.netHex;
  ctx.portHex = display_.portHex;
  // The count report: the GPRS form's hidden count field and the summaries.
  ctx.notify = [this](int group, int parameter, const std::string& text) {
    if (group == kGroupGprs && parameter == kAuthCountParam && binders_[4] && views_[4]) {
      binders_[4]->SetValueText(kAuthCountParam, text);
      views_[4]->Sync();
    }
    RefreshSummaries();
  };
  const std::string notes = TaskKindNotes(
      *reference_, reference_->TypePrefix(state_->Types()[currentType_].key), kGroupAu);
  authEditor_ = new editors::TAAutoriz(ctx, *host_, maxAuthorizations_, notes, authHost_);
  authHost_->layout()->addWidget(authEditor_);
  authEditor_->show();
  authEditor_->Model().onModified = [this] {
    SetSaveWriteEnabled(true);
    EvaluateMemory();
    RefreshSummaries();
  };
  authEditor_->onFieldEdited = [this] {
    authEditsDeclined_ = false;
    SetSaveWriteEnabled(true);
  };
  authEditsDeclined_ = false;
}

void TAtask::ReleaseAuthEditor() {
  delete authEditor_;
  authEditor_ = nullptr;
}

// Pending edits of the authorization editor, before the window's count check.
bool TAtask::CheckAuthEditor(int) {
  if (!authEditor_ || !state_) return true;
  const bool applies = state_->Vocabulary().GroupTaskCount(kGroupAu) > 0 ||
                       (modemMode_ == 0 && authToggle_->isChecked());
  if (!applies || !authEditor_->Model().Changed()) return true;
  if (authEditor_->CheckPending(kAuthTitle) != 0) {
    authEditsDeclined_ = true;
    return true;
  }
  if (authEditor_->SavePending() >= 0) return true;
  SetStatus(Q(authEditor_->Model().ErrorText()), StatusColor::Error);
  return false;
}

// Showing the panel again rebuilds the list from the configuration, which would drop the
// edits still pending in the fields: they are settled first with the same question as the
// window's check (not again when the user declined there). "No" drops them by the user's
// choice; a failed save keeps them (and the
// old list) with the error on the editor's label.
void TAtask::ReshowAuthEditor() {
  // While a configuration is being replaced the editor may still point at the old one.
  if (!authEditor_ || reshowingAuth_ || !state_ ||
      authEditor_->Context().config != state_->Configuration())
    return;
  reshowingAuth_ = true;
  bool reshow = true;
  if (!authEditsDeclined_ && authEditor_->CheckPending(kAuthTitle) == 0 &&
      authEditor_->SavePending() < 0) {
    SetStatus(Q(authEditor_->Model().ErrorText()), StatusColor::Error);
    reshow = false;
  }
  if (reshow) {
    authEditor_->Reshow();
    authEditsDeclined_ = false;
  }
  reshowingAuth_ = false;
}

bool TAtask::ModemFormMayBeReplaced(int g) {
  if (!binders_[g]) return true;
  const bool ok = editors::ModemFormMayClose(g, *binders_[g], *host_);
  if (views_[g]) views_[g]->Sync();
  return ok;
}

void TAtask::ModemFormAttached(int g) {
  if (!trees_[g] || !binders_[g] || !views_[g]) return;
  editors::PrepareModemForm(g, *trees_[g], *binders_[g], *views_[g]);
  views_[g]->Widget()->show();
  auto previous = views_[g]->onEdited;
  views_[g]->onEdited = [this, g, previous](Control& c) {
    if (previous) previous(c);
    if (trees_[g] && binders_[g] && views_[g])
      editors::ModemFormEdited(g, *trees_[g], *binders_[g], *views_[g], c);
  };
}

void TAtask::RefreshPasswordState() {
  if (!trees_[0] || !views_[0] || !binders_[0]) return;
  const bool masked = state_ && state_->Password().masked;
  if (Control* field = FindByTag(*trees_[0], 12)) {
    field->text = PasswordFieldText(field->text, false);
    field->readOnly = masked;
  }
  // The lock box shows the controller's lock; a masked password cannot be unlocked here.
  if (Control* lock = FindByTag(*trees_[0], 220)) {
    lock->enabled = !masked;
    if (binders_[0]->IsBound(220))
      if (Control* panel = binders_[0]->FindControl(20)) panel->visible = lock->checked;
  }
  views_[0]->Sync();
  QWidget* w = views_[0]->WidgetById("EditPassword");
  if (w && !w->property(kGuardProperty).toBool()) {
    w->setProperty(kGuardProperty, true);
    // The adjuster password shows one "*" per character.
    w->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    new MaskedFieldGuard(
        w, [this] { return state_ && state_->Password().masked; },
        [this] { OpenPasswordDialog(); });
  }
}

bool TAtask::OpenPasswordDialog() {
  if (!state_ || !passwordDialog_) return false;
  passwordDialog_->check = [this](const std::string& text, std::string& message) {
    return PasswordFormSubmit(text, state_->Headers(), state_->Items(), state_->Password(),
                              message);
  };
  const bool ok = passwordDialog_->exec() == QDialog::Accepted;
  RefreshPasswordState();
  return ok;
}

}  // namespace ctl::shell
