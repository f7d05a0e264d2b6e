// The panel where the user chooses where the device library lies (a zip archive or a
// directory) and sees whether it loads and which version it has. The library is opened only
// by Apply(); edits just say that the change is not saved yet.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

namespace ctl {
class LibraryFiles;
}

namespace ctl::shell {

class LibraryOptionsPanel : public QWidget {
  Q_OBJECT
 public:
  LibraryOptionsPanel(LibraryFiles& library, const QString& suffix, QWidget* parent);

  // Opens the library with the chosen kind and the given path (or the visible editor's).
  void Apply(const QString* path = nullptr);
  // Shows the library as it is open now.
  void ShowCurrent();
  void EnableKinds();
  bool ZipChosen() const;
  QString ChosenPath() const;

  QLabel* versionName() const { return versName_; }
  QLabel* versionValue() const { return versValue_; }

 private:
  void KindChanged();
  void Edited();

  LibraryFiles& library_;
  QRadioButton* zip_;
  QRadioButton* dir_;
  QWidget* zipRow_;
  QWidget* dirRow_;
  QLineEdit* zipPath_;
  QLineEdit* dirPath_;
  QLabel* versName_;
  QLabel* versValue_;
};

}  // namespace ctl::shell
