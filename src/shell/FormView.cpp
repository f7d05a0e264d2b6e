/*
 * Builds a Qt widget for each node of a Control tree, recursively, and keeps maps between controls
 * and widgets in both directions. A user's change writes the new value into the control, then goes
 * through Edited, which calls onEdited and then Sync; Sync redraws every widget from the tree.
 * syncing_ is set during Sync so that signals caused by those programmatic changes are not taken
 * as edits. In line edits, key presses and loss of focus go through eventFilter to keyFilter and
 * onExit.
 */
#include "shell/FormView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace ctl::shell {

QString Q(const std::string& utf8) {
  QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Line breaks of the texts are "\r" as the controller's messages have them.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}
std::string S(const QString& text) {
  return text.toUtf8().toStdString();
}

namespace {

// The caption a screen reader says for a control: its own caption, else the caption label
// of its parameter (tag 100 + n), else its objectName.
QString AccessibleCaption(Control& c) {
  if (!c.caption.empty()) return Q(c.caption).trimmed();
  // Example: an editor with tag 5 and no caption of its own is named after the label with tag 105;
  // a control with tag 205 takes the same label's caption and adds a list suffix.
  if (c.tag >= 0 && c.tag < 100 && c.parent) {
    if (Control* label = FindByTag(*c.Root(), c.tag + 100))
      if (label->cls == ControlClass::Label && !label->caption.empty())
        return Q(label->caption).trimmed();
  }
  if (c.tag >= 200 && c.tag < 300) {
    if (Control* label = FindByTag(*c.Root(), c.tag - 100))
      if (!label->caption.empty()) return Q(label->caption).trimmed() + QStringLiteral(" (список)");
  }
  return QString::fromStdString(c.id);
}

bool IsCaptionLabel(const Control& c) {
  return c.cls == ControlClass::Label && c.tag >= 100 && c.tag < 200;
}

// A spin box that shows hexadecimal digits in upper case.
class HexSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // Only the display is changed: 255 in base 16 shows as "FF".
  QString textFromValue(int value) const override {
    return displayIntegerBase() == 16 ? QString::number(value, 16).toUpper()
                                      : QString::number(value);
  }
};

}  // namespace

FormView::FormView(Control* root, QWidget* parent) : QObject(parent), root_(root) {
  // Build only creates widgets and their captions; Sync then puts the tree's current values,
  // states and focus into them.
  top_ = Build(*root, parent);
  // A form is as tall as its rows; the page gives spare room to nobody in particular.
  top_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  Sync();
}

QWidget* FormView::WidgetOf(const Control* c) const {
  auto it = widgets_.find(c);
  return it == widgets_.end() ? nullptr : it->second;
}

QWidget* FormView::WidgetById(const std::string& id) const {
  Control* c = FindById(*root_, id);
  return c ? WidgetOf(c) : nullptr;
}

QWidget* FormView::Build(Control& c, QWidget* parent) {
  QWidget* w = nullptr;
  const QString caption = Q(c.caption);
  switch (c.cls) {
    case ControlClass::Edit:
    case ControlClass::LabeledEdit:
    case ControlClass::IpEdit: {
      auto* e = new QLineEdit(parent);
      if (c.cls == ControlClass::IpEdit) e->setMinimumWidth(130);
      // Passwords are never shown in the clear.
      if (c.secret) e->setEchoMode(QLineEdit::Password);
      e->installEventFilter(this);
      // The lambdas capture c by reference, so every Control must outlive its widgets. textEdited
      // fires only for the user's typing, not for setText.
      connect(e, &QLineEdit::textEdited, this, [this, &c](const QString& t) {
        c.text = S(t);
        Edited(c);
      });
      w = e;
      break;
    }
    case ControlClass::SpinEdit: {
      auto* s = new HexSpinBox(parent);
      // If maxValue is not above minValue, the upper bound falls back to 65535; for example, min 1
      // and max 0 give 1 to 65535.
      s->setRange(c.minValue, c.maxValue > c.minValue ? c.maxValue : 65535);
      connect(s, &QSpinBox::valueChanged, this, [this, &c](int v) {
        if (syncing_) return;
        c.value = v;
        Edited(c);
      });
      w = s;
      break;
    }
    case ControlClass::ComboBox: {
      auto* cb = new QComboBox(parent);
      cb->setEditable(c.editable);
      cb->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      connect(cb, &QComboBox::activated, this, [this, &c, cb](int) {
        // The item's index lives in its data; the position in the list is not relied on.
        c.choice = cb->currentData().isValid() ? cb->currentData().toInt() : -1;
        if (c.editable) c.text = S(cb->currentText());
        Edited(c);
      });
      if (c.editable)
        connect(cb, &QComboBox::editTextChanged, this, [this, &c, cb](const QString& t) {
          if (syncing_) return;
          c.text = S(t);
          // Typed text is a choice only while it is an item's caption: a name typed over a
          // chosen one (or erased) is not that item any more.
          const int at = cb->findText(t);
          // Example: with items "A" and "B", typing "B" gives choice 1, while "Bx" gives -1.
          c.choice = at >= 0 && cb->itemData(at).isValid() ? cb->itemData(at).toInt() : -1;
          Edited(c);
        });
      w = cb;
      break;
    }
    case ControlClass::RadioGroup: {
      auto* box = new QGroupBox(caption, parent);
      auto* lay = new QHBoxLayout(box);
      auto* group = new QButtonGroup(box);
      for (size_t i = 0; i < c.items.size(); ++i) {
        auto* rb = new QRadioButton(Q(c.items[i]).trimmed(), box);
        rb->setObjectName(QString::fromStdString(c.id) + QString::number(i));
        rb->setAccessibleName(Q(c.items[i]).trimmed());
        // The button id is the item index, so idClicked delivers the choice directly. Object names
        // are the control's id plus the index, as in "mode0".
        group->addButton(rb, static_cast<int>(i));
        lay->addWidget(rb);
      }
      lay->addStretch();
      connect(group, &QButtonGroup::idClicked, this, [this, &c](int id) {
        c.choice = id;
        Edited(c);
      });
      w = box;
      break;
    }
    case ControlClass::CheckBox: {
      auto* cb = new QCheckBox(caption, parent);
      connect(cb, &QCheckBox::clicked, this, [this, &c](bool on) {
        c.checked = on;
        Edited(c);
      });
      w = cb;
      break;
    }
    case ControlClass::Label: {
      auto* l = new QLabel(caption, parent);
      // Caption labels stay on one line so column 0 keeps the width of its captions; other labels
      // wrap.
      l->setWordWrap(!IsCaptionLabel(c));
      if (c.red) l->setStyleSheet(QStringLiteral("color: #c00000;"));
      w = l;
      break;
    }
    case ControlClass::Button: {
      auto* b = new QPushButton(caption, parent);
      // A click changes nothing in the tree, so no Sync follows it here.
      connect(b, &QPushButton::clicked, this, [this, &c] {
        if (onClicked) onClicked(c);
      });
      w = b;
      break;
    }
    case ControlClass::Panel:
    case ControlClass::GroupBox: {
      QWidget* box =
          c.cls == ControlClass::GroupBox ? new QGroupBox(caption, parent) : new QWidget(parent);
      Layout(c, box);
      w = box;
      break;
    }
  }
  // Every widget, containers included, gets the id as its objectName and an accessible name, and
  // is entered in both maps.
  w->setObjectName(QString::fromStdString(c.id));
  w->setAccessibleName(AccessibleCaption(c));
  if (!c.hint.empty()) w->setToolTip(Q(c.hint));
  widgets_[&c] = w;
  controls_[w] = &c;
  return w;
}

// Rows: a caption label (tag 100 + n) starts a row and the controls after it join that
// row; every other control takes a row of its own across both columns.
void FormView::Layout(Control& container, QWidget* widget) {
  auto* grid = new QGridLayout(widget);
  // Column 1 stretches, so the first editor after a caption takes the spare width.
  grid->setColumnStretch(1, 1);
  if (container.cls == ControlClass::Panel) grid->setContentsMargins(0, 0, 0, 0);
  int row = -1;
  int column = 0;
  bool open = false;
  for (auto& child : container.children) {
    Control& c = *child;
    QWidget* w = Build(c, widget);
    if (IsCaptionLabel(c)) {
      ++row;
      column = 0;
      grid->addWidget(w, row, column++);
      open = true;
      if (auto* l = qobject_cast<QLabel*>(w)) l->setBuddy(nullptr);
      continue;
    }
    // A value label (tag n) joins its caption's row like an editor.
    const bool joins = open && (c.tag == 0 ? false : c.tag >= 0) &&
                       (c.cls != ControlClass::Label || c.tag < 100) &&
                       c.cls != ControlClass::RadioGroup && c.cls != ControlClass::Panel &&
                       c.cls != ControlClass::GroupBox && c.cls != ControlClass::CheckBox;
    // Trace: caption tag 101 opens row 0 at column 0, editor tag 1 goes to column 1, value label
    // tag 1 to column 2; a fourth control, or any control that does not join, starts a new row
    // spanning three columns and closes the open row.
    if (joins && column < 3) {
      grid->addWidget(w, row, column++);
      continue;
    }
    open = false;
    ++row;
    grid->addWidget(w, row, 0, 1, 3);
  }
}

void FormView::Edited(Control& c) {
  // While Sync runs, edits are ignored. Otherwise the listener runs first, and the Sync after it
  // shows whatever the listener changed in the tree.
  if (syncing_) return;
  if (onEdited) onEdited(c);
  Sync();
}

bool FormView::eventFilter(QObject* watched, QEvent* event) {
  // FocusOut returns false so Qt still handles the focus change itself.
  if (event->type() == QEvent::FocusOut) {
    auto it = controls_.find(watched);
    if (it != controls_.end() && onExit && !syncing_) {
      onExit(*it->second);
      Sync();
    }
    return false;
  }
  // Keys are filtered only when keyFilter is set, and only in line edits.
  if (event->type() != QEvent::KeyPress || !keyFilter) return false;
  auto it = controls_.find(watched);
  if (it == controls_.end()) return false;
  auto* e = static_cast<QKeyEvent*>(event);
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit) return false;
  // Enter runs the exit handler as losing focus would, and is consumed so nothing else sees it.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (onExit) {
      onExit(*it->second);
      Sync();
    }
    return true;
  }
  char32_t key = 0;
  if (e->key() == Qt::Key_Backspace) {
    // Backspace is passed as 8 so the rule can refuse a deletion.
    key = 8;
  } else {
    const QString t = e->text();
    // Keys that print nothing pass through unfiltered.
    if (t.isEmpty() || !t.at(0).isPrint()) return false;  // navigation, shortcuts
    key = t.toUcs4().value(0);
  }
  char32_t out = keyFilter(*it->second, key);
  if (out == 0) return true;  // refused
  // An unchanged key returns false, so the line edit inserts it itself and textEdited updates the
  // control.
  if (out == key) return false;
  // The rule changed the key (upper case, "/" to "."): insert what it gave.
  edit->insert(QString::fromUcs4(&out, 1));
  // The changed text is written into the tree and reported by hand here.
  it->second->text = S(edit->text());
  Edited(*it->second);
  return true;
}

void FormView::Sync() {
  // Every widget is updated with its signals blocked and syncing_ set. The focus request is
  // applied afterwards, and only when the root's counter has changed since the last Sync, so each
  // request is honoured once.
  syncing_ = true;
  for (auto& [c, w] : widgets_) {
    const QSignalBlocker block(w);
    w->setVisible(c->visible);
    w->setEnabled(c->enabled);
    switch (c->cls) {
      case ControlClass::Edit:
      case ControlClass::LabeledEdit:
      case ControlClass::IpEdit: {
        auto* e = static_cast<QLineEdit*>(w);
        const QString t = Q(c->text);
        // The text is set only when it differs, so the cursor and selection survive a Sync that
        // runs while the user types.
        if (e->text() != t) e->setText(t);
        // A maxLength of 0 or less means the 32767 limit.
        e->setMaxLength(c->maxLength > 0 ? c->maxLength : 32767);
        e->setReadOnly(c->readOnly);
        break;
      }
      case ControlClass::SpinEdit: {
        auto* s = static_cast<QSpinBox*>(w);
        s->setDisplayIntegerBase(c->hexDisplay ? 16 : 10);
        // A value below the field's minimum (a port 0 read from a controller) is shown as it
        // is rather than clamped to the minimum: the check on saving reports it.
        s->setMinimum(std::min(c->minValue, std::max(c->value, 0)));
        s->setValue(c->value);
        break;
      }
      case ControlClass::ComboBox: {
        auto* cb = static_cast<QComboBox*>(w);
        // The list is rebuilt only when the item captions differ, each item getting its index as
        // data.
        bool same = cb->count() == static_cast<int>(c->items.size());
        for (int i = 0; same && i < cb->count(); ++i) same = cb->itemText(i) == Q(c->items[i]);
        if (!same) {
          cb->clear();
          for (size_t i = 0; i < c->items.size(); ++i)
            cb->addItem(Q(c->items[i]), static_cast<int>(i));
        }
        // findData returns -1 when no item has that choice, which clears the selection.
        cb->setCurrentIndex(cb->findData(c->choice));
        // For an editable combo, the control's text is put back when setCurrentIndex left a
        // different text or nothing is chosen.
        if (c->editable && (c->choice < 0 || cb->currentText() != Q(c->text)))
          cb->setEditText(Q(c->text));
        break;
      }
      case ControlClass::RadioGroup: {
        auto* box = static_cast<QGroupBox*>(w);
        box->setTitle(Q(c->caption));
        auto buttons = box->findChildren<QRadioButton*>();
        auto* group = buttons.isEmpty() ? nullptr : buttons.front()->group();
        if (group) {
          // Exclusivity is turned off so that every button can be unchecked when the choice
          // matches none of them, for example -1.
          group->setExclusive(false);
          for (QAbstractButton* b : group->buttons()) {
            const int id = group->id(b);
            // Ids beyond the item list keep their old text.
            if (id < static_cast<int>(c->items.size())) b->setText(Q(c->items[id]).trimmed());
            b->setChecked(id == c->choice);
          }
          group->setExclusive(true);
        }
        break;
      }
      case ControlClass::CheckBox: {
        auto* cb = static_cast<QCheckBox*>(w);
        cb->setText(Q(c->caption));
        cb->setChecked(c->checked);
        break;
      }
      case ControlClass::Label:
        static_cast<QLabel*>(w)->setText(Q(c->caption));
        break;
      case ControlClass::Button:
        static_cast<QPushButton*>(w)->setText(Q(c->caption));
        break;
      case ControlClass::GroupBox:
        static_cast<QGroupBox*>(w)->setTitle(Q(c->caption));
        break;
      case ControlClass::Panel:
        break;
    }
  }
  syncing_ = false;
  if (root_->focusRequests != focusRequests_) {
    focusRequests_ = root_->focusRequests;
    if (QWidget* w = WidgetById(root_->focusRequest)) w->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace ctl::shell
