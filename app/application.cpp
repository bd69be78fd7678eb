#include "application.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <cerrno>

namespace quintavel::app {

bool LoadGermanTranslations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void KeepFreedMemoryDuringRuns() {
  // Not thread-safe, hence called before any thread starts (see the header).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // NOLINT(concurrency-mt-unsafe)
}

void ReturnFreeMemory() {
  malloc_trim(0);
}

namespace {

// The handler may do no more than write to a pipe; the window's thread reads it.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnCloseSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalCloser::SignalCloser(QWidget* window) : QObject(window), window_(window) {
  if (gSignalPipe[0] >= 0 || pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::closeWindow);
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &action, &previous_[k]);
}

SignalCloser::~SignalCloser() {
  if (notifier_ == nullptr) return;
  for (std::size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &previous_[k], nullptr);
  delete notifier_;
  close(gSignalPipe[0]);
  close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

void SignalCloser::closeWindow() {
  char bytes[16];
  while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
  }
  if (!window_) return;
  // An open dialog or message box is answered with "cancel" first: it keeps the program alive,
  // and the user who asked to end it is not there to answer it.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != window_ && widget->isVisible() && widget->isModal()) widget->close();
  }
  window_->close();
}

}  // namespace quintavel::app
