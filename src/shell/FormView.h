// FormView: the widgets of one settings form, built from the same declarations as the
// abstract control tree the binder works on, and kept in step with that tree. The tree is
// the truth: edits are written into it and reported; Sync() shows it again (text, choice,
// checked, enabled, visible, captions, focus). No field logic lives here.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <unordered_map>

#include "ops/Controls.h"

class QWidget;
class QGridLayout;

namespace ctl::shell {

QString Q(const std::string& utf8);
std::string S(const QString& text);

class FormView : public QObject {
  Q_OBJECT
 public:
  // Builds the widgets of root (a panel or group box) under parent.
  FormView(Control* root, QWidget* parent);

  QWidget* Widget() const { return top_; }
  Control* Root() const { return root_; }
  QWidget* WidgetOf(const Control* c) const;
  QWidget* WidgetById(const std::string& id) const;

  // Shows the tree's state in the widgets (signals blocked).
  void Sync();

  // A key typed into a text field: return the key to insert (possibly changed) or 0 to drop
  // it. Backspace is passed as 8.
  std::function<char32_t(Control&, char32_t)> keyFilter;
  // The user changed a control; the tree already holds the new state.
  std::function<void(Control&)> onEdited;
  // A button was clicked.
  std::function<void(Control&)> onClicked;
  // A text field lost the focus (exit handlers).
  std::function<void(Control&)> onExit;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Build(Control& c, QWidget* parent);
  void Layout(Control& container, QWidget* widget);
  void Edited(Control& c);

  Control* root_;
  QWidget* top_ = nullptr;
  std::unordered_map<const Control*, QWidget*> widgets_;
  std::unordered_map<QObject*, Control*> controls_;
  int focusRequests_ = 0;
  bool syncing_ = false;
};

}  // namespace ctl::shell
