// Zahlenrätsel "Quintavel": the window.
#include <QApplication>
#include <QIcon>

#include "application.h"
#include "fzelvo.h"

int main(int argc, char** argv) {
  quintavel::app::KeepFreedMemoryDuringRuns();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quintavel"));
  QApplication::setDesktopFileName(QStringLiteral(QUINTAVEL_APP_ID));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quintavel.svg")));
  quintavel::app::LoadGermanTranslations(app);

  quintavel::app::Tfzelvo fzelvo;
  new quintavel::app::SignalCloser(&fzelvo);
  fzelvo.show();
  // Only now: on X11 the hidden window that groups the program's windows (made with the first
  // one) takes the display name as its title. Had it the window's title, a close request sent
  // to the window by that title could reach the hidden one, which ignores it.
  QApplication::setApplicationDisplayName(quintavel::app::AppTitle());
  fzelvo.activateWindow();
  return QApplication::exec();
}
