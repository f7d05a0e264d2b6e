/*
 * Lets the user pick where the device library lies, as a directory or a zip archive, and shows
 * whether it opened and which version it reports. The two radio buttons choose which path row is
 * visible, and ChosenPath reads the editor of the chosen kind. Any typed or browsed change only
 * marks the version line as unsaved, and the library is opened only when Apply runs. ShowCurrent
 * does the reverse: it copies the open library's kind and path into the widgets and then runs
 * Apply with that path.
 */
#include "shell/LibraryOptionsPanel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "library/LibraryFiles.h"
#include "platform/Text.h"
#include "shell/FormView.h"

namespace ctl::shell {

namespace {

// Builds a row of a line edit and a browse button and hands the edit back through the reference.
// The browse callback gets the row as the dialog parent and the edit's current text as the start
// location; an empty result counts as cancelled and leaves the text alone.
QWidget* PathRow(QLineEdit*& edit, const QString& name, const QString& accessible, QWidget* parent,
                 const std::function<QString(QWidget*, const QString&)>& browse) {
  auto* row = new QWidget(parent);
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  edit = new QLineEdit(row);
  edit->setObjectName(name);
  edit->setAccessibleName(accessible);
  auto* button = new QToolButton(row);
  button->setText(QStringLiteral("…"));
  button->setObjectName(name + QStringLiteral("Browse"));
  button->setAccessibleName(QStringLiteral("Обзор"));
  button->setToolTip(QStringLiteral("Обзор"));
  lay->addWidget(edit, 1);
  lay->addWidget(button);
  QLineEdit* e = edit;
  QObject::connect(button, &QToolButton::clicked, row, [e, row, browse] {
    const QString chosen = browse(row, e->text());
    if (!chosen.isEmpty()) {
      e->setText(chosen);
      // setText does not emit textEdited, so it is emitted by hand here; this makes a browsed path
      // mark the panel unsaved just as typing does.
      emit e->textEdited(chosen);
    }
  });
  return row;
}

}  // namespace

LibraryOptionsPanel::LibraryOptionsPanel(LibraryFiles& library, const QString& suffix,
                                         QWidget* parent)
    : QWidget(parent), library_(library) {
  // The suffix goes into every object name so that several panels can exist side by side with
  // distinct names.
  setObjectName(QStringLiteral("panelBDQ9") + suffix);
  setAccessibleName(QStringLiteral("Путь к библиотеке RE-D9"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);

  auto* top = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Путь к библиотеке RE-D9:"), this);
  label->setObjectName(QStringLiteral("LabelPath") + suffix);
  label->setAccessibleName(label->text());
  dir_ = new QRadioButton(QStringLiteral("к каталогу"), this);
  dir_->setObjectName(QStringLiteral("RadioButtonFile") + suffix);
  dir_->setAccessibleName(dir_->text());
  zip_ = new QRadioButton(QStringLiteral("к zip-файлу"), this);
  zip_->setObjectName(QStringLiteral("RadioButtonZip") + suffix);
  zip_->setAccessibleName(zip_->text());
  // This runs before the toggled connection below, so it does not call KindChanged; the zip row is
  // hidden at the end of the constructor to match the directory choice.
  dir_->setChecked(true);
  top->addWidget(label);
  top->addStretch();
  top->addWidget(dir_);
  top->addWidget(zip_);
  v->addLayout(top);

  zipRow_ = PathRow(
      zipPath_, QStringLiteral("PathEditorZip") + suffix, QStringLiteral("Путь к zip-файлу RE-D9"),
      this, [](QWidget* w, const QString& current) {
        return QFileDialog::getOpenFileName(w, QStringLiteral("Библиотека RE-D9"), current,
                                            QStringLiteral("архив VE-Z9 (*.zip)"));
      });
  dirRow_ = PathRow(
      dirPath_, QStringLiteral("PathEditorFile") + suffix, QStringLiteral("Путь к каталогу RE-D9"),
      this, [](QWidget* w, const QString& current) {
        return QFileDialog::getExistingDirectory(w, QStringLiteral("Библиотека RE-D9"), current);
      });
  v->addWidget(zipRow_);
  v->addWidget(dirRow_);

  auto* bottom = new QHBoxLayout;
  versName_ = new QLabel(QStringLiteral("Версия RE-D9: "), this);
  versName_->setObjectName(QStringLiteral("LabelVersName") + suffix);
  versName_->setAccessibleName(QStringLiteral("Версия RE-D9"));
  QFont italic = versName_->font();
  italic.setItalic(true);
  versName_->setFont(italic);
  versValue_ = new QLabel(QStringLiteral("неизвестно"), this);
  versValue_->setObjectName(QStringLiteral("LabelVersVers") + suffix);
  versValue_->setAccessibleName(QStringLiteral("Версия RE-D9 (значение)"));
  QFont bold = italic;
  bold.setBold(true);
  versValue_->setFont(bold);
  versValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  versName_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  versValue_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  bottom->addWidget(versName_, 0, Qt::AlignVCenter);
  bottom->addWidget(versValue_, 1, Qt::AlignVCenter);
  v->addLayout(bottom);

  // Both buttons share this parent and so are mutually exclusive; each switch toggles zip_, which
  // gives one KindChanged per change of kind.
  connect(zip_, &QRadioButton::toggled, this, [this] { KindChanged(); });
  connect(zipPath_, &QLineEdit::textEdited, this, [this] { Edited(); });
  connect(dirPath_, &QLineEdit::textEdited, this, [this] { Edited(); });
  zipRow_->setVisible(false);
}

bool LibraryOptionsPanel::ZipChosen() const {
  return zip_->isChecked();
}

QString LibraryOptionsPanel::ChosenPath() const {
  return ZipChosen() ? zipPath_->text() : dirPath_->text();
}

void LibraryOptionsPanel::KindChanged() {
  zipRow_->setVisible(ZipChosen());
  dirRow_->setVisible(!ZipChosen());
  Edited();
}

void LibraryOptionsPanel::Edited() {
  versName_->clear();
  versValue_->setText(QStringLiteral("изменения не сохранены"));
}

// A null path means the chosen editor's text. The kind passed to Open is 0 for zip and 1 for
// directory, the same codes ShowCurrent reads back from Kind().
void LibraryOptionsPanel::Apply(const QString* path) {
  const QString p = path ? *path : ChosenPath();
  QString name, value;
  // A blank or whitespace-only path reports an error without calling Open.
  if (p.trimmed().isEmpty()) {
    name = QStringLiteral("ошибка RE-D9: ");
    value = QStringLiteral("не указан путь RE-D9");
  } else {
    std::string message;
    library_.Open(ZipChosen() ? 0 : 1, S(p), message);
    if (library_.Valid()) {
      name = QStringLiteral("версия RE-D9: ");
      // The version file ends with a line break: one line on the panel.
      const std::string version = Trim(library_.GetVersion());
      value = version.empty() ? QStringLiteral("неизвестно") : Q(version);
    } else {
      name = QStringLiteral("ошибка RE-D9: ");
      // When Open leaves no message, a generic not-loaded text is shown instead.
      value = message.empty() ? QStringLiteral("не загружена RE-D9") : Q(message);
    }
  }
  versName_->setText(name);
  versValue_->setText(value);
}

void LibraryOptionsPanel::ShowCurrent() {
  // With no valid library the widgets keep whatever they show.
  if (!library_.Valid()) return;
  const bool zip = library_.Kind() == 0;
  (zip ? zip_ : dir_)->setChecked(true);
  zipRow_->setVisible(zip);
  dirRow_->setVisible(!zip);
  const QString path = Q(library_.Path());
  (zip ? zipPath_ : dirPath_)->setText(path);
  // The library's own path is passed so that Apply uses it even if the chosen kind's editor held
  // other text.
  Apply(&path);
}

void LibraryOptionsPanel::EnableKinds() {
  zip_->setEnabled(true);
  dir_->setEnabled(true);
}

}  // namespace ctl::shell
