// Zahlenrätsel "Quintavel": the window.
#include <QApplication>
#include <QIcon>

#include "fzelvo.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quintavel"));
  QApplication::setApplicationDisplayName(quintavel::app::AppTitle());
  QApplication::setDesktopFileName(QStringLiteral("quintavel"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quintavel.svg")));

  quintavel::app::Tfzelvo fzelvo;
  fzelvo.show();
  fzelvo.activateWindow();
  return QApplication::exec();
}
