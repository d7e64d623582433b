// One slider step of the window's colour pass on an 800 x 400 preview (adjustments, logo,
// conversion, histogram and the hand-over to the render view, all on the GUI thread), and
// beside it the plain OpenCV chain of a brightness, saturation and sharpening edit with its
// histogram on the same picture. The algorithms differ, so the two are read side by side
// against the 16 ms budget of a frame, not as a ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <clocale>
#include <string>

#include <opencv2/imgproc.hpp>

#include "Core/private/qt/PlatformSetup.h"
#include "previewer/commandline_parser.h"
#include "previewer/previewer_startup.h"
#include "previewer/previewer_window.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer_test_env.h"

namespace {

cv::Mat Preview() {
  cv::Mat frame(400, 800, CV_8UC3);
  cv::RNG rng(84);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(9, 9), 3);
  return frame;
}

PreviewerWindow& Window() {
  static PreviewerWindow* window = [] {
    previewer_test::Home();
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char arg0[] = "previewer_window_color_pass_bench";
    static char* argv[] = {arg0, nullptr};
    auto* app = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(app);
    previewer::initResources();
    static vlm_test::TempDir dir("color_pass_bench");
    const std::string logo = dir / "logo.png";
    QImage picture(128, 128, QImage::Format_ARGB32);
    picture.fill(QColor(255, 210, 0, 180));
    picture.save(QString::fromStdString(logo));
    CommandlineParser* parser = CommandlineParser::singleton();
    parser->param.parseXmlText(previewer_test::JobXml("pano", logo), "bench.xml");
    ColorParam& color = parser->param.color;
    color.brightness = 30;
    color.contrast = 20;
    color.highlight = -10;
    color.shadow = 15;
    color.saturation = 25;
    color.tempture = 10;
    color.tint = -5;
    color.sharpness = 40;
    auto* made = new PreviewerWindow;
    made->renderView()->setOriginalFrame(Preview());
    return made;
  }();
  return *window;
}

void BM_WindowColorPass(benchmark::State& state) {
  PreviewerWindow& window = Window();
  for (auto _ : state) {
    window.postColorProcess(window.renderView()->originalFrame.clone());
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_WindowColorPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvChain(benchmark::State& state) {
  const cv::Mat source = Preview();
  cv::Mat frame, hsv, blurred, sharp, rgb, hist;
  std::vector<cv::Mat> planes;
  const int channels[] = {0};
  const int bins[] = {256};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  for (auto _ : state) {
    cv::convertScaleAbs(source, frame, 1.2, 30);
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    cv::split(hsv, planes);
    planes[1].convertTo(planes[1], -1, 1.25);
    cv::merge(planes, hsv);
    cv::cvtColor(hsv, frame, cv::COLOR_HSV2BGR);
    cv::GaussianBlur(frame, blurred, cv::Size(0, 0), 3);
    cv::addWeighted(frame, 1.4, blurred, -0.4, 0, sharp);
    cv::cvtColor(sharp, rgb, cv::COLOR_BGR2RGB);
    cv::split(rgb, planes);
    for (const cv::Mat& plane : planes) {
      cv::calcHist(&plane, 1, channels, cv::Mat(), hist, 1, bins, ranges);
    }
    benchmark::DoNotOptimize(hist.data);
  }
}
BENCHMARK(BM_OpenCvChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
