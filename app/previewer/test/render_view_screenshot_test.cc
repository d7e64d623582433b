// Screenshots of the main window's render view with previews from the driver seam: a colour
// edit made on the panel against the colour library's own result, and the logo on a deep
// (16-bit) preview against the same card in 8 bits. The pictures are kept as PNGs in the
// working folder.
#include <QFrame>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProc/imageProc.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/rendering_widget.h"
#include "previewer_window_test_support.h"
#include "vlm_test/test_support.h"

namespace {

using namespace previewer_test;
namespace ip = lumo::imageProc;

// Smooth colour blocks: a card that survives the view's sampling.
cv::Mat Card(cv::Size size) {
  cv::Mat bgr(size, CV_8UC3);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const int bx = x * 16 / bgr.cols, by = y * 8 / bgr.rows;
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(20 + bx * 12),
                                          static_cast<uchar>(30 + by * 25),
                                          static_cast<uchar>((bx + by) % 2 ? 190 : 60));
    }
  }
  return bgr;
}

// The render view's picture in blue, green, red order.
cv::Mat Shot(PreviewerWindow& window) {
  const QImage image = window.renderView()->renderingWidget()->grabFramebuffer().convertToFormat(
      QImage::Format_RGB888);
  cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.bits()),
              static_cast<size_t>(image.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

class RenderViewScreenshot : public testing::Test {
 protected:
  // Shows the window with a 2:1 render view and waits for the first preview.
  void Show(const std::string& xml) {
    WindowJob(xml);
    window_ = std::make_unique<PreviewerWindow>();
    window_->resize(1760, 700);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QObject::connect(window_->renderView()->renderingWidget(), &Oryol::OryolWidget::contentUpdate,
                     [this] { ++commits_; });
    // Only a process's first window stitches when shown.
    if (window_->stitchThread() == nullptr) window_->startStitchingThread();
    ASSERT_TRUE(WaitStitchDone(*window_));
    view_ = window_->renderView()->renderingWidget()->size();
    // The flat view fills the widget with a 2:1 panorama.
    window_->resize(1760, window_->height() - view_.height() + view_.width() / 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->renderView()->renderingWidget()->height() == view_.width() / 2; }));
    view_ = window_->renderView()->renderingWidget()->size();
  }

  // Hands `preview` over through another stitch.
  void Stitch(const cv::Mat& preview) {
    driver_.image = preview;
    window_->startStitchingThread();
    ASSERT_TRUE(WaitStitchDone(*window_));
  }

  // Waits for the view to come within `psnr` of `expected` (resized to it); the last shot.
  cv::Mat WaitForPicture(const cv::Mat& expected, double psnr, double* got) {
    cv::Mat shot;
    *got = 0;
    static_cast<void>(QTest::qWaitFor(
        [&] {
          shot = Shot(*window_);
          if (shot.size() != expected.size()) return false;
          *got = cv::PSNR(shot, expected);
          return *got >= psnr;
        },
        10000));
    return shot;
  }

  bool WaitForCommits(int more) {
    const int target = commits_.load() + more;
    return QTest::qWaitFor([&] { return commits_.load() >= target; }, 10000);
  }

  // A settled picture: two shots a few drawn frames apart that agree.
  cv::Mat Settled() {
    cv::Mat last;
    cv::Mat shot;
    for (int i = 0; i < 50; ++i) {
      if (!WaitForCommits(3)) break;
      shot = Shot(*window_);
      if (!last.empty() && last.size() == shot.size() && cv::norm(last, shot, cv::NORM_INF) == 0) {
        break;
      }
      last = shot.clone();
    }
    return shot;
  }

  cv::Size size() const { return {view_.width(), view_.height()}; }

  FakeDriver driver_;
  std::atomic<int> commits_{0};
  std::unique_ptr<PreviewerWindow> window_;
  QSize view_;
};

TEST_F(RenderViewScreenshot, BrightnessFromThePanelMatchesTheColourLibrary) {
  Show(JobXml("pano"));
  const cv::Mat card = Card(size());
  Stitch(card);
  double psnr = 0;
  WaitForPicture(card, 30, &psnr);
  ASSERT_GE(psnr, 30) << "the unedited card is not on screen";

  // The colour library's chain with brightness +50 and everything else neutral.
  cv::Mat a, b, c, d, expected;
  ASSERT_EQ(ip::brightnessConstrast(card, a, 50, 0), 0);
  ASSERT_EQ(ip::highlightAndShadow(a, b, 0, 0), 0);
  ASSERT_EQ(ip::saturation(b, c, 0), 0);
  ASSERT_EQ(ip::colortTintAndTemperature(c, d, 0, 0), 0);
  ASSERT_EQ(ip::unsharpMask(d, expected, 0), 0);
  ASSERT_LT(cv::PSNR(card, expected), 25) << "the edit must be visible";

  QFrame* body = window_->colorPanel()->findChild<QFrame*>("bodyContentContainer");
  ASSERT_NE(body, nullptr);
  const auto sliders = body->findChildren<QSlider*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(sliders.size(), 8);
  sliders[0]->setValue(50);  // the brightness row
  ASSERT_EQ(CommandlineParser::singleton()->param.color.brightness, 50);
  const cv::Mat shot = WaitForPicture(expected, 30, &psnr);
  cv::imwrite("render_view_brightness_50.png", shot);
  cv::imwrite("render_view_brightness_50_expected.png", expected);
  EXPECT_GE(psnr, 30);
}

TEST_F(RenderViewScreenshot, LogoOnADeepPreviewMatchesTheEightBitCard) {
  vlm_test::TempDir dir("screenshot_logo");
  const std::string logo = dir / "logo.png";
  cv::Mat picture(64, 64, CV_8UC4, cv::Scalar(30, 220, 250, 255));
  cv::circle(picture, {32, 32}, 20, cv::Scalar(200, 40, 20, 160), -1);
  ASSERT_TRUE(cv::imwrite(logo, picture));
  Show(JobXml("pano", logo));

  const cv::Mat card8 = Card(size());
  // The same card in 16 bits, each sample anywhere that rounds back to the 8-bit one.
  cv::Mat card16(card8.size(), CV_16UC3);
  cv::RNG rng(16);
  for (int y = 0; y < card8.rows; ++y) {
    for (int x = 0; x < card8.cols * 3; ++x) {
      const int v = card8.ptr<uchar>(y)[x] * 257 + rng.uniform(-128, 129);
      card16.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
  }

  Stitch(card8);
  const cv::Mat shot8 = Settled();
  Stitch(card16);
  const cv::Mat shot16 = Settled();
  cv::imwrite("render_view_logo_8bit.png", shot8);
  cv::imwrite("render_view_logo_16bit.png", shot16);
  ASSERT_EQ(shot8.size(), card8.size());
  ASSERT_EQ(shot16.size(), card8.size());
  // The logo is on screen: somewhere the picture is far from the card.
  EXPECT_GT(cv::norm(shot8, card8, cv::NORM_INF), 60);
  EXPECT_LE(cv::norm(shot16, shot8, cv::NORM_INF), 2);
}

}  // namespace
