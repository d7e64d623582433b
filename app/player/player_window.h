// The player's only window: the render container above a control bar (play/pause, seek slider,
// elapsed and total time, fullscreen). It turns the container's signals into the spinner, the
// icons, the time, the title and the error boxes, the user's clicks, drags and keys into play,
// pause and seek, and the host's standard-input lines into new playlists. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QString>

#include <string>
#include <vector>

#include "playlist.h"

class QCloseEvent;
class QConsoleListener;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSlider;
class RendererContainer;
class WaitingSpinnerWidget;

class PlayerWindow : public QMainWindow {
  Q_OBJECT

 public:
  PlayerWindow(const std::vector<std::string>& files, QWidget* parent = nullptr);
  ~PlayerWindow() override;

  // "%02d:%02d:%02d" of a time in ms, each field truncated toward zero.
  static QString timeText(long long ms);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void showLoadingWidget();

  // For the tests.
  RendererContainer* container() const { return container_; }
  QSlider* seekSlider() const { return slider_; }
  QPushButton* playButton() const { return playButton_; }
  QPushButton* fullscreenButton() const { return fullscreenButton_; }
  QLabel* elapsedLabel() const { return elapsedLabel_; }
  QLabel* totalLabel() const { return totalLabel_; }
  WaitingSpinnerWidget* loadingSpinner() const { return spinner_; }
  long long startTime() const { return startTime_; }

 public slots:
  void onPlayClicked();
  void onFullscreenClicked();
  void onTimeChanged(long long position);
  void onPrepareStarted();
  void onPrepareFinished();
  void onPrepareFailed(int code);
  void onPlayingError(int code, QString description);
  void onPlayingCompleted();
  void onPlaylistChanged(const Playlist& playlist);

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The slider value under a mouse x in the slider's coordinates.
  int sliderValueAt(double x) const;
  void stopLoadingWidget();

  RendererContainer* container_ = nullptr;
  QFrame* controlBar_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* elapsedLabel_ = nullptr;
  QLabel* totalLabel_ = nullptr;
  QPushButton* fullscreenButton_ = nullptr;
  WaitingSpinnerWidget* spinner_ = nullptr;
  QConsoleListener* listener_ = nullptr;
  QString shownTitle_;
  long long startTime_ = 0;
  bool closed_ = false;
};
