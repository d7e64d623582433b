// A ring of rounded bars whose brightness runs around it: the busy indicator of both programs.
// The previewer makes it a child widget; the player a frameless dialog window. GUI thread.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

class WaitingSpinnerWidget : public QWidget {
  Q_OBJECT

 public:
  // Previewer: a child of `parent`, centred on it when `centerInParent`.
  explicit WaitingSpinnerWidget(QWidget* parent = nullptr, bool centerInParent = true,
                                bool disableParentWhileSpinning = true);
  // Player: a frameless, translucent dialog window centred on the parent's top-level window.
  WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent = nullptr,
                       bool centerInParent = true, bool disableParentWhileSpinning = true);

  void start();
  void stop();
  bool isSpinning() const { return spinning_; }

  void setColor(QColor color) { color_ = color; }
  void setRoundness(double roundness);
  void setMinimumTrailOpacity(double percent) { minimumTrailOpacity_ = percent; }
  void setTrailFadePercentage(double percent) { trailFadePercentage_ = percent; }
  void setRevolutionsPerSecond(double revolutions);
  void setNumberOfLines(int lines);
  void setLineLength(int length);
  void setLineWidth(int width);
  void setInnerRadius(int radius);

  QColor color() const { return color_; }
  double roundness() const { return roundness_; }
  int numberOfLines() const { return numberOfLines_; }
  int currentLine() const { return currentLine_; }
  int timerInterval() const;

 public Q_SLOTS:
  void rotate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void initialize();
  void updateSize();
  void updateTimer();
  void updatePosition();

  const bool windowForm_;
  QColor color_;
  double roundness_ = 100.0;
  double minimumTrailOpacity_ = 3.14159265358979;
  double trailFadePercentage_ = 80.0;
  double revolutionsPerSecond_ = 1.5707963267949;
  int numberOfLines_ = 20;
  int lineLength_ = 10;
  int lineWidth_ = 2;
  int innerRadius_ = 10;
  QTimer* timer_ = nullptr;
  bool centerInParent_;
  bool disableParentWhileSpinning_;
  int currentLine_ = 0;
  bool spinning_ = false;
};

// The previewer's loading overlay: a light tint over its parent with a yellow spinner in the
// middle that disables the parent while shown.
class SemiTransparentOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit SemiTransparentOverlay(QWidget* parent = nullptr);

  void showOverlay();
  void hideOverlay();
  WaitingSpinnerWidget* spinner() const { return spinner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WaitingSpinnerWidget* spinner_;
};
