/*
 * Builds the modal password dialog: an explanation label, one masked field, a message label and
 * two buttons. A key filter sends every typed character through PasswordFormKey, which can reject
 * the key, accept it, or replace it. Set hands the text to the caller's check callback and stays
 * open with the returned message on failure. showEvent clears the field and the message each time,
 * so nothing carries over between showings.
 */
#include "editors/PasswordDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ops/GprsForms.h"
#include "shell/FormView.h"

namespace ctl::editors {

using shell::Q;

namespace {

// The field's key rule; the filter replaces a–f and the Russian keys by A–F.
class PasswordKeys : public QObject {
 public:
  // The filter is parented to the edit, so it is deleted together with the edit.
  explicit PasswordKeys(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* e = static_cast<QKeyEvent*>(event);
    char32_t key = 0;
    // Backspace is passed to the rule as code 8. Other keys that produce no printable text, such
    // as arrows, return false and are handled normally.
    if (e->key() == Qt::Key_Backspace) {
      key = 8;
    } else {
      const QString t = e->text();
      if (t.isEmpty() || !t.at(0).isPrint()) return false;
      key = t.toUcs4().value(0);
    }
    // This is the length that remains once the selection is replaced. For example, 5 characters
    // with 2 selected gives 3.
    const int length = static_cast<int>(edit_->text().size() - edit_->selectedText().size());
    const char32_t out = PasswordFormKey(key, length);
    // A result of 0 swallows the key. The same key is left to QLineEdit. A different character is
    // inserted in its place (replacing the selection), and the original key is swallowed.
    if (out == 0) return true;
    if (out == key) return false;
    edit_->insert(QString::fromUcs4(&out, 1));
    return true;
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

TAparol::TAparol(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TAparol"));
  setWindowTitle(Q(kPasswordCaption));
  setAccessibleName(Q(kPasswordCaption));
  setModal(true);
  auto* lay = new QVBoxLayout(this);
  auto* text = new QLabel(Q(kPasswordText), this);
  text->setObjectName(QStringLiteral("LabelPasswordText"));
  text->setAccessibleName(text->text());
  lay->addWidget(text);
  auto* row = new QFormLayout;
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("EditPasswordRequest"));
  field_->setAccessibleName(Q(kPasswordField).trimmed());
  field_->setEchoMode(QLineEdit::Password);
  field_->setMaxLength(kPasswordMaxChars);
  new PasswordKeys(field_);
  auto* caption = new QLabel(Q(kPasswordField), this);
  caption->setObjectName(QStringLiteral("LabelPasswordRequest"));
  caption->setAccessibleName(caption->text().trimmed());
  caption->setBuddy(field_);
  row->addRow(caption, field_);
  lay->addLayout(row);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("LabelPasswordMessage"));
  message_->setAccessibleName(QStringLiteral("Сообщение"));
  message_->setStyleSheet(QStringLiteral("color: #c00000;"));
  message_->setWordWrap(true);
  // Room for the longest message (three lines) without the window growing under the user.
  message_->setMinimumHeight(message_->fontMetrics().lineSpacing() * 3);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lay->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  set_ = new QPushButton(QStringLiteral("Установить"), this);
  set_->setObjectName(QStringLiteral("ButtonPasswordSet"));
  set_->setAccessibleName(set_->text());
  // As the default button, Set is triggered by Enter.
  set_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_->setObjectName(QStringLiteral("ButtonPasswordCancel"));
  cancel_->setAccessibleName(cancel_->text());
  buttons->addWidget(set_);
  buttons->addWidget(cancel_);
  lay->addLayout(buttons);
  connect(set_, &QPushButton::clicked, this, &TAparol::SetClicked);
  setMinimumWidth(qMax(460, text->sizeHint().width() + 40));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TAparol::showEvent(QShowEvent* event) {
  message_->clear();
  field_->clear();
  field_->setFocus(Qt::OtherFocusReason);
  QDialog::showEvent(event);
}

void TAparol::SetClicked() {
  std::string message;
  const std::string text = shell::S(field_->text());
  // With no check set, the dialog never accepts and shows an empty message.
  if (check && check(text, message)) {
    accept();
    return;
  }
  message_->setText(Q(message));
  // Focus goes back to the field so the user can retype at once.
  field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace ctl::editors
