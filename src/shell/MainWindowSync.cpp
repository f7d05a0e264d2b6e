// The time synchronisation page: a view of the declared sync page (the reference file says
// per type which of its rows exist), its source and server rules, moving its values to and
// from the configuration, and its exchanges: reading or writing only the sync settings, and
// the check that asks the controller to synchronise and watches its clock. The exchanges run
// on the worker like the read and write of the whole configuration; the check keeps the
// other pages out of reach until it ends.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "comm/Front.h"
#include "ops/Search.h"
#include "platform/Clock.h"
#include "shell/FormView.h"
#include "shell/MainWindow.h"
#include "shell/Widgets.h"

namespace ctl::shell {

namespace {

constexpr const char* kSyncButtonText = "Синхронизация времени ";
constexpr const char* kNotSupportedText = "(не поддерживается модулем)";
constexpr const char* kCsdModeText = "(отсутствует в режиме CSD)";
constexpr const char* kStopCheckText = "Прервать проверку";

// Colours of the check states: green, olive, and maroon for the failures.
QString StateStyle(int state) {
  if (state == kSyncDone) return QStringLiteral("color: rgb(0,128,0);");
  if (state == kSyncChecking) return QStringLiteral("color: rgb(128,128,0);");
  return QStringLiteral("color: rgb(128,0,0);");
}

QLabel* CaptionLabel(const char* name, const QString& text, QWidget* parent) {
  return Named(new QLabel(text, parent), name, text);
}

}  // namespace

void TAtask::BuildPage4(QWidget* page) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("Page4Content"));
  content->setAccessibleName(QStringLiteral("Синхронизация времени"));
  auto* area = new QScrollArea(page);
  area->setObjectName(QStringLiteral("Page4ContentScroll"));
  area->setAccessibleName(QStringLiteral("Синхронизация времени"));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  auto* pageLay = new QVBoxLayout(page);
  pageLay->setContentsMargins(0, 0, 0, 0);
  pageLay->addWidget(area);

  auto* lay = new QVBoxLayout(content);
  auto* top = new QHBoxLayout;
  syncHost_ = Named(new QWidget(content), "HolderSync", QStringLiteral("Синхронизация времени"));
  auto* hostLay = new QVBoxLayout(syncHost_);
  hostLay->setContentsMargins(0, 0, 0, 0);
  syncHost_->setMinimumWidth(640);
  top->addWidget(syncHost_);
  top->addStretch();
  lay->addLayout(top);

  // Settings: defaults, and reading or writing only them.
  auto* buttons = new QHBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, const QString& text, const QString& hint) {
    b = Named(new QPushButton(text, content), name, hint);
    b->setToolTip(hint);
    buttons->addWidget(b);
  };
  button(syncDefaults_, "ButtonSyncDefaults", QStringLiteral("По умолчанию"),
         QStringLiteral("По умолчанию"));
  button(syncRead_, "ButtonSyncRead", QStringLiteral("Прочитать"),
         QStringLiteral("Прочитать настройки синхронизации из контроллера"));
  button(syncWrite_, "ButtonSyncWrite", QStringLiteral("Записать"),
         QStringLiteral("Записать настройки синхронизации в контроллер"));
  buttons->addStretch();
  lay->addLayout(buttons);
  connect(syncDefaults_, &QPushButton::clicked, this, &TAtask::SyncDefaults);
  connect(syncRead_, &QPushButton::clicked, this, [this] { StartSyncExchange(true); });
  connect(syncWrite_, &QPushButton::clicked, this, [this] { StartSyncExchange(false); });

  // The check and its outcome.
  auto* checkBox = Named(new QGroupBox(QStringLiteral("Проверка синхронизации"), content),
                         "GroupBoxSyncCheck", QStringLiteral("Проверка синхронизации"));
  auto* grid = new QGridLayout(checkBox);
  auto* checkRow = new QHBoxLayout;
  syncCheck_ = Named(new QPushButton(QStringLiteral("Проверить"), checkBox), "ButtonSyncCheck",
                     QStringLiteral("Проверить"));
  syncStop_ = Named(new QPushButton(QString::fromUtf8(kStopCheckText), checkBox), "ButtonSyncStop",
                    QString::fromUtf8(kStopCheckText));
  syncStop_->hide();
  checkRow->addWidget(syncCheck_);
  checkRow->addWidget(syncStop_);
  checkRow->addStretch();
  grid->addLayout(checkRow, 0, 0, 1, 2);
  connect(syncCheck_, &QPushButton::clicked, this, &TAtask::StartSyncCheck);
  connect(syncStop_, &QPushButton::clicked, this, [this] {
    syncStop_->hide();
    host_->Cancel();
  });
  grid->addWidget(CaptionLabel("LabelSyncTimeCaption", QStringLiteral("Время контроллера:"),
                               checkBox),
                  1, 0);
  syncTime_ = Named(new QLabel(checkBox), "LabelSyncTime", QStringLiteral("Время контроллера"));
  grid->addWidget(syncTime_, 1, 1);
  grid->addWidget(CaptionLabel("LabelSyncDateCaption", QStringLiteral("Дата контроллера:"),
                               checkBox),
                  2, 0);
  syncDate_ = Named(new QLabel(checkBox), "LabelSyncDate", QStringLiteral("Дата контроллера"));
  grid->addWidget(syncDate_, 2, 1);
  syncStatus_ = Named(new QLabel(checkBox), "LabelSyncStatus",
                      QStringLiteral("Состояние синхронизации"));
  syncStatus_->setWordWrap(true);
  grid->addWidget(syncStatus_, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  checkBox->setMaximumWidth(640);
  checkBox->setMinimumWidth(640);
  lay->addWidget(checkBox);

  syncProgress_ =
      Named(new QProgressBar(content), "ProgressBarSync", QStringLiteral("Ход выполнения"));
  syncProgress_->setRange(0, 100);
  syncProgress_->setValue(0);
  syncProgress_->setMaximumWidth(640);
  syncProgress_->hide();
  lay->addWidget(syncProgress_);
  syncStep_ = Named(new QLabel(content), "LabelSyncStep", QStringLiteral("Выполняемая операция"));
  lay->addWidget(syncStep_);
  lay->addStretch();

  // The page's buttons follow the window's busy state.
  ShowSyncState(-1);
}

// Decides support for the shown configuration, builds the page for its variant and shows
// the configuration's values (defaults where it has none).
void TAtask::PrepareSyncPage() {
  if (syncView_) {
    delete syncView_->Widget();
    delete syncView_;
    syncView_ = nullptr;
  }
  Task_CL* config = state_ ? state_->Configuration() : nullptr;
  const uint16_t code = static_cast<uint16_t>(CurrentTypeCode());
  syncSupport_ = reference_ && config ? DecideSyncSupport(*reference_, config, code) : SyncSupport{};
  syncPage_ = SyncPage{};
  if (reference_) {
    syncPage_ = SyncPage::Make(*reference_, syncSupport_.variant);
    if (syncSupport_.supported)
      ShowConfigurationOnPage(syncPage_, syncSupport_, state_->Vocabulary(), *config);
    ApplySyncSource(syncPage_, syncSupport_.variant);
    InitialServerChecks(syncPage_, syncSupport_.variant);
    syncView_ = new FormView(syncPage_.root.get(), syncHost_);
    syncHost_->layout()->addWidget(syncView_->Widget());
    syncView_->keyFilter = [](Control& c, char32_t k) -> char32_t {
      if (k == 8) return k;
      if (c.digitsOnly) return DigitsOnly(k);
      if (c.cls == ControlClass::IpEdit) return (k >= '0' && k <= '9') || k == '.' ? k : 0;
      // Ports and CAN-BUS parameter numbers are hexadecimal.
      if (c.tag >= 10 && c.tag <= 14) return NetKey(k, true);
      return k;
    };
    syncView_->onEdited = [this](Control& c) { SyncEdited(c); };
    // A port is four digits: its field need not be as wide as the address above it.
    for (const char* id : {"EditServerPort1", "EditServerPort2", "EditServerPort3"})
      if (QWidget* e = syncView_->WidgetById(id)) e->setMaximumWidth(90);
  }
  ShowSyncState(-1);
  syncStatus_->clear();
  syncStep_->clear();
  PrepareSyncButton();
  PressSyncButtonWhenChosen();
  UpdateActions();
}

void TAtask::PressSyncButtonWhenChosen() {
  Control* source = syncPage_.root ? FindByTag(*syncPage_.root, 1) : nullptr;
  // A configuration that synchronises shows its page (the toggle's own enabled state is not
  // asked: the channels page may be disabled while a read hands its result over).
  if (syncSupport_.supported && modemMode_ == 0 && source && source->choice > 0)
    syncToggle_->setChecked(true);
}

// The sync button on the channels page: usable when the type synchronises and the modem
// works in GPRS.
void TAtask::PrepareSyncButton() {
  const bool on = syncSupport_.supported && modemMode_ == 0;
  QString text = QString::fromUtf8(kSyncButtonText);
  if (!on)
    text += QString::fromUtf8(syncSupport_.supported ? kCsdModeText : kNotSupportedText);
  syncSummary_->setText(text);
  syncToggle_->setEnabled(on);
  if (!on) {
    const QSignalBlocker block(syncToggle_);
    syncToggle_->setChecked(false);
    pages_->setTabVisible(4, false);
  }
}

void TAtask::StoreSyncPage() {
  if (!syncSupport_.supported || !syncPage_.root || !state_ || !state_->Configuration()) return;
  StorePageToConfiguration(syncPage_, syncSupport_, state_->Vocabulary(), *state_->Configuration());
}

void TAtask::SyncEdited(Control& c) {
  if (c.tag == 1) ApplySyncSource(syncPage_, syncSupport_.variant);
  if (c.cls == ControlClass::CheckBox && c.tag >= kTagServerCheck1 && c.tag < kTagServerCheck1 + 3)
    ApplyServerCheck(syncPage_, c.tag - kTagServerCheck1 + 1);
  SetSaveWriteEnabled(true);
}

void TAtask::SyncDefaults() {
  if (!syncPage_.root || Busy()) return;
  ShowDefaultsOnPage(syncPage_, syncSupport_);
  ApplySyncSource(syncPage_, syncSupport_.variant);
  InitialServerChecks(syncPage_, syncSupport_.variant);
  if (syncView_) syncView_->Sync();
  SetSaveWriteEnabled(true);
}

void TAtask::SetSyncRunning(bool on, bool check) {
  syncRunning_ = on;
  syncProgress_->setValue(0);
  syncProgress_->setVisible(on);
  syncStop_->setText(check ? QString::fromUtf8(kStopCheckText) : QStringLiteral("Отменить"));
  syncStop_->setAccessibleName(syncStop_->text());
  syncStop_->setVisible(on);
  // No page changes while the check runs.
  pages_->tabBar()->setEnabled(!on);
  UpdateActions();
}

void TAtask::ShowSyncState(int state) {
  syncStatus_->clear();
  if (state < 0 || state > kSyncAborted) {
    syncTime_->clear();
    syncDate_->clear();
    return;
  }
  const QString text = QString::fromUtf8(SyncStateText(state));
  for (QLabel* l : {syncTime_, syncDate_}) {
    l->setText(text);
    l->setStyleSheet(StateStyle(state));
    l->setProperty("syncState", state);
    l->show();
  }
}

// "Прочитать" and "Записать": only the sync settings, at the controller the link page names.
void TAtask::StartSyncExchange(bool read) {
  if (Busy() || !syncSupport_.supported || !syncPage_.root || !state_ ||
      !state_->Configuration())
    return;
  const TCustomLink* link = nullptr;
  int first = 1, last = 1;
  if (!LinkForExchange(kSearchBeforeMode, link, first, last)) {
    syncStatus_->setText(status_->text());
    syncStatus_->setStyleSheet(StateStyle(kSyncFailed));
    return;
  }
  ShowSyncState(-1);
  syncStep_->setText(QString::fromUtf8(read ? kMsgSyncReading : kMsgSyncWriting));
  const bool canLink = form_.linkKind == LinkKindChoice::CanBus;
  const SearchRequest search = SearchFor(kSearchBeforeMode, link, first, last);
  const std::optional<std::string> password = AccessPassword();
  const uint16_t shownCode = static_cast<uint16_t>(state_->CurrentTypeCode());
  host_->ResetCancel();
  SetSyncRunning(true, false);
  syncRun_ = SyncRun{};
  UiHost* host = host_;
  ConfigurationState* state = state_.get();
  SyncRun* result = &syncRun_;
  SyncPage* page = &syncPage_;
  const SyncSupport* support = &syncSupport_;
  runner_.Start(
      [=] {
        TFront& front = WorkerFront(host);
        SearchResult found = FindController(*host, front, *state, search);
        if (!found.controller.Found()) {
          result->label = QString::fromUtf8(kMsgConnectionError);
          result->text = Q(found.statusText);
          front.CloseLink();
          return;
        }
        std::string label;
        SyncPageOutcome o = ReadOrWriteSyncSettings(
            front, *host, found.controller.networkNumber, read, *page, *support,
            state->Vocabulary(), *state->Configuration(), found.controller.typeCode, canLink,
            [password] { return password; }, label);
        front.CloseLink();
        result->ok = o.ok;
        result->text = Q(o.text);
        result->label = Q(label);
      },
      [this, read, shownCode] {
        host_->FlushLog();
        // The search looked the found type up; the configuration keeps its own.
        state_->SetCurrentTypeCode(shownCode);
        SetSyncRunning(false, false);
        const SyncRun r = syncRun_;
        if (r.ok && read) {
          // The values read choose the source and the servers like values loaded.
          ApplySyncSource(syncPage_, syncSupport_.variant);
          InitialServerChecks(syncPage_, syncSupport_.variant);
        }
        if (syncView_) syncView_->Sync();
        syncStep_->setText(r.label);
        if (!r.ok && !r.text.isEmpty()) SetStatus(r.text, StatusColor::Error);
        // The outcome also shows here: the status line lives on the first page.
        syncStatus_->setText(r.ok ? QStringLiteral("Выполнено") : status_->text());
        syncStatus_->setStyleSheet(StateStyle(r.ok ? kSyncDone : kSyncFailed));
        if (r.ok && read) SetSaveWriteEnabled(true);
        if (r.ok) syncStep_->clear();
        emit operationFinished();
        if (onOperationDone) onOperationDone();
      });
  UpdateActions();
}

// "Проверить": the controller is asked to synchronise and its clock is watched.
void TAtask::StartSyncCheck() {
  if (Busy() || !syncSupport_.supported) return;
  const TCustomLink* link = nullptr;
  int first = 1, last = 1;
  if (!LinkForExchange(kSearchBeforeMode, link, first, last)) {
    ShowSyncState(kSyncLinkUnusable);
    return;
  }
  ShowSyncState(kSyncChecking);
  syncStep_->clear();
  const SearchRequest search = SearchFor(kSearchBeforeMode, link, first, last);
  const std::optional<std::string> password = AccessPassword();
  const uint16_t shownCode = static_cast<uint16_t>(state_->CurrentTypeCode());
  Clock* clock = syncClock ? syncClock : &RealClock();
  host_->ResetCancel();
  SetSyncRunning(true, true);
  syncRun_ = SyncRun{};
  UiHost* host = host_;
  ConfigurationState* state = state_.get();
  SyncRun* result = &syncRun_;
  const SyncSupport support = syncSupport_;
  runner_.Start(
      [=] {
        TFront& front = WorkerFront(host);
        SearchResult found = FindController(*host, front, *state, search);
        if (!found.controller.Found()) {
          result->state = found.cancelled    ? kSyncAborted
                          : found.linkFailed ? kSyncLinkUnusable
                                             : kSyncNoController;
          front.CloseLink();
          return;
        }
        SyncCheckOutcome o = CheckSync(front, *host, *clock, found.controller.networkNumber,
                                       support, [password] { return password; });
        front.CloseLink();
        result->state = o.state;
        result->status = o.status;
        result->date = Q(o.date);
        result->time = Q(o.time);
        result->text = Q(o.text);
      },
      [this, shownCode] {
        host_->FlushLog();
        state_->SetCurrentTypeCode(shownCode);
        SetSyncRunning(false, true);
        const SyncRun r = syncRun_;
        ShowSyncState(r.state);
        if (r.state == kSyncDone) {
          syncTime_->setText(r.time);
          syncDate_->setText(r.date);
        }
        if (syncSupport_.variant == 2 && r.status >= 0) {
          syncStatus_->setText(Q(SyncStatusText(syncSupport_, r.status)));
          syncStatus_->setStyleSheet(StateStyle(r.status == 1 ? kSyncDone : kSyncFailed));
        }
        syncStatus_->setProperty("syncStatus", r.status);
        emit operationFinished();
        if (onOperationDone) onOperationDone();
      });
  UpdateActions();
}

}  // namespace ctl::shell
