/*
 * Arrow clicks and the associated box's Up and Down keys all become steps of one that end in
 * setPosition, which keeps the position in range and the box's text in line with it.
 */
#include "up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

namespace quintavel::app {

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  for (QToolButton* button : {up_, down_}) {
    // Clicking an arrow leaves the keyboard focus where it was, so the box can go on receiving
    // keys.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDown::setRange(int minimum, int maximum) {
  minimum_ = minimum;
  // std::clamp needs ordered bounds, so the minimum wins: setRange(5, 3) gives 5 to 5.
  maximum_ = std::max(minimum, maximum);
  setPosition(position_);
}

void UpDown::setPosition(int position) {
  position = std::clamp(position, minimum_, maximum_);
  if (position == position_) return;
  position_ = position;
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

void UpDown::setAssociate(QLineEdit* edit) {
  if (associate_ != nullptr) associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr) {
    associate_->installEventFilter(this);
    // Written here because setPosition skips the box while the position stays the same.
    associate_->setText(QString::number(position_));
  }
}

void UpDown::resizeEvent(QResizeEvent*) {
  const int upper = height() / 2;
  up_->setGeometry(0, 0, width(), upper);
  // The lower arrow takes the odd pixel: height 21 splits into 10 and 11.
  down_->setGeometry(0, upper, width(), height() - upper);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      stepBy(key == Qt::Key_Up ? 1 : -1);
      // Consumed even at a bound, where the step changes nothing.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quintavel::app
