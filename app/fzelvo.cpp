#include "fzelvo.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <array>
#include <memory>
#include <random>
#include <utility>

#include "application.h"
#include "line_list_view.h"
#include "line_saver.h"
#include "quintavel/engine.h"
#include "read_number.h"
#include "result_model.h"
#include "search_runner.h"
#include "ui_fzelvo.h"
#include "up_down.h"

namespace quintavel::app {
namespace {

const QString kSolve = QStringLiteral("Problem lösen");
const QString kSweep = QStringLiteral("Ziele suchen");
const QString kAbort = QStringLiteral("Abbruch !");
const QString kSave = QStringLiteral("Ergebnisse speichern");
const QString kCancelSave = QStringLiteral("Speichern abbrechen");

// How often the live counts are refreshed during a run.
constexpr int kLiveIntervalMs = 100;

QFont WindowFont(int pixels, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Labels grow with their captions, from their top left corner.
void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

QString Number(std::int64_t value) {
  return QString::number(value);
}

// The blanks of the range caption put "bis" between the two range boxes for the font they were
// counted in. A fallback font has narrower blanks, which would hide "bis" behind the first box,
// so the blanks are widened until "bis" stands in the middle of the gap again.
void CentreRangeCaption(QLabel* label, int gapLeft, int gapRight) {
  const QString text = label->text();
  const QString head = text.left(text.lastIndexOf(QStringLiteral("bis")));
  QFont font = label->font();
  const auto startWith = [&](qreal spacing) {
    font.setWordSpacing(spacing);
    return label->x() + QFontMetricsF(font).horizontalAdvance(head);
  };
  const qreal start = startWith(0);
  if (start >= gapLeft) return;
  // Measured rather than counted: how the blanks take the extra spacing is the font engine's.
  const qreal perUnit = startWith(1) - start;
  if (perUnit <= 0) return;
  const qreal bis = QFontMetricsF(font).horizontalAdvance(QStringLiteral("bis"));
  startWith(((gapLeft + gapRight - bis) / 2 - start) / perUnit);
  label->setFont(font);
  label->adjustSize();
}

// Return and the keypad's Enter click a focused push button, as the space bar does: outside
// dialogs Qt's buttons take neither. A key held down clicks once, not once per repeat, so that
// it cannot start and stop a run over and over.
class ReturnClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
    return true;
  }
};

// The file a confirmed name stands for: ".txt" is added to a name without an extension, unless
// the name as typed is that of an existing named pipe or device, which is written directly.
// (The dialog would add it to every such name, so that "/dev/full" became a new file.)
QString SaveTarget(const QString& chosen) {
  if (QFileInfo(chosen).fileName().contains(u'.')) return chosen;
  struct stat status {};
  if (stat(QFile::encodeName(chosen).constData(), &status) == 0 &&
      (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
    return chosen;
  }
  return chosen + QStringLiteral(".txt");
}

}  // namespace

QString AppTitle() {
  return QStringLiteral("Zahlenrätsel \"Quintavel\"");
}

Tfzelvo::Tfzelvo(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      results_(new ResultModel(this)),
      runner_(new SearchRunner(this)),
      liveTimer_(new QTimer(this)),
      saver_(new LineSaver(this)),
      saveTimer_(new QTimer(this)) {
  buildWindow();

  connect(runner_, &SearchRunner::linesMerged, results_, &ResultModel::applyMerge);
  connect(runner_, &SearchRunner::linesTaken, results_, &ResultModel::takeLines);
  connect(runner_, &SearchRunner::finished, this, &Tfzelvo::onRunFinished);
  liveTimer_->setInterval(kLiveIntervalMs);
  connect(liveTimer_, &QTimer::timeout, this, &Tfzelvo::showLiveCount);
  connect(saver_, &LineSaver::finished, this, &Tfzelvo::onSaveFinished);
  saveTimer_->setInterval(kLiveIntervalMs);
  connect(saveTimer_, &QTimer::timeout, this, &Tfzelvo::showSaveProgress);

  connect(b_neu, &QPushButton::clicked, this, &Tfzelvo::b_neuClick);
  connect(b_loesung, &QPushButton::clicked, this, &Tfzelvo::b_loesungClick);
  connect(b_ziele, &QPushButton::clicked, this, &Tfzelvo::b_zieleClick);
  connect(Button2, &QPushButton::clicked, this, &Tfzelvo::b_speichern);
  // Connected only now: the count shown while the window is built draws no problem.
  connect(Eanzahl, &QLineEdit::textChanged, this, &Tfzelvo::t4Change);
}

Tfzelvo::~Tfzelvo() {
  runner_->abandon();
}

void Tfzelvo::buildWindow() {
  Ui::Tfzelvo form;
  form.setupUi(this);
  Panel1 = form.Panel1;
  L1 = form.L1;
  L2 = form.L2;
  L3 = form.L3;
  L4 = form.L4;
  L5 = form.L5;
  E1 = form.E1;
  E2 = form.E2;
  E3 = form.E3;
  E4 = form.E4;
  E5 = form.E5;
  E6 = form.E6;
  E7 = form.E7;
  E8 = form.E8;
  E9 = form.E9;
  Eanzahl = form.Eanzahl;
  UpDown1 = form.UpDown1;
  EZiel = form.EZiel;
  C_operationen = form.C_operationen;
  Label1 = form.Label1;
  Label2 = form.Label2;
  b_loesung = form.b_loesung;
  b_ziele = form.b_ziele;
  Label4 = form.Label4;
  Label3 = form.Label3;
  Edit1 = form.Edit1;
  Edit2 = form.Edit2;
  b_neu = form.b_neu;
  Panel2 = form.Panel2;
  Panel3 = form.Panel3;
  Button2 = form.Button2;
  progress_ = form.progress;
  elistbox = form.elistbox;

  // The title is shared with the error boxes, so it is not repeated in the form.
  setWindowTitle(AppTitle());
  // Pixel sizes and a fallback family cannot be written in a form. The number boxes take their
  // bold from the form and the rest from here.
  setFont(WindowFont(13));
  L2->setFont(WindowFont(12));
  Panel3->setFont(WindowFont(13));
  // Labels grow with their captions in whichever font was found.
  for (QLabel* label : {L1, L2, L3, L4, L5, Label1, Label2, Label3, Label4}) label->adjustSize();
  CentreRangeCaption(Label3, Edit1->geometry().right() + 1, Edit2->x());
  if (const QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  // The number count starts at five; t4Change shows the boxes of a larger one.
  for (QLineEdit* box : {E6, E7, E8, E9}) box->hide();
  UpDown1->setRange(kMinNumbers, kMaxNumbers);
  UpDown1->setPosition(5);
  UpDown1->setAssociate(Eanzahl);
  // Rows as tall as a line of text; a form cannot give list items a size.
  for (int k = 0; k < C_operationen->count(); ++k) {
    C_operationen->item(k)->setSizeHint(QSize(113, 16));
  }
  // Between the caption and the save button; shown only while a run goes on.
  progress_->hide();
  elistbox->setModel(results_);

  auto* returnClicks = new ReturnClicks(this);
  for (QPushButton* button : {b_neu, b_loesung, b_ziele, Button2}) {
    button->installEventFilter(returnClicks);
  }
}

bool Tfzelvo::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Only the first activation sets the default problem; coming back to the window later
  // keeps what the user entered.
  if (event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    FormActivate();
  }
  return handled;
}

bool Tfzelvo::eventFilter(QObject* watched, QEvent* event) {
  // Once shown, the dialog's layout has given the list its width; a size set while the window
  // is being shown would not hold.
  if (watched == SaveDialog1 && SaveDialog1 != nullptr && event->type() == QEvent::Show) {
    QTimer::singleShot(0, this, &Tfzelvo::fitSaveDialog);
  }
  return QWidget::eventFilter(watched, event);
}

void Tfzelvo::FormActivate() {
  for (int k = 0; k < 3; ++k) C_operationen->item(k)->setCheckState(Qt::Checked);
  const std::array<QLineEdit*, 5> boxes{E1, E2, E3, E4, E5};
  for (int k = 0; k < 5; ++k) boxes[k]->setText(QString::number(k + 1));
  EZiel->setText(QStringLiteral("14"));
  E1->setFocus();
}

void Tfzelvo::closeEvent(QCloseEvent* event) {
  if (saver_->isSaving()) {
    // The list is written to its end first, or until the save is cancelled; then the window
    // closes. A failed save keeps it open, with the list still there to be saved.
    closeAfterSave_ = true;
    event->ignore();
    return;
  }
  // Closing ends the run; what it found is not needed any more. The window goes at once, and
  // the threads are waited for only when it is destroyed.
  runner_->abandon();
  liveTimer_->stop();
  progress_->hide();
  unsetCursor();
  if (running_ != RunKind::None) {
    running_ = RunKind::None;
    b_loesung->setText(kSolve);
    b_ziele->setText(kSweep);
    b_loesung->show();
    b_ziele->show();
  }
  QWidget::closeEvent(event);
}

void Tfzelvo::t4Change() {
  const int count = Eanzahl->text().toInt();
  const std::array<QLineEdit*, 6> optional{E4, E5, E6, E7, E8, E9};
  for (int k = 5; k >= 0; --k) optional[k]->setVisible(count > k + 3);
  b_neuClick();
}

void Tfzelvo::b_neuClick() {
  // Reseeded from the time of day at every click, so no problem continues an earlier sequence.
  const auto seed =
      static_cast<std::uint32_t>(QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay());
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> number(1, 20);
  std::uniform_int_distribution<int> target(40, 239);
  for (QLineEdit* box : {E1, E2, E3, E4, E5, E6, E7, E8, E9}) {
    box->setText(QString::number(number(generator)));
  }
  EZiel->setText(QString::number(target(generator)));
}

namespace {

OperationSet ReadOperations(const QListWidget* list) {
  const auto ticked = [list](int k) { return list->item(k)->checkState() == Qt::Checked; };
  return OperationSet{ticked(0), ticked(1), ticked(2), ticked(3)};
}

}  // namespace

void Tfzelvo::b_loesungClick() {
  if (runner_->isRunning()) {
    // A second click stops this command's run; a run that is still finishing takes no click.
    if (running_ == RunKind::Solving && !runner_->stopRequested()) {
      runner_->stop();
      b_loesung->setText(kSolve);
      // Sorting what was found can take seconds, during which the buttons take no click.
      setCursor(Qt::WaitCursor);
    }
    return;
  }
  clock_.start();
  clearList();
  b_ziele->hide();
  Panel3->setText(QStringLiteral("Alle Lösungen"));
  b_loesung->setText(kAbort);
  const Problem problem = readProblem();
  const std::int32_t target = ReadNumber(EZiel->text());
  startRun(RunKind::Solving, [problem, target](ResultWindow& window, std::atomic<bool>& stopped,
                                               RunMonitor& monitor) {
    const SolveResult result =
        Solve(problem, target, window, stopped, RunOptions{SearchPath::Automatic, 0, &monitor});
    return SearchRunner::Outcome{result.TestCount, result.OutOfMemory};
  });
}

void Tfzelvo::b_zieleClick() {
  if (runner_->isRunning()) {
    if (running_ == RunKind::Sweeping && !runner_->stopRequested()) {
      runner_->stop();
      b_ziele->setText(kSweep);
      setCursor(Qt::WaitCursor);
    }
    return;
  }
  clearList();
  Panel3->setText(QStringLiteral("Alle Lösungen"));
  SetCaption(Label2, QStringLiteral("-"));
  b_ziele->setText(kAbort);
  b_loesung->hide();

  const std::int32_t low = ReadNumber(Edit1->text());
  const std::int32_t high = ReadNumber(Edit2->text());
  const auto [rangeLow, rangeHigh] = BoundRange(low, high);
  // Only a corrected end is written back; an end the user typed otherwise stays as typed.
  if (rangeLow != low) Edit1->setText(Number(rangeLow));
  if (rangeHigh != high) Edit2->setText(Number(rangeHigh));

  const Problem problem = readProblem();
  clock_.start();
  startRun(RunKind::Sweeping,
           [problem, low = rangeLow, high = rangeHigh](
               ResultWindow& window, std::atomic<bool>& stopped, RunMonitor& monitor) {
             const SweepResult result = Sweep(problem, low, high, window, stopped,
                                              RunOptions{SearchPath::Automatic, 0, &monitor});
             return SearchRunner::Outcome{result.Remaining, result.OutOfMemory};
           });
}

Problem Tfzelvo::readProblem() const {
  Problem problem;
  problem.Operations = ReadOperations(C_operationen);
  problem.NumberCount = Eanzahl->text().toInt();
  const std::array<QLineEdit*, 9> boxes{E1, E2, E3, E4, E5, E6, E7, E8, E9};
  for (int k = 0; k < 9; ++k) problem.Numbers[k] = ReadNumber(boxes[k]->text());
  return problem;
}

void Tfzelvo::startRun(RunKind kind, SearchRunner::Job job) {
  running_ = kind;
  runner_->start(std::move(job));
  progress_->setRange(0, 0);
  progress_->show();
  liveTimer_->start();
}

void Tfzelvo::showLiveCount() {
  if (!runner_->isRunning()) return;
  const QString count = Number(runner_->liveCount());
  SetCaption(running_ == RunKind::Solving ? Label2 : Label4, count);
  const double fraction = runner_->liveFraction();
  if (fraction > 0 && !saver_->isSaving()) {
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(fraction * 1000));
  }
}

void Tfzelvo::clearList() {
  results_->clear();
  ReturnFreeMemory();
}

void Tfzelvo::onRunFinished(std::int64_t count, bool outOfMemory, const QString& error) {
  const RunKind finished = running_;
  running_ = RunKind::None;
  liveTimer_->stop();
  if (!saver_->isSaving()) progress_->hide();
  unsetCursor();
  const QString lines = Number(results_->rowCount());
  if (finished == RunKind::Solving) {
    Panel3->setText(lines + QStringLiteral(" Lösungen"));
    b_loesung->setText(kSolve);
    b_ziele->show();
    SetCaption(Label1, elapsedText());
    SetCaption(Label2, Number(count) + QStringLiteral(" Tests"));
  } else if (finished == RunKind::Sweeping) {
    Panel3->setText(lines + QStringLiteral(" Einträge"));
    b_ziele->setText(kSweep);
    b_loesung->show();
    SetCaption(Label1, elapsedText());
    SetCaption(Label4, Number(count) + QStringLiteral(" o.L."));
  }
  if (outOfMemory) {
    showError(QString::fromStdString(
        OutOfMemoryMessage(results_->rowCount(), finished == RunKind::Solving)));
  }
  if (!error.isEmpty()) showError(error);
}

QString Tfzelvo::elapsedText() const {
  const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
  // Formatted with a plain point, which then becomes the user's decimal separator.
  return QString::fromStdString(FormatElapsed(seconds, '.'))
      .replace(u'.', QLocale().decimalPoint());
}

void Tfzelvo::showError(const QString& message, const QString& reason) {
  QMessageBox box(QMessageBox::Critical, AppTitle(), message, QMessageBox::Ok, this);
  box.setInformativeText(reason);
  box.exec();
}

void Tfzelvo::fitSaveDialog() {
  if (SaveDialog1 == nullptr) return;
  auto* files = SaveDialog1->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (files == nullptr) return;  // the system's own dialog
  // Qt sizes the columns for short English samples; German headers, sizes and dates are longer,
  // and so are the descriptions of file types. Each column gets room for its header and for a
  // long value of its kind.
  QHeaderView* header = files->header();
  const QFontMetrics metrics(files->font());
  const QLocale locale = QLocale::system();  // the file list's
  const QMimeDatabase types;
  const int cellMargin =
      2 * files->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, files) + 12;
  const std::array<QStringList, 4> samples{
      QStringList{QString(32, u'n')}, QStringList{locale.formattedDataSize(qint64{1023} << 30)},
      QStringList{types.mimeTypeForName(QStringLiteral("text/plain")).comment(),
                  types.mimeTypeForName(QStringLiteral("inode/directory")).comment()},
      QStringList{locale.toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)),
                                  QLocale::ShortFormat)}};
  int columns = 0;
  for (int k = 0; k < header->count(); ++k) {
    int width = header->sectionSizeHint(k);
    if (k < static_cast<int>(samples.size())) {
      for (const QString& sample : samples[k]) {
        width = std::max(width, metrics.horizontalAdvance(sample) + cellMargin);
      }
    }
    if (header->sectionSize(k) < width) header->resizeSection(k, width);
    columns += header->sectionSize(k);
  }
  // The places on the left show their names in full too.
  int placesLacking = 0;
  auto* places = SaveDialog1->findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = SaveDialog1->findChild<QSplitter*>(QStringLiteral("splitter"));
  if (places != nullptr && splitter != nullptr && splitter->count() == 2) {
    const int needed = places->sizeHintForColumn(0) + 2 * places->frameWidth() + cellMargin;
    QList<int> sizes = splitter->sizes();
    if (sizes[0] < needed) {
      placesLacking = needed - sizes[0];
      sizes[0] = needed;
      splitter->setSizes(sizes);
    }
  }
  // The dialog grows by what the list and the places lack; a size the user chose that is larger
  // stays.
  const int lacking = std::max(0, columns - files->viewport()->width()) + placesLacking;
  if (lacking > 0) SaveDialog1->resize(SaveDialog1->width() + lacking, SaveDialog1->height());
}

void Tfzelvo::b_speichern() {
  if (saver_->isSaving()) {
    // While a save goes on, the button cancels it.
    saver_->cancel();
    return;
  }
  // The dialog goes with its file system model as soon as the name is chosen.
  auto dialog = std::make_unique<QFileDialog>(this);
  dialog->setObjectName(QStringLiteral("SaveDialog1"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(QStringLiteral("Textdatei (*.txt)"));
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  if (saveDialogSize_.isValid()) dialog->resize(saveDialogSize_);
  if (!lastSaveName_.isEmpty()) dialog->selectFile(lastSaveName_);
  dialog->installEventFilter(this);
  SaveDialog1 = dialog.get();
  const bool confirmed = dialog->exec() == QDialog::Accepted;
  SaveDialog1 = nullptr;
  saveDialogSize_ = dialog->size();
  const QStringList files = dialog->selectedFiles();
  dialog.reset();
  if (!confirmed || files.isEmpty()) return;
  lastSaveName_ = SaveTarget(files.first());
  // The list as it is now, kept by the save however the list changes meanwhile.
  saver_->start(results_->shown(), lastSaveName_);
  Button2->setText(kCancelSave);
  progress_->setRange(0, 1000);
  progress_->setValue(0);
  progress_->show();
  saveTimer_->start();
}

void Tfzelvo::showSaveProgress() {
  if (!saver_->isSaving()) return;
  progress_->setRange(0, 1000);
  progress_->setValue(static_cast<int>(saver_->fraction() * 1000));
}

void Tfzelvo::onSaveFinished(const SaveFailure& outcome) {
  saveTimer_->stop();
  Button2->setText(kSave);
  if (running_ == RunKind::None) {
    progress_->hide();
  } else {
    progress_->setRange(0, 0);  // the run's share again from the next count
  }
  const bool close = std::exchange(closeAfterSave_, false);
  if (!outcome.Message.isEmpty()) {
    showError(outcome.Message, outcome.Reason);
  } else if (close) {
    this->close();
  }
}

}  // namespace quintavel::app
