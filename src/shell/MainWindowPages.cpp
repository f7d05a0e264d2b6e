// The tool bar and the widgets of the six pages. Layout only: the rules are in
// MainWindowRules.cpp, the commands in MainWindow.cpp.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ops/ControllerInfo.h"
#include "shell/FormView.h"
#include "shell/LibraryOptionsPanel.h"
#include "shell/MainWindow.h"
#include "shell/Widgets.h"

namespace ctl::shell {

namespace {

// Builds a label for the given text and hands it to Named with the text trimmed, so a caption that
// ends in a space keeps that space on screen but not in the name Named receives.
QLabel* Caption(const char* name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  return Named(l, name, text.trimmed());
}

// Wraps a page's content in a frameless scroll area that fills the page. Because the area is
// resizable, the content is stretched to the page's width, so the column stretches set on its grid
// take effect; without that the content would keep its size hint. The area takes its object name
// from the content, so "Page0Content" gives "Page0ContentScroll". The page gets a new layout here,
// so it must have none beforehand.
QWidget* Scrolled(QWidget* content, QWidget* page) {
  auto* area = new QScrollArea(page);
  area->setObjectName(content->objectName() + QStringLiteral("Scroll"));
  area->setAccessibleName(content->accessibleName());
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  auto* lay = new QVBoxLayout(page);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(area);
  return area;
}

// The button that shows or hides a page of additional tasks: its caption says what a press
// does, whichever way its state was set (the page rules set it with signals blocked).
class PageToggle : public QPushButton {
 public:
  // The button starts unchecked, so its first caption is "Показать".
  explicit PageToggle(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    Caption();
  }

 protected:
  // Qt calls this when the state is set through setChecked, even with signals blocked. That keeps
  // the caption right when the page rules change the state without a click.
  void checkStateSet() override {
    QPushButton::checkStateSet();
    Caption();
  }
  // Qt calls this on a click. It flips the state, then the caption is set again for the new state.
  void nextCheckState() override {
    QPushButton::nextCheckState();
    Caption();
  }

 private:
  // The caption names what the next press will do. A checked button, whose page is shown, reads
  // "Скрыть"; an unchecked one reads "Показать".
  void Caption() { setText(isChecked() ? QStringLiteral("Скрыть") : QStringLiteral("Показать")); }
};

}  // namespace

// The bar is fixed in place and shows its text beside each icon. Every action is stored in its
// member through the add helper below.
void TAtask::BuildToolBar() {
  auto* bar = addToolBar(QStringLiteral("Панель инструментов"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setAccessibleName(QStringLiteral("Панель инструментов"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Icons come from the current style's standard pixmaps, so the bar needs no image files.
  auto icon = [this](QStyle::StandardPixmap p) { return style()->standardIcon(p); };
  // Each call creates the action, uses the hint as both tool tip and status tip, and adds the
  // action to the bar. It then names the tool button the bar made for it, using the action name
  // after its first three characters: "actOpen" gives "ToolButtonOpen". The button can be found
  // only after addAction, which is why the lookup comes second.
  auto add = [&](QAction*& act, const char* name, const QString& text, const QString& hint,
                 QStyle::StandardPixmap pix) {
    act = new QAction(icon(pix), text, this);
    act->setObjectName(QString::fromLatin1(name));
    act->setToolTip(hint);
    act->setStatusTip(hint);
    bar->addAction(act);
    if (QWidget* w = bar->widgetForAction(act)) {
      w->setObjectName(QStringLiteral("ToolButton") + QString::fromLatin1(name).mid(3));
      w->setAccessibleName(hint);
    }
  };
  add(actNew_, "actNew", QStringLiteral("Создать"), QStringLiteral("Создать конфигурацию"),
      QStyle::SP_FileIcon);
  // The menu goes on the New button in MenuButtonPopup mode. Pressing the button's main part
  // triggers actNew_, and its arrow opens the menu.
  newMenu_ = new QMenu(this);
  newMenu_->setObjectName(QStringLiteral("MenuNew"));
  newMenu_->setAccessibleName(QStringLiteral("Создать конфигурацию для типа контроллера"));
  // qobject_cast yields null if the bar's widget is not a QToolButton. The menu is then not
  // attached, but the action still works.
  newButton_ = qobject_cast<QToolButton*>(bar->widgetForAction(actNew_));
  if (newButton_) {
    newButton_->setMenu(newMenu_);
    newButton_->setPopupMode(QToolButton::MenuButtonPopup);
  }
  add(actOpen_, "actOpen", QStringLiteral("Открыть"), QStringLiteral("Загрузить с диска"),
      QStyle::SP_DialogOpenButton);
  add(actSave_, "actSave", QStringLiteral("Сохранить"), QStringLiteral("Сохранить на диске"),
      QStyle::SP_DialogSaveButton);
  bar->addSeparator();
  add(actRead_, "actRead", QStringLiteral("Считать"), QStringLiteral("Считать из контроллера"),
      QStyle::SP_ArrowDown);
  add(actWrite_, "actWrite", QStringLiteral("Записать"), QStringLiteral("Записать в контроллер"),
      QStyle::SP_ArrowUp);
  add(actMemory_, "actMemory", QStringLiteral("Память"),
      QStringLiteral("Разрешено подключение задач в контроллер"), QStyle::SP_DriveHDIcon);
  bar->addSeparator();
  add(actExit_, "actExit", QStringLiteral("Выход"), QStringLiteral("Выход"),
      QStyle::SP_DialogCloseButton);

  // A plain New press creates a configuration for the last type in the list: with four types it
  // passes index 3. With an empty list it does nothing.
  connect(actNew_, &QAction::triggered, this, [this] {
    if (state_ && !state_->Types().empty())
      NewConfiguration(static_cast<int>(state_->Types().size()) - 1);
  });
  connect(actOpen_, &QAction::triggered, this, &TAtask::OpenCommand);
  connect(actSave_, &QAction::triggered, this, &TAtask::SaveCommand);
  connect(actRead_, &QAction::triggered, this, &TAtask::ReadCommand);
  connect(actWrite_, &QAction::triggered, this, &TAtask::WriteCommand);
  connect(actExit_, &QAction::triggered, this, &TAtask::close);
  // Yes switches to page 0 and checks the memory-fill box; any other answer unchecks it. The
  // panel's visibility is set here as well as in the box's toggled handler, because toggled is not
  // emitted when the state does not change.
  connect(actMemory_, &QAction::triggered, this, [this] {
    const Answer a = host_->Ask("Показать % заполнения памяти в контроллера ?",
                                QuestionKind::Confirmation, {Answer::Yes, Answer::No});
    if (a == Answer::Yes) pages_->setCurrentIndex(0);
    memoryFill_->setChecked(a == Answer::Yes);
    memoryPanel_->setVisible(memoryFill_->isVisible() && memoryFill_->isChecked());
  });
}

// Page 0 is a scrolled grid of two equally stretched columns. The left column holds the program's
// own settings and the right one holds the exchange with the controller.
void TAtask::BuildPage0(QWidget* page) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("Page0Content"));
  content->setAccessibleName(QStringLiteral("Общие настройки"));
  Scrolled(content, page);
  auto* grid = new QGridLayout(content);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  // Left column: library, user folder, display options, memory fill.
  auto* left = new QVBoxLayout;
  // The library box holds the library options panel, a Save button that applies them, and a
  // message label under them.
  auto* libBox = Named(new QGroupBox(QStringLiteral("Библиотека RE-D9"), content),
                       "GroupBoxLibrary", QStringLiteral("Библиотека RE-D9"));
  auto* libLay = new QVBoxLayout(libBox);
  libraryPanel_ = new LibraryOptionsPanel(settings_->Library(), QStringLiteral("Main"), libBox);
  libLay->addWidget(libraryPanel_);
  auto* libSave = Named(new QPushButton(QStringLiteral("Сохранить"), libBox), "ButtonLibrarySave",
                        QStringLiteral("Сохранить путь к библиотеке RE-D9"));
  libSave->setToolTip(QStringLiteral("Сохранить путь к библиотеке RE-D9 и загрузить её"));
  auto* libRow = new QHBoxLayout;
  libRow->addStretch();
  libRow->addWidget(libSave);
  libLay->addLayout(libRow);
  connect(libSave, &QPushButton::clicked, this, &TAtask::ApplyLibraryOptions);
  libraryMessage_ =
      Named(new QLabel(libBox), "LabelLibraryMessage", QStringLiteral("Сообщение библиотеки"));
  libraryMessage_->setWordWrap(true);
  // Library messages are shown in dark red and wrap inside the box.
  libraryMessage_->setStyleSheet(QStringLiteral("color: #c00000;"));
  libLay->addWidget(libraryMessage_);
  left->addWidget(libBox);

  auto* folderBox = Named(new QGroupBox(QStringLiteral("Настройки программы"), content),
                          "GroupBoxProgram", QStringLiteral("Настройки программы"));
  auto* folderLay = new QVBoxLayout(folderBox);
  // The caption is a flat button styled as a left-aligned label. Clicking it shows the service
  // panel, which BuildServicePanel creates hidden.
  auto* folderCaption = Named(
      new QPushButton(QStringLiteral("Каталог для хранения пользовательских настроек"), folderBox),
      "LabelUserFolder", QStringLiteral("Каталог для хранения пользовательских настроек"));
  folderCaption->setFlat(true);
  folderCaption->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
  folderCaption->setCursor(Qt::PointingHandCursor);
  connect(folderCaption, &QPushButton::clicked, this, &TAtask::ShowServicePanel);
  folderLay->addWidget(folderCaption);
  userFolder_ = Named(new QLineEdit(folderBox), "EditUserFolder",
                      QStringLiteral("Каталог для хранения пользовательских настроек"));
  folderLay->addWidget(userFolder_);
  decHexPort_ =
      Named(new QCheckBox(QStringLiteral("Представление номера порта в 16-ричном виде"), folderBox),
            "CheckBoxDecHexPort", QStringLiteral("Представление номера порта в 16-ричном виде"));
  decHexSetN_ = Named(
      new QCheckBox(QStringLiteral("Представление сетевых номеров в 16-ричном виде"), folderBox),
      "CheckBoxDecHexSetN", QStringLiteral("Представление сетевых номеров в 16-ричном виде"));
  report_ = Named(new QCheckBox(QStringLiteral("Сохранить протокол обмена на диске"), folderBox),
                  "CheckBoxReport", QStringLiteral("Сохранить протокол обмена на диске"));
  memoryFill_ = Named(new QCheckBox(QStringLiteral("Заполнение памяти модуля"), folderBox),
                      "CheckBoxMemoryFill", QStringLiteral("Заполнение памяти модуля"));
  memoryPanel_ = Named(new QLabel(folderBox), "PanelMemoryFill",
                       QStringLiteral("Заполнение памяти модуля (сообщение)"));
  memoryPanel_->setWordWrap(true);
  // The widgets appear in the box in the order listed here.
  for (QWidget* w : std::initializer_list<QWidget*>{decHexPort_, decHexSetN_, report_, memoryFill_,
                                                    memoryPanel_})
    folderLay->addWidget(w);
  // MainWindowGprs.cpp connects a second handler to this same signal. It relies on this one
  // running first, since Qt runs connections in the order they were made.
  connect(decHexSetN_, &QCheckBox::toggled, this, &TAtask::NetDisplayChanged);
  // Both the form flag and the display flag follow the box. Every binder re-renders its port
  // values first, and then every view syncs, so the views show the new base. In the other order
  // they would keep the old text.
  connect(decHexPort_, &QCheckBox::toggled, this, [this](bool on) {
    form_.decHexPort = on;
    display_.portHex = on;
    for (auto& b : binders_)
      if (b) b->RerenderPorts(b->Container());
    for (FormView* v : views_)
      if (v) v->Sync();
  });
  connect(report_, &QCheckBox::toggled, this, &TAtask::ReportToggled);
  // The panel shows only while the box is both checked and visible itself.
  connect(memoryFill_, &QCheckBox::toggled, this,
          [this](bool on) { memoryPanel_->setVisible(on && memoryFill_->isVisible()); });
  left->addWidget(folderBox);
  // The service panel sits under the program box. The stretch after it keeps the left column at
  // the top.
  BuildServicePanel(left, content);
  left->addStretch();
  grid->addLayout(left, 0, 0);

  // Right column: the exchange settings, the read/write button, status, progress and log.
  auto* right = new QVBoxLayout;
  auto* linkBox = Named(new QGroupBox(QStringLiteral("Параметры обмена с контроллером"), content),
                        "GroupBoxLink", QStringLiteral("Параметры обмена с контроллером"));
  auto* linkLay = new QVBoxLayout(linkBox);
  auto* kindBox = Named(new QGroupBox(QStringLiteral("Вид связи"), linkBox), "RadioGroupLinkKind",
                        QStringLiteral("Вид связи"));
  auto* kindLay = new QHBoxLayout(kindBox);
  // Button ids 0 to 2 follow the order of kLinkKindCaptions. idClicked comes only from clicks, so
  // setting the choice in code does not call LinkKindChosen.
  linkKind_ = new QButtonGroup(kindBox);
  const char* kindNames[] = {"RadioLinkCan", "RadioLinkRs232", "RadioLinkUsb"};
  for (int i = 0; i < 3; ++i) {
    const QString text = Q(kLinkKindCaptions[i]);
    auto* rb = Named(new QRadioButton(text.trimmed(), kindBox), kindNames[i], text.trimmed());
    linkKind_->addButton(rb, i);
    kindLay->addWidget(rb);
  }
  kindLay->addStretch();
  connect(linkKind_, &QButtonGroup::idClicked, this, &TAtask::LinkKindChosen);
  linkLay->addWidget(kindBox);

  auto* common = new QFormLayout;
  auto* portRow = new QHBoxLayout;
  // The port box is editable, so a port missing from the list can be typed in.
  port_ = Named(new QComboBox(linkBox), "ComboBoxPort",
                QStringLiteral("Номер можно ввести вручную, например Com10"));
  port_->setEditable(true);
  port_->setToolTip(QStringLiteral("Номер можно ввести вручную, например Com10"));
  port_->setMinimumWidth(220);
  port_->lineEdit()->setObjectName(QStringLiteral("EditPort"));
  port_->lineEdit()->setAccessibleName(QStringLiteral("Номер порта"));
  // Each entry field here gets a KeyRule with a key test and a callback that clears the status
  // line to neutral.
  new KeyRule(port_->lineEdit(), PortKey, [this] { SetStatus({}, StatusColor::Neutral); });
  auto* refresh = Named(new QPushButton(QStringLiteral("Обновить Com порты"), linkBox),
                        "ButtonRefreshPorts", QStringLiteral("Обновить Com порты"));
  connect(refresh, &QPushButton::clicked, this, &TAtask::RefreshPorts);
  portRow->addWidget(port_, 1);
  portRow->addWidget(refresh);
  common->addRow(Caption("LabelPort", QStringLiteral("Номер порта"), linkBox), portRow);
  timeout_ =
      Named(new QLineEdit(linkBox), "EditTimeout", QStringLiteral("Время ожидания ответа, c"));
  new KeyRule(timeout_, DigitsOnly, [this] { SetStatus({}, StatusColor::Neutral); });
  repeats_ =
      Named(new QLineEdit(linkBox), "EditRepeats", QStringLiteral("Количество повторных запросов"));
  // One character with digits only limits the repeats to 0–9.
  repeats_->setMaxLength(1);
  new KeyRule(repeats_, DigitsOnly, [this] { SetStatus({}, StatusColor::Neutral); });
  timeout_->setMaximumWidth(80);
  repeats_->setMaximumWidth(80);
  common->addRow(Caption("LabelTimeout", QStringLiteral("Время ожидания ответа, c"), linkBox),
                 timeout_);
  common->addRow(Caption("LabelRepeats", QStringLiteral("Количество повторных запросов"), linkBox),
                 repeats_);
  // The adjuster password field stays hidden until its check box is on. The box's toggled signal
  // drives the field's visibility directly.
  passwordOn_ = Named(new QCheckBox(QStringLiteral("Наличие пароля уровня \"Наладчик\""), linkBox),
                      "CheckBoxPassword", QStringLiteral("Наличие пароля уровня \"Наладчик\""));
  password_ = Named(new QLineEdit(linkBox), "EditLinkPassword", QStringLiteral("Пароль Наладчика"));
  password_->setEchoMode(QLineEdit::Password);
  // At most eight characters are allowed. The key test is NetKey with true as its second argument.
  password_->setMaxLength(8);
  password_->setPlaceholderText(QStringLiteral("Пароль Наладчика"));
  new KeyRule(password_, [](char32_t k) { return NetKey(k, true); });
  password_->setVisible(false);
  connect(passwordOn_, &QCheckBox::toggled, password_, &QWidget::setVisible);
  common->addRow(passwordOn_, password_);
  linkLay->addLayout(common);

  // CAN-BUS link page.
  canPage_ = Named(new QGroupBox(QStringLiteral("CAN-BUS"), linkBox), "GroupBoxCanLink",
                   QStringLiteral("CAN-BUS"));
  auto* canLay = new QGridLayout(canPage_);
  canSpeed_ = Named(new QComboBox(canPage_), "ComboBoxCanLinkSpeed",
                    QStringLiteral("Скорость обмена по шине CAN-BUS (кбит/с)"));
  // Each speed item carries its index in kCanSpeeds as data. That lets the defaults choose the
  // first entry through findData(0).
  for (size_t i = 0; i < std::size(kCanSpeeds); ++i)
    canSpeed_->addItem(QString::number(kCanSpeeds[i]), static_cast<int>(i));
  canLay->addWidget(Caption("LabelCanLinkSpeed",
                            QStringLiteral("Скорость обмена по шине CAN-BUS (кбит/с)"), canPage_),
                    0, 0);
  canLay->addWidget(canSpeed_, 0, 1);
  canCaption_ =
      Caption("LabelCanNumbers", QStringLiteral("Сетевые номера на шине CAN-BUS: (Dec)"), canPage_);
  canLay->addWidget(canCaption_, 1, 0, 1, 2);
  // Makes a narrow network-number field. Both its key test and its reformat read display_.netHex
  // at the time they run, so switching the base applies without rebuilding the fields. The
  // reformat runs on editingFinished and is also given to the KeyRule. It passes a fresh limit of
  // 3 each time and writes the result back into the field.
  auto netEdit = [this](const char* name, const QString& caption, QWidget* parent) {
    auto* e = Named(new QLineEdit(parent), name, caption);
    e->setMaximumWidth(60);
    auto reformat = [this, e] {
      std::string t = S(e->text());
      int max = 3;
      ReformatNetField(t, display_.netHex, display_.netHex, max);
      e->setText(Q(t));
    };
    new KeyRule(
        e, [this](char32_t k) { return NetKey(k, display_.netHex); }, {}, reformat);
    connect(e, &QLineEdit::editingFinished, this, reformat);
    return e;
  };
  canOwn_ = netEdit("EditCanOwnNumber", QStringLiteral("Компьютер"), canPage_);
  canNumber_ = netEdit("EditCanNumber", QStringLiteral("Контроллер"), canPage_);
  canFrom_ = netEdit("EditCanFrom", QStringLiteral("С номера"), canPage_);
  canLay->addWidget(Caption("LabelCanOwn", QStringLiteral("Компьютер"), canPage_), 2, 0);
  canLay->addWidget(canOwn_, 2, 1);
  canLay->addWidget(Caption("LabelCanController", QStringLiteral("Контроллер"), canPage_), 3, 0);
  canLay->addWidget(canNumber_, 3, 1);
  findCan_ = Named(new QCheckBox(QStringLiteral("Поиск модуля в сети"), canPage_),
                   "CheckBoxFindCan", QStringLiteral("Поиск модуля в сети"));
  canLay->addWidget(findCan_, 4, 0, 1, 2);
  canFromLabel_ = Caption("LabelCanFrom", QStringLiteral("С номера"), canPage_);
  canLay->addWidget(canFromLabel_, 5, 0);
  canLay->addWidget(canFrom_, 5, 1);
  // The start-number field and its label show only while search is on.
  connect(findCan_, &QCheckBox::toggled, this, [this](bool on) {
    canFrom_->setVisible(on);
    canFromLabel_->setVisible(on);
  });
  canDefaults_ = Named(
      new QCheckBox(QStringLiteral("Настройки связи по умолчанию (переключатели ON)"), canPage_),
      "CheckBoxCanDefaults", QStringLiteral("Настройки связи по умолчанию (переключатели ON)"));
  canLay->addWidget(canDefaults_, 6, 0, 1, 2);
  // Turning the defaults on fills From 1, Controller 1 and Computer 0, clears search (its own
  // handler then hides From), and picks the first speed. It then locks those fields. Turning them
  // off only unlocks the fields and keeps the values.
  connect(canDefaults_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      canFrom_->setText(QStringLiteral("1"));
      canNumber_->setText(QStringLiteral("1"));
      canOwn_->setText(QStringLiteral("0"));
      findCan_->setChecked(false);
      canSpeed_->setCurrentIndex(canSpeed_->findData(0));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{canFrom_, canNumber_, canOwn_, canSpeed_})
      w->setEnabled(!on);
    findCan_->setEnabled(!on);
  });
  linkLay->addWidget(canPage_);

  // RS-232 link page.
  rsPage_ = Named(new QGroupBox(QStringLiteral("RS-232"), linkBox), "GroupBoxRsLink",
                  QStringLiteral("RS-232"));
  auto* rsLay = new QGridLayout(rsPage_);
  baud_ = Named(new QComboBox(rsPage_), "ComboBoxBaud", QStringLiteral("Скорость обмена, бит/с"));
  for (size_t i = 0; i < std::size(kRsBaudRates); ++i)
    baud_->addItem(QString::number(kRsBaudRates[i]), static_cast<int>(i));
  rsLay->addWidget(Caption("LabelBaud", QStringLiteral("Скорость обмена, бит/с"), rsPage_), 0, 0);
  rsLay->addWidget(baud_, 0, 1);
  rsCaption_ = Caption("LabelRsNumber", QStringLiteral("Сетевой номер (Dec)"), rsPage_);
  rsNumber_ = netEdit("EditRsNumber", QStringLiteral("Сетевой номер"), rsPage_);
  rsLay->addWidget(rsCaption_, 1, 0);
  rsLay->addWidget(rsNumber_, 1, 1);
  rsFind_ = Named(new QCheckBox(QStringLiteral("Поиск модуля в сети"), rsPage_), "CheckBoxFindRs",
                  QStringLiteral("Поиск модуля в сети (RS-232)"));
  rsLay->addWidget(rsFind_, 2, 0, 1, 2);
  rsLay->setColumnStretch(2, 1);
  // An empty stretching third column keeps the captions and fields of both link boxes at their
  // natural width.
  canLay->setColumnStretch(2, 1);
  linkLay->addWidget(rsPage_);
  right->addWidget(linkBox);

  auto* buttons = new QHBoxLayout;
  // The caption starts as the read text; its trailing space is shown but kept out of the name,
  // which covers both read and write.
  readWrite_ = Named(new QPushButton(QStringLiteral("Чтение из контроллера "), content),
                     "ButtonReadWrite", QStringLiteral("Чтение/запись"));
  cancel_ = Named(new QPushButton(QStringLiteral("Отменить"), content), "ButtonCancel",
                  QStringLiteral("Отменить"));
  buttons->addWidget(readWrite_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  // Cancel hides itself, asks the host to stop the exchange, and clears the progress bar.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->hide();
    host_->Cancel();
    progress_->setValue(0);
  });
  right->addLayout(buttons);
  // The status line wraps and keeps at least 48 pixels of height, but grows no taller than needed.
  // Its text can be selected with the mouse so it can be copied.
  status_ = Named(new QLabel(content), "LabelStatus", QStringLiteral("Строка состояния"));
  status_->setWordWrap(true);
  status_->setMinimumHeight(48);
  status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  right->addWidget(status_);
  progress_ = Named(new QProgressBar(content), "ProgressBar", QStringLiteral("Ход выполнения"));
  // Progress is a percentage from 0 to 100.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  right->addWidget(progress_);
  log_ = Named(new QPlainTextEdit(content), "MemoLog", QStringLiteral("Протокол обмена"));
  log_->setReadOnly(true);
  log_->setMinimumHeight(160);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  right->addWidget(log_, 1);
  // Without the log the rest stays at the top.
  right->addStretch(0);
  grid->addLayout(right, 0, 1);
}

// The service panel starts hidden and is opened by the folder caption on page 0. Close only hides
// it. OK passes the chosen type's data to ChangeTypeCommand, or -1 when the current item has no
// data, as with an empty list.
void TAtask::BuildServicePanel(QVBoxLayout* into, QWidget* page) {
  servicePanel_ = Named(new QGroupBox(QStringLiteral("Сервис"), page), "PanelService",
                        QStringLiteral("Сервис"));
  auto* lay = new QGridLayout(servicePanel_);
  serviceType_ =
      Named(new QComboBox(servicePanel_), "ComboBoxServiceType", QStringLiteral("Тип контроллера"));
  lay->addWidget(Caption("LabelServiceType", QStringLiteral("Тип контроллера"), servicePanel_), 0,
                 0);
  lay->addWidget(serviceType_, 0, 1);
  // The operating mode: what the controller does now, and the button that switches it.
  modeRow_ = new QWidget(servicePanel_);
  modeRow_->setObjectName(QStringLiteral("PanelMode"));
  auto* modeLay = new QGridLayout(modeRow_);
  modeLay->setContentsMargins(0, 0, 0, 0);
  modeLay->addWidget(
      Caption("LabelModeCaption", QStringLiteral("Режим работы контроллера"), modeRow_), 0, 0);
  modeText_ = Named(new QLabel(modeRow_), "LabelMode", QStringLiteral("Режим работы контроллера"));
  modeLay->addWidget(modeText_, 0, 1);
  modeLay->addWidget(
      Caption("LabelModeSwitch", QStringLiteral("Перевести контроллер в режим"), modeRow_), 1, 0);
  // The mode button starts with the caption for kModeUnknown until a mode is known.
  modeButton_ = Named(new QPushButton(Q(ModeButtonCaption(kModeUnknown)), modeRow_), "ButtonMode",
                      QStringLiteral("Перевести контроллер в режим"));
  modeLay->addWidget(modeButton_, 1, 1, Qt::AlignLeft);
  modeLay->setColumnStretch(1, 1);
  connect(modeButton_, &QPushButton::clicked, this, &TAtask::SwitchModeCommand);
  lay->addWidget(modeRow_, 1, 0, 1, 2);
  // Made after the mode row, so that the keyboard reaches them in the order they are shown.
  auto* ok = Named(new QPushButton(QStringLiteral("OK"), servicePanel_), "ButtonServiceOk",
                   QStringLiteral("OK"));
  auto* close = Named(new QPushButton(QStringLiteral("Close"), servicePanel_), "ButtonServiceClose",
                      QStringLiteral("Close"));
  lay->addWidget(ok, 2, 0);
  lay->addWidget(close, 2, 1);
  connect(close, &QPushButton::clicked, servicePanel_, &QWidget::hide);
  // currentData is checked for validity first, because an invalid QVariant would convert to 0 and
  // pick the first type.
  connect(ok, &QPushButton::clicked, this, [this] {
    ChangeTypeCommand(serviceType_->currentData().isValid() ? serviceType_->currentData().toInt()
                                                            : -1);
  });
  servicePanel_->hide();
  into->addWidget(servicePanel_);
}

// Page 1 hosts the group forms. hosts_ maps group indices to containers: 0 is the general box, 1–3
// are holders in the right column, 4 and 5 share the modem panel, and 6 is the IP-filter holder.
// The task toggles at the bottom show or hide pages 2–4.
void TAtask::BuildPage1(QWidget* page) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("Page1Content"));
  content->setAccessibleName(QStringLiteral("Настройка каналов связи"));
  Scrolled(content, page);
  auto* grid = new QGridLayout(content);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  // Controller identity.
  infoPanel_ = Named(new QGroupBox(QStringLiteral("Контроллер"), content), "PanelControllerInfo",
                     QStringLiteral("Контроллер"));
  auto* info = new QFormLayout(infoPanel_);
  moduleName_ = Named(new QLabel(infoPanel_), "LabelModuleName", QStringLiteral("Исполнение"));
  serialLabel_ = Named(new QLabel(infoPanel_), "LabelSerial", QStringLiteral("Заводской номер"));
  versionLabel_ = Named(new QLabel(infoPanel_), "LabelVersion", QStringLiteral("Версия ПО"));
  executionLabel_ =
      Named(new QLabel(infoPanel_), "LabelExecution", QStringLiteral("Исполнение контроллера"));
  // The box shows what was read from the controller or its configuration: the execution
  // name from the reference file, the serial number and the software version. The type
  // name is not repeated here; the module name label stays out of the box.
  moduleName_->hide();
  info->addRow(Caption("LabelExecutionCaption", QStringLiteral("Исполнение:"), infoPanel_),
               executionLabel_);
  info->addRow(Caption("LabelSerialCaption", QStringLiteral("Заводской номер:"), infoPanel_),
               serialLabel_);
  info->addRow(Caption("LabelVersionCaption", QStringLiteral("Версия ПО:"), infoPanel_),
               versionLabel_);
  grid->addWidget(infoPanel_, 0, 0);

  auto* left = new QVBoxLayout;
  auto* generalBox = Named(new QGroupBox(QStringLiteral("Общие настройки контроллера"), content),
                           "GroupBoxGeneral", QStringLiteral("Общие настройки контроллера"));
  hosts_[0] = generalBox;
  // The empty layout lets a form be placed later through generalBox->layout().
  new QVBoxLayout(generalBox);
  left->addWidget(generalBox);

  modemBox_ = Named(new QGroupBox(QStringLiteral("Режим передачи данных"), content),
                    "RadioGroupModemMode", QStringLiteral("Режим передачи данных"));
  auto* modemLay = new QVBoxLayout(modemBox_);
  auto* modeRow = new QHBoxLayout;
  // GPRS gets id 0 and CSD id 1, the same values CheckAlarms reads from modemMode_. Clicks pass
  // the id to ModemModeChosen with true as its second argument.
  modemModeGroup_ = new QButtonGroup(modemBox_);
  auto* gprs = Named(new QRadioButton(QStringLiteral("GPRS"), modemBox_), "RadioModeGprs",
                     QStringLiteral("GPRS"));
  csdButton_ = Named(new QRadioButton(QStringLiteral("CSD"), modemBox_), "RadioModeCsd",
                     QStringLiteral("CSD"));
  modemModeGroup_->addButton(gprs, 0);
  modemModeGroup_->addButton(csdButton_, 1);
  modeRow->addWidget(gprs);
  modeRow->addWidget(csdButton_);
  modeRow->addStretch();
  modemLay->addLayout(modeRow);
  auto* modemPanel =
      Named(new QWidget(modemBox_), "PanelModemSettings", QStringLiteral("Настройки модема"));
  new QVBoxLayout(modemPanel);
  modemPanel->layout()->setContentsMargins(0, 0, 0, 0);
  // Groups 4 and 5 share one panel, so the GPRS and CSD forms are placed in the same widget.
  hosts_[4] = modemPanel;
  hosts_[5] = modemPanel;
  modemLay->addWidget(modemPanel);
  connect(modemModeGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { ModemModeChosen(id, true); });
  left->addWidget(modemBox_);

  auto* tasks = Named(new QGroupBox(QStringLiteral("Подключение дополнительных задач:"), content),
                      "GroupBoxTasks", QStringLiteral("Подключение дополнительных задач:"));
  auto* tasksLay = new QGridLayout(tasks);
  // Each toggle is a PageToggle paired with a wrapping summary label. Checking it shows tab
  // pageIndex and switches to it; unchecking hides the tab. The alarm toggle drives page 2,
  // authorization page 3 and time sync page 4.
  auto toggle = [&](QPushButton*& b, QLabel*& l, const char* bname, const char* lname,
                    const QString& text, int row, int pageIndex) {
    b = Named(new PageToggle(tasks), bname, text.trimmed());
    l = Named(new QLabel(text, tasks), lname, text.trimmed());
    l->setWordWrap(true);
    tasksLay->addWidget(b, row, 0);
    tasksLay->addWidget(l, row, 1);
    connect(b, &QPushButton::toggled, this, [this, pageIndex](bool on) {
      pages_->setTabVisible(pageIndex, on);
      if (on) pages_->setCurrentIndex(pageIndex);
    });
  };
  toggle(alarmToggle_, alarmSummary_, "ButtonAlarmTasks", "LabelAlarmSummary",
         QStringLiteral("Настройки аварийных уведомлений и SMS об авариях "), 0, 2);
  toggle(authToggle_, authSummary_, "ButtonAuthTasks", "LabelAuthSummary",
         QStringLiteral("Авторизации в режиме GPRS "), 1, 3);
  toggle(syncToggle_, syncSummary_, "ButtonSyncTasks", "LabelSyncSummary",
         QStringLiteral("Синхронизация времени "), 2, 4);
  tasksLay->setColumnStretch(1, 1);
  left->addStretch();
  grid->addLayout(left, 1, 0);

  auto* right = new QVBoxLayout;
  // FormOfGroup must return a form for groups 1–3, since its caption is read without a null check.
  for (int g : {1, 2, 3}) {
    auto* holder = new QWidget(content);
    holder->setObjectName(QStringLiteral("HolderGroup%1").arg(g));
    holder->setAccessibleName(Q(FormOfGroup(g)->caption));
    new QVBoxLayout(holder);
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    hosts_[g] = holder;
    right->addWidget(holder);
  }
  auto* ipHolder = new QWidget(content);
  ipHolder->setObjectName(QStringLiteral("HolderIpFilter"));
  ipHolder->setAccessibleName(QStringLiteral("Дополнительные функции"));
  new QVBoxLayout(ipHolder);
  ipHolder->layout()->setContentsMargins(0, 0, 0, 0);
  hosts_[6] = ipHolder;
  right->addWidget(ipHolder);
  right->addWidget(tasks);
  right->addStretch();
  // The right column spans both grid rows, so it sits beside the info box and the left column.
  grid->addLayout(right, 0, 1, 2, 1);
}

// Page 2 holds the warning panel above the alarm and SMS panels. Those two panels share the
// remaining height equally.
void TAtask::BuildPage2(QWidget* page) {
  auto* lay = new QVBoxLayout(page);
  alarmWarning_ = Named(new QGroupBox(page), "PanelAlarmWarning",
                        QStringLiteral("Предупреждение об авторизации"));
  auto* wl = new QHBoxLayout(alarmWarning_);
  auto* text = Named(new QLabel(QStringLiteral("Сообщения об авариях не подерживаются без "
                                               "настроенной авторизации. \nПожалуйста, сначала "
                                               "настройте авторизации."),
                                alarmWarning_),
                     "LabelAlarmWarning", QStringLiteral("Сообщения об авариях не подерживаются"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: #800000;"));
  // This button's action is wired in CreateGroupEditor, only once, through a widget property.
  deleteAlarms_ =
      Named(new QPushButton(QStringLiteral("Удалить сообщения об авариях"), alarmWarning_),
            "ButtonDeleteAlarms", QStringLiteral("Удалить сообщения об авариях"));
  auto* setupAuth = Named(new QPushButton(QStringLiteral("Настроить авторизацию"), alarmWarning_),
                          "ButtonSetupAuth", QStringLiteral("Настроить авторизацию"));
  // Checking the auth toggle shows page 3 and switches to it through the toggle's handler. If the
  // toggle is already checked, no toggled signal comes and nothing changes.
  connect(setupAuth, &QPushButton::clicked, this, [this] { authToggle_->setChecked(true); });
  wl->addWidget(text, 1);
  wl->addWidget(deleteAlarms_);
  wl->addWidget(setupAuth);
  lay->addWidget(alarmWarning_);
  alarmTasks_ = Named(new QGroupBox(QStringLiteral("Настройка аварийных ситуаций"), page),
                      "PanelAlarmTasks", QStringLiteral("Настройка аварийных ситуаций"));
  alarmCount_ = Named(new QLabel(alarmTasks_), "LabelAlarmTaskCount",
                      QStringLiteral("Задачи сбора аварийных сигналов"));
  (new QVBoxLayout(alarmTasks_))->addWidget(alarmCount_, 0, Qt::AlignLeft | Qt::AlignTop);
  smsTasks_ = Named(new QGroupBox(QStringLiteral("Отправка SMS-сообщений"), page), "PanelSmsTasks",
                    QStringLiteral("Отправка SMS-сообщений"));
  smsCount_ =
      Named(new QLabel(smsTasks_), "LabelSmsTaskCount", QStringLiteral("Задачи отправки SMS"));
  (new QVBoxLayout(smsTasks_))->addWidget(smsCount_, 0, Qt::AlignLeft | Qt::AlignTop);
  lay->addWidget(alarmTasks_, 1);
  lay->addWidget(smsTasks_, 1);
}

// SetUpGprsEditors finds this box by its object name "PanelAuthorization" and adds the editor
// through its layout. The name must stay, and the layout must exist before the editor is made.
void TAtask::BuildPage3(QWidget* page) {
  auto* lay = new QVBoxLayout(page);
  auto* box = Named(new QGroupBox(QStringLiteral("Авторизация в режиме GPRS"), page),
                    "PanelAuthorization", QStringLiteral("Авторизация в режиме GPRS"));
  // The authorization editor fills the panel; it shows the count and the limit itself.
  new QVBoxLayout(box);
  lay->addWidget(box, 1);
}

// Page 5 holds the modem read button above an empty host for the modem information. The stretch
// keeps both at the top.
void TAtask::BuildPage5(QWidget* page) {
  auto* lay = new QVBoxLayout(page);
  auto* read = Named(new QPushButton(QStringLiteral("Прочитать"), page), "ButtonModemRead",
                     QStringLiteral("Прочитать информацию о модеме"));
  connect(read, &QPushButton::clicked, this, &TAtask::ReadModemCommand);
  auto* row = new QHBoxLayout;
  row->addWidget(read);
  row->addStretch();
  lay->addLayout(row);
  modemHost_ = Named(new QWidget(page), "HolderModemInfo", QStringLiteral("Информация о модеме"));
  auto* hostLay = new QVBoxLayout(modemHost_);
  hostLay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(modemHost_);
  lay->addStretch();
}

}  // namespace ctl::shell
