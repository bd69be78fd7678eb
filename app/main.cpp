// Zahlenrätsel "Quintavel": the window.
#include <malloc.h>

#include <QApplication>
#include <QIcon>

#include "fzelvo.h"

int main(int argc, char** argv) {
  // A search's large tables grow by doubling; keep freed memory in the process so that the
  // next run reuses it instead of faulting in fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quintavel"));
  QApplication::setApplicationDisplayName(quintavel::app::AppTitle());
  QApplication::setDesktopFileName(QStringLiteral(QUINTAVEL_APP_ID));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quintavel.svg")));

  quintavel::app::Tfzelvo fzelvo;
  fzelvo.show();
  fzelvo.activateWindow();
  return QApplication::exec();
}
