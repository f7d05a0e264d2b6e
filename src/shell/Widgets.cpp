/*
 * Filters the key presses of a line edit through a per-field rule and supplies the pages' rules.
 * KeyRule is owned by its edit and sees each key before the edit does. The rule's answer decides
 * whether the key passes, is swallowed or is replaced.
 */
#include "shell/Widgets.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace ctl::shell {

KeyRule::KeyRule(QLineEdit* edit, std::function<char32_t(char32_t)> rule,
                 std::function<void()> onAccepted, std::function<void()> onEnter)
    : QObject(edit),
      edit_(edit),
      rule_(std::move(rule)),
      onAccepted_(std::move(onAccepted)),
      onEnter_(std::move(onEnter)) {
  edit->installEventFilter(this);
}

// Keys without printable text, such as arrows or Delete, and Ctrl/Alt combinations reach the edit
// untouched. onAccepted runs before the edit applies the key. Example: PortKey turns 'c' into 'C',
// which is inserted here while the original press is swallowed.
bool KeyRule::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* e = static_cast<QKeyEvent*>(event);
  // Enter is swallowed only when an onEnter handler exists; otherwise the edit handles it.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (onEnter_) onEnter_();
    return onEnter_ != nullptr;
  }
  char32_t key = 0;
  if (e->key() == Qt::Key_Backspace) {
    key = 8;
  } else {
    const QString t = e->text();
    if (t.isEmpty() || !t.at(0).isPrint()) return false;
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    key = t.toUcs4().value(0);
  }
  const char32_t out = rule_(key);
  if (out == 0) return true;
  if (onAccepted_) onAccepted_();
  if (out == key) return false;
  edit_->insert(QString::fromUcs4(&out, 1));
  return true;
}

char32_t DigitsOnly(char32_t key) {
  return key == 8 || (key >= '0' && key <= '9') ? key : 0;
}

char32_t PortKey(char32_t key) {
  if (key == 8 || (key >= '0' && key <= '9')) return key;
  if (key == 'c' || key == 'o' || key == 'm') return key - 'a' + 'A';
  if (key == 'C' || key == 'O' || key == 'M') return key;
  return 0;
}

char32_t NetKey(char32_t key, bool hex) {
  if (key == 8 || (key >= '0' && key <= '9')) return key;
  if (!hex) return 0;
  if (key >= 'a' && key <= 'f') return key - 'a' + 'A';
  if (key >= 'A' && key <= 'F') return key;
  return 0;
}

}  // namespace ctl::shell
