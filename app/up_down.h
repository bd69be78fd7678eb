// A pair of arrows that steps a whole number between two bounds without wrapping and shows it
// in an associated read-only edit box, whose arrow keys step it as well.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace quintavel::app {

class UpDown : public QWidget {
  Q_OBJECT

 public:
  explicit UpDown(QWidget* parent = nullptr);

  void setRange(int minimum, int maximum);
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  int position() const { return position_; }
  // Moves without passing the bounds; writes the associated box only when the position moves.
  void setPosition(int position);
  void stepBy(int steps) { setPosition(position_ + steps); }
  void setAssociate(QLineEdit* edit);

  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* associate_ = nullptr;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
};

}  // namespace quintavel::app
