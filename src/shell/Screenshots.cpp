#include "shell/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include "shell/MainWindow.h"

namespace ctl::shell {

int SavePageScreenshots(TAtask& window, const QString& dir) {
  QDir().mkpath(dir);
  QTabWidget* pages = window.Pages();
  const int current = pages->currentIndex();
  // Only the picture changes the page: the page rules stay out of it.
  const QSignalBlocker block(pages);
  int saved = 0;
  for (int i = 0; i < pages->count(); ++i) {
    if (!pages->isTabVisible(i)) continue;
    pages->setCurrentIndex(i);
    QApplication::processEvents();  // one layout pass before the picture, no waiting
    const QPixmap picture = window.grab();
    if (picture.save(dir + QStringLiteral("/page%1.png").arg(i))) ++saved;
  }
  pages->setCurrentIndex(current);
  return saved;
}

}  // namespace ctl::shell
