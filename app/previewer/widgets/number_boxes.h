// Integer and decimal number boxes of the panels: minus button, field, plus button. Every plus
// or minus click and every finished edit (Enter or focus loss) emits `valueChanged`, changed
// or not; the setters never do.
#pragma once

#include "previewer/widgets/base_widget.h"

class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

class IntegerSpinBox : public BaseWidget {
  Q_OBJECT

 public:
  explicit IntegerSpinBox(QWidget* parent = nullptr);

  void setRange(int minimum, int maximum);
  void setSingleStep(int step);
  void setValue(int value);
  void setValueBlocked(int value);
  int currentValue() const;
  QSize sizeHint() const override { return QSize(48, 16); }

 Q_SIGNALS:
  void valueChanged(int value);

 private:
  QPushButton* plusButton_;
  QPushButton* minusButton_;
  QSpinBox* spinBox_;
};

class DoubleSpinBox : public BaseWidget {
  Q_OBJECT

 public:
  explicit DoubleSpinBox(QWidget* parent = nullptr);

  void setRange(double minimum, double maximum);
  void setSingleStep(double step);
  void setValue(double value);
  QSize sizeHint() const override { return QSize(48, 16); }

 Q_SIGNALS:
  void valueChanged(double val);

 private:
  QPushButton* plusButton_;
  QPushButton* minusButton_;
  QDoubleSpinBox* spinBox_;
};
