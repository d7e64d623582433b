// The previewer's render view in real windows on the shared X server: the placeholder, frames
// handed over before the set-up has made the source, the image formats, the models per job
// and projection, the gyro rotation, projection switches on the camera controller's replaced
// clock, the grid, drags of the flat view and closing during one.
#include "previewer/widgets/renderer_container.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_access.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "Input/InputClock.h"
#include "RenderModel/CameraController.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "RenderModel/SphereViewMode.h"
#include "app_test_env.h"
#include "previewer/commandline_parser.h"
#include "previewer/widgets/rendering_widget.h"
#include "test_clock.h"
#include "vlm_test/log_capture.h"

namespace {

// Drives a RendererContainer through its public calls and synthetic mouse events, then checks the
// last frame it queued, the render model it built, the camera's state and pixels grabbed from its
// framebuffer. The job lives in a process-wide singleton, so the tests that build a container call
// SetJob first. Set-up runs on Qt's global thread pool and drawing on a render thread, so results
// are awaited with WaitFor, which keeps this thread's events moving, instead of being read at
// once. PoolBlocker holds the set-up back where a test needs to act before it, and replaced clocks
// for the camera and the input make animations and drags repeatable.
StitchParam& Param() { return CommandlineParser::singleton()->param; }

// A pano job with an output width and the gyro quaternion x, y, z, w.
void SetJob(int blendMode, int width = 1920, double qx = 0, double qy = 0, double qz = 0,
            double qw = 1) {
  // These values stay in the singleton until the next call. The defaulted arguments therefore
  // matter: SetJob(0) also puts the width back to 1920 and the rotation back to the identity
  // quaternion (0, 0, 0, 1), whatever the test before it used.
  Param().blend.mode = blendMode;
  Param().output.width = width;
  Param().gyro.diffQuatX = qx;
  Param().gyro.diffQuatY = qy;
  Param().gyro.diffQuatZ = qz;
  Param().gyro.diffQuatW = qw;
}

// Holds the one worker of Qt's global pool, so that the set-up waits until Release.
class PoolBlocker {
 public:
  PoolBlocker() {
    saved_ = QThreadPool::globalInstance()->maxThreadCount();
    // With a single thread, one waiting task is enough to hold back everything started on the pool
    // after it.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // A shared_future can be copied, so the task captures its own handle by value; a plain future
    // can only be moved.
    std::shared_future<void> gate = gate_.get_future().share();
    std::promise<void>* running = &running_;
    QThreadPool::globalInstance()->start([gate, running] {
      running->set_value();
      gate.wait();
    });
    // Returns only once the task occupies the worker. A container built after this point therefore
    // finds its set-up queued behind the gate.
    running_.get_future().wait();
  }
  // Opens the gate if the test has not done so, for instance after a failed assertion, and gives
  // the pool its former thread limit back for the tests that follow.
  ~PoolBlocker() {
    Release();
    QThreadPool::globalInstance()->setMaxThreadCount(saved_);
  }
  void Release() {
    // Setting a promise twice throws, and both a test and the destructor call this, so the second
    // call must do nothing.
    if (released_) return;
    released_ = true;
    gate_.set_value();
  }

 private:
  std::promise<void> gate_;
  std::promise<void> running_;
  bool released_ = false;
  int saved_ = 1;
};

// Polls the condition while this thread goes on processing Qt events. Slots queued or blocking on
// the GUI thread run in here, so a condition may depend on them.
bool WaitFor(const std::function<bool()>& done) { return app_test::ProcessEventsUntil(done); }

// The container shown at (0, 0) with the loop committing frames.
struct ShownView {
  // No frame and no margins leave the whole w by h area to the rendering widget, so widget
  // coordinates, grabbed pictures and drag distances can be worked out from the requested size.
  explicit ShownView(int w = 800, int h = 400) {
    view = std::make_unique<RendererContainer>();
    view->setWindowFlags(Qt::FramelessWindowHint);
    view->layout()->setContentsMargins(0, 0, 0, 0);
    // Without a receiver object the lambda runs directly on the thread that emits the signal,
    // which is why the counter is atomic. It is connected before show() so that the first frame
    // counts too.
    QObject::connect(view->renderingWidget(), &Oryol::OryolWidget::contentUpdate,
                     [this] { commits++; });
    view->resize(w, h);
    view->move(0, 0);
    view->show();
  }
  // Counts from the moment of the call, so frames already committed do not satisfy it: with 7
  // commits so far and more = 2 it waits for the ninth.
  bool WaitForCommits(int more) {
    const int target = commits.load() + more;
    return WaitFor([&] { return commits.load() >= target; });
  }
  std::unique_ptr<RendererContainer> view;
  std::atomic<int> commits{0};
};

// Returns null while there is no model yet and also for the plane models, so a test can poll it
// until a sphere model has replaced a flat one.
std::shared_ptr<zelrender::CameraController> ControllerOf(RendererContainer& view) {
  auto sphere = std::dynamic_pointer_cast<zelrender::SphereRenderModel>(view.renderModel());
  if (!sphere) return nullptr;
  return std::dynamic_pointer_cast<zelrender::CameraController>(sphere->GetCameraController());
}

// The lock lasts until the return, so the value is read under it, but it is only a snapshot.
// Comparing it with an exact number makes sense only while the replaced clock stands still.
float DistanceOf(const zelrender::CameraController& c) {
  auto lock = c.LockAuto();
  return c.GetDistance();
}

float FovOf(const zelrender::CameraController& c) {
  auto lock = c.LockAuto();
  return c.GetFov();
}

bool Animating(const zelrender::CameraController& c) {
  auto lock = c.LockAuto();
  return c.IsViewAnimating();
}

// glm indexes a matrix by column first, so the failure text gives the column and then the row. The
// tolerance is absolute and applies to each element.
void ExpectMatNear(const glm::mat4& got, const glm::mat4& want, float tol = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], want[c][r], tol) << "at " << c << "," << r;
}

TEST(RendererContainerTest, GyroQuaternionToRotation) {
  const glm::mat4 identity(1.0f);
  // A quarter turn about y: columns (0, 0, -1), (0, 1, 0), (1, 0, 0).
  glm::mat4 quarterY(0.0f);
  quarterY[0] = glm::vec4(0, 0, -1, 0);
  quarterY[1] = glm::vec4(0, 1, 0, 0);
  quarterY[2] = glm::vec4(1, 0, 0, 0);
  quarterY[3] = glm::vec4(0, 0, 0, 1);
  // A quaternion holds the sine and cosine of half the angle, so a quarter turn needs sin 45° =
  // cos 45° = sqrt(0.5). With y = w = h the first column's z is -2wy = -1 and the third column's x
  // is 2wy = 1, as in quarterY.
  const double h = std::sqrt(0.5);
  const double nan = std::nan("");
  const double inf = INFINITY;
  // The tiny and huge rows fail a length taken from plain squares: 1e-200 squared underflows to 0
  // and 1e200 squared overflows to infinity, though both quaternions have a usable direction.
  struct Case {
    const char* name;
    double x, y, z, w;
    glm::mat4 want;
    // True for the inputs that cannot be normalised: all zero, NaN or infinite. They must give the
    // identity and a log line, while input that is merely unnormalised must stay silent.
    bool warned;
  } cases[] = {
      {"identity", 0, 0, 0, 1, identity, false},
      {"quarter turn", 0, h, 0, h, quarterY, false},
      {"unnormalised", 0, 3, 0, 3, quarterY, false},
      {"tiny", 0, 1e-200, 0, 1e-200, quarterY, false},
      {"huge", 0, 1e200, 0, 1e200, quarterY, false},
      {"double w", 0, 0, 0, 2, identity, false},
      {"zero", 0, 0, 0, 0, identity, true},
      {"nan", 0, nan, 0, 1, identity, true},
      {"infinite", inf, 0, 0, 1, identity, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glm::mat4 got;
    const std::string log = vlm_test::CapturedLog(
        [&] { got = RendererContainer::rotationFromQuaternion(c.x, c.y, c.z, c.w); });
    ExpectMatNear(got, c.want);
    EXPECT_EQ(vlm_test::Contains(log, "unusable gyro quaternion"), c.warned) << log;
  }
}

// The step is the width divided by 6 or the height divided by 4, rounded down, and the lines are
// its multiples. For 800 the step is 133, so the last line is at 665 and not at 666. A 5 by 3 view
// has steps of 0 and must get no lines rather than several at position 0.
TEST(RendererContainerTest, GridLines) {
  struct Case {
    int w, h;
    std::vector<int> xs, ys;
  } cases[] = {
      {800, 400, {133, 266, 399, 532, 665}, {100, 200, 300}},
      {804, 401, {134, 268, 402, 536, 670}, {100, 200, 300}},
      {6, 4, {1, 2, 3, 4, 5}, {1, 2, 3}},
      {5, 3, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const QVector<int> xs = RenderingWidget::verticalGridLines(c.w);
    const QVector<int> ys = RenderingWidget::horizontalGridLines(c.h);
    EXPECT_EQ(std::vector<int>(xs.begin(), xs.end()), c.xs);
    EXPECT_EQ(std::vector<int>(ys.begin(), ys.end()), c.ys);
  }

  // Drawn 1 px wide in (245, 245, 245) over the picture, nothing elsewhere.
  QImage img(800, 400, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    RenderingWidget::drawGrid(p, img.width(), img.height());
  }
  const QRgb line = qRgb(245, 245, 245);
  // Row 0 and row 399 show that a vertical line runs the full height, and columns 0 and 799 do the
  // same for the horizontal ones. The neighbours 132 and 134 stay black, which proves the width of
  // one pixel.
  EXPECT_EQ(img.pixel(133, 0), line);
  EXPECT_EQ(img.pixel(665, 399), line);
  EXPECT_EQ(img.pixel(0, 100), line);
  EXPECT_EQ(img.pixel(799, 300), line);
  EXPECT_EQ(img.pixel(132, 50), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(134, 50), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(50, 101), qRgb(0, 0, 0));
}

TEST(RendererContainerTest, GridAndMouseTrackingSwitches) {
  SetJob(0);
  RendererContainer view;
  EXPECT_FALSE(view.gridlineEnabled());
  view.enableGridline(true);
  EXPECT_TRUE(view.gridlineEnabled());
  // The widget's own field is read as well, so a container that only remembered the switch without
  // passing it on would fail.
  EXPECT_TRUE(view.renderingWidget()->gridline);
  view.enableGridline(false);
  EXPECT_FALSE(view.gridlineEnabled());
  view.enableMouseTracking(true);
  EXPECT_TRUE(view.renderingWidget()->testAttribute(Qt::WA_MouseTracking));
  view.enableMouseTracking(false);
  EXPECT_FALSE(view.renderingWidget()->testAttribute(Qt::WA_MouseTracking));
}

// The height is half the width in whole numbers, so the odd width 3841 gives 1920. The view is
// never shown here: building the container is enough to get the placeholder queued.
TEST(RendererContainerTest, PlaceholderAsWideAsTheOutput) {
  struct Case {
    int width, w, h;
  } cases[] = {{1920, 1920, 960}, {800, 800, 400}, {3841, 3841, 1920}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SetJob(0, c.width);
    RendererContainer view;
    ASSERT_TRUE(WaitFor([&] { return view.lastQueuedFrame() != nullptr; }));
    const std::shared_ptr<AVFrame> f = view.lastQueuedFrame();
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    EXPECT_EQ(f->format, AV_PIX_FMT_RGB24);
    bool black = true;
    for (int y = 0; y < f->height && black; ++y) {
      // Rows are found through linesize because the frame may pad them; only width * 3 bytes of
      // each row are picture.
      const uint8_t* row = f->data[0] + size_t(y) * size_t(f->linesize[0]);
      for (int x = 0; x < f->width * 3; ++x) black = black && row[x] == 0;
    }
    EXPECT_TRUE(black);
  }
}

TEST(RendererContainerTest, ImageFormatsReachTheRendererUnswapped) {
  SetJob(0, 64);
  RendererContainer view;
  // Waits for the set-up's placeholder first, so that the frames read below come from updateFrame.
  ASSERT_TRUE(WaitFor([&] { return view.lastQueuedFrame() != nullptr; }));
  cv::RNG rng(84);
  struct Case {
    int type;
    AVPixelFormat want;
  } cases[] = {{CV_8UC3, AV_PIX_FMT_RGB24}, {CV_16UC3, AV_PIX_FMT_RGB48LE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // 37 columns: the frame's 32-byte aligned pitch exceeds a row's bytes.
    cv::Mat img(5, 37, c.type);
    // The upper bound is exclusive: 256 and 65536 cover the full 8-bit and 16-bit ranges.
    rng.fill(img, cv::RNG::UNIFORM, 0, c.type == CV_16UC3 ? 65536 : 256);
    view.updateFrame(img);
    const std::shared_ptr<AVFrame> f = view.lastQueuedFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->format, c.want);
    EXPECT_EQ(f->width, 37);
    EXPECT_EQ(f->height, 5);
    // 37 pixels take 111 bytes in 8 bits and 222 in 16, while a 32-byte aligned pitch is 128 or
    // 224. Only the picture bytes are compared, as the padding has no counterpart in the image.
    const size_t rowBytes = size_t(img.cols) * img.elemSize();
    for (int y = 0; y < img.rows; ++y) {
      EXPECT_EQ(std::memcmp(f->data[0] + size_t(y) * size_t(f->linesize[0]), img.ptr(y),
                            rowBytes),
                0)
          << "row " << y;
    }
  }

  // Types the renderer has no layout for are not shown.
  const std::shared_ptr<AVFrame> before = view.lastQueuedFrame();
  const cv::Mat refused[] = {cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)),
                             cv::Mat(4, 4, CV_8UC4, cv::Scalar(1)),
                             cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)),
                             cv::Mat(4, 4, CV_32FC3, cv::Scalar(1)), cv::Mat()};
  for (const cv::Mat& img : refused) {
    const std::string log = vlm_test::CapturedLog([&] { view.updateFrame(img); });
    // Compares pointers: a refused image must leave the very same frame in place, not queue an
    // empty or converted one.
    EXPECT_EQ(view.lastQueuedFrame(), before);
    EXPECT_TRUE(vlm_test::Contains(log, "not shown")) << log;
  }
}

TEST(RendererContainerTest, OriginalFrameIsADeepCopy) {
  SetJob(0, 64);
  RendererContainer view;
  cv::Mat img(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
  view.setOriginalFrame(img);
  // Copying a cv::Mat normally shares its pixels, so overwriting the source is what tells a deep
  // copy from a shared one.
  img.setTo(cv::Scalar(9, 9, 9));
  // Must stop the test on a mismatch, because reading pixel (2, 3) below needs an image of this
  // size.
  ASSERT_EQ(view.originalFrame.size(), img.size());
  EXPECT_NE(view.originalFrame.data, img.data);
  EXPECT_EQ(view.originalFrame.at<cv::Vec3b>(2, 3), cv::Vec3b(1, 2, 3));
}

// Both inputs matter only for Flat, where blend mode 0 gives the stitching plane and 1, 5, 6 and 7
// give the plain plane. The other projections listed get a sphere with blend modes 0, 1 and 6
// alike. The model is asked for directly, so there is no need to wait for the set-up.
TEST(RendererContainerTest, ModelPerJobAndProjection) {
  enum Kind { kSphere, kPlane, kPlaneStitching };
  struct Case {
    int blendMode;
    PanoMode mode;
    Kind want;
  } cases[] = {
      {0, Flat, kPlaneStitching}, {1, Flat, kPlane},        {5, Flat, kPlane},
      {6, Flat, kPlane},          {7, Flat, kPlane},        {0, CrystalBall, kSphere},
      {0, TinyPlanet, kSphere},   {1, NaturalView, kSphere}, {6, Default, kSphere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blendMode) + " " + std::to_string(int(c.mode)));
    SetJob(c.blendMode, 64);
    RendererContainer view;
    view.updatePanoMode(c.mode);
    EXPECT_EQ(view.panoMode(), c.mode);
    const std::shared_ptr<zelrender::RenderModel> m = view.createRenderModel();
    // All three casts are checked in every case, so a model that matched a second kind as well
    // would be caught.
    EXPECT_EQ(std::dynamic_pointer_cast<zelrender::SphereRenderModel>(m) != nullptr,
              c.want == kSphere);
    EXPECT_EQ(std::dynamic_pointer_cast<zelrender::PlaneRenderModel>(m) != nullptr,
              c.want == kPlane);
    EXPECT_EQ(std::dynamic_pointer_cast<zelrender::PlaneStitchingRenderModel>(m) != nullptr,
              c.want == kPlaneStitching);
  }
}

TEST(RendererContainerTest, FlatViewStartsWithTheJobsRotation) {
  const double h = std::sqrt(0.5);
  struct Case {
    double x, y, z, w;
    glm::mat4 want;
  } cases[] = {
      {0, 0, 0, 1, glm::mat4(1.0f)},
      {0, h, 0, h, RendererContainer::rotationFromQuaternion(0, h, 0, h)},
      {0, 0, 0, 0, glm::mat4(1.0f)},
  };
  for (const Case& c : cases) {
    // The job has to be set before the container is built, since the rotation under test is the
    // one it starts with. The all-zero quaternion must end as the identity here too.
    SetJob(0, 64, c.x, c.y, c.z, c.w);
    RendererContainer view;
    ASSERT_TRUE(WaitFor([&] { return view.renderModel() != nullptr; }));
    ExpectMatNear(view.getSphereRotation(), c.want);
  }
}

TEST(RendererContainerTest, FrameBeforeTheSourceIsHandedOverLater) {
  SetJob(0, 800);
  // Has to exist before the view: the container's set-up goes to the pool, and without the blocker
  // it could finish before the card is handed over.
  PoolBlocker blocker;
  ShownView shown;
  RendererContainer& view = *shown.view;
  // A uniform card, so that any placement shows its colour in the middle.
  const cv::Mat card(400, 800, CV_8UC3, cv::Scalar(200, 40, 90));
  view.updateFrame(card);
  ASSERT_TRUE(view.lastQueuedFrame());
  EXPECT_EQ(view.lastQueuedFrame()->width, 800);
  blocker.Release();
  ASSERT_TRUE(WaitFor([&] { return view.renderModel() != nullptr; }));
  // The early card, not the placeholder, is the latest frame.
  EXPECT_EQ(view.lastQueuedFrame()->data[0][0], 200);
  QRgb mid = 0;
  // The result is not checked here, because the comparisons below repeat the condition and print
  // the colour that was actually seen.
  WaitFor([&] {
    const QImage shot = view.renderingWidget()->grabFramebuffer();
    mid = shot.pixel(shot.width() / 2, shot.height() / 2);
    return std::abs(qRed(mid) - 200) <= 2 && std::abs(qGreen(mid) - 40) <= 2 &&
           std::abs(qBlue(mid) - 90) <= 2;
  });
  EXPECT_NEAR(qRed(mid), 200, 2);
  EXPECT_NEAR(qGreen(mid), 40, 2);
  EXPECT_NEAR(qBlue(mid), 90, 2);
}

// The set-up finishing while the GUI thread is idle and takes posted events at once: the view
// is still attached to the loop, which then draws. A wide output makes the set-up's placeholder
// slow to build.
TEST(RendererContainerTest, SetUpEndingWhileTheWindowIsIdleShows) {
  SetJob(0, 4000);
  // The outcome depends on how the set-up and the idle event loop happen to meet, so it is tried
  // three times.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PoolBlocker blocker;
    ShownView shown;
    ASSERT_TRUE(WaitFor([&] { return shown.view->renderingWidget()->isValid(); }));
    // The condition is just the passing of 50 ms. Events are processed meanwhile, so work left
    // over from showing the window is done before the set-up is let go.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    WaitFor([&] { return std::chrono::steady_clock::now() > settled; });
    blocker.Release();
    ASSERT_TRUE(shown.WaitForCommits(1));
  }
}

TEST(RendererContainerTest, DestroyedBeforeOrDuringTheSetUp) {
  SetJob(0, 64);
  {
    // The gate opens right before the view is destroyed, so the set-up may still be queued or
    // already running at that moment.
    PoolBlocker blocker;
    auto view = std::make_unique<RendererContainer>();
    blocker.Release();
    view.reset();  // races the set-up; either order ends without a hang
  }
  {
    PoolBlocker blocker;
    auto view = std::make_unique<RendererContainer>();
    // Leaves a frame handed over early and still pending when the renderer is ended.
    view->updateFrame(cv::Mat(2, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
    blocker.Release();
    view->destroyRender();
    view->destroyRender();  // a second call does nothing
    // Frames after the end are dropped.
    const std::shared_ptr<AVFrame> last = view->lastQueuedFrame();
    view->updateFrame(cv::Mat(2, 4, CV_8UC3, cv::Scalar(7, 7, 7)));
    EXPECT_EQ(view->lastQueuedFrame(), last);
  }
}

TEST(RendererContainerTest, CrystalBallAnimatesInOneSecond) {
  SetJob(0, 800);
  // The camera's clock, in microseconds, now moves only through the calls below, so the animation
  // can be inspected at its start, middle and end however fast frames are drawn.
  zelrender::test::SetClockUs(5000000);
  ShownView shown;
  RendererContainer& view = *shown.view;
  ASSERT_TRUE(shown.WaitForCommits(1));
  view.updatePanoMode(CrystalBall);
  std::shared_ptr<zelrender::CameraController> c;
  // The flat view has no sphere controller. It appears once the model has been rebuilt for the new
  // projection, and the assignment inside the condition keeps the one that was found.
  ASSERT_TRUE(WaitFor([&] { return (c = ControllerOf(view)) != nullptr; }));
  ExpectMatNear(view.getSphereRotation(), glm::mat4(1.0f));
  const zelrender::SphereViewMode from = zelrender::SphereViewMode::Fisheye(true);
  const zelrender::SphereViewMode to = zelrender::SphereViewMode::MagicBall(true);
  // The fresh controller's Fisheye pose at the start.
  ASSERT_TRUE(shown.WaitForCommits(2));
  EXPECT_NEAR(DistanceOf(*c), from.transform.distance, 1e-4);
  EXPECT_TRUE(Animating(*c));

  zelrender::test::AdvanceClockUs(500000);
  // Moving the clock changes nothing by itself; the distance follows when a later frame is drawn,
  // hence the wait for it to leave its starting value.
  ASSERT_TRUE(WaitFor([&] { return std::fabs(DistanceOf(*c) - from.transform.distance) > 1e-3; }));
  const float mid = DistanceOf(*c);
  // Only asks for a value strictly between the two poses, so the test does not depend on the
  // easing curve or on which pose is farther away.
  EXPECT_GT(mid, std::min(from.transform.distance, to.transform.distance));
  EXPECT_LT(mid, std::max(from.transform.distance, to.transform.distance));
  EXPECT_TRUE(Animating(*c));

  // Two steps of 500000 make exactly one second, at which the animation must be over and the pose
  // must be the target's.
  zelrender::test::AdvanceClockUs(500000);
  ASSERT_TRUE(WaitFor([&] { return !Animating(*c); }));
  EXPECT_NEAR(DistanceOf(*c), to.transform.distance, 1e-4);
  EXPECT_NEAR(FovOf(*c), to.fov, 1e-4);
  ExpectMatNear(view.getSphereRotation(), glm::mat4(1.0f));
}

TEST(RendererContainerTest, TwoRequestsApplyTheLast) {
  SetJob(0, 800);
  zelrender::test::SetClockUs(20000000);
  // A failed ASSERT inside the lambda leaves only the lambda, and the log count below still runs.
  // The capture spans the view's whole life, so a late rebuild is logged in it as well.
  const std::string log = vlm_test::CapturedLog([] {
    PoolBlocker blocker;
    ShownView shown;
    RendererContainer& view = *shown.view;
    // Both requests arrive while the set-up is held back, so no model exists yet that the first
    // could be applied to.
    view.updatePanoMode(TinyPlanet);
    view.updatePanoMode(NaturalView);
    blocker.Release();
    // The set-up's own sphere is not animating; the rebuilt one is, on the frozen clock.
    std::shared_ptr<zelrender::CameraController> c;
    ASSERT_TRUE(WaitFor([&] { return (c = ControllerOf(view)) != nullptr && Animating(*c); }));
    // 1.1 seconds, a little past the one-second animation.
    zelrender::test::AdvanceClockUs(1100000);
    ASSERT_TRUE(WaitFor([&] { return !Animating(*c); }));
    // Gives a second, unwanted rebuild time to happen. The unchanged controller pointer and the
    // single log line then show that the two requests led to one rebuild.
    ASSERT_TRUE(shown.WaitForCommits(3));
    EXPECT_EQ(ControllerOf(view), c);
    EXPECT_NEAR(FovOf(*c), zelrender::SphereViewMode::Perspective(true).fov, 1e-4);
  });
  size_t n = 0;
  for (size_t at = log.find("update render model finished"); at != std::string::npos;
       at = log.find("update render model finished", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << log;
}

// A drag of the flat view from x0 to x1 along the middle row, 10 ms per step on the input clock.
std::atomic<int64_t> inputNowUs{1000000};
// Stands in for the input clock. Time moves only inside Drag and is carried over from one test to
// the next, so it never runs backwards.
Oryol::TimePoint InputNow() { return Oryol::TimePoint(inputNowUs.load()); }

void Drag(QWidget* w, int x0, int x1, bool release = true) {
  const int y = w->height() / 2;
  auto send = [&](QEvent::Type type, int x, Qt::MouseButton b, Qt::MouseButtons held) {
    // One point serves as local, window and screen position, which holds because ShownView puts a
    // frameless window without margins at (0, 0).
    const QPointF p(x, y);
    QMouseEvent e(type, p, p, p, b, held, Qt::NoModifier);
    // Delivered synchronously and without the X server, so the events arrive in order with exactly
    // the times set on the input clock.
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, x0, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 10; i++) {
    inputNowUs += 10000;
    // Multiplies before dividing, so the steps lose no distance to rounding: from 200 to 400 they
    // are 220, 240 and so on, and the tenth lands exactly on x1.
    send(QEvent::MouseMove, x0 + (x1 - x0) * i / 10, Qt::NoButton, Qt::LeftButton);
  }
  // The pointer has rested at x1 for 100 ms by the time the button goes up, so the release does
  // not follow straight on a movement.
  inputNowUs += 100000;
  if (release) send(QEvent::MouseButtonRelease, x1, Qt::LeftButton, Qt::NoButton);
}

TEST(RendererContainerTest, OneRotationReportPerDrag) {
  SetJob(0, 800);
  Oryol::SetInputClock(&InputNow);
  ShownView shown;
  RendererContainer& view = *shown.view;
  std::vector<glm::mat4> reports;
  // The emitting render thread waits until this slot has run on the GUI thread, so the vector
  // needs no lock. The slot runs only while this thread processes events, as WaitFor does.
  QObject::connect(&view, &RendererContainer::sphereModelRotated, &view,
                   [&](glm::mat4 m) { reports.push_back(m); }, Qt::BlockingQueuedConnection);
  ASSERT_TRUE(shown.WaitForCommits(2));
  Drag(view.renderingWidget(), 200, 400);
  ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
  // Five more frames leave room for a surplus report to arrive before the count is checked.
  ASSERT_TRUE(shown.WaitForCommits(5));
  ASSERT_EQ(reports.size(), 1u);
  ExpectMatNear(reports[0], view.getSphereRotation());

  // A second drag, the other way and half as long, must add exactly one report to the first.
  Drag(view.renderingWidget(), 400, 300);
  ASSERT_TRUE(WaitFor([&] { return reports.size() >= 2; }));
  ASSERT_TRUE(shown.WaitForCommits(5));
  EXPECT_EQ(reports.size(), 2u);
  Oryol::SetInputClock(nullptr);
}

// A drag over a quarter of the view's width turns the sphere a quarter about y.
TEST(RendererContainerTest, QuarterWidthDragTurnsAQuarter) {
  SetJob(0, 800);
  Oryol::SetInputClock(&InputNow);
  ShownView shown;
  RendererContainer& view = *shown.view;
  std::vector<glm::mat4> reports;
  QObject::connect(&view, &RendererContainer::sphereModelRotated, &view,
                   [&](glm::mat4 m) { reports.push_back(m); }, Qt::BlockingQueuedConnection);
  ASSERT_TRUE(shown.WaitForCommits(2));
  Drag(view.renderingWidget(), 200, 400);
  ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
  glm::quat q = glm::quat_cast(glm::mat3(reports[0]));
  if (q.w < 0.0f) q = -q;  // q and -q are one rotation
  // 200 of 800 pixels is a quarter of 360 degrees. Half of that angle is 45 degrees, so y and w
  // both have the size sqrt(0.5), and dragging to the right makes y negative once w is positive.
  EXPECT_NEAR(q.y, -std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-3);
  Oryol::SetInputClock(nullptr);
}

TEST(RendererContainerTest, CloseDuringADragDoesNotHang) {
  SetJob(0, 800);
  Oryol::SetInputClock(&InputNow);
  ShownView shown;
  RendererContainer& view = *shown.view;
  // The direct slot runs on the render thread before the blocking one waits for this thread.
  std::promise<void> reporting;
  std::future<void> reported = reporting.get_future();
  std::atomic<bool> once{false};
  QObject::connect(&view, &RendererContainer::sphereModelRotated, [&](glm::mat4) {
    // The signal may come more than once, and setting the promise a second time would throw on the
    // render thread.
    if (!once.exchange(true)) reporting.set_value();
  });
  int handled = 0;
  QObject::connect(&view, &RendererContainer::sphereModelRotated, &view,
                   [&](glm::mat4) { ++handled; }, Qt::BlockingQueuedConnection);
  ASSERT_TRUE(shown.WaitForCommits(2));
  Drag(view.renderingWidget(), 200, 400);
  // The render thread now waits in the blocking report; this thread has not taken it.
  reported.wait();
  // The render thread may be waiting for a slot that only this thread can run, while this thread
  // is busy ending it. The call must return all the same.
  shown.view->destroyRender();
  // The pending report may be delivered or dropped while the renderer ends; both are accepted.
  EXPECT_LE(handled, 1);
  // The slots capture locals declared after `shown`, which would be destroyed before it, so the
  // view is removed here while they still exist.
  shown.view.reset();
  Oryol::SetInputClock(nullptr);
}

// A BGR test card, converted the way the window hands previews over, shows in RGB.
TEST(RendererContainerTest, ScreenshotOfATestCard) {
  SetJob(0, 800);
  ShownView shown(800, 400);
  RendererContainer& view = *shown.view;
  cv::Mat bgr(400, 800, CV_8UC3);
  // Blocks of 50 pixels, 16 across and 8 down, with a different pattern in each channel so that
  // swapped channels show. Pixel (75, 60) is in column 1 and row 1: blue 16, green 32 and red 20,
  // as 1 + 1 is even.
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x / 50) * 16), uint8_t((y / 50) * 32),
                                          uint8_t(((x / 50 + y / 50) % 2) * 200 + 20));
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  ASSERT_TRUE(shown.WaitForCommits(1));
  view.updateFrame(rgb);
  double psnr = 0;
  QImage shot;
  WaitFor([&] {
    shot = view.renderingWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    // PSNR needs two pictures of the same size, so a shot taken before the widget has its final
    // size is passed over.
    if (shot.width() != 800 || shot.height() != 400) return false;
    // Wraps the picture's own memory without a copy, using Qt's bytes per line as the row pitch;
    // `shot` must stay unchanged while `got` is in use.
    cv::Mat got(shot.height(), shot.width(), CV_8UC3, shot.bits(), size_t(shot.bytesPerLine()));
    cv::Mat gotBgr;
    cv::cvtColor(got, gotBgr, cv::COLOR_RGB2BGR);
    psnr = cv::PSNR(gotBgr, bgr);
    // For 8-bit samples 30 dB means a mean squared error of 255² / 1000, about 65, or roughly 8
    // levels per sample. That leaves room for sampling at block edges but not for swapped
    // channels.
    return psnr >= 30.0;
  });
  // Saved before the check, so the picture is there to look at when the comparison fails.
  shot.save("renderer_container_test_card.png");
  EXPECT_GE(psnr, 30.0);
}

}  // namespace
