// What the program sets up around its window: Qt's German texts, the signals that close it, and
// freed memory given back to the system.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <csignal>

class QCoreApplication;
class QSocketNotifier;

namespace quintavel::app {

// Loads Qt's own German texts (buttons, standard dialogs, system error texts) whatever the
// locale: the program speaks German only, and a dialog in another language would stand out.
// Returns whether they were found.
bool LoadGermanTranslations(QCoreApplication& app);

// A search's large buffers grow by doubling: they come from the heap instead of a mapping of
// their own each, so that a run reuses the blocks it frees instead of faulting in fresh pages.
// The heap's free top still goes back to the system as usual: a threshold that kept it would keep
// the tops of the threads' heaps for good, which malloc_trim() does not reach. Call before any
// thread starts.
void KeepFreedMemoryDuringRuns();
// Gives the heap's free pages back to the system: once a run's buffers or a replaced list are
// gone, holding on to them only keeps other programs from the memory.
void ReturnFreeMemory();

// SIGTERM and SIGINT (a logout, a Ctrl+C in the terminal that started the program) close
// `window` the way its close button does, so that a running search is stopped first. The
// handlers are in force while this object lives (it belongs to the window); the previous ones
// are put back afterwards.
class SignalCloser : public QObject {
  Q_OBJECT

 public:
  explicit SignalCloser(QWidget* window);
  ~SignalCloser() override;

  static constexpr std::array<int, 2> kSignals{SIGTERM, SIGINT};

 private:
  void closeWindow();

  QPointer<QWidget> window_;
  QSocketNotifier* notifier_ = nullptr;
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace quintavel::app
