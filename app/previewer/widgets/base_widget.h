// The common base of the side-column panels and the number boxes, and the collapsible panel
// with its header bar. GUI thread.
#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class BaseWidget : public QWidget {
  Q_OBJECT

 public:
  explicit BaseWidget(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override { QWidget::paintEvent(event); }
};

// A panel: a header (title, extra buttons, collapse button) over a body frame that the
// subclass fills. The owner calls `init` once after construction.
class CollapseContainerWidget : public BaseWidget {
  Q_OBJECT

 public:
  explicit CollapseContainerWidget(const QString& title, QWidget* parent = nullptr);
  ~CollapseContainerWidget() override;

  void init();

 public Q_SLOTS:
  void onCollapseButtonClicked();

 protected:
  virtual void initHeaderButton(QHBoxLayout* layout) = 0;
  virtual void initContentBody(QFrame* frame) = 0;

  QVBoxLayout* mainLayout_;
  QFrame* headerFrame_;
  QHBoxLayout* headerLayout_;
  QLabel* titleLabel_;
  QPushButton* collapseButton_;
  QFrame* bodyFrame_;
};
