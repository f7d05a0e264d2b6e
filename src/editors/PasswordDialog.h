// TAparol: the modal request for the controller's adjuster password, opened when the masked
// password field of the channels page is clicked or typed into. Holds nothing between
// showings: each showing starts with an empty field and no message.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ctl::editors {

class TAparol : public QDialog {
  Q_OBJECT
 public:
  explicit TAparol(QWidget* parent = nullptr);

  // The check of "Установить": true accepts; otherwise message is shown.
  std::function<bool(const std::string& text, std::string& message)> check;

  QLineEdit* Field() const { return field_; }
  QLabel* Message() const { return message_; }
  QPushButton* SetButton() const { return set_; }
  QPushButton* CancelButton() const { return cancel_; }

  void SetClicked();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* field_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* set_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace ctl::editors
