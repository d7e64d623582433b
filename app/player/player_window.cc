/*
 * Builds the player window around a RendererContainer and carries state between its signals and
 * the controls. A playlist line from standard input stores a start time and hands the urls to the
 * container; prepareStarted then brings up the spinner and sets the slider's range, and
 * prepareFinished starts playback at the stored time. Progress and mouse drags move the slider
 * with its signals blocked, because an unblocked valueChanged stops playback. closeEvent sets
 * closed_, which the prepare and playlist handlers test so that late events do not revive the
 * window.
 */
#include "player_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "console_listener.h"
#include "kerfabase/logging/llog.h"
#include "renderer_container.h"
#include "utilities.h"
#include "widgets/custom_message_box.h"
#include "widgets/waiting_spinner_widget.h"

namespace {

// Times are long long milliseconds but QSlider holds int. INT_MAX milliseconds is about 24.8 days;
// longer times stop at that end of the slider instead of wrapping to a negative value.
int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

PlayerWindow::PlayerWindow(const std::vector<std::string>& files, QWidget* parent)
    : QMainWindow(parent) {
  auto* central = new QFrame(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);

  container_ = new RendererContainer(files, central);

  controlBar_ = new QFrame(central);
  controlBar_->setMaximumHeight(40);

  playButton_ = new QPushButton(controlBar_);
  playButton_->setIcon(QIcon(":/images/play"));
  playButton_->setText(QString());
  playButton_->setToolTip(tr("Play or pause"));
  playButton_->setFixedSize(12, 16);
  playButton_->setCursor(QCursor(Qt::PointingHandCursor));

  fullscreenButton_ = new QPushButton(controlBar_);
  fullscreenButton_->setIcon(QIcon(":/images/fullscreen"));
  fullscreenButton_->setText(QString());
  fullscreenButton_->setToolTip(tr("Fullscreen"));
  fullscreenButton_->setCursor(QCursor(Qt::PointingHandCursor));
  fullscreenButton_->setFixedSize(16, 16);
  // Without focus this button cannot take the Space key, which keyReleaseEvent uses for play and
  // pause.
  fullscreenButton_->setFocusPolicy(Qt::NoFocus);

  slider_ = new QSlider(Qt::Horizontal, controlBar_);
  slider_->setValue(0);
  slider_->setRange(0, ClampToInt(container_->totalDuration()));
  // Sends the slider's mouse events through eventFilter, which replaces QSlider's own handling of
  // them.
  slider_->installEventFilter(this);

  auto* timeFrame = new QFrame(controlBar_);
  elapsedLabel_ = new QLabel("00:00:00", timeFrame);
  totalLabel_ = new QLabel("/00:00:00", timeFrame);
  auto* timeLayout = new QHBoxLayout(timeFrame);
  timeLayout->setContentsMargins(5, 0, 5, 0);
  timeLayout->setSpacing(0);
  timeLayout->addWidget(elapsedLabel_);
  timeLayout->addWidget(totalLabel_);

  auto* barLayout = new QHBoxLayout(controlBar_);
  barLayout->setContentsMargins(10, 0, 10, 0);
  barLayout->addWidget(playButton_, 0);
  barLayout->addWidget(slider_, 0);
  barLayout->addWidget(timeFrame, 0);
  barLayout->addWidget(fullscreenButton_, 0);

  centralLayout->addWidget(container_);
  centralLayout->addWidget(controlBar_);
  setCentralWidget(central);
  setMinimumSize(800, 600);

  connect(playButton_, &QPushButton::clicked, this, &PlayerWindow::onPlayClicked);
  connect(fullscreenButton_, &QPushButton::clicked, this, &PlayerWindow::onFullscreenClicked);
  // Reached by changes made without a QSignalBlocker, such as keyboard or wheel steps. Anything
  // that moves the slider to follow playback must block the signal, or playback would stop itself.
  connect(slider_, &QSlider::valueChanged, this, [this](int) {
    if (container_->isPlaying()) container_->stopPlay();
  });
  connect(container_, &RendererContainer::prepareStarted, this, &PlayerWindow::onPrepareStarted);
  // Queued, so the handler runs from the event loop after the emitting code has returned. The
  // window may have been closed in between, hence the closed_ test in onPrepareFinished.
  connect(container_, &RendererContainer::prepareFinished, this,
          &PlayerWindow::onPrepareFinished, Qt::QueuedConnection);
  connect(container_, &RendererContainer::prepareFailed, this, &PlayerWindow::onPrepareFailed,
          Qt::QueuedConnection);
  connect(container_, &RendererContainer::playingCompleted, this,
          &PlayerWindow::onPlayingCompleted, Qt::QueuedConnection);
  connect(container_, &RendererContainer::playingError, this, &PlayerWindow::onPlayingError,
          Qt::QueuedConnection);
  connect(container_, &RendererContainer::timeChanged, this, &PlayerWindow::onTimeChanged);
  // Each finished seek starts playback, whether or not it was running before; this is what resumes
  // it after a slider drag.
  connect(
      container_, &RendererContainer::seekFinished, this,
      [this] {
        container_->startPlay();
        playButton_->setIcon(QIcon(":/images/pause"));
      },
      Qt::QueuedConnection);
  // Called after the connections above, so that a signal emitted during init already has its
  // handler.
  container_->init();

  listener_ = new QConsoleListener(this);
  // Direct, so each playlist is applied inside readCommand's loop, in line order and while the
  // notifier is off.
  connect(
      listener_, &QConsoleListener::newLine, this,
      [this](const QString& line) {
        Playlist playlist;
        if (Utilities::readPlaylistCommand(line, playlist)) onPlaylistChanged(playlist);
      },
      Qt::DirectConnection);
}

// The child widgets and the listener have Qt parents within this window, which delete them.
PlayerWindow::~PlayerWindow() = default;

// 3725000 ms gives 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, so "01:02:05". Part
// seconds are cut off, and hours do not wrap: 100 hours shows three digits.
QString PlayerWindow::timeText(long long ms) {
  const long long hours = ms / 3600000;
  const long long minutes = (ms / 60000) % 60;
  const long long seconds = (ms / 1000) % 60;
  return QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, seconds);
}

// The icon shows what the next click will do: pause while playing, play while stopped.
void PlayerWindow::onPlayClicked() {
  if (container_->isPlaying()) {
    container_->stopPlay();
    playButton_->setIcon(QIcon(":/images/play"));
  } else {
    container_->startPlay();
    playButton_->setIcon(QIcon(":/images/pause"));
  }
}

void PlayerWindow::onFullscreenClicked() {
  if (isFullScreen()) {
    fullscreenButton_->setIcon(QIcon(":/images/fullscreen"));
    showNormal();
  } else {
    fullscreenButton_->setIcon(QIcon(":/images/exit_fullscreen"));
    showFullScreen();
  }
}

void PlayerWindow::onTimeChanged(long long position) {
  elapsedLabel_->setText(timeText(position));
  {
    // Without the blocker, setValue would emit valueChanged and the constructor's handler would
    // stop playback at the first progress report.
    const QSignalBlocker blocker(slider_);
    slider_->setValue(ClampToInt(position));
  }
  const QString current = container_->getCurrentFile();
  // Positions arrive repeatedly for one file; the title is set only when the file changes.
  if (current != shownTitle_) {
    shownTitle_ = current;
    setWindowTitle(shownTitle_);
  }
}

void PlayerWindow::showLoadingWidget() {
  // Created on first use, then kept and restarted for later prepares.
  if (spinner_ == nullptr) {
    spinner_ = new WaitingSpinnerWidget(Qt::WindowModal, this, true, true);
    spinner_->setRoundness(70);
    spinner_->setMinimumTrailOpacity(15);
    spinner_->setTrailFadePercentage(70);
    spinner_->setNumberOfLines(12);
    spinner_->setLineLength(10);
    spinner_->setLineWidth(5);
    spinner_->setInnerRadius(10);
    spinner_->setRevolutionsPerSecond(1);
    spinner_->setColor(QColor(255, 210, 0, 255));
  }
  if (!spinner_->isSpinning()) spinner_->start();
}

void PlayerWindow::stopLoadingWidget() {
  if (spinner_ != nullptr && spinner_->isSpinning()) spinner_->stop();
}

void PlayerWindow::onPrepareStarted() {
  // A prepare started just before the close reports after it.
  if (closed_) return;
  showLoadingWidget();
  slider_->setValue(ClampToInt(startTime_));
  // Read again because a new playlist can change the total that the constructor used.
  const long long total = container_->totalDuration();
  slider_->setMaximum(ClampToInt(total));
  totalLabel_->setText("/" + timeText(total));
}

void PlayerWindow::onPrepareFinished() {
  // Comes before the closed_ test, so the spinner goes away even when the window has been closed.
  stopLoadingWidget();
  if (closed_) return;
  playButton_->setIcon(QIcon(":/images/pause"));
  container_->startPlay(startTime_);
}

// A failed prepare ends the player: once the message is dismissed, closing the windows leads to
// closeEvent, which tears the container down.
void PlayerWindow::onPrepareFailed(int code) {
  stopLoadingWidget();
  const QString text = tr("Failed to initialize player: %1.").arg(Utilities::errorCodeText(code));
  LLOG(E) << text.toStdString();
  CustomMessageBox::critical(this, text, QMessageBox::Ok, QMessageBox::NoButton);
  QApplication::closeAllWindows();
}

// Unlike a failed prepare, this leaves the window open, so another playlist can still be sent.
void PlayerWindow::onPlayingError(int, QString description) {
  CustomMessageBox::critical(this, tr("Failed to play video: %1.").arg(description),
                             QMessageBox::Ok, QMessageBox::NoButton);
}

void PlayerWindow::onPlayingCompleted() { container_->seekToBegin(); }

void PlayerWindow::onPlaylistChanged(const Playlist& playlist) {
  // A line read after the close would show the torn-down window again and keep the player
  // running.
  if (playlist.urls.isEmpty() || closed_) return;
  // The engine and the title read the urls as UTF-8, whatever the locale's codec.
  std::vector<std::string> urls;
  urls.reserve(static_cast<size_t>(playlist.urls.size()));
  for (const QString& url : playlist.urls) urls.push_back(url.toUtf8().toStdString());
  // Must be stored before updatePlaylist, since the prepare handlers that follow read it.
  startTime_ = playlist.time;
  container_->updatePlaylist(urls);
  show();
  raise();
  activateWindow();
}

// Maps a horizontal position to a slider value in proportion to the width: with a width of 200 and
// a range of 0 to 10000, x = 50 gives 2500. A drag can leave the widget, so x may be negative or
// beyond the width; the result then stays at the nearer end.
int PlayerWindow::sliderValueAt(double x) const {
  const int w = slider_->width();
  if (w <= 0) return slider_->minimum();
  // Computed in double so that the subtraction cannot overflow int.
  const double span = static_cast<double>(slider_->maximum()) - slider_->minimum();
  const double value = std::round(slider_->minimum() + span * x / w);
  // The limits are compared while the value is still a double, because casting one outside int's
  // range is undefined.
  if (value >= slider_->maximum()) return slider_->maximum();
  if (value <= slider_->minimum()) return slider_->minimum();
  return static_cast<int>(value);
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != slider_) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Swallowed, so QSlider does not start its own page step or handle drag; the value changes
      // on move and release.
      event->accept();
      return true;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(sliderValueAt(mouse->localPos().x()));
      }
      // The signal is blocked above, so playback is stopped explicitly; otherwise progress reports
      // would pull the handle away from the mouse.
      if (container_->isPlaying()) container_->stopPlay();
      event->accept();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      {
        const QSignalBlocker blocker(slider_);
        slider_->setValue(sliderValueAt(mouse->localPos().x()));
      }
      // The seek is made once, on release, not for each move of the drag. A plain click also ends
      // here and jumps to its position.
      container_->seekPlay(slider_->value());
      event->accept();
      return true;
    }
    default:
      return QMainWindow::eventFilter(watched, event);
  }
}

void PlayerWindow::keyReleaseEvent(QKeyEvent* event) {
  // A focused play button handles Space itself and reaches onPlayClicked through its clicked
  // signal; this covers releases that the focused widget leaves unhandled.
  if (event->key() == Qt::Key_Space) {
    onPlayClicked();
    event->accept();
  } else if (event->key() == Qt::Key_Escape) {
    if (isFullScreen()) onFullscreenClicked();
  }
}

void PlayerWindow::closeEvent(QCloseEvent* event) {
  // Set before uninit, so a handler that runs during or after the teardown already sees the window
  // as closed.
  closed_ = true;
  // The spinner is a window of its own: left visible, it would keep the event loop running.
  stopLoadingWidget();
  container_->uninit();
  event->accept();
}
