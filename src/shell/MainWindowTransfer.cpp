// Reading and writing through the connection front. The exchange runs on a worker thread
// so that the window stays responsive and the cancel button works; the worker reaches the
// window only through UiHost (queued log, progress, status and questions). The window keeps
// its pages disabled meanwhile and takes the result back on its own thread.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

#include "comm/Front.h"
#include "model/QueueTransfer.h"
#include "ops/Access.h"
#include "ops/AccessMode.h"
#include "ops/ModemInfo.h"
#include "ops/ReadExtras.h"
#include "ops/ReadSettings.h"
#include "ops/Search.h"
#include "ops/WriteSettings.h"
#include "platform/Text.h"
#include "shell/FormView.h"
#include "shell/MainWindow.h"

namespace ctl::shell {

// Nothing happens while another exchange runs. Otherwise the library and types are loaded and the
// page values are checked and stored before anything on the window changes, so a failed check
// leaves caption, page and status as they were.
void TAtask::ReadCommand() {
  if (Busy()) return;
  // CheckMode::BeforeReplace is used because the read replaces the open configuration rather than
  // sending it.
  if (!LoadLibraryAndTypes(false, true) || !CheckAndStoreSettings(CheckMode::BeforeReplace)) return;
  // The first page holds the status line and progress bar that the read reports into, so it is
  // shown before the worker starts.
  pages_->setCurrentIndex(0);
  readWrite_->setText(QStringLiteral("Чтение из контроллера "));
  readWrite_->show();
  SetStatus({}, StatusColor::Neutral);
  progress_->setValue(0);
  StartTransfer(false);
}

void TAtask::WriteCommand() {
  if (Busy()) return;
  // The order matches ReadCommand, but the values are checked with CheckMode::BeforeWrite because
  // they are about to be sent to the controller.
  if (!LoadLibraryAndTypes(false, true) || !CheckAndStoreSettings(CheckMode::BeforeWrite)) return;
  pages_->setCurrentIndex(0);
  readWrite_->setText(QStringLiteral("Запись в контроллер"));
  readWrite_->show();
  SetStatus({}, StatusColor::Neutral);
  progress_->setValue(0);
  StartTransfer(true);
}

// The search range: the CAN-BUS page's fields, or the fixed number of the other links.
bool TAtask::SearchRange(int mode, const TCustomLink* link, int& first, int& last) {
  // Both ends start at 1, so the range is defined even when a fixed range applies or the fields
  // are rejected.
  first = last = 1;
  // Only links without a fixed number go on to read the CAN-BUS page's fields.
  if (FixedSearchRange(mode, link->Type, first, last)) return true;
  SearchRangeInput in;
  in.searching = findCan_->isChecked();
  in.lower = S(canFrom_->text());
  in.upper = S(canNumber_->text());
  // The field texts are parsed in the same base the window uses to show network numbers.
  in.hex = display_.netHex;
  std::string message;
  // A nonzero result means the fields are unusable; its message goes to the status line and the
  // caller abandons the exchange.
  if (CheckSearchRange(in, first, last, message) != 0) {
    SetStatus(Q(message), StatusColor::Error);
    return false;
  }
  return true;
}

bool TAtask::LinkForExchange(int mode, const TCustomLink*& link, int& first, int& last) {
  // The widgets are copied into form_ first, so ApplyLink sees what is on screen rather than the
  // last stored values.
  WidgetsToForm();
  link = nullptr;
  // On a rejected link the reason from form_.status is shown, and focus moves to the port field
  // when that field caused it; link stays null.
  if (!settings_->ApplyLink({}, form_)) {
    SetStatus(Q(form_.status), StatusColor::Error);
    if (form_.portFocused) port_->setFocus();
    return false;
  }
  link = settings_->Configuration() ? settings_->Configuration()->Link.get() : nullptr;
  // A missing link and a failed range check both give false; SearchRange has already shown its own
  // error.
  return link && SearchRange(mode, link, first, last);
}

std::optional<std::string> TAtask::AccessPassword() const {
  // A password is sent only when the option is on and the field has text; a checked box with an
  // empty field counts as no password.
  if (passwordOn_->isChecked() && !password_->text().isEmpty()) return S(password_->text());
  return std::nullopt;
}

SearchRequest TAtask::SearchFor(int mode, const TCustomLink* link, int first, int last) const {
  SearchRequest search;
  search.mode = mode;
  search.first = first;
  search.last = last;
  search.hex = display_.netHex;
  search.link = link;
  search.reference = reference_.get();
  return search;
}

TFront& TAtask::WorkerFront(UiHost* host) {
  // The front gets a fresh environment carrying the host at the start of each job, so its log,
  // progress and questions reach the window through UiHost.
  TFront& front = Front();
  FrontEnv env;
  env.host = host;
  front.SetEnv(env);
  return front;
}

// "Прочитать" of the modem page: the modem information of the found controller.
void TAtask::ReadModemCommand() {
  // The modem view must already exist, because the result is shown by syncing that view once the
  // worker ends.
  if (Busy() || !state_ || !state_->Configuration() || !modemView_) return;
  const TCustomLink* link = nullptr;
  int first = 1, last = 1;
  if (!LinkForExchange(kSearchBeforeMode, link, first, last)) return;
  const bool canLink = form_.linkKind == LinkKindChoice::CanBus;
  const SearchRequest search = SearchFor(kSearchBeforeMode, link, first, last);
  const uint16_t code = static_cast<uint16_t>(CurrentTypeCode());
  host_->ResetCancel();
  cancel_->show();
  // transfer_ is cleared before the job starts. The worker fills it through result, and the
  // finishing lambda reads it back on the window thread.
  transfer_ = Transfer{};
  UiHost* host = host_;
  ConfigurationState* state = state_.get();
  Transfer* result = &transfer_;
  ModemPage* page = &modemPage_;
  runner_.Start(
      [=] {
        TFront& front = WorkerFront(host);
        SearchResult found = FindController(*host, front, *state, search);
        if (!found.controller.Found()) {
          // An empty search status falls back to kMsgNotFound, so this failure always carries a
          // message.
          result->status = Q(found.statusText.empty() ? kMsgNotFound : found.statusText);
          front.CloseLink();
          return;
        }
        ModemInfoOutcome o = ReadModemInfo(front, *host, found.controller.networkNumber, *page,
                                           *state->Configuration(), code, canLink);
        front.CloseLink();
        // Only a zero state counts as success. The message is kept either way but is shown only on
        // failure.
        result->ok = o.state == 0;
        result->status = Q(o.message);
      },
      [this] {
        cancel_->hide();
        host_->FlushLog();
        // The view is synced whatever the outcome, so the page shows modemPage_ as the exchange
        // left it.
        modemView_->Sync();
        if (!transfer_.ok) SetStatus(transfer_.status, StatusColor::Error);
        UpdateActions();
        emit operationFinished();
      });
  UpdateActions();
}

void TAtask::StartTransfer(bool write) {
  if (Busy() || !state_) return;
  // A write needs an open configuration; a read does not, because it replaces whatever is open.
  if (write && !state_->Configuration()) return;
  const TCustomLink* link = nullptr;
  int first = 1, last = 1;
  const int mode = write ? kSearchBeforeWrite : kSearchBeforeRead;
  if (!LinkForExchange(mode, link, first, last)) return;
  const bool canLink = form_.linkKind == LinkKindChoice::CanBus;
  const SearchRequest search = SearchFor(mode, link, first, last);
  const ReferenceFile* reference = reference_.get();
  // The modem mode, user folder and password are taken from the widgets here, on the window
  // thread; the worker captures them by value.
  const bool gprs = modemMode_ == 0;
  const std::string userFolder = S(userFolder_->text());
  const std::optional<std::string> password = AccessPassword();
  if (!write) {
    // The configuration is read afresh: nothing of the old one stays on the pages.
    ReleaseEditors(true);
    // A currentType_ of -1 and ShowPage(-1, false) mean no type is shown until TransferDone
    // displays the one that was read.
    currentType_ = -1;
    ShowPage(-1, false);
  }
  // The cancel flag is cleared before the job starts, so an earlier cancel cannot stop this one.
  host_->ResetCancel();
  cancel_->show();
  transfer_ = Transfer{};
  UiHost* host = host_;
  ConfigurationState* state = state_.get();
  Transfer* result = &transfer_;
  runner_.Start(
      [host, state, result, link, password, write, search, canLink, reference, gprs,
       userFolder] {
        TFront& front = WorkerFront(host);
        // fail records the failure and closes the link. Both early returns use it, and the read
        // and write paths close the link themselves, so every path closes it.
        auto fail = [&](const std::string& text) {
          result->ok = false;
          result->status = Q(text);
          front.CloseLink();
        };
        // Both directions start with the search.
        SearchResult found = FindController(*host, front, *state, search);
        if (!found.controller.Found()) {
          // A cancelled search is recorded as cancelled, and an empty status again falls back to
          // kMsgNotFound.
          result->cancelled = found.cancelled;
          return fail(found.statusText.empty() ? kMsgNotFound : found.statusText);
        }
        result->found = true;
        result->controller = found.controller;
        if (!write) {
          // The whole configuration: queue, settings and extras.
          ReadRequest request;
          request.controller = found.controller;
          request.canLink = canLink;
          request.reference = reference;
          if (reference)
            request.hooks =
                MakeReadHooks(*host, *reference, *state, found.controller.typeCode, canLink);
          ReadResult read = ReadConfiguration(*host, front, *state, request);
          front.CloseLink();
          // A partial read counts as ok, so the configuration is still shown; TransferDone then
          // colours the status as an error.
          result->partial = read.outcome == ReadOutcome::Partial;
          result->ok = read.outcome == ReadOutcome::Done || result->partial;
          result->cancelled = read.outcome == ReadOutcome::Cancelled;
          result->status = Q(read.statusText);
          // The search's type index is used when it has one; otherwise the type code is looked up
          // in the state. A negative index makes TransferDone open an empty configuration instead.
          result->typeIndex = found.controller.typeIndex >= 0
                                  ? found.controller.typeIndex
                                  : state->FindType(found.controller.typeCode, false);
          // The password mask is handed to the state only in TransferDone, on the window thread.
          result->mask = read.passwordMask;
          return;
        }
        // Compare with the connected controller's type, then the whole write.
        if (reference) {
          CompareRequest compare;
          compare.controllerType = found.controller.typeCode;
          compare.linkKind = link->Type;
          compare.controllerTypeIndex = found.controller.typeIndex;
          compare.gprsMode = gprs;
          compare.tempFolder = userFolder;
          // Any outcome other than kCompareFits stops the write before anything is sent. reshow
          // tells TransferDone to show the adapted pages again.
          CompareResult c = CompareWithController(*host, *state, *reference, compare);
          if (c.outcome != kCompareFits) {
            result->reshow = c.reshow;
            return fail(c.statusText);
          }
        }
        WriteOptions options;
        options.password = [password] { return password; };
        options.reference = reference;
        options.canLink = canLink;
        WriteResult w = WriteConfiguration(*host, front, *state, found.controller, options);
        front.CloseLink();
        // ProtocolSwitched also counts as success, and a successful write with an empty status is
        // reported as kMsgDone.
        result->ok = w.outcome == WriteOutcome::Done || w.outcome == WriteOutcome::ProtocolSwitched;
        result->cancelled = w.outcome == WriteOutcome::Cancelled;
        result->status =
            Q(w.statusText.empty() && result->ok ? std::string(kMsgDone) : w.statusText);
      },
      [this, write] { TransferDone(write); });
  UpdateActions();
}

void TAtask::TransferDone(bool write) {
  cancel_->hide();
  progress_->setValue(0);
  host_->FlushLog();
  const Transfer t = transfer_;
  if (!write) {
    // Only a successful read with a known type is shown. modified_ and saveWriteEnabled_ make the
    // read configuration count as changed, so it can be saved or written.
    if (t.ok && t.typeIndex >= 0) {
      state_->Password() = t.mask;
      ShowConfiguration(t.typeIndex, 0, false);
      serialLabel_->setText(Q(t.controller.serial));
      versionLabel_->setText(Q(t.controller.version));
      executionLabel_->setText(Q(t.controller.execution));
      createdNew_ = false;
      modified_ = true;
      saveWriteEnabled_ = true;
      // A partial read is shown, but the status says what is missing.
      SetStatus(t.status, t.partial ? StatusColor::Error : StatusColor::Info);
      if (host_->LogLevel() > 0) LogExchangeLine(t.status, kLogConnection);
    } else {
      const QString old = t.status;
      // On failure an empty configuration of the last listed type is opened, or of -1 when there
      // are no types. The old status is copied first and shown with the note appended.
      NewConfiguration(
          state_ && !state_->Types().empty() ? static_cast<int>(state_->Types().size()) - 1 : -1);
      SetStatus(old + QStringLiteral("\nЧтение прервано. Открыта пустая конфигурация."),
                StatusColor::Error);
      if (host_->LogLevel() > 0) LogExchangeLine(old, kLogConnection);
      pages_->setCurrentIndex(0);
    }
  } else {
    // The comparison adapted the configuration: it is shown again for checking.
    if (t.reshow && state_ && state_->Configuration()) {
      // The type is looked up again from the state's code. If it is not found, the pages stay as
      // they are, but the configuration is still marked modified.
      const int index = state_->FindType(state_->CurrentTypeCode(), false);
      if (index >= 0) ShowConfiguration(index, 1, false);
      modified_ = true;
    }
    SetStatus(t.status, t.ok ? StatusColor::Info : StatusColor::Error);
    if (host_->LogLevel() > 0) LogExchangeLine(t.status, kLogConnection);
    pages_->setCurrentIndex(0);
  }
  // The operating mode is updated whenever the search found a controller, even if the read or
  // write then failed.
  if (t.found) ShowOperatingMode(t.controller.mode);
  UpdateActions();
  emit operationFinished();
  if (onOperationDone) onOperationDone();
}

// ---- the service panel ------------------------------------------------------------------

void TAtask::ShowServicePanel() {
  // The newer family switches its mode with the switches on the device only.
  const int code = CurrentTypeCode();
  // The mode row is hidden for exactly these four type codes and shown for every other one.
  modeRow_->setVisible(code != 0x06C8 && code != 0x06C9 && code != 0x1108 && code != 0x1109);
  // The panel starts from the type shown, a choice left from before is dropped.
  serviceType_->setCurrentIndex(serviceType_->findData(currentType_));
  // Service work watches the exchange: the link settings are shown and the log is on.
  if (auto* link = findChild<QWidget*>(QStringLiteral("GroupBoxLink"))) link->show();
  // setChecked(true) on a box that is already checked emits nothing, so in that case ReportToggled
  // is called directly to make sure the log starts.
  if (!report_->isChecked())
    report_->setChecked(true);
  else
    ReportToggled(true);
  servicePanel_->show();
  if (auto* area = findChild<QScrollArea*>(QStringLiteral("Page0ContentScroll")))
    area->ensureWidgetVisible(servicePanel_);
}

void TAtask::ShowOperatingMode(int mode) {
  // The caption set here is what SwitchModeCommand compares later to decide whether to stop or
  // run.
  modeRead_ = mode;
  modeText_->setText(Q(ModeText(mode)));
  modeButton_->setText(Q(ModeButtonCaption(mode)));
}

// "Перевести контроллер в режим": run or stop, as the button's caption says.
void TAtask::SwitchModeCommand() {
  if (Busy() || !state_) return;
  const TCustomLink* link = nullptr;
  int first = 1, last = 1;
  if (!LinkForExchange(kSearchBeforeMode, link, first, last)) return;
  // The direction comes from the button's caption, not from modeRead_. A caption equal to
  // kModeStop means stop; any other caption means run.
  const bool stop = modeButton_->text() == QString::fromUtf8(kModeStop);
  const SearchRequest search = SearchFor(kSearchBeforeMode, link, first, last);
  const std::optional<std::string> password = AccessPassword();
  // The shown type code is saved before the search and restored in the finishing lambda, so the
  // search cannot change the configuration's type.
  const uint16_t shownCode = static_cast<uint16_t>(state_->CurrentTypeCode());
  progress_->setValue(0);
  SetStatus({}, StatusColor::Neutral);
  host_->ResetCancel();
  cancel_->show();
  transfer_ = Transfer{};
  UiHost* host = host_;
  ConfigurationState* state = state_.get();
  Transfer* result = &transfer_;
  runner_.Start(
      [=] {
        TFront& front = WorkerFront(host);
        SearchResult found = FindController(*host, front, *state, search);
        if (!found.controller.Found()) {
          result->status = Q(found.statusText.empty() ? kMsgNotFound : found.statusText);
          front.CloseLink();
          return;
        }
        result->found = true;
        ModeSwitchOutcome o = SwitchOperatingMode(front, *host, found.controller.networkNumber,
                                                  stop, [password] { return password; });
        front.CloseLink();
        result->ok = o.ok;
        result->controller.mode = o.mode;
        result->status = Q(o.text);
      },
      [this, shownCode] {
        cancel_->hide();
        progress_->setValue(0);
        host_->FlushLog();
        state_->SetCurrentTypeCode(shownCode);
        const Transfer t = transfer_;
        // The switch reports its own outcome; a failed search leaves its status.
        if (!t.found && !t.status.isEmpty() && status_->text().isEmpty())
          SetStatus(t.status, StatusColor::Error);
        // Only a found controller updates the mode display, using the mode the switch reported
        // back.
        if (t.found) ShowOperatingMode(t.controller.mode);
        UpdateActions();
        emit operationFinished();
        if (onOperationDone) onOperationDone();
      });
  UpdateActions();
}

// The service panel's "OK": the open configuration is adapted to the chosen type, as before
// a write to a controller of that type.
void TAtask::ChangeTypeCommand(int typeIndex) {
  // An index outside the state's type list is ignored without any message.
  if (Busy() || !state_ || typeIndex < 0 ||
      typeIndex >= static_cast<int>(state_->Types().size()))
    return;
  if (!CheckAndStoreSettings(CheckMode::BeforeReplace)) return;
  // Without an open configuration or a reference file there is nothing to adapt, so a new
  // configuration of the chosen type is opened instead.
  if (!state_->Configuration() || !reference_) {
    NewConfiguration(typeIndex);
    return;
  }
  // Choosing the type already shown does nothing more, though the settings have already been
  // checked and stored by this point.
  if (typeIndex == currentType_) return;
  CompareRequest compare;
  compare.controllerType = static_cast<uint16_t>(state_->Types()[typeIndex].code);
  compare.controllerTypeIndex = typeIndex;
  // Only CAN-BUS is told apart here; every other link kind is compared as lt232.
  compare.linkKind = form_.linkKind == LinkKindChoice::CanBus ? ltCANbus : lt232;
  compare.gprsMode = modemMode_ == 0;
  compare.tempFolder = S(userFolder_->text());
  // Unlike the write, this comparison runs on the window thread, so the log is flushed straight
  // after it.
  const CompareResult c = CompareWithController(*host_, *state_, *reference_, compare);
  host_->FlushLog();
  if (c.reshow) {
    ShowConfiguration(typeIndex, 1, false);
    // The adapted configuration differs from its file.
    modified_ = true;
  }
  if (c.outcome != kCompareFits) {
    // The status line on the first page says why; adapted values are checked on page 1.
    SetStatus(Q(c.statusText.empty() ? std::string(kMsgTypeCannotChange) : c.statusText),
              StatusColor::Error);
    // Page 1 is shown only when the outcome is kCompareAdapted and the pages were shown again;
    // every other failure shows the first page.
    pages_->setCurrentIndex(c.outcome == kCompareAdapted && c.reshow ? 1 : 0);
  }
  UpdateActions();
}

}  // namespace ctl::shell
