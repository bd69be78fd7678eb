// The one window of the program: the problem on the left, the result list on the right.
#pragma once

#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "quintavel/engine.h"
#include "search_runner.h"

class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quintavel::app {

class LineListView;
class LineSaver;
class ResultModel;
struct SaveFailure;
class UpDown;

// The window and application title.
QString AppTitle();

class Tfzelvo : public QWidget {
  Q_OBJECT

 public:
  explicit Tfzelvo(QWidget* parent = nullptr);
  ~Tfzelvo() override;

  QFrame* Panel1;
  QLabel* L1;
  QLabel* L2;
  QLabel* L3;
  QLabel* L4;
  QLabel* L5;
  QLineEdit* E1;
  QLineEdit* E2;
  QLineEdit* E3;
  QLineEdit* E4;
  QLineEdit* E5;
  QLineEdit* E6;
  QLineEdit* EZiel;
  QLineEdit* E7;
  QLineEdit* E8;
  QListWidget* C_operationen;
  QFrame* Panel2;
  QLabel* Panel3;
  LineListView* elistbox;
  QPushButton* b_neu;
  QPushButton* b_loesung;
  UpDown* UpDown1;
  QLineEdit* Eanzahl;
  QLabel* Label1;
  QPushButton* Button2;
  // Made for each save and gone once the name is chosen: its file system model watches the
  // folder shown, which nothing should do while no dialog is up. Null meanwhile.
  QFileDialog* SaveDialog1 = nullptr;
  QLineEdit* E9;
  QLabel* Label2;
  QPushButton* b_ziele;
  QLabel* Label3;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLabel* Label4;

  ResultModel* results() const { return results_; }
  SearchRunner* runner() const { return runner_; }
  LineSaver* saver() const { return saver_; }

 public slots:
  void t4Change();
  void b_neuClick();
  void b_loesungClick();
  void FormActivate();
  void b_speichern();
  void b_zieleClick();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class RunKind { None, Solving, Sweeping };

  // The widgets come from fzelvo.ui; this adds what a form cannot hold.
  void buildWindow();
  void onRunFinished(std::int64_t count, bool outOfMemory, const QString& error);
  void onSaveFinished(const SaveFailure& outcome);
  // The bar shows the save while there is one, else the run's progress.
  void showSaveProgress();
  void showLiveCount();
  // The error box: the message as the platform words it, the system's reason below it.
  void showError(const QString& message, const QString& reason = {});
  // Wide enough for every column of the save dialog's file list and for the names of its places
  // to show in full.
  void fitSaveDialog();
  // Empties the list before a run, and gives the memory of the old one back.
  void clearList();
  QString elapsedText() const;
  // The problem in the boxes: the count, the numbers and the ticked operations.
  Problem readProblem() const;
  // Starts `job` as a run of `kind` and shows it going.
  void startRun(RunKind kind, SearchRunner::Job job);

  ResultModel* results_;
  SearchRunner* runner_;
  QProgressBar* progress_;
  QTimer* liveTimer_;
  LineSaver* saver_;
  QTimer* saveTimer_;
  // The window was asked to close while a save went on: it closes once the save is over.
  bool closeAfterSave_ = false;
  // The save dialog's size as the user left it, for the next one.
  QSize saveDialogSize_;
  QElapsedTimer clock_;
  RunKind running_ = RunKind::None;
  bool activated_ = false;
  QString lastSaveName_;
};

}  // namespace quintavel::app
