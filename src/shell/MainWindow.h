// The configurator's main window TAtask: the tool bar, the six pages, the exchange log and
// the status line. It holds the actions, pages, log and status; the settings fields are
// FormViews over the binders' control trees, and the controller operations run on a worker
// thread through UiHost. One action table drives the enabled states from one busy state.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/GroupVocabulary.h"
#include "ops/ConfigurationState.h"
#include "ops/ControllerInfo.h"
#include "ops/ModemInfo.h"
#include "ops/PrmFile.h"
#include "ops/ProgramSettings.h"
#include "ops/Search.h"
#include "ops/SettingsBinder.h"
#include "ops/Sync.h"
#include "shell/UiHost.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace ctl::editors {
class AlarmEditors;
class TAAutoriz;
class TAparol;
}  // namespace ctl::editors

namespace ctl::shell {

class FormView;
class LibraryOptionsPanel;

// Window modes of the check-and-store procedure.
enum class CheckMode { BeforeWrite, BeforeReplace, BeforeSave, OnClose };

struct WindowOptions {
  std::string programDir;               // where the reference file lies; empty: the program's
  std::string programName = "ctlconf";  // names the settings file
};

class TAtask : public QMainWindow {
  Q_OBJECT
 public:
  explicit TAtask(WindowOptions options = {}, QWidget* parent = nullptr);
  ~TAtask() override;

  // Runs once, at the first activation (showEvent calls it; tests may call it directly).
  void FirstActivation();

  // ---- commands ----
  void NewConfiguration(int typeIndex);
  void OpenCommand();
  void SaveCommand();
  void ReadCommand();
  void WriteCommand();
  // Without the dialog: the path given.
  bool OpenConfiguration(const QString& path);
  bool SaveConfiguration(const QString& path);
  bool CheckAndStoreSettings(CheckMode mode);
  void ShowConfiguration(int typeIndex, int page, bool isNew);
  void ReleaseEditors(bool resetButtons);
  // Builds the editor of a task group inside a panel (12 alarm tasks, 14 SMS tasks).
  QWidget* CreateGroupEditor(int group, QWidget* panel);
  editors::AlarmEditors* AlarmEditorsHolder() const { return alarmEditors_.get(); }
  bool LoadLibraryAndTypes(bool newAfterLoad, bool clearBusy);
  void ApplyLibraryOptions();
  void ShowPage(int index, bool visible);

  // ---- services ----
  void LogExchangeLine(const QString& text, int kind);
  void SetStatus(const QString& text, StatusColor color);
  void SetSaveWriteEnabled(bool on);

  // ---- state ----
  bool Busy() const { return busy_ || runner_.Busy(); }
  bool Modified() const { return modified_; }
  bool CreatedNew() const { return createdNew_; }
  int CurrentTypeCode() const;
  ConfigurationState* State() { return state_.get(); }
  UiHost& Host() { return *host_; }
  ProgramSettingsForm& SettingsForm() { return form_; }
  TBase_SE* Binder(int group) { return group >= 0 && group < 6 ? binders_[group].get() : nullptr; }
  int LogLineCount() const;
  QTabWidget* Pages() const { return pages_; }
  const QString& LastSavedPath() const { return lastPath_; }
  // The authorization editor of page 3 (none without a configuration) and the password
  // request window.
  editors::TAAutoriz* AuthEditor() const { return authEditor_; }
  editors::TAparol* PasswordDialog() const { return passwordDialog_; }

  // File dialogs: tests answer them (save: true for the save dialog); empty: cancelled.
  std::function<QString(bool save)> fileDialog;
  // Called when an operation on the worker ends (tests wait for it).
  std::function<void()> onOperationDone;
  // The clock the synchronisation check waits on; null: the real clock (tests give one
  // that runs faster).
  Clock* syncClock = nullptr;

 signals:
  void operationFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildToolBar();
  void BuildPage0(QWidget* page);
  void BuildPage1(QWidget* page);
  void BuildPage2(QWidget* page);
  void BuildPage3(QWidget* page);
  void BuildPage4(QWidget* page);
  void BuildPage5(QWidget* page);
  void BuildServicePanel(QVBoxLayout* into, QWidget* page);
  void UpdateActions();
  void BuildNewMenu();
  QString NewMenuCaption(int index) const;

  // Page 0 fields <-> the program settings record.
  void FormToWidgets();
  void WidgetsToForm();
  void ResetLinkSettings();
  void LinkKindChosen(int kind);
  void NetDisplayChanged(bool hex);
  void RefreshPorts();
  void ReportToggled(bool on);

  // Page 1 rules.
  void FormEdited(int group, Control& c);
  void ModemModeChosen(int mode, bool fromUser);
  void ModuleBusRule();
  void EvaluateMemory();
  void ApplyUdpRestriction();
  void RefreshSummaries();
  void UpdateGroupSummary(bool alarm);
  void StoreValue(int group, const std::string& text, int32_t parameter);
  void AttachBinder(int group);
  void SetFormVisible(int group, bool on);
  // Keyboard order of the channels page: as its parts are seen.
  void OrderPage1Tabs();
  bool ModuleBusIsRs() const;
  bool ModuleBusIsCan() const;
  bool NewSettingsSet(uint16_t code) const;
  int Run(TBase_SE* binder, int mode, const char* title, ErrorQuestionState& q, int& faulty);
  // An error the window finds itself: shown on the binder's label and asked like a binder's
  // error; true when the user chose to ignore it.
  bool WindowError(TBase_SE* binder, int n, const std::string& label, const std::string& error,
                   int mode, ErrorQuestionState& q);
  // The save dialog and the save, for the close and replace questions.
  void SaveCommandDialogOnly();

  // Operations.
  void StartTransfer(bool write);
  bool SearchRange(int mode, const TCustomLink* link, int& first, int& last);
  void ReadModemCommand();
  void TransferDone(bool write);
  void AppendLogFile(const QString& line);
  // The link for an exchange started from a page: applied from page 0, with the search
  // range of its link page. False with the message in the status line.
  bool LinkForExchange(int mode, const TCustomLink*& link, int& first, int& last);
  std::optional<std::string> AccessPassword() const;
  // The search an exchange starts with, in the window's display mode.
  SearchRequest SearchFor(int mode, const TCustomLink* link, int first, int last) const;
  // The connection front for an operation on the worker, reporting through the host.
  static TFront& WorkerFront(UiHost* host);
  // The service panel: its mode switch and the type change that adapts the configuration.
  void ShowServicePanel();
  void ShowOperatingMode(int mode);
  void SwitchModeCommand();
  void ChangeTypeCommand(int typeIndex);
  // The time synchronisation page.
  void PrepareSyncPage();
  void PrepareSyncButton();
  // Presses the sync button when the type synchronises in GPRS and a source is chosen.
  void PressSyncButtonWhenChosen();
  void StoreSyncPage();
  void SyncEdited(Control& c);
  void SyncDefaults();
  void StartSyncExchange(bool read);
  void StartSyncCheck();
  void ShowSyncState(int state);
  void SetSyncRunning(bool on, bool check);

  WindowOptions options_;
  UiHost* host_ = nullptr;
  OperationRunner runner_;
  std::unique_ptr<ProgramSettings> settings_;
  ProgramSettingsForm form_;
  std::unique_ptr<ConfigurationState> state_;
  std::unique_ptr<ReferenceFile> reference_;
  DisplayOptions display_;
  bool activated_ = false;
  bool busy_ = false;
  bool modified_ = false;
  bool createdNew_ = false;
  bool saveWriteEnabled_ = false;
  bool libraryOk_ = false;
  int currentType_ = -1;  // index into the type list
  int modemMode_ = 0;     // 0 GPRS, 1 CSD
  int lastDevice_ = -1;
  int memoryResult_ = -1;  // -1 nothing to show, 0 the queue fits, 1 it does not
  int maxAuthorizations_ = 2;
  bool createdNewShowing_ = false;  // the binders are being filled for a new configuration
  bool refreshing_ = false;
  bool csdUnsupported_ = false;
  bool udpUnsupported_ = false;
  QString lastPath_;
  QString logFile_;

  // Settings forms of groups 0 to 5 and the IP filter: tree, binder, view.
  std::array<std::unique_ptr<Control>, 7> trees_;
  std::array<std::unique_ptr<TBase_SE>, 6> binders_;
  std::array<FormView*, 7> views_{};
  std::array<QWidget*, 7> hosts_{};  // where each form's view is placed

  // Transfer results handed from the worker.
  struct Transfer {
    bool ok = false;
    bool found = false;
    bool partial = false;
    bool cancelled = false;
    bool reshow = false;
    QString status;
    int typeIndex = -1;
    ConnectedController controller;
    PasswordMask mask;
  } transfer_;

  // Widgets.
  QTabWidget* pages_ = nullptr;
  QToolButton* newButton_ = nullptr;
  QMenu* newMenu_ = nullptr;
  QAction* actNew_ = nullptr;
  QAction* actOpen_ = nullptr;
  QAction* actSave_ = nullptr;
  QAction* actRead_ = nullptr;
  QAction* actWrite_ = nullptr;
  QAction* actMemory_ = nullptr;
  QAction* actExit_ = nullptr;
  LibraryOptionsPanel* libraryPanel_ = nullptr;
  QLabel* libraryMessage_ = nullptr;
  QLineEdit* userFolder_ = nullptr;
  QCheckBox* decHexPort_ = nullptr;
  QCheckBox* decHexSetN_ = nullptr;
  QCheckBox* report_ = nullptr;
  QCheckBox* memoryFill_ = nullptr;
  QLabel* memoryPanel_ = nullptr;
  QButtonGroup* linkKind_ = nullptr;
  QGroupBox* canPage_ = nullptr;
  QGroupBox* rsPage_ = nullptr;
  QComboBox* port_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  QLineEdit* repeats_ = nullptr;
  QCheckBox* passwordOn_ = nullptr;
  QLineEdit* password_ = nullptr;
  QComboBox* canSpeed_ = nullptr;
  QLabel* canCaption_ = nullptr;
  QLineEdit* canOwn_ = nullptr;
  QLineEdit* canNumber_ = nullptr;
  QLineEdit* canFrom_ = nullptr;
  QLabel* canFromLabel_ = nullptr;
  QCheckBox* findCan_ = nullptr;
  QCheckBox* canDefaults_ = nullptr;
  QComboBox* baud_ = nullptr;
  QLabel* rsCaption_ = nullptr;
  QLineEdit* rsNumber_ = nullptr;
  QCheckBox* rsFind_ = nullptr;
  QPushButton* readWrite_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QWidget* servicePanel_ = nullptr;
  QComboBox* serviceType_ = nullptr;
  QPushButton* modeButton_ = nullptr;
  QLabel* moduleName_ = nullptr;
  // Page 1.
  QWidget* infoPanel_ = nullptr;
  QLabel* serialLabel_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  QLabel* executionLabel_ = nullptr;
  QButtonGroup* modemModeGroup_ = nullptr;
  QGroupBox* modemBox_ = nullptr;
  QRadioButton* csdButton_ = nullptr;
  QPushButton* alarmToggle_ = nullptr;
  QPushButton* authToggle_ = nullptr;
  QPushButton* syncToggle_ = nullptr;
  QLabel* alarmSummary_ = nullptr;
  QLabel* authSummary_ = nullptr;
  QLabel* syncSummary_ = nullptr;
  // Page 2.
  QWidget* alarmWarning_ = nullptr;
  QPushButton* deleteAlarms_ = nullptr;
  QGroupBox* alarmTasks_ = nullptr;
  QGroupBox* smsTasks_ = nullptr;
  QLabel* alarmCount_ = nullptr;
  QLabel* smsCount_ = nullptr;
  // Page 4: the declared sync page, its view and the operation's controls.
  SyncPage syncPage_;
  SyncSupport syncSupport_;
  FormView* syncView_ = nullptr;
  QWidget* syncHost_ = nullptr;
  QPushButton* syncDefaults_ = nullptr;
  QPushButton* syncCheck_ = nullptr;
  QPushButton* syncStop_ = nullptr;
  QPushButton* syncRead_ = nullptr;
  QPushButton* syncWrite_ = nullptr;
  QLabel* syncStep_ = nullptr;
  QLabel* syncStatus_ = nullptr;
  QProgressBar* syncProgress_ = nullptr;
  bool syncRunning_ = false;  // a sync operation owns the page's progress bar
  struct SyncRun {
    bool ok = false;
    int state = kSyncLinkUnusable;
    int status = -1;
    QString date, time, text, label;
  } syncRun_;
  // Service panel: the operating mode.
  QWidget* modeRow_ = nullptr;
  QLabel* modeText_ = nullptr;
  int modeRead_ = -1;
  // Page 5: the modem information, a view of its declared panel.
  ModemPage modemPage_;
  FormView* modemView_ = nullptr;
  QWidget* modemHost_ = nullptr;
  QLabel* syncTime_ = nullptr;
  QLabel* syncDate_ = nullptr;

  // The alarm and SMS task editors with the alarm signals dialog (MainWindowAlarm.cpp).
  std::unique_ptr<editors::AlarmEditors> alarmEditors_;
  void ReleaseAlarmEditors();
  bool SaveAlarmHistory(const std::string& path, std::string* error);
  void ReadAlarmHistory(const std::string& path);
  bool SettleAlarmEditors();
  void AlarmNetDisplayChanged();
  // The window's alarm checks in check and store: stage 0 right after the alarm recipient's
  // binder, stage 1 after the alarm task editor. False stops the run.
  bool CheckAlarms(int stage, int mode, ErrorQuestionState& q);

  struct ActionRule {
    QObject* target;
    std::function<bool()> enabled;
  };
  std::vector<ActionRule> actionTable_;

  // The GPRS authorization editor, the modem forms' own rules, the masked password and the
  // password request (MainWindowGprs.cpp).
  void SetUpGprsEditors();
  void CreateAuthEditor();
  void ReleaseAuthEditor();
  bool CheckAuthEditor(int mode);
  void ModemFormAttached(int group);
  // The modem form of the group may be replaced: its closing check passed.
  bool ModemFormMayBeReplaced(int group);
  // The page-change rule for page 3: the authorization panel is shown again, pending edits
  // settled first.
  void ReshowAuthEditor();
  void RefreshPasswordState();
  bool OpenPasswordDialog();
  editors::TAAutoriz* authEditor_ = nullptr;
  editors::TAparol* passwordDialog_ = nullptr;
  QWidget* authHost_ = nullptr;
  bool reshowingAuth_ = false;
  // The user declined to store the pending authorization edits in the window's check; the
  // next re-show drops them without asking again.
  bool authEditsDeclined_ = false;
};

inline constexpr const char* kSaveQuestionText = "Сохранить конфигурацию контроллера на диске?";

// Loads Qt's own Russian translations (standard buttons, file dialogs, context menus).
bool InstallRussianTranslations();

}  // namespace ctl::shell
