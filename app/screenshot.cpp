// Shows the window, solves the default problem and saves a picture of the window:
//   quintavel-screenshot FILE.png
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "fzelvo.h"
#include "search_runner.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: quintavel-screenshot FILE.png\n", stderr);
    return 2;
  }
  QApplication::setApplicationDisplayName(quintavel::app::AppTitle());
  quintavel::app::Tfzelvo fzelvo;
  fzelvo.show();
  fzelvo.activateWindow();
  // Not every display hands the focus to a new window; the default problem is needed anyway.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  if (fzelvo.E1->text().isEmpty()) fzelvo.FormActivate();

  QEventLoop done;
  QObject::connect(fzelvo.runner(), &quintavel::app::SearchRunner::finished, &done,
                   &QEventLoop::quit);
  fzelvo.b_loesung->click();
  done.exec();
  // Let the list paint its rows before the picture is taken.
  QTimer::singleShot(200, &settle, &QEventLoop::quit);
  settle.exec();
  if (!fzelvo.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
