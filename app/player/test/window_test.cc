// The player window over a real container, engine and render loop in the test command's X
// server: its time texts, layout, the slider's own mouse handling, Space and Escape, the
// spinner, both error boxes, endless repeat and playlists from the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_test_env.h"
#include "container_test_support.h"
#include "player_window.h"
#include "renderer_container.h"
#include "widgets/waiting_spinner_widget.h"

namespace {

const std::string& Clip(const std::string& name, const std::string& colour, double seconds) {
  static vlm_test::TempDir* dir = new vlm_test::TempDir("player_window");
  static std::map<std::string, std::string>* made = new std::map<std::string, std::string>;
  auto it = made->find(name);
  if (it == made->end()) {
    const std::string path = *dir / name;
    EXPECT_TRUE(container_test::MakeClip(path, {colour}, {seconds}, true)) << path;
    it = made->emplace(name, path).first;
  }
  return it->second;
}

// Clicks OK in every message box that opens while it lives, and keeps their texts.
class BoxCloser {
 public:
  BoxCloser() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible()) continue;
        texts.push_back(box->text().toStdString());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
          ok->click();
        } else {
          box->done(QMessageBox::Ok);
        }
      }
    });
    timer_.start();
  }
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

// A shown window over one clip, prepared and playing.
class Playing {
 public:
  explicit Playing(std::vector<std::string> files)
      : window(files), got(window.container()) {
    window.show();
    ok = app_test::ProcessEventsUntil([&] {
      return got.finished >= 1 && window.container()->isPlaying();
    });
  }
  ~Playing() { window.close(); }

  long long Elapsed() {
    const QString text = window.elapsedLabel()->text();
    return text.mid(0, 2).toLongLong() * 3600000 + text.mid(3, 2).toLongLong() * 60000 +
           text.mid(6, 2).toLongLong() * 1000;
  }

  PlayerWindow window;
  container_test::Signals got;
  bool ok = false;
};

TEST(WindowTest, TimeTexts) {
  struct Case {
    long long ms;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00:00"}, Case{999, "00:00:00"}, Case{59999, "00:00:59"},
                        Case{60000, "00:01:00"}, Case{3723000, "01:02:03"},
                        Case{3599999, "00:59:59"}, Case{360000000, "100:00:00"}}) {
    EXPECT_EQ(PlayerWindow::timeText(c.ms).toStdString(), c.text) << c.ms;
  }
}

TEST(WindowTest, PreparesPlaysAndShowsTheClip) {
  const std::string clip = Clip("five.mp4", "red", 5.25);
  Playing p({clip});
  ASSERT_TRUE(p.ok);
  PlayerWindow& w = p.window;
  ASSERT_NE(w.loadingSpinner(), nullptr) << "the spinner was shown while preparing";
  EXPECT_FALSE(w.loadingSpinner()->isSpinning());
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(w.totalLabel()->text().toStdString(), "/00:00:05");
  EXPECT_EQ(w.seekSlider()->maximum(), 5250);
  EXPECT_EQ(w.seekSlider()->orientation(), Qt::Horizontal);
  EXPECT_EQ(w.playButton()->toolTip().toStdString(), "Play or pause");
  EXPECT_EQ(w.fullscreenButton()->toolTip().toStdString(), "Fullscreen");
  EXPECT_EQ(w.fullscreenButton()->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(w.playButton()->text().isEmpty());
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return w.windowTitle().toStdString() == clip; }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return w.seekSlider()->value() > 0; }));

  w.resize(100, 100);
  QApplication::processEvents();
  EXPECT_GE(w.width(), 800);
  EXPECT_GE(w.height(), 600);
}

TEST(WindowTest, SpaceTogglesAndEscapeKeepsANormalWindow) {
  Playing p({Clip("five.mp4", "red", 5.25)});
  ASSERT_TRUE(p.ok);
  PlayerWindow& w = p.window;
  RendererContainer& c = *w.container();
  QTest::keyRelease(&w, Qt::Key_Space);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return !c.isPlaying(); }));
  QTest::keyRelease(&w, Qt::Key_Space);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return c.isPlaying(); }));
  QTest::keyRelease(&w, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(w.isFullScreen());
  EXPECT_TRUE(c.isPlaying()) << "Escape in a normal window does nothing";
  QTest::keyRelease(&w, Qt::Key_A);
  EXPECT_TRUE(c.isPlaying());
}

TEST(WindowTest, TheSliderPausesOnDragAndSeeksOnRelease) {
  Playing p({Clip("twenty.mp4", "green", 20)});
  ASSERT_TRUE(p.ok);
  PlayerWindow& w = p.window;
  RendererContainer& c = *w.container();
  QSlider* s = w.seekSlider();
  const int width = s->width();
  ASSERT_GT(width, 0);
  const int before = s->value();

  // A press alone is swallowed: the handle does not jump and playback goes on.
  QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, QPoint(width / 2, s->height() / 2));
  EXPECT_EQ(s->value(), before);
  EXPECT_TRUE(c.isPlaying());

  // A drag pauses at the first move and puts the handle under the mouse.
  QMouseEvent move(QEvent::MouseMove, QPointF(width * 0.75, s->height() / 2.0), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s, &move);
  EXPECT_FALSE(c.isPlaying());
  EXPECT_NEAR(s->value(), 15000, 20000.0 / width + 1);

  // The release seeks there; the finished seek plays again.
  const int seeksBefore = p.got.seeks;
  QTest::mouseRelease(s, Qt::LeftButton, Qt::NoModifier, QPoint(width / 4, s->height() / 2));
  const int target = s->value();
  EXPECT_NEAR(target, 5000, 20000.0 / width + 1);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return p.got.seeks > seeksBefore; }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return c.isPlaying(); }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return p.Elapsed() >= 5000; }));
  EXPECT_LT(p.Elapsed(), 8000);

  // Positions past either end clamp to the range.
  QMouseEvent far(QEvent::MouseMove, QPointF(width * 3.0, 1), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(s, &far);
  EXPECT_EQ(s->value(), s->maximum());
  QMouseEvent left(QEvent::MouseMove, QPointF(-width, 1), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(s, &left);
  EXPECT_EQ(s->value(), 0);
}

TEST(WindowTest, PlaybackRepeatsFromTheStart) {
  Playing p({Clip("short.mp4", "blue", 1.5)});
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return p.got.completed >= 1; }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] {
    return p.window.container()->isPlaying() && p.window.seekSlider()->value() > 0 &&
           p.window.seekSlider()->value() < 1000;
  }));
}

TEST(WindowTest, PlaylistsFromTheHost) {
  const std::string a = Clip("five.mp4", "red", 5.25);
  const std::string b = Clip("twenty.mp4", "green", 20);
  Playing p({a});
  ASSERT_TRUE(p.ok);
  PlayerWindow& w = p.window;

  // An empty list changes nothing.
  w.onPlaylistChanged(Playlist{});
  EXPECT_EQ(w.startTime(), 0);
  EXPECT_EQ(w.container()->totalDuration(), 5250);

  Playlist next;
  next.urls = QStringList{QString::fromStdString(b)};
  next.time = 12000;
  w.onPlaylistChanged(next);
  EXPECT_EQ(w.startTime(), 12000);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return p.got.finished >= 2; }));
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return w.windowTitle().toStdString() == b; }));
  EXPECT_EQ(w.totalLabel()->text().toStdString(), "/00:00:20");
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return p.Elapsed() >= 12000; }));

  // Closed during a rebuild: the spinner goes with the window, and neither the rebuild's late
  // report nor a line read after the close shows anything again.
  Playlist again;
  again.urls = QStringList{QString::fromStdString(a)};
  again.time = 3000;
  w.onPlaylistChanged(again);
  w.showLoadingWidget();
  ASSERT_TRUE(w.loadingSpinner()->isVisible());
  w.close();
  ASSERT_FALSE(w.isVisible());
  w.onPrepareStarted();
  EXPECT_FALSE(w.loadingSpinner()->isVisible());
  Playlist late;
  late.urls = QStringList{QString::fromStdString(a)};
  late.time = 1000;
  w.onPlaylistChanged(late);
  QApplication::processEvents();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.startTime(), 3000);
}

TEST(WindowTest, APlayingErrorKeepsTheWindowOpen) {
  Playing p({Clip("five.mp4", "red", 5.25)});
  ASSERT_TRUE(p.ok);
  BoxCloser closer;
  p.window.onPlayingError(-7, "decoder gave up");
  ASSERT_EQ(closer.texts.size(), 1u);
  EXPECT_EQ(closer.texts[0], "Failed to play video: decoder gave up.");
  EXPECT_TRUE(p.window.isVisible());
}

TEST(WindowTest, AFailedPrepareShowsTheCodeAndClosesTheWindow) {
  BoxCloser closer;
  PlayerWindow w({"/nonexistent/clip.mp4"});
  w.show();
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] { return !closer.texts.empty() && !w.isVisible(); }));
  ASSERT_EQ(closer.texts.size(), 1u);
  EXPECT_EQ(closer.texts[0].rfind("Failed to initialize player: ", 0), 0u) << closer.texts[0];
  EXPECT_EQ(closer.texts[0].back(), '.');
  EXPECT_FALSE(w.container()->isPlaying());
}

}  // namespace
