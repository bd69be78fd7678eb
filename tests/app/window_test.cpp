// The window driven as a user drives it, offscreen: clicks, keys, the save dialog and the
// error box, with the real engine behind the buttons.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "application.h"
#include "fzelvo.h"
#include "line_list_view.h"
#include "line_saver.h"
#include "quintavel/engine.h"
#include "quintavel/region.h"
#include "result_model.h"
#include "search_runner.h"
#include "up_down.h"

using quintavel::app::Tfzelvo;

namespace {

// The answers still waiting for their modal window: a test that expected none to come (a save
// that succeeds) ends them, so that they neither answer another test's window nor outlive the
// program.
QList<QPointer<QTimer>> gWaitingAnswers;

void EndWaitingAnswers() {
  for (const QPointer<QTimer>& timer : std::as_const(gWaitingAnswers)) delete timer.data();
  gWaitingAnswers.clear();
}

// Runs `answer` on the next modal window of type T once it is up (a dialog's or message box's
// own event loop is running then, so the test cannot act on it in line).
template <class T>
void AnswerNextModal(std::function<void(T*)> answer) {
  auto* timer = new QTimer;
  gWaitingAnswers << timer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start();
}

struct BoxSeen {
  QString title;
  QString text;
  QString reason;  // the informative text
  QStringList buttons;
  int count = 0;
};

void RecordNextBox(BoxSeen& seen) {
  AnswerNextModal<QMessageBox>([&seen](QMessageBox* box) {
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.reason = box->informativeText();
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    ++seen.count;
    box->accept();
  });
}

// Resident memory of this process in MB.
double ResidentMB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// What Qt's German texts make of an English one; the test fails where a text is not German.
QString German(const char* context, const char* text) {
  return QCoreApplication::translate(context, text);
}

// Root may write anything, so the cases about rights are played as an ordinary user: the
// effective user becomes "nobody" while this lives (for the whole process, as setuid calls do).
class Unprivileged {
 public:
  static constexpr uid_t kUser = 65534;
  Unprivileged() : root_(geteuid() == 0) {
    if (root_ && (setegid(kUser) != 0 || seteuid(kUser) != 0)) qFatal("cannot drop to nobody");
  }
  ~Unprivileged() {
    if (root_ && (seteuid(0) != 0 || setegid(0) != 0)) qFatal("cannot return to root");
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  // Hands a file made by root to the user the saving runs as.
  static void Own(const QString& path) {
    if (geteuid() == 0) QCOMPARE(lchown(QFile::encodeName(path).constData(), kUser, kUser), 0);
  }

 private:
  bool root_;
};

ino_t Inode(const QString& path) {
  struct stat status {};
  return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Reads a named pipe until its writer closes it, for at most ten seconds of silence, so that a
// pipe wrongly replaced by a file ends the test instead of hanging it. `whileFull` runs once the
// pipe holds data that the writer is waiting to get rid of.
QByteArray DrainPipe(const QString& path, const std::function<void()>& whileFull) {
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "<cannot open>";
  QByteArray all;
  bool first = true;
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, 10000);
    if (ready < 0 && errno == EINTR) continue;  // the switches of the effective user signal
    if (ready <= 0) break;
    if (first) {
      // Give the writer time to fill the pipe and block on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      whileFull();
      first = false;
    }
    char buffer[1 << 16];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) all.append(buffer, n);
    if (n < 0 && errno != EAGAIN) break;
  }
  close(fd);
  return all;
}

// Types the name into the dialog's name field and confirms, as a user does.
void TypeNameAndSave(QFileDialog* dialog, const QString& fileName) {
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(field != nullptr);
  field->setText(fileName);
  static_cast<QDialog*>(dialog)->accept();  // what the dialog's Save button calls
}

QByteArray ReadAll(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

void WriteAll(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

const QRegularExpression kElapsed(QStringLiteral("^Zeit \\d+(,\\d+)?(E-?\\d+)? m?s$"));

// The system's text for an errno value, as a failed save shows it (strerror() is not
// thread-safe, and the window's threads run beside the test).
QString SystemReason(int error) {
  return QString::fromLocal8Bit(std::generic_category().message(error).c_str());
}

// What a file holds before a save replaces it.
const QByteArray kOldList("alte Liste\r\n");

// A list whose lines past `gate` are read only once the test opens the gate, so that a save can
// be caught halfway. The rows a view shows lie before the gate.
class GatedLines final : public quintavel::LineStore {
 public:
  GatedLines(std::size_t size, std::size_t gate) : size_(size), gate_(gate) {}
  std::size_t Size() const override { return size_; }
  void Line(std::size_t k, std::string& out) const override {
    if (k >= gate_) {
      reached_ = true;
      // Opened by the test, or after half a minute when a failed test did not.
      for (int wait = 0; !open_ && wait < 30000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      open_ = true;
    }
    out = Text(k);
  }
  static std::string Text(std::size_t k) {
    std::string text = std::to_string(k);
    return "14 = " + std::string(8 - text.size(), '0') + text;
  }
  QByteArray File() const {
    QByteArray all;
    for (std::size_t k = 0; k < size_; ++k) all += QByteArray::fromStdString(Text(k)) + "\r\n";
    return all;
  }
  bool reached() const { return reached_; }
  void open() { open_ = true; }

 private:
  std::size_t size_;
  std::size_t gate_;
  mutable std::atomic<bool> reached_{false};
  mutable std::atomic<bool> open_{false};
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void startUp();
  void layout_data();
  void layout();
  void activationSetsDefaultsOnce();
  void solvesDefaultProblem();
  void showsAndSavesTheEnginesStore();
  void sweepsRange_data();
  void sweepsRange();
  void labelsKeepTheOtherCommandsCount();
  void stopsRun_data();
  void stopsRun();
  void closeStopsRun();
  void failedRunReturnsToIdle_data();
  void failedRunReturnsToIdle();
  void newProblem();
  void countSteps_data();
  void countSteps();
  void savesExactBytes_data();
  void savesExactBytes();
  void saveProposesLastName();
  void savesWhileRunning();
  void failedSaveKeepsOldFile_data();
  void failedSaveKeepsOldFile();
  void savesOntoTargets_data();
  void savesOntoTargets();
  void directoryIsNoTarget();
  void dialogsAreGerman();
  void returnClicksButtons_data();
  void returnClicksButtons();
  void outOfMemoryKeepsLines_data();
  void outOfMemoryKeepsLines();
  void memoryReturnedAfterLargeRun();
  void signalClosesWindow_data();
  void signalClosesWindow();
  void savesInBackground_data();
  void savesInBackground();
  void closeDuringSave_data();
  void closeDuringSave();
  void saveDialogGoesWithItsSave();
  void inputsHaveNames_data();
  void inputsHaveNames();
  void listRowsAreAccessible();

 private:
  QStringList lines() const;
  void waitIdle(int timeoutMs = 60000);
  void setProblem(int count, const QList<int>& numbers, int target, const QString& ops);
  void solve();
  void saveAs(const QString& fileName);
  // Confirms `fileName` in the save dialog, and returns while the save goes on.
  void startSave(const QString& fileName);
  // A save held halfway through a list of its own, over an existing file named after `stem` and
  // the test's row; sets `name` to the file's name.
  void holdSave(const QString& stem, QString& name, std::shared_ptr<GatedLines>& gated);
  QProgressBar* bar() const { return w->findChild<QProgressBar*>(QStringLiteral("progress")); }

  std::unique_ptr<Tfzelvo> w;
  QTemporaryDir dir;
};

void WindowTest::initTestCase() {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QVERIFY(dir.isValid());
  // As the program's start does; the tests run in the C locale, so the dialogs are German only
  // if the texts are loaded whatever the locale.
  QVERIFY(quintavel::app::LoadGermanTranslations(*qApp));
  quintavel::app::KeepFreedMemoryDuringRuns();
}

void WindowTest::init() {
  w = std::make_unique<Tfzelvo>();
  w->show();
  w->activateWindow();  // as the program's start does, for displays without a window manager
  QVERIFY(QTest::qWaitForWindowActive(w.get()));
}

void WindowTest::cleanup() {
  EndWaitingAnswers();
  w.reset();
  quintavel::SetMemoryLimit(0);
}

QStringList WindowTest::lines() const {
  QStringList all;
  for (int row = 0; row < w->results()->rowCount(); ++row) all << w->results()->line(row);
  return all;
}

void WindowTest::waitIdle(int timeoutMs) {
  QTRY_VERIFY_WITH_TIMEOUT(!w->runner()->isRunning(), timeoutMs);
}

// Sets the count through the arrows (which draws a random problem), then the problem itself.
void WindowTest::setProblem(int count, const QList<int>& numbers, int target, const QString& ops) {
  w->UpDown1->setPosition(count);
  const std::array<QLineEdit*, 9> boxes{w->E1, w->E2, w->E3, w->E4, w->E5,
                                        w->E6, w->E7, w->E8, w->E9};
  for (int k = 0; k < 9; ++k)
    boxes[k]->setText(k < numbers.size() ? QString::number(numbers[k]) : "");
  w->EZiel->setText(QString::number(target));
  const QString symbols = QStringLiteral("+*-/");
  for (int k = 0; k < 4; ++k) {
    w->C_operationen->item(k)->setCheckState(ops.contains(symbols[k]) ? Qt::Checked
                                                                      : Qt::Unchecked);
  }
}

void WindowTest::solve() {
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  waitIdle();
}

void WindowTest::startSave(const QString& fileName) {
  AnswerNextModal<QFileDialog>(
      [fileName](QFileDialog* dialog) { TypeNameAndSave(dialog, fileName); });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
}

void WindowTest::saveAs(const QString& fileName) {
  startSave(fileName);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QTRY_VERIFY(!w->saver()->isSaving());
}

void WindowTest::holdSave(const QString& stem, QString& name, std::shared_ptr<GatedLines>& gated) {
  name =
      dir.filePath(stem + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".txt");
  WriteAll(name, kOldList);
  // Four chunks of lines: the first is written before the gate.
  gated = std::make_shared<GatedLines>(200000, 100000);
  w->results()->takeLines(gated);
  startSave(name);
  QTRY_VERIFY(gated->reached());
}

void WindowTest::startUp() {
  QCOMPARE(w->objectName(), QStringLiteral("fzelvo"));
  QCOMPARE(w->windowTitle(), QStringLiteral("Zahlenrätsel \"Quintavel\""));
  QCOMPARE(w->size(), QSize(861, 594));
  QCOMPARE(w->minimumSize(), w->maximumSize());
  QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
  QVERIFY(!w->windowIcon().pixmap(64, 64).isNull());
  QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));

  const std::array<QLineEdit*, 9> boxes{w->E1, w->E2, w->E3, w->E4, w->E5,
                                        w->E6, w->E7, w->E8, w->E9};
  for (int k = 0; k < 9; ++k) {
    QCOMPARE(boxes[k]->text(), k < 5 ? QString::number(k + 1) : QString());
    QCOMPARE(boxes[k]->isVisible(), k < 5);
    QVERIFY(boxes[k]->font().bold());
    QCOMPARE(boxes[k]->font().pixelSize(), 13);
  }
  QCOMPARE(w->EZiel->text(), QStringLiteral("14"));
  QCOMPARE(w->Eanzahl->text(), QStringLiteral("5"));
  QVERIFY(w->Eanzahl->isReadOnly());
  QCOMPARE(w->UpDown1->position(), 5);
  const std::array<Qt::CheckState, 4> ticks{Qt::Checked, Qt::Checked, Qt::Checked, Qt::Unchecked};
  const QStringList operations{"Addition", "Multiplikation", "Subtraktion", "Division"};
  QCOMPARE(w->C_operationen->count(), 4);
  for (int k = 0; k < 4; ++k) {
    QCOMPARE(w->C_operationen->item(k)->text(), operations[k]);
    QCOMPARE(w->C_operationen->item(k)->checkState(), ticks[k]);
  }
  QCOMPARE(w->Edit1->text(), QStringLiteral("1"));
  QCOMPARE(w->Edit2->text(), QStringLiteral("1800"));
  QCOMPARE(w->Panel3->text(), QStringLiteral("  Lösungen"));
  QCOMPARE(w->Label1->text(), QStringLiteral("Zeit"));
  QCOMPARE(w->Label2->text(), QStringLiteral("-"));
  QCOMPARE(w->Label4->text(), QStringLiteral("-"));
  QCOMPARE(w->Label3->text(), QStringLiteral("von                   bis "));
  QCOMPARE(w->L2->text().split('\n').size(), 7);
  QVERIFY(w->L2->text().startsWith("Aus den gegebenen Zahlen ist durch \nschrittweise"));
  QVERIFY(w->L2->text().endsWith("genau einmal \nverwendet werden!"));
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  QCOMPARE(w->b_ziele->text(), QStringLiteral("Ziele suchen"));
  QCOMPARE(w->b_neu->text(), QStringLiteral("Neues Problem"));
  QCOMPARE(w->Button2->text(), QStringLiteral("Ergebnisse speichern"));
  QCOMPARE(w->results()->rowCount(), 0);
  QCOMPARE(QApplication::focusWidget(), w->E1);

  // "bis" stands between the two range boxes, whatever font was found.
  const QFontMetrics metrics(w->Label3->font());
  const int bis = w->Label3->x() + metrics.horizontalAdvance(w->Label3->text().chopped(4));
  QVERIFY2(
      bis > w->Edit1->geometry().right() && bis + metrics.horizontalAdvance("bis") < w->Edit2->x(),
      qPrintable(QString::number(bis)));

  // The Tab key walks the input column, then the save button and the list.
  const QList<QWidget*> order{
      w->E1,    w->E2,        w->E3,      w->E4,    w->E5,    w->EZiel,   w->C_operationen,
      w->b_neu, w->b_loesung, w->b_ziele, w->Edit1, w->Edit2, w->Button2, w->elistbox};
  for (qsizetype k = 1; k < order.size(); ++k) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[k]);
  }
}

void WindowTest::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  const auto row = [](const char* name, int x, int y, int width, int height) {
    QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, width, height);
  };
  row("Panel1", 0, 0, 299, 594);
  row("Panel2", 299, 0, 562, 594);
  row("Panel3", 0, 0, 562, 49);
  row("Button2", 384, 12, 161, 25);
  row("elistbox", 0, 49, 562, 544);
  row("E1", 32, 176, 72, 24);
  row("E5", 112, 208, 72, 24);
  row("E9", 192, 240, 72, 24);
  row("Eanzahl", 32, 280, 33, 24);
  row("UpDown1", 65, 280, 16, 24);
  row("EZiel", 32, 348, 72, 24);
  row("C_operationen", 168, 320, 113, 73);
  row("b_loesung", 32, 424, 120, 25);
  row("b_ziele", 32, 464, 120, 25);
  row("Edit1", 72, 496, 80, 24);
  row("Edit2", 184, 496, 80, 24);
  row("b_neu", 32, 544, 120, 25);
}

void WindowTest::layout() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  auto* widget = w->findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  QCOMPARE(widget->geometry(), geometry);
}

void WindowTest::activationSetsDefaultsOnce() {
  w->E1->setText("7");
  w->EZiel->setText("99");
  w->C_operationen->item(0)->setCheckState(Qt::Unchecked);

  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.get()));

  QCOMPARE(w->E1->text(), QStringLiteral("7"));
  QCOMPARE(w->EZiel->text(), QStringLiteral("99"));
  QCOMPARE(w->C_operationen->item(0)->checkState(), Qt::Unchecked);
}

void WindowTest::solvesDefaultProblem() {
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Abbruch !"));
  QVERIFY(w->b_ziele->isHidden());
  QCOMPARE(w->Panel3->text(), QStringLiteral("Alle Lösungen"));
  waitIdle();

  QCOMPARE(w->Panel3->text(), QStringLiteral("363 Lösungen"));
  QCOMPARE(w->Label2->text(), QStringLiteral("37563 Tests"));
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  QVERIFY(w->b_ziele->isVisible());
  QVERIFY2(kElapsed.match(w->Label1->text()).hasMatch(), qPrintable(w->Label1->text()));
  QCOMPARE(w->Label4->text(), QStringLiteral("-"));

  const QStringList all = lines();
  QCOMPARE(all.size(), 363);
  QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 363);
  for (qsizetype k = 0; k < all.size(); ++k) {
    QVERIFY(all[k].startsWith("14 = "));
    if (k > 0) QVERIFY(all[k - 1] < all[k]);  // one target: the list order is byte order
  }
  QVERIFY(all.contains("14 = 1 * ((2 + 3) + (4 + 5))"));
}

// Eight numbers keep their lines as the engine's compact store: the list shows it and saving
// writes it, the same lines as the engine lists.
void WindowTest::showsAndSavesTheEnginesStore() {
  struct Gather final : quintavel::ResultWindow {
    void AddLine(std::string_view line) override {
      lines << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    }
    void ShowProgress(std::int64_t) override {}
    QStringList lines;
  } engine;
  quintavel::Problem problem;
  problem.NumberCount = 8;
  problem.Numbers = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  problem.Operations = {true, true, false, false};
  std::atomic<bool> stopped{false};
  const quintavel::SolveResult result = quintavel::Solve(problem, 100, engine, stopped);
  QVERIFY(result.LineCount > 1000);

  setProblem(8, {1, 2, 3, 4, 5, 6, 7, 8}, 100, "+*");
  solve();
  QCOMPARE(w->Panel3->text(), QString::number(result.LineCount) + " Lösungen");
  QCOMPARE(lines(), engine.lines);

  const QString name = dir.filePath("acht.txt");
  saveAs(name);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QCOMPARE(ReadAll(name), engine.lines.join("\r\n").toLatin1() + "\r\n");
}

void WindowTest::sweepsRange_data() {
  QTest::addColumn<QString>("low");
  QTest::addColumn<QString>("high");
  QTest::addColumn<QString>("lowShown");
  QTest::addColumn<QString>("highShown");
  QTest::addColumn<qint64>("first");
  QTest::addColumn<qint64>("last");

  QTest::newRow("negative low becomes 0") << "-5"
                                          << "10"
                                          << "0"
                                          << "10" << 0LL << 10LL;
  QTest::newRow("high bounded from 0") << "0"
                                       << "200000"
                                       << "0"
                                       << "100000" << 0LL << 100000LL;
  QTest::newRow("full span accepted") << "0"
                                      << "100000"
                                      << "0"
                                      << "100000" << 0LL << 100000LL;
  QTest::newRow("high bounded from 1") << "1"
                                       << "999999"
                                       << "1"
                                       << "100001" << 1LL << 100001LL;
  QTest::newRow("garbage low, empty high") << "abc"
                                           << ""
                                           << "abc"
                                           << "" << 0LL << 0LL;
  QTest::newRow("empty range") << "100"
                               << "50"
                               << "100"
                               << "50" << 100LL << 99LL;
  QTest::newRow("top of the 32-bit range") << "2147483000"
                                           << "99999999999"
                                           << "2147483000"
                                           << "99999999999" << 2147483000LL << 2147483647LL;
}

void WindowTest::sweepsRange() {
  QFETCH(QString, low);
  QFETCH(QString, high);
  QFETCH(QString, lowShown);
  QFETCH(QString, highShown);
  QFETCH(qint64, first);
  QFETCH(qint64, last);

  w->Edit1->setText(low);
  w->Edit2->setText(high);
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  QCOMPARE(w->Edit1->text(), lowShown);
  QCOMPARE(w->Edit2->text(), highShown);
  waitIdle();

  const QStringList all = lines();
  const qint64 count = last - first + 1;
  QCOMPARE(all.size(), count);
  QCOMPARE(w->Panel3->text(), QString::number(count) + " Einträge");
  qint64 unreached = 0;
  for (qint64 k = 0; k < count; ++k) {
    const QString& line = all[k];
    QVERIFY2(line.startsWith(QString::asprintf("%8lld = ", first + k)), qPrintable(line));
    if (line.endsWith(" = -")) ++unreached;
  }
  QCOMPARE(w->Label4->text(), QString::number(unreached) + " o.L.");
  QCOMPARE(w->b_ziele->text(), QStringLiteral("Ziele suchen"));
  QVERIFY(w->b_loesung->isVisible());
  QVERIFY2(kElapsed.match(w->Label1->text()).hasMatch(), qPrintable(w->Label1->text()));
}

void WindowTest::labelsKeepTheOtherCommandsCount() {
  solve();
  w->Edit1->setText("-5");
  w->Edit2->setText("10");
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  QCOMPARE(w->Label2->text(), QStringLiteral("-"));
  QVERIFY(w->b_loesung->isHidden());
  waitIdle();
  QCOMPARE(w->Label4->text(), QStringLiteral("0 o.L."));  // 1 to 5 reach every target to 10
  QCOMPARE(w->Label2->text(), QStringLiteral("-"));
  solve();
  QCOMPARE(w->Label4->text(), QStringLiteral("0 o.L."));
  QCOMPARE(w->Label2->text(), QStringLiteral("37563 Tests"));
}

void WindowTest::stopsRun_data() {
  QTest::addColumn<QString>("ops");
  QTest::addColumn<QList<int>>("numbers");
  // The engine lists a run's lines at its end; eight numbers keep the run going long enough to
  // stop it.
  QTest::newRow("all four operations") << "+*-/" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
  QTest::newRow("without addition") << "*-/" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8};
}

void WindowTest::stopsRun() {
  QFETCH(QString, ops);
  QFETCH(QList<int>, numbers);
  setProblem(static_cast<int>(numbers.size()), numbers, 28, ops);
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);

  // The live count shows while the run goes on; it is stopped once it has found lines: the run
  // counts its tests first (the first part of the bar) and then builds its lines, the larger
  // shares first (28 has many).
  const QRegularExpression bareCount(QStringLiteral("^[1-9]\\d*$"));
  QTRY_VERIFY(bareCount.match(w->Label2->text()).hasMatch());
  QTRY_VERIFY_WITH_TIMEOUT(w->runner()->liveFraction() > 0.5, 60000);
  QVERIFY(w->runner()->isRunning());

  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  // While the stopped run finishes, a further click starts nothing, and the cursor says so.
  QCOMPARE(w->cursor().shape(), Qt::WaitCursor);
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  waitIdle(10000);
  QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);

  QVERIFY(w->b_ziele->isVisible());
  // Saved before the list is read through: the stopped run handed its lines over unsorted, and
  // the file gets them in the list's order all the same.
  const QString name = dir.filePath("angehalten.txt");
  saveAs(name);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  const QStringList kept = lines();
  QVERIFY(!kept.isEmpty());
  for (const QString& line : kept) QVERIFY(line.startsWith("28 = "));
  QCOMPARE(w->Panel3->text(), QString::number(kept.size()) + " Lösungen");
  QTRY_COMPARE(ReadAll(name), kept.join("\r\n").toLatin1() + "\r\n");
  const QString tests = w->Label2->text();
  QVERIFY2(QRegularExpression("^[1-9]\\d* Tests$").match(tests).hasMatch(), qPrintable(tests));

  QTest::qWait(300);
  QCOMPARE(w->Label2->text(), tests);
  QCOMPARE(lines(), kept);
  QVERIFY(!w->runner()->isRunning());
}

void WindowTest::closeStopsRun() {
  setProblem(8, {1, 2, 3, 4, 5, 6, 7, 8}, 36, "+*-/");
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  QTRY_VERIFY(
      QRegularExpression(QStringLiteral("^[1-9]\\d*$")).match(w->Label2->text()).hasMatch());
  QVERIFY(w->close());
  QVERIFY(!w->isVisible());
  QVERIFY(w->runner()->stopRequested());
  QVERIFY(!w->runner()->isRunning());
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  // Destroying the window waits for the stopped run's threads.
  w.reset();
}

void WindowTest::failedRunReturnsToIdle_data() {
  QTest::addColumn<bool>("sweep");
  QTest::addColumn<bool>("outOfMemory");
  QTest::addColumn<QString>("message");
  QTest::newRow("solving, allocation fails")
      << false << true
      << "Nicht genug Arbeitsspeicher: die Suche wurde nach 0 Lösungen angehalten.";
  QTest::newRow("sweep, allocation fails")
      << true << true
      << "Nicht genug Arbeitsspeicher: die Suche wurde nach 0 Einträgen angehalten.";
  QTest::newRow("sweep, exception") << true << false << "Kaputt.";
}

void WindowTest::failedRunReturnsToIdle() {
  QFETCH(bool, sweep);
  QFETCH(bool, outOfMemory);
  QFETCH(QString, message);
  w->runner()->setBeforeSearch([outOfMemory] {
    if (outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("Kaputt");
  });
  BoxSeen box;
  RecordNextBox(box);
  QTest::mouseClick(sweep ? w->b_ziele : w->b_loesung, Qt::LeftButton);
  waitIdle();
  QTRY_COMPARE(box.count, 1);
  QCOMPARE(box.title, quintavel::app::AppTitle());
  QCOMPARE(box.text, message);
  QCOMPARE(w->b_loesung->text(), QStringLiteral("Problem lösen"));
  QCOMPARE(w->b_ziele->text(), QStringLiteral("Ziele suchen"));
  QVERIFY(w->b_loesung->isVisible() && w->b_ziele->isVisible());

  // The next click starts a fresh run that works.
  w->runner()->setBeforeSearch({});
  solve();
  QCOMPARE(w->Panel3->text(), QStringLiteral("363 Lösungen"));
}

void WindowTest::newProblem() {
  solve();
  w->C_operationen->item(3)->setCheckState(Qt::Checked);
  w->Edit1->setText("3");
  const QStringList before = lines();
  QTest::mouseClick(w->b_neu, Qt::LeftButton);

  for (QLineEdit* box : {w->E1, w->E2, w->E3, w->E4, w->E5, w->E6, w->E7, w->E8, w->E9}) {
    bool ok = false;
    const int value = box->text().toInt(&ok);
    QVERIFY2(ok && value >= 1 && value <= 20, qPrintable(box->objectName() + box->text()));
  }
  bool ok = false;
  const int target = w->EZiel->text().toInt(&ok);
  QVERIFY(ok && target >= 40 && target <= 239);
  QCOMPARE(w->Eanzahl->text(), QStringLiteral("5"));
  QVERIFY(w->E5->isVisible() && w->E6->isHidden());
  QCOMPARE(w->C_operationen->item(3)->checkState(), Qt::Checked);
  QCOMPARE(w->Edit1->text(), QStringLiteral("3"));
  QCOMPARE(lines(), before);
  QCOMPARE(w->Panel3->text(), QStringLiteral("363 Lösungen"));
}

void WindowTest::countSteps_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("step");  // +1 up, -1 down
  QTest::addColumn<bool>("byKey");
  QTest::addColumn<int>("expected");

  QTest::newRow("up arrow at 5") << 5 << 1 << false << 6;
  QTest::newRow("down arrow at 5") << 5 << -1 << false << 4;
  QTest::newRow("up key at 5") << 5 << 1 << true << 6;
  QTest::newRow("down key at 4") << 4 << -1 << true << 3;
  QTest::newRow("up arrow at 8") << 8 << 1 << false << 9;
  QTest::newRow("up arrow at 9 stays") << 9 << 1 << false << 9;
  QTest::newRow("down arrow at 3 stays") << 3 << -1 << false << 3;
  QTest::newRow("up key at 9 stays") << 9 << 1 << true << 9;
}

void WindowTest::countSteps() {
  QFETCH(int, start);
  QFETCH(int, step);
  QFETCH(bool, byKey);
  QFETCH(int, expected);

  solve();
  w->UpDown1->setPosition(start);
  QCOMPARE(w->Eanzahl->text(), QString::number(start));
  // Marks that no random problem can hold, to see whether one was drawn.
  const std::array<QLineEdit*, 9> boxes{w->E1, w->E2, w->E3, w->E4, w->E5,
                                        w->E6, w->E7, w->E8, w->E9};
  for (QLineEdit* box : boxes) box->setText("0");
  w->EZiel->setText("0");
  w->C_operationen->item(0)->setCheckState(Qt::Unchecked);
  w->Edit2->setText("77");
  const QStringList before = lines();

  if (byKey) {
    QTest::mouseClick(w->Eanzahl, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), w->Eanzahl);
    QTest::keyClick(w->Eanzahl, step > 0 ? Qt::Key_Up : Qt::Key_Down);
  } else {
    QToolButton* arrow = step > 0 ? w->UpDown1->upButton() : w->UpDown1->downButton();
    QTest::mouseClick(arrow, Qt::LeftButton);
  }

  QCOMPARE(w->Eanzahl->text(), QString::number(expected));
  QCOMPARE(w->UpDown1->position(), expected);
  const bool drawn = expected != start;
  for (int k = 0; k < 9; ++k) {
    QCOMPARE(boxes[k]->isVisible(), k < expected);
    const int value = boxes[k]->text().toInt();
    QVERIFY2(drawn ? value >= 1 && value <= 20 : value == 0, qPrintable(boxes[k]->text()));
  }
  const int target = w->EZiel->text().toInt();
  QVERIFY(drawn ? target >= 40 && target <= 239 : target == 0);
  QCOMPARE(w->C_operationen->item(0)->checkState(), Qt::Unchecked);
  QCOMPARE(w->Edit2->text(), QStringLiteral("77"));
  QCOMPARE(lines(), before);
}

void WindowTest::savesExactBytes_data() {
  QTest::addColumn<bool>("solveFirst");
  QTest::addColumn<QByteArray>("oldContent");
  QTest::newRow("new file") << true << QByteArray();
  QTest::newRow("replaces a longer file") << true << QByteArray(20000, 'x');
  QTest::newRow("empty list, over a file") << false << QByteArray("alt\r\n");
}

void WindowTest::savesExactBytes() {
  QFETCH(bool, solveFirst);
  QFETCH(QByteArray, oldContent);
  if (solveFirst) solve();
  const QString name =
      dir.filePath(QString("ergebnis_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
  const QString saved = name + ".txt";  // typed without an extension
  if (!oldContent.isEmpty()) WriteAll(saved, oldContent);

  saveAs(name);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);  // no question before replacing

  QByteArray expected;
  for (const QString& line : lines()) expected += line.toLatin1() + "\r\n";
  const QByteArray written = ReadAll(saved);
  QCOMPARE(written, expected);
  if (solveFirst) {
    QVERIFY(written.startsWith("14 = "));
    QCOMPARE(written.count("\r\n"), 363);
  } else {
    QVERIFY(written.isEmpty());
  }
}

void WindowTest::saveProposesLastName() {
  solve();
  const QString name = dir.filePath("vorschlag.txt");
  saveAs(name);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  const QByteArray first = ReadAll(name);
  QCOMPARE(first.count("\r\n"), 363);

  // Cancelled twice: the same name is proposed each time, and nothing is written.
  w->Edit1->setText("-5");
  w->Edit2->setText("10");
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  waitIdle();
  for (int k = 0; k < 2; ++k) {
    QString proposed;
    AnswerNextModal<QFileDialog>([&proposed](QFileDialog* dialog) {
      proposed = dialog->selectedFiles().value(0);
      dialog->reject();
    });
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(proposed, name);
  }
  QCOMPARE(ReadAll(name), first);
}

void WindowTest::savesWhileRunning() {
  // A sweep lists its lines as it goes (solving lists them at its end); nine numbers with all
  // four operations take seconds.
  setProblem(9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 28, "+*-/");
  w->Edit1->setText("0");
  w->Edit2->setText("100000");
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  QTRY_VERIFY(w->results()->rowCount() > 0);
  const QString name = dir.filePath("laufend.txt");
  saveAs(name);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QVERIFY(w->runner()->isRunning());  // the search went on through the dialog

  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  waitIdle(10000);
  const QStringList saved = QString::fromLatin1(ReadAll(name)).split("\r\n", Qt::SkipEmptyParts);
  QVERIFY(!saved.isEmpty());
  // The lines listed at the time of saving, in the list's order; the run kept them all.
  const QStringList all = lines();
  qsizetype at = 0;
  for (const QString& line : saved) {
    at = all.indexOf(line, at);
    QVERIFY2(at >= 0, qPrintable(line));
  }
}

void WindowTest::failedSaveKeepsOldFile_data() {
  QTest::addColumn<bool>("missingFolder");
  QTest::newRow("folder missing") << true;
  QTest::newRow("write fails midway") << false;
}

void WindowTest::failedSaveKeepsOldFile() {
  QFETCH(bool, missingFolder);
  solve();
  QTemporaryDir own;
  const QString name = missingFolder ? own.filePath("fehlt/liste.txt") : own.filePath("alt.txt");
  const QByteArray old("alte Liste\r\n");
  if (!missingFolder) WriteAll(name, old);

  // A file size limit makes every write beyond it fail, for root as for anyone.
  rlimit saved{};
  QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  if (!missingFolder) {
    rlimit small = saved;
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
  }

  BoxSeen box;
  AnswerNextModal<QFileDialog>([name, &box](QFileDialog* dialog) {
    RecordNextBox(box);
    TypeNameAndSave(dialog, name);
  });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
  QTRY_COMPARE(box.count, 1);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  QCOMPARE(box.title, quintavel::app::AppTitle());
  if (missingFolder) {
    QCOMPARE(box.text, "Cannot create file " + QDir::toNativeSeparators(name) + ".");
    QCOMPARE(box.reason, German("QIODevice", "No such file or directory"));
    QVERIFY(!QFile::exists(name));
  } else {
    QCOMPARE(box.text, QStringLiteral("Stream write error."));
    QCOMPARE(box.reason, SystemReason(EFBIG));
    QCOMPARE(ReadAll(name), old);
    QCOMPARE(QDir(own.path()).entryList(QDir::Files), QStringList{"alt.txt"});
  }
  QCOMPARE(w->results()->rowCount(), 363);
}

void WindowTest::savesOntoTargets_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("message");  // empty: saved
  QTest::addColumn<QString>("reason");
  const QString cannotCreate = QStringLiteral("Cannot create file %1.");
  const QString denied = German("QIODevice", "Permission denied");
  QTest::newRow("folder not writable, file is") << "locked folder" << QString() << QString();
  QTest::newRow("symbolic link, followed") << "symlink" << QString() << QString();
  QTest::newRow("hard link, kept") << "hard link" << QString() << QString();
  QTest::newRow("named pipe, written into") << "pipe" << QString() << QString();
  QTest::newRow("read-only file") << "read-only" << cannotCreate << denied;
  QTest::newRow("folder not writable, new file") << "locked folder, new" << cannotCreate << denied;
  QTest::newRow("full disk") << "full device" << QStringLiteral("Stream write error.")
                             << German("QIODevice", "No space left on device");
  // A name without an extension gets ".txt" unless it names a pipe or a device.
  QTest::newRow("named pipe typed without extension")
      << "pipe, bare name" << QString() << QString();
  QTest::newRow("device typed without extension")
      << "full device, bare name" << QStringLiteral("Stream write error.")
      << German("QIODevice", "No space left on device");
}

// Saving onto what a user may have under a name: the list goes where the name points, and what
// cannot be written is reported with the system's reason while the old content stays.
void WindowTest::savesOntoTargets() {
  QFETCH(QString, kind);
  QFETCH(QString, message);
  QFETCH(QString, reason);
  // More than a pipe holds, so that the writer waits for the reader.
  w->Edit1->setText("0");
  w->Edit2->setText("10000");
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  waitIdle();
  QByteArray expected;
  for (const QString& line : lines()) expected += line.toLatin1() + "\r\n";
  QVERIFY(expected.size() > (1 << 17));

  QTemporaryDir own;
  QVERIFY(QFile::setPermissions(own.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther));
  const QByteArray old("alte Liste\r\n");
  QString name = own.filePath("liste.txt");  // what the user picks
  QString target = name;                     // where the lines are to go
  const QString locked = own.filePath("gesperrt");
  if (kind.startsWith("locked folder")) {
    QVERIFY(QDir(own.path()).mkdir("gesperrt"));
    name = target = locked + "/liste.txt";
    if (kind == "locked folder") {
      WriteAll(name, old);
      Unprivileged::Own(name);
    }
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther));
  } else if (kind == "symlink") {
    QVERIFY(QDir(own.path()).mkdir("ziel"));
    target = own.filePath("ziel/echt.txt");
    WriteAll(target, old);
    Unprivileged::Own(own.filePath("ziel"));
    Unprivileged::Own(target);
    QVERIFY(QFile::link(target, name));
  } else if (kind == "hard link") {
    target = own.filePath("zweiter_name.txt");
    WriteAll(target, old);
    Unprivileged::Own(target);
    QCOMPARE(link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
  } else if (kind.startsWith("pipe")) {
    if (kind != "pipe") name = target = own.filePath("rohr");
    QCOMPARE(mkfifo(QFile::encodeName(name).constData(), 0666), 0);
    Unprivileged::Own(name);
  } else if (kind == "read-only") {
    WriteAll(name, old);
    Unprivileged::Own(name);
    QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::ReadOther));
  } else if (kind == "full device, bare name") {
    name = target = QStringLiteral("/dev/full");
  } else if (kind == "full device") {
    // A device takes the lines directly: never a file made in its place.
    QVERIFY(QFile::link("/dev/full", name));
  }
  const ino_t inode = Inode(target);
  const bool hasOld =
      !kind.startsWith("pipe") && !kind.startsWith("full device") && kind != "locked folder, new";

  BoxSeen box;
  AnswerNextModal<QFileDialog>([name, &box](QFileDialog* dialog) {
    RecordNextBox(box);
    TypeNameAndSave(dialog, name);
  });
  QByteArray piped;
  std::atomic<bool> pipeFull{false};
  std::atomic<bool> seenWhileFull{false};
  std::thread reader;
  if (kind.startsWith("pipe")) {
    reader = std::thread([&] {
      // Read on only once the window has been seen answering while the writer waits.
      piped = DrainPipe(name, [&] {
        pipeFull = true;
        for (int wait = 0; !seenWhileFull && wait < 1000; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    });
  }
  bool savingShown = false;
  {
    const Unprivileged user;
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    if (kind.startsWith("pipe")) {
      // The writer waits for the reader in the background: the window's events go on (the
      // test's waiting runs them), the bar shows the save and the button cancels it.
      QTRY_VERIFY(pipeFull);
      savingShown = w->saver()->isSaving() && bar()->isVisible() &&
                    w->Button2->text() == QStringLiteral("Speichern abbrechen");
      seenWhileFull = true;
    }
    if (message.isEmpty()) {
      QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
      QTRY_VERIFY(!w->saver()->isSaving());
      QTest::qWait(100);  // a box would be up by now
    } else {
      QTRY_COMPARE(box.count, 1);
    }
  }
  if (reader.joinable()) reader.join();

  if (message.isEmpty()) {
    QCOMPARE(box.count, 0);
    if (kind.startsWith("pipe")) {
      QCOMPARE(piped, expected);
      QVERIFY(!QFile::exists(name + ".txt"));
      QVERIFY(savingShown);
      QVERIFY(QFileInfo(name).exists() && !QFileInfo(name).isFile());
    } else {
      QCOMPARE(ReadAll(target), expected);
      QCOMPARE(ReadAll(name), expected);
      // Written in place: the same file, so its other names and its owner are kept.
      if (kind != "symlink") QCOMPARE(Inode(target), inode);
    }
    if (kind == "symlink") QVERIFY(QFileInfo(name).isSymLink());
    QCOMPARE(w->Button2->text(), QStringLiteral("Ergebnisse speichern"));
    QVERIFY(!bar()->isVisible());
  } else {
    QCOMPARE(box.title, quintavel::app::AppTitle());
    QCOMPARE(box.text,
             message.contains("%1") ? message.arg(QDir::toNativeSeparators(name)) : message);
    QCOMPARE(box.reason, reason);
    if (hasOld) QCOMPARE(ReadAll(target), old);
    if (kind == "locked folder, new") QVERIFY(!QFile::exists(name));
    QVERIFY(QFileInfo("/dev/full").isSymLink() || !QFileInfo("/dev/full").isFile());
    QVERIFY(!QFile::exists("/dev/full.txt"));
  }
  QFile::setPermissions(locked,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The dialog does not let a folder be chosen as the file; a folder that takes the name all the
// same is reported, and left as it is.
void WindowTest::directoryIsNoTarget() {
  solve();
  QTemporaryDir own;
  const QString name = own.filePath("ordner.txt");
  QVERIFY(QDir(own.path()).mkdir("ordner.txt"));
  const quintavel::app::SaveFailure failure =
      quintavel::app::SaveLines(*w->results()->store(), name);
  QCOMPARE(failure.Message, "Cannot create file " + QDir::toNativeSeparators(name) + ".");
  QCOMPARE(failure.Reason, SystemReason(EISDIR));
  QVERIFY(QFileInfo(name).isDir());
}

// Qt's own dialogs speak German like the window, whatever the locale, and the save dialog is
// wide enough for its German columns.
void WindowTest::dialogsAreGerman() {
  solve();
  WriteAll(dir.filePath("gross.txt"), QByteArray(3 << 20, 'x'));
  QString title;
  QStringList buttons;
  QStringList headers;
  QString columnsShown;
  AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
    title = dialog->windowTitle();
    auto* box = dialog->findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : box->buttons()) buttons << button->text().remove(u'&');
    auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    QHeaderView* header = files->header();
    int total = 0;
    for (int k = 0; k < header->count(); ++k) {
      headers << files->model()->headerData(k, Qt::Horizontal).toString();
      if (header->sectionSize(k) < header->sectionSizeHint(k))
        columnsShown += headers.last() + " cut; ";
      total += header->sectionSize(k);
    }
    if (total > files->viewport()->width()) columnsShown += "wider than the list; ";
    auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    for (int k = 0; k < places->model()->rowCount(); ++k) {
      const QModelIndex place = places->model()->index(k, 0);
      const int needed = places->fontMetrics().horizontalAdvance(place.data().toString()) +
                         places->iconSize().width();
      if (needed > places->visualRect(place).width())
        columnsShown += place.data().toString() + " cut; ";
    }
    // The size and the date of a file as the list shows them fit their columns.
    dialog->setDirectory(dir.path());
    QModelIndex row;
    const auto find = [&] {
      row = files->model()
                ->match(files->model()->index(0, 0, files->rootIndex()), Qt::DisplayRole,
                        "gross.txt", 1, Qt::MatchExactly)
                .value(0);
      return row.isValid();
    };
    if (!QTest::qWaitFor(find, 5000)) columnsShown += "gross.txt not listed; ";
    const QFontMetrics metrics(files->font());
    for (int column : {1, 3}) {
      const QString text = row.siblingAtColumn(column).data().toString();
      const QRect cell = files->visualRect(row.siblingAtColumn(column));
      if (metrics.horizontalAdvance(text) > cell.width()) columnsShown += text + " cut; ";
    }
    dialog->reject();
  });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QCOMPARE(title, QStringLiteral("Speichern unter"));
  buttons.sort();
  QCOMPARE(buttons, (QStringList{"Abbrechen", "Speichern"}));
  QCOMPARE(headers, (QStringList{"Name", "Größe", "Typ", "Änderungsdatum"}));
  QVERIFY2(columnsShown.isEmpty(), qPrintable(columnsShown));

  // An error box: its button, and the reason below the message.
  BoxSeen box;
  AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
    RecordNextBox(box);
    TypeNameAndSave(dialog, dir.filePath("fehlt/liste.txt"));
  });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
  QTRY_COMPARE(box.count, 1);
  QCOMPARE(box.buttons, QStringList{"OK"});
  QCOMPARE(box.reason,
           QStringLiteral("Die Datei oder das Verzeichnis konnte nicht gefunden werden"));
}

void WindowTest::returnClicksButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::newRow("Problem lösen, Return") << "b_loesung" << int(Qt::Key_Return);
  QTest::newRow("Problem lösen, keypad Enter") << "b_loesung" << int(Qt::Key_Enter);
  QTest::newRow("Ziele suchen, Return") << "b_ziele" << int(Qt::Key_Return);
  QTest::newRow("Neues Problem, keypad Enter") << "b_neu" << int(Qt::Key_Enter);
  QTest::newRow("Ergebnisse speichern, Return") << "Button2" << int(Qt::Key_Return);
}

void WindowTest::returnClicksButtons() {
  QFETCH(QString, button);
  QFETCH(int, key);
  auto* target = w->findChild<QPushButton*>(button);
  QVERIFY(target != nullptr);
  int clicks = 0;
  connect(target, &QPushButton::clicked, this, [&clicks] { ++clicks; });
  // Nothing to do for a click that opens the save dialog but to close it again.
  if (button == "Button2")
    AnswerNextModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  target->setFocus();
  QCOMPARE(QApplication::focusWidget(), target);

  // A key held down repeats: only its first press clicks.
  const auto modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &repeat);
  QApplication::sendEvent(target, &release);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QCOMPARE(clicks, 1);
  if (button == "b_loesung") {
    waitIdle();
    QCOMPARE(w->Panel3->text(), QStringLiteral("363 Lösungen"));
  } else if (button == "b_ziele") {
    waitIdle();
    QCOMPARE(w->Panel3->text(), QStringLiteral("1800 Einträge"));
  } else if (button == "b_neu") {
    QVERIFY(w->EZiel->text() != "14");
  }
  disconnect(target, nullptr, this, nullptr);
}

void WindowTest::outOfMemoryKeepsLines_data() {
  QTest::addColumn<bool>("sweep");
  QTest::newRow("solving") << false;
  QTest::newRow("sweep") << true;
}

// A run that reaches the memory budget ends like a stopped one: the lines found stay listed, the
// counts are shown, and a box says why, in German.
void WindowTest::outOfMemoryKeepsLines() {
  QFETCH(bool, sweep);
  // A small list first, so that what a former row's list holds is not counted as room.
  setProblem(5, {1, 2, 3, 4, 5}, 14, "+*-");
  solve();
  setProblem(8, {1, 2, 3, 4, 5, 6, 7, 8}, 100, "+*-");
  w->Edit1->setText("0");
  w->Edit2->setText("100000");
  // Whatever the engine's tables and buffers would take beyond what the process holds now.
  quintavel::SetMemoryLimit(static_cast<std::uint64_t>((ResidentMB() + 1) * (1 << 20)));
  BoxSeen box;
  RecordNextBox(box);
  QTest::mouseClick(sweep ? w->b_ziele : w->b_loesung, Qt::LeftButton);
  waitIdle();
  QTRY_COMPARE(box.count, 1);
  quintavel::SetMemoryLimit(0);

  const QStringList kept = lines();
  QCOMPARE(box.title, quintavel::app::AppTitle());
  QCOMPARE(box.text, QString::fromStdString(quintavel::OutOfMemoryMessage(kept.size(), !sweep)));
  for (const QString& line : kept) {
    QVERIFY2(
        sweep ? QRegularExpression("^ *\\d+ = ").match(line).hasMatch() : line.startsWith("100 = "),
        qPrintable(line));
  }
  if (sweep) {
    QCOMPARE(w->Panel3->text(), QString::number(kept.size()) + " Einträge");
    QVERIFY(w->Label4->text().endsWith(" o.L."));
  } else {
    QCOMPARE(w->Panel3->text(), QString::number(kept.size()) + " Lösungen");
    QVERIFY(w->Label2->text().endsWith(" Tests"));
  }
  QVERIFY(w->b_loesung->isVisible() && w->b_ziele->isVisible());
}

// After a large run the window gives back what the run took once the list is replaced: it keeps
// about what it needs for the new list.
void WindowTest::memoryReturnedAfterLargeRun() {
#if defined(__SANITIZE_ADDRESS__)
  QSKIP("AddressSanitizer keeps freed memory in quarantine");
#endif
  solve();
  const double before = ResidentMB();
  // 1994545 lines of eight numbers, kept at 16 bytes each.
  setProblem(8, {1, 2, 3, 4, 5, 6, 7, 8}, 100, "+*-");
  solve();
  const double holding = ResidentMB();
  QVERIFY2(w->results()->rowCount() == 1994545, qPrintable(w->Panel3->text()));
  setProblem(5, {1, 2, 3, 4, 5}, 14, "+*-");
  solve();
  QCOMPARE(w->Panel3->text(), QStringLiteral("363 Lösungen"));
  const double after = ResidentMB();
  qInfo(
      "resident memory: %.1f MB with 363 lines, %.1f MB holding %d lines, %.1f MB with 363 "
      "lines again",
      before, holding, 1994545, after);
  // The list alone keeps 16 bytes a line (32 MB here); the view keeps nothing per row.
  QVERIFY2(holding > before + 20, "the large run should take memory to give back");
  QVERIFY2(after < before + 4, qPrintable(QString::number(after - before)));
}

void WindowTest::signalClosesWindow_data() {
  QTest::addColumn<int>("signal");
  QTest::addColumn<bool>("withDialog");
  QTest::newRow("SIGTERM during a run") << int(SIGTERM) << false;
  QTest::newRow("SIGINT during a run") << int(SIGINT) << false;
  QTest::newRow("SIGTERM with the save dialog open") << int(SIGTERM) << true;
}

// A signal closes the window as its close button does: the run is stopped, the window goes, and
// the program would end (the test only checks that no window is left).
void WindowTest::signalClosesWindow() {
  QFETCH(int, signal);
  QFETCH(bool, withDialog);
  struct sigaction before {};
  QCOMPARE(sigaction(signal, nullptr, &before), 0);
  new quintavel::app::SignalCloser(w.get());
  setProblem(8, {1, 2, 3, 4, 5, 6, 7, 8}, 36, "+*-/");
  QTest::mouseClick(w->b_loesung, Qt::LeftButton);
  QTRY_VERIFY(
      QRegularExpression(QStringLiteral("^[1-9]\\d*$")).match(w->Label2->text()).hasMatch());
  bool dialogUp = false;
  if (withDialog) {
    AnswerNextModal<QFileDialog>([&dialogUp, signal](QFileDialog*) {
      dialogUp = true;
      raise(signal);
    });
    QTest::mouseClick(w->Button2, Qt::LeftButton);  // returns once the dialog is gone
    QVERIFY(dialogUp);
  } else {
    raise(signal);
  }
  QTRY_VERIFY(!w->isVisible());
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  QVERIFY(w->runner()->stopRequested());
  QVERIFY(!w->runner()->isRunning());
  w.reset();  // waits for the run's threads; the handlers go back to what they were
  struct sigaction after {};
  QCOMPARE(sigaction(signal, nullptr, &after), 0);
  QVERIFY(after.sa_sigaction == before.sa_sigaction);
}

void WindowTest::savesInBackground_data() {
  QTest::addColumn<bool>("cancel");
  QTest::newRow("a new run meanwhile, saved to the end") << false;
  QTest::newRow("cancelled") << true;
}

// The save writes off the window's thread: the window goes on answering, the bar shows how far
// the save is, and the save button cancels it. The file gets the list as it was when the name
// was confirmed, whatever runs meanwhile; a cancelled save leaves the old file as it was.
void WindowTest::savesInBackground() {
  QFETCH(bool, cancel);
  BoxSeen box;
  RecordNextBox(box);
  QString name;
  std::shared_ptr<GatedLines> gated;
  holdSave(QStringLiteral("hintergrund"), name, gated);
  if (QTest::currentTestFailed()) return;

  QVERIFY(w->saver()->isSaving());
  QCOMPARE(w->Button2->text(), QStringLiteral("Speichern abbrechen"));
  QVERIFY(bar()->isVisible());
  // The first chunk of the four is written.
  QTRY_VERIFY(bar()->value() > 0 && bar()->value() < bar()->maximum() / 2);
  QCOMPARE(ReadAll(name), kOldList);  // replaced only once complete

  if (cancel) {
    QTest::mouseClick(w->Button2, Qt::LeftButton);
  } else {
    solve();  // a new list in the window
    QCOMPARE(lines().size(), 363);
    QVERIFY(w->saver()->isSaving());
  }
  gated->open();
  QTRY_VERIFY(!w->saver()->isSaving());
  QCOMPARE(ReadAll(name), cancel ? kOldList : gated->File());
  // No unfinished replacement left beside it.
  QCOMPARE(
      QDir(dir.path()).entryList({QFileInfo(name).fileName() + "*"}, QDir::Files | QDir::Hidden),
      QStringList{QFileInfo(name).fileName()});
  QTest::qWait(100);  // a box would be up by now
  QCOMPARE(box.count, 0);
  QCOMPARE(w->Button2->text(), QStringLiteral("Ergebnisse speichern"));
  QVERIFY(!bar()->isVisible());
}

void WindowTest::closeDuringSave_data() {
  QTest::addColumn<bool>("cancel");
  QTest::newRow("waits for the save") << false;
  QTest::newRow("the save cancelled meanwhile") << true;
}

// Closing the window during a save finishes the save first, and then closes; a save cancelled
// meanwhile leaves the old file, and the window closes as asked.
void WindowTest::closeDuringSave() {
  QFETCH(bool, cancel);
  QString name;
  std::shared_ptr<GatedLines> gated;
  holdSave(QStringLiteral("schliessen"), name, gated);
  if (QTest::currentTestFailed()) return;
  QVERIFY(!w->close());
  QVERIFY(w->isVisible());
  QTest::qWait(100);
  QVERIFY(w->isVisible());
  if (cancel) QTest::mouseClick(w->Button2, Qt::LeftButton);
  gated->open();
  QTRY_VERIFY(!w->isVisible());
  QVERIFY(!w->saver()->isSaving());
  QCOMPARE(ReadAll(name), cancel ? kOldList : gated->File());
}

// The save dialog, with the file system model that watches its folder, lives only while it is
// up: nothing of it is left to watch the folder for the rest of the session or to be torn down
// with the window.
void WindowTest::saveDialogGoesWithItsSave() {
  solve();
  QTemporaryDir own;
  WriteAll(own.filePath("weg.txt"), "x");
  const QString name = own.filePath("liste.txt");
  // A file of the folder shown is deleted while the dialog is up.
  AnswerNextModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->setDirectory(own.path());
    QTest::qWait(200);
    QFile::remove(own.filePath("weg.txt"));
    QTest::qWait(200);
    TypeNameAndSave(dialog, name);
  });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
  QTRY_VERIFY(!w->saver()->isSaving());
  QCOMPARE(ReadAll(name).count("\r\n"), 363);
  QVERIFY(w->SaveDialog1 == nullptr);
  QVERIFY(w->findChildren<QFileDialog*>().isEmpty());
  QVERIFY(w->findChildren<QFileSystemModel*>().isEmpty());

  // Cancelled: gone as well, and the name proposed next time is the last one confirmed.
  QString proposed;
  AnswerNextModal<QFileDialog>([&proposed](QFileDialog* dialog) {
    proposed = dialog->selectedFiles().value(0);
    dialog->reject();
  });
  QTest::mouseClick(w->Button2, Qt::LeftButton);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QCOMPARE(proposed, name);
  QVERIFY(w->findChildren<QFileSystemModel*>().isEmpty());
  QVERIFY(w->close());
  w.reset();
}

void WindowTest::inputsHaveNames_data() {
  QTest::addColumn<QString>("widget");
  QTest::addColumn<QString>("name");
  for (int k = 1; k <= 9; ++k) {
    QTest::newRow(qPrintable(QStringLiteral("E%1").arg(k)))
        << QStringLiteral("E%1").arg(k) << QStringLiteral("Ausgangszahl %1").arg(k);
  }
  QTest::newRow("Eanzahl") << "Eanzahl"
                           << "Ausgangszahlen";
  QTest::newRow("UpDown1") << "UpDown1"
                           << "Ausgangszahlen";
  QTest::newRow("EZiel") << "EZiel"
                         << "Zielzahl";
  QTest::newRow("C_operationen") << "C_operationen"
                                 << "Operationen";
  QTest::newRow("Edit1") << "Edit1"
                         << "von";
  QTest::newRow("Edit2") << "Edit2"
                         << "bis";
  QTest::newRow("elistbox") << "elistbox"
                            << "Lösungen";
  QTest::newRow("b_loesung") << "b_loesung"
                             << "Problem lösen";
  QTest::newRow("Button2") << "Button2"
                           << "Ergebnisse speichern";
}

// Every input is named for screen readers after its label.
void WindowTest::inputsHaveNames() {
  QFETCH(QString, widget);
  QFETCH(QString, name);
  auto* control = w->findChild<QWidget*>(widget);
  QVERIFY(control != nullptr);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->text(QAccessible::Name), name);
}

// A screen reader reads the result list row by row: each row's text, how many there are, and
// which one is current.
void WindowTest::listRowsAreAccessible() {
  QTest::failOnWarning(QRegularExpression(QStringLiteral("QAccessible")));
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w->elistbox);
  QVERIFY(list != nullptr);
  QCOMPARE(list->role(), QAccessible::List);
  QCOMPARE(list->childCount(), 0);
  QVERIFY(list->child(0) == nullptr);

  solve();
  const QStringList all = lines();
  QCOMPARE(list->childCount(), 363);
  for (int row : {0, 1, 200, 362}) {
    QAccessibleInterface* item = list->child(row);
    QVERIFY(item != nullptr);
    QCOMPARE(item->role(), QAccessible::ListItem);
    QCOMPARE(item->text(QAccessible::Name), all[row]);
    QCOMPARE(list->indexOfChild(item), row);
    QCOMPARE(item->parent(), list);
    QVERIFY(list->child(row) == item);  // the same interface each time
  }
  QVERIFY(list->child(363) == nullptr);

  w->elistbox->setFocus();
  w->elistbox->setCurrentIndex(w->results()->index(5, 0));
  QVERIFY(list->focusChild() != nullptr);
  QCOMPARE(list->focusChild()->text(QAccessible::Name), all[5]);
  QTest::keyClick(w->elistbox, Qt::Key_Down);
  QCOMPARE(list->focusChild()->text(QAccessible::Name), all[6]);
  QVERIFY(list->child(6)->state().selected);
  QVERIFY(!list->child(5)->state().selected);
  const QRect row6 = list->child(6)->rect();
  QCOMPARE(list->childAt(row6.center().x(), row6.center().y()), list->child(6));

  // A new list: the count follows, and rows past its end are gone.
  w->Edit1->setText("1");
  w->Edit2->setText("3");
  QTest::mouseClick(w->b_ziele, Qt::LeftButton);
  waitIdle();
  QCOMPARE(list->childCount(), 3);
  QCOMPARE(list->child(0)->text(QAccessible::Name), lines()[0]);
  QVERIFY(list->child(200) == nullptr);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
