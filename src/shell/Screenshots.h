// Pictures of the window's pages, for review (not for comparison).
#pragma once

#include <QString>

namespace ctl::shell {
class TAtask;
// Saves one PNG per visible page into dir (made when missing); the count saved.
int SavePageScreenshots(TAtask& window, const QString& dir);
}  // namespace ctl::shell
