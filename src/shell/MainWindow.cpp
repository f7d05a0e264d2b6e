/*
 * Implements the configurator's main window. The constructor builds the tool bar and six pages,
 * routes the host's log, status and progress signals into the window, and keeps a table of rules
 * that UpdateActions runs to enable or disable actions and widgets from the busy flag, the library
 * state and the current type. The real start-up is put off until the first show: it loads the
 * program settings into page 0, creates the configuration state, loads the library and its type
 * list, and builds the New menu. FormToWidgets and WidgetsToForm copy page 0 to and from the
 * settings record, and the New, Open, Save, library reload and close handlers all pass through
 * CheckAndStoreSettings before they replace or keep a configuration.
 */
#include "shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include "comm/PortList.h"
#include "editors/AlarmTaskEditor.h"
#include "model/TaskFile.h"
#include "ops/PrmFile.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "shell/FormView.h"
#include "shell/LibraryOptionsPanel.h"

namespace ctl::shell {

namespace {
// Tab captions and object names, indexed 0 to 5 by the constructor's page loop; both arrays must
// keep six entries.
const char* const kPageCaptions[] = {
    "Общие настройки",           "Настройка каналов связи", "Настройка аварийных сообщений ",
    "Авторизация в режиме GPRS", "Синхронизация времени",   "Модем"};
const char* const kPageNames[] = {"TabSheet0", "TabSheet1", "TabSheet2",
                                  "TabSheet3", "TabSheet4", "TabSheet5"};
constexpr const char* kWindowCaption = "Настройка контроллеров R-31/R-41   v 1.39.7";
constexpr const char* kTaskFilter = "Конфигурация контроллера (*.tsk)";
}  // namespace

// The translator is parented to the application, which owns it once installed; when the Russian
// qtbase file cannot be loaded from Qt's translations path, it is deleted and false is returned.
bool InstallRussianTranslations() {
  auto* qt = new QTranslator(qApp);
  if (qt->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(qt);
    return true;
  }
  delete qt;
  return false;
}

TAtask::TAtask(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("TAtask"));
  setAccessibleName(QString::fromUtf8(kWindowCaption));
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  // The host must exist before the settings object, which keeps a reference to it.
  host_ = new UiHost(this);
  settings_ = std::make_unique<ProgramSettings>(*host_);
  // An empty program directory keeps the settings' default location.
  if (!options_.programDir.empty())
    settings_->SetProgramLocation(options_.programDir, options_.programName);

  BuildToolBar();
  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("Pc1"));
  pages_->setAccessibleName(QStringLiteral("Страницы"));
  for (int i = 0; i < 6; ++i) {
    auto* page = new QWidget(pages_);
    page->setObjectName(QString::fromLatin1(kPageNames[i]));
    // The third caption ends with a space; it is trimmed only for the accessible name.
    page->setAccessibleName(QString::fromUtf8(kPageCaptions[i]).trimmed());
    pages_->addTab(page, QString::fromUtf8(kPageCaptions[i]));
  }
  // The page builders create the widgets that the connections and the action table below read, so
  // they must run first.
  BuildPage0(pages_->widget(0));
  BuildPage1(pages_->widget(1));
  BuildPage2(pages_->widget(2));
  BuildPage3(pages_->widget(3));
  BuildPage4(pages_->widget(4));
  BuildPage5(pages_->widget(5));
  SetUpGprsEditors();
  setCentralWidget(pages_);
  connect(pages_, &QTabWidget::currentChanged, this, [this] { RefreshSummaries(); });

  // The lines and their kinds come as parallel lists; a missing kind reads as 0.
  connect(host_, &UiHost::logLines, this,
          [this](const QStringList& lines, const QList<int>& kinds) {
            for (int i = 0; i < lines.size(); ++i) LogExchangeLine(lines[i], kinds.value(i));
          });
  connect(host_, &UiHost::statusChanged, this,
          [this](const QString& t, int c) { SetStatus(t, static_cast<StatusColor>(c)); });
  // While a sync operation runs, progress goes to the sync page's bar. A max of 0 or less shows an
  // empty bar: (5, 0) gives range 0..100 at value 0.
  connect(host_, &UiHost::progressChanged, this, [this](int pos, int max) {
    QProgressBar* bar = syncRunning_ ? syncProgress_ : progress_;
    bar->setRange(0, max > 0 ? max : 100);
    bar->setValue(max > 0 ? pos : 0);
  });
  // The button's caption decides the direction: a write only when it reads the write caption,
  // otherwise a read.
  connect(readWrite_, &QPushButton::clicked, this,
          [this] { StartTransfer(readWrite_->text() == QStringLiteral("Запись в контроллер")); });

  // One table of enabled states, driven by the busy state.
  actionTable_ = {
      {actNew_, [this] { return !Busy() && libraryOk_; }},
      {actOpen_, [this] { return !Busy() && libraryOk_; }},
      {actSave_, [this] { return !Busy() && libraryOk_ && saveWriteEnabled_; }},
      {actRead_, [this] { return !Busy() && libraryOk_; }},
      {actWrite_, [this] { return !Busy() && libraryOk_ && saveWriteEnabled_; }},
      {actMemory_, [this] { return !Busy() && currentType_ >= 0 && memoryResult_ >= 0; }},
      {readWrite_, [this] { return !Busy(); }},
      {pages_->widget(1), [this] { return !runner_.Busy(); }},
      {pages_->widget(2), [this] { return !runner_.Busy(); }},
      {pages_->widget(3), [this] { return !runner_.Busy(); }},
      {pages_->widget(5), [this] { return !runner_.Busy(); }},
      {servicePanel_, [this] { return !Busy(); }},
      {syncHost_, [this] { return !runner_.Busy(); }},
      {syncDefaults_, [this] { return !Busy() && currentType_ >= 0 && syncSupport_.supported; }},
      {syncRead_, [this] { return !Busy() && currentType_ >= 0 && syncSupport_.supported; }},
      {syncWrite_, [this] { return !Busy() && currentType_ >= 0 && syncSupport_.supported; }},
      {syncCheck_, [this] { return !Busy() && currentType_ >= 0 && syncSupport_.supported; }},
  };

  // Creation: controller information hidden, cancel and read/write hidden, link defaults.
  infoPanel_->hide();
  userFolder_->clear();
  ResetLinkSettings();
  memoryFill_->setChecked(false);
  memoryFill_->hide();
  memoryPanel_->hide();
  moduleName_->clear();
  resize(1280, 800);
  // Applies the rules once, so that before the library loads (libraryOk_ false) New, Open, Save,
  // Read and Write start disabled.
  UpdateActions();
}

TAtask::~TAtask() {
  // The running operation is asked to stop before Join waits for the worker, and the editors are
  // released only after the worker has ended.
  host_->Cancel();
  runner_.Join();
  ReleaseEditors(false);
}

void TAtask::UpdateActions() {
  for (const ActionRule& r : actionTable_) {
    const bool on = r.enabled();
    // Each target is either an action or a widget; other objects are skipped.
    if (auto* a = qobject_cast<QAction*>(r.target))
      a->setEnabled(on);
    else if (auto* w = qobject_cast<QWidget*>(r.target))
      w->setEnabled(on);
  }
}

void TAtask::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The call is queued, so the first activation runs from the event loop after the window is
  // shown. FirstActivation checks activated_ itself, so extra queued calls from repeated shows do
  // nothing.
  if (!activated_)
    QMetaObject::invokeMethod(
        this, [this] { FirstActivation(); }, Qt::QueuedConnection);
}

void TAtask::FirstActivation() {
  if (activated_) return;
  activated_ = true;
  // The busy flag disables every busy-guarded action for the whole start-up and is cleared at its
  // end.
  busy_ = true;
  UpdateActions();
  settings_->StartUp(form_);
  FormToWidgets();
  // A first state built from the settings; LoadLibraryAndTypes replaces it when the library root
  // differs or the type list is empty.
  state_ = std::make_unique<ConfigurationState>(
      settings_->ReferenceFile(), settings_->LibraryRoot(), *host_, settings_->Library());
  state_->CreateConfigurationState();
  ShowPage(-1, false);
  libraryPanel_->ShowCurrent();
  // Creates a new configuration of the last type and leaves busy_ set, since the start-up goes on
  // below.
  LoadLibraryAndTypes(true, false);
  // The RS-232 link page is fixed: network number 1, 9600 bit/s, no search.
  rsFind_->setChecked(false);
  rsFind_->hide();
  rsNumber_->setText(QStringLiteral("1"));
  rsNumber_->setReadOnly(true);
  baud_->setCurrentIndex(baud_->findData(3));
  baud_->setEnabled(false);
  BuildNewMenu();
  busy_ = false;
  UpdateActions();
}

// ---- page 0 <-> program settings -------------------------------------------------------

void TAtask::FormToWidgets() {
  userFolder_->setText(Q(form_.userFolder));
  report_->setVisible(form_.reportVisible);
  {
    // The blockers keep these boxes from emitting toggled while their stored values are set.
    const QSignalBlocker b(report_);
    report_->setChecked(form_.report);
  }
  // A hidden report box keeps the log off even if the stored value is on: report true with
  // reportVisible false gives a hidden log and log level 0.
  ReportToggled(form_.report && form_.reportVisible);
  decHexPort_->setChecked(form_.decHexPort);
  display_.portHex = form_.decHexPort;
  {
    const QSignalBlocker b(decHexSetN_);
    decHexSetN_->setChecked(form_.decHexSetN);
  }
  display_.netHex = form_.netShownHex;
  // An id with no button leaves the current choice as it is.
  if (auto* b = linkKind_->button(static_cast<int>(form_.linkKind))) b->setChecked(true);
  // visibleLinkPage 0 shows the CAN group and 1 the RS group; any other value hides both.
  canPage_->setVisible(form_.visibleLinkPage == 0);
  rsPage_->setVisible(form_.visibleLinkPage == 1);
  port_->setEditText(Q(form_.port));
  timeout_->setText(Q(form_.timeout));
  repeats_->setText(Q(form_.repeats));
  findCan_->setChecked(form_.findCan);
  canFrom_->setVisible(form_.canLowerBoundVisible);
  canFromLabel_->setVisible(form_.canLowerBoundVisible);
  canNumber_->setText(Q(form_.setNCAN));
  canFrom_->setText(Q(form_.setNCAN_1));
  canOwn_->setText(Q(form_.canOwnNNum));
  canSpeed_->setCurrentIndex(canSpeed_->findData(form_.canSpeedIndex));
  canCaption_->setText(Q(form_.canCaption));
  rsNumber_->setText(Q(form_.setNEth));
  baud_->setCurrentIndex(baud_->findData(form_.baudIndex));
  rsCaption_->setText(Q(form_.rsCaption));
  for (QLineEdit* e : {canNumber_, canFrom_, canOwn_, rsNumber_})
    e->setMaxLength(form_.netMaxLength);
  // An empty, neutral status leaves the status line as it is.
  if (!form_.status.empty() || form_.statusColor != StatusColor::Neutral)
    SetStatus(Q(form_.status), form_.statusColor);
  if (form_.portFocused) port_->setFocus();
}

void TAtask::WidgetsToForm() {
  form_.userFolder = S(userFolder_->text());
  form_.report = report_->isChecked();
  form_.decHexPort = decHexPort_->isChecked();
  form_.decHexSetN = decHexSetN_->isChecked();
  // checkedId is -1 when nothing is checked; it is clamped to the first kind.
  form_.linkKind = static_cast<LinkKindChoice>(std::max(0, linkKind_->checkedId()));
  form_.port = PortNameOf(S(port_->currentText()));
  if (form_.port.empty()) form_.port = S(port_->currentText()).substr(0, 0);
  form_.timeout = S(timeout_->text());
  form_.repeats = S(repeats_->text());
  form_.findCan = findCan_->isChecked();
  form_.setNCAN = S(canNumber_->text());
  form_.setNCAN_1 = S(canFrom_->text());
  form_.canOwnNNum = S(canOwn_->text());
  // -1 when the current item carries no data.
  form_.canSpeedIndex = canSpeed_->currentData().isValid() ? canSpeed_->currentData().toInt() : -1;
  form_.setNEth = S(rsNumber_->text());
  form_.baudIndex = baud_->currentData().isValid() ? baud_->currentData().toInt() : -1;
  form_.portFocused = false;
}

void TAtask::ResetLinkSettings() {
  memoryPanel_->hide();
  timeout_->setText(QStringLiteral("1"));
  repeats_->setText(QStringLiteral("2"));
  password_->clear();
  passwordOn_->setChecked(false);
  linkKind_->button(0)->setChecked(true);
  canPage_->show();
  rsPage_->hide();
  canSpeed_->setCurrentIndex(canSpeed_->findData(0));
  findCan_->setChecked(false);
  canFrom_->hide();
  canFromLabel_->hide();
  canOwn_->setText(QStringLiteral("0"));
  canFrom_->setText(QStringLiteral("1"));
  canNumber_->setText(QStringLiteral("1"));
  port_->setEditText(QStringLiteral("COM1"));
  // The port list is refreshed after COM1 is typed, so COM1 stays the text when the refreshed list
  // does not select an item.
  RefreshPorts();
  rsFind_->setChecked(false);
  rsNumber_->setText(QStringLiteral("1"));
  SetStatus({}, StatusColor::Neutral);
  readWrite_->hide();
  cancel_->hide();
  baud_->setCurrentIndex(baud_->findData(3));
}

void TAtask::RefreshPorts() {
  PortListModel model;
  // The model starts from the typed text. clear() below wipes the edit text, so the typed value is
  // saved first and put back when the model selects no item.
  model.SetText(S(port_->currentText()));
  RefreshPortList(model, host_);
  const QString typed = port_->currentText();
  port_->clear();
  for (int i = 0; i < model.Count(); ++i) port_->addItem(Q(model.Item(i)));
  if (model.ItemIndex() >= 0 && model.Count() > 0)
    port_->setCurrentIndex(model.ItemIndex());
  else
    port_->setEditText(typed);
}

void TAtask::LinkKindChosen(int kind) {
  // The widgets are copied into the form first so that ApplyLinkKind works on current values, and
  // it then sets the visible page and the status shown here.
  WidgetsToForm();
  form_.linkKind = static_cast<LinkKindChoice>(kind);
  settings_->ApplyLinkKind(form_);
  canPage_->setVisible(form_.visibleLinkPage == 0);
  rsPage_->setVisible(form_.visibleLinkPage == 1);
  SetStatus(Q(form_.status), form_.statusColor);
}

void TAtask::NetDisplayChanged(bool hex) {
  WidgetsToForm();
  form_.decHexSetN = hex;
  ProgramSettings::ApplyNetDisplayMode(form_);
  display_.netHex = form_.netShownHex;
  // The blocker keeps FormToWidgets from re-emitting this box's toggle. Binders, alarm editors and
  // views then redraw their network numbers in the new mode.
  const QSignalBlocker b(decHexSetN_);
  FormToWidgets();
  for (auto& binder : binders_)
    if (binder) binder->RerenderNetworkNumbers(binder->Container(), -1);
  AlarmNetDisplayChanged();
  for (FormView* v : views_)
    if (v) v->Sync();
}

void TAtask::ReportToggled(bool on) {
  log_->setVisible(on);
  // Log level 3 while the report is on, 0 when off; LogExchangeLine writes the log file only at a
  // level above 0.
  host_->SetLogLevel(on ? 3 : 0);
  form_.report = on;
}

// ---- services ---------------------------------------------------------------------------

int TAtask::LogLineCount() const {
  // A QTextDocument always holds one block, even when empty, so an empty log counts 0 and a log of
  // one line counts 1.
  return log_->document()->blockCount() - (log_->document()->isEmpty() ? 1 : 0);
}

void TAtask::LogExchangeLine(const QString& text, int kind) {
  // The list is emptied when it already holds more than 500 lines.
  if (LogLineCount() > 500) log_->clear();
  log_->appendPlainText(text);
  if (host_->LogLevel() > 0) AppendLogFile(text);
}

void TAtask::AppendLogFile(const QString& line) {
  // Logging to file happens only with a log folder. Each day has its own file, named dd_MM_yy.Txt,
  // and it is opened in append mode. Lines carry a millisecond time stamp, are converted to CP1251
  // and end with CRLF. A file that fails to open drops the line silently.
  if (settings_->LogFolder().empty()) return;
  const QDateTime now = QDateTime::currentDateTime();
  const std::string path =
      settings_->LogFolder() + S(now.toString(QStringLiteral("dd_MM_yy"))) + ".Txt";
  const std::string text =
      Utf8ToCp1251(S(now.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral(" : ") + line)) +
      "\r\n";
  if (FILE* f = FopenUtf8(path, "ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

void TAtask::SetStatus(const QString& text, StatusColor color) {
  // The operations break the status text's lines with "\r", which a label does not show.
  status_->setText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  // Error is red and Info green; Neutral sets an empty style sheet, which drops any colour set
  // earlier.
  const char* css = color == StatusColor::Error  ? "color: #ff0000;"
                    : color == StatusColor::Info ? "color: #008000;"
                                                 : "";
  status_->setStyleSheet(QString::fromLatin1(css));
  // The colour is also kept as an int property on the label, where it can be read back.
  status_->setProperty("statusColor", static_cast<int>(color));
}

void TAtask::SetSaveWriteEnabled(bool on) {
  saveWriteEnabled_ = on;
  // Enabling marks the configuration modified; disabling leaves the flag as it is.
  if (on) modified_ = true;
  UpdateActions();
}

int TAtask::CurrentTypeCode() const {
  // With no state or an index outside the type list, the code is 0.
  if (!state_ || currentType_ < 0 || currentType_ >= static_cast<int>(state_->Types().size()))
    return 0;
  return state_->Types()[currentType_].code;
}

// ---- library ----------------------------------------------------------------------------

bool TAtask::LoadLibraryAndTypes(bool newAfterLoad, bool clearBusy) {
  // CheckLibrary returns 0 on success and otherwise fills the message. The user folder is shown
  // again after it, since the check works on the form's copy of it.
  busy_ = true;
  UpdateActions();
  libraryMessage_->clear();
  std::string message;
  bool ok = settings_->CheckLibrary(form_, message) == 0;
  userFolder_->setText(Q(form_.userFolder));
  if (ok) {
    // The configuration state follows the library's folder.
    if (state_->LibraryRoot() != settings_->LibraryRoot() || state_->Types().empty()) {
      state_ = std::make_unique<ConfigurationState>(
          settings_->ReferenceFile(), settings_->LibraryRoot(), *host_, settings_->Library());
      state_->CreateConfigurationState();
      std::vector<std::string> choices;
      ok = state_->ReadTypeList(choices, message);
      serviceType_->clear();
      // Each service combo item carries its index in the type list as data.
      for (size_t i = 0; i < choices.size(); ++i)
        serviceType_->addItem(Q(choices[i]), static_cast<int>(i));
      reference_ = std::make_unique<ReferenceFile>(ReferenceFile::Load(settings_->ReferenceFile()));
    }
  }
  libraryOk_ = ok;
  if (ok) {
    libraryMessage_->setText(Q(state_->MissingTypesWarning()));
    // The new configuration takes the last type in the list; an empty list gives -1, which
    // NewConfiguration treats as no type.
    if (newAfterLoad) NewConfiguration(static_cast<int>(state_->Types().size()) - 1);
  } else {
    libraryMessage_->setText(Q(message));
    saveWriteEnabled_ = false;
    ShowPage(-1, false);
  }
  // With clearBusy false the caller keeps busy_ set and clears it itself, as FirstActivation does.
  if (clearBusy) busy_ = false;
  UpdateActions();
  return ok;
}

void TAtask::ApplyLibraryOptions() {
  if (Busy()) return;
  libraryMessage_->clear();
  libraryPanel_->Apply();
  // The configuration shown is kept through a temporary file while the library reloads.
  std::string temp;
  // A temporary copy is made only when a configuration exists and a log folder is set, since the
  // copy is written there.
  if (state_ && state_->Configuration() && !settings_->LogFolder().empty()) {
    // The edits made so far go along: every valid value is stored first, without questions.
    for (auto& b : binders_) {
      if (!b) continue;
      ErrorQuestionState q;
      int faulty = -1;
      b->CheckAndStore(*host_, check::kStoreValid, "", nullptr, q, &faulty);
    }
    std::string base = settings_->LogFolder() + "tempUvaRokeDuna";
    while (FileExists(base + ".tsk")) base += "1";
    temp = base + ".tsk";
    if (!SaveConfiguration(Q(temp))) {
      // The save failed: any of the files it may have written under that name are removed, and no
      // reopen is tried.
      for (const char* ext : {".tsk", ".prm", "_hist.ini"}) RemoveFileUtf8(base + ext);
      temp.clear();
    }
  }
  state_->ReleaseConfigurationState();
  ReleaseEditors(true);
  const bool loaded = LoadLibraryAndTypes(true, true);
  // The saved copy is reopened only if the library loaded, and it is deleted afterwards in either
  // case; the base name drops the four characters of ".tsk".
  if (loaded && !temp.empty()) OpenConfiguration(Q(temp));
  if (!temp.empty()) {
    const std::string base = temp.substr(0, temp.size() - 4);
    for (const char* ext : {".tsk", ".prm", "_hist.ini"}) RemoveFileUtf8(base + ext);
  }
  if (loaded) BuildNewMenu();
}

QString TAtask::NewMenuCaption(int index) const {
  const ControllerType& t = state_->Types()[index];
  // The reference entry is looked up by the type code as four hex digits. Codes below 0x06C8 get
  // the "R-31 " prefix before the entry's text; with no entry the caption is just that prefix.
  const std::string exec = reference_ ? reference_->IspMOD(IntToHex(t.code, 4)) : std::string();
  if (exec.empty()) return QStringLiteral("R-31 ");
  return t.code < 0x06C8 ? QStringLiteral("R-31 ") + Q(exec) : Q(exec);
}

void TAtask::BuildNewMenu() {
  newMenu_->clear();
  if (!state_ || state_->Types().empty()) {
    actNew_->setToolTip(QStringLiteral("Создать конфигурацию"));
    return;
  }
  const int n = static_cast<int>(state_->Types().size());
  // One item per type, named MenuItem0 and up, and each creates a configuration of its own type.
  for (int i = 0; i < n; ++i) {
    QAction* a = newMenu_->addAction(NewMenuCaption(i));
    a->setObjectName(QStringLiteral("MenuItem%1").arg(i));
    connect(a, &QAction::triggered, this, [this, i] { NewConfiguration(i); });
  }
  // The tool tip names the last type, the one a library load creates.
  const QString hint =
      QStringLiteral("Создать конфигурацию (") + NewMenuCaption(n - 1) + QStringLiteral(")");
  actNew_->setToolTip(hint);
  if (newButton_) newButton_->setAccessibleName(hint);
}

// ---- commands ---------------------------------------------------------------------------

void TAtask::NewConfiguration(int typeIndex) {
  // Only a running worker stops this. busy_ alone does not, so the call made from
  // LoadLibraryAndTypes, which sets busy_, still goes through.
  if (Busy() && !busy_) return;
  createdNew_ = false;
  csdUnsupported_ = udpUnsupported_ = false;
  if (!CheckAndStoreSettings(CheckMode::BeforeReplace)) return;
  serialLabel_->clear();
  versionLabel_->clear();
  executionLabel_->clear();
  // An index outside the type list creates nothing and shows the configuration with index -1.
  int index = -1;
  if (state_ && !state_->Types().empty() && typeIndex >= 0 &&
      typeIndex < static_cast<int>(state_->Types().size())) {
    state_->MakeNewConfiguration(state_->Types()[typeIndex].code, true);
    index = typeIndex;
    infoPanel_->hide();
    SetStatus({}, StatusColor::Neutral);
  }
  ShowConfiguration(index, 1, true);
  // Set even when no type was valid.
  createdNew_ = true;
}

static QString AskFile(QWidget* parent, bool save, const QString& folder, const QString& proposed) {
  const QString filter = QString::fromUtf8(kTaskFilter);
  if (save) {
    // The dialog is built by hand for the save case so that it can add the tsk suffix and
    // preselect the proposed file; a cancel returns an empty string.
    QFileDialog dialog(parent, QStringLiteral("Сохранить на диске"), folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tsk"));
    if (!proposed.isEmpty()) dialog.selectFile(proposed);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  }
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Загрузить с диска"), folder, filter);
}

void TAtask::OpenCommand() {
  if (Busy()) return;
  serialLabel_->clear();
  versionLabel_->clear();
  executionLabel_->clear();
  if (!CheckAndStoreSettings(CheckMode::BeforeReplace)) return;
  const QString path =
      fileDialog ? fileDialog(false) : AskFile(this, false, userFolder_->text(), {});
  if (path.isEmpty()) {
    // Cancelled: the pages and task buttons come back as the shown configuration has them,
    // the sync button pressed again when the configuration synchronises.
    if (currentType_ >= 0) {
      ShowPage(-1, true);
      RefreshSummaries();
      PressSyncButtonWhenChosen();
    }
    // Page 0 is shown after a cancel whether or not a configuration is open.
    pages_->setCurrentIndex(0);
    return;
  }
  OpenConfiguration(path);
  createdNew_ = false;
}

bool TAtask::OpenConfiguration(const QString& path) {
  std::string message;
  // The callback gets the controller type code read from the file and shows that type's reference
  // entry. A negative index means failure, and then the editors are released and saving and
  // writing are turned off.
  const int index = state_->OpenConfigurationFile(
      S(path),
      [this](uint16_t code) {
        if (reference_) executionLabel_->setText(Q(reference_->IspMOD(IntToHex(code, 4))));
      },
      &message);
  if (index < 0) {
    ReleaseEditors(true);
    currentType_ = -1;
    ShowPage(-1, false);
    saveWriteEnabled_ = false;
    UpdateActions();
    return false;
  }
  // The alarm history is read before the configuration is shown.
  ReadAlarmHistory(S(path));
  ShowConfiguration(index, 1, false);
  serialLabel_->setText(Q(state_->Labels().serial));
  versionLabel_->setText(Q(state_->Labels().version));
  lastPath_ = path;
  // The file's folder becomes the user folder, where the next dialog opens.
  userFolder_->setText(Q(ExtractFileDir(S(path))));
  return true;
}

void TAtask::SaveCommand() {
  if (Busy() || !state_ || !state_->Configuration()) return;
  // The configuration is marked modified before the check, and the save dialog proposes the last
  // path used.
  modified_ = true;
  if (!CheckAndStoreSettings(CheckMode::BeforeSave)) return;
  QString proposed = lastPath_;
  const QString path =
      fileDialog ? fileDialog(true) : AskFile(this, true, userFolder_->text(), proposed);
  if (path.isEmpty()) return;
  SaveConfiguration(path);
}

void TAtask::SaveCommandDialogOnly() {
  // No busy check and no check-and-store here: the caller has already done them.
  const QString path = AskFile(this, true, userFolder_->text(), lastPath_);
  if (!path.isEmpty()) SaveConfiguration(path);
}

bool TAtask::SaveConfiguration(const QString& path) {
  Task_CL* config = state_ ? state_->Configuration() : nullptr;
  if (!config) return false;
  std::string error;
  const std::string p = S(path);
  // The task file, the settings values file and the alarm history are written in that order. The
  // first failure stops the chain and is shown to the user, and nothing below it runs.
  bool ok = WriteTaskFile(*config, p, false, true, &error);
  if (ok) {
    PrmWriteOptions options;
    // The type code is narrowed to 16 bits; CurrentTypeCode gives 0 when no type is valid.
    options.typeCode = static_cast<uint16_t>(CurrentTypeCode());
    options.withholdPassword = state_->Password().WithholdFromFile();
    ok = WritePrmFile(SettingsValuesPath(p), state_->Headers(), state_->Items(), options, &error);
  }
  if (ok) ok = SaveAlarmHistory(p, &error);
  if (!ok) {
    host_->Ask(error, QuestionKind::Error, {Answer::Ok});
    return false;
  }
  lastPath_ = path;
  state_->SetCurrentFile(p);
  modified_ = false;
  SetStatus(QStringLiteral("Конфигурация сохранена: ") + path, StatusColor::Info);
  return true;
}

void TAtask::closeEvent(QCloseEvent* event) {
  // While busy the window does not close and asks nothing.
  if (Busy()) {
    event->ignore();
    return;
  }
  // The window closes only on an explicit Yes.
  if (host_->Ask("Закрыть программу?", QuestionKind::Confirmation, {Answer::Yes, Answer::No}) !=
      Answer::Yes) {
    event->ignore();
    return;
  }
  // An unsaved configuration is checked in close mode; otherwise the check is the one used before
  // a replace.
  if (!CheckAndStoreSettings(modified_ ? CheckMode::OnClose : CheckMode::BeforeReplace)) {
    event->ignore();
    return;
  }
  ReleaseEditors(false);
  // The settings are stored only after the first activation, since only then does the form hold
  // the loaded settings.
  if (activated_) {
    WidgetsToForm();
    settings_->StoreProgramSettings(settings_->SettingsFile(), form_);
  }
  event->accept();
}

}  // namespace ctl::shell
