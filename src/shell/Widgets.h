// Small helpers for the window's own widgets: every control gets its objectName and an
// accessible name (its caption), and text fields get the key rules of the pages.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;
class QLineEdit;

namespace ctl::shell {

template <typename W>
W* Named(W* w, const char* name, const QString& accessible) {
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(accessible);
  return w;
}

// A key rule on a text field: the rule gets each typed character (Backspace as 8) and
// returns it, a replacement, or 0 to refuse it. Enter runs onEnter.
class KeyRule : public QObject {
  Q_OBJECT
 public:
  KeyRule(QLineEdit* edit, std::function<char32_t(char32_t)> rule,
          std::function<void()> onAccepted = {}, std::function<void()> onEnter = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit_;
  std::function<char32_t(char32_t)> rule_;
  std::function<void()> onAccepted_;
  std::function<void()> onEnter_;
};

// Key rules of the pages.
char32_t DigitsOnly(char32_t key);
char32_t PortKey(char32_t key);           // Backspace, digits, C/O/M (upper-cased)
char32_t NetKey(char32_t key, bool hex);  // Backspace, digits, A-F in hexadecimal mode

}  // namespace ctl::shell
