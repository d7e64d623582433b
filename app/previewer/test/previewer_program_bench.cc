// The previewer end to end: from the program's start to its first preview on the bundled sample
// job, beside the headless preview of the same job through the driver (the program's budget is
// 1.5 times that plus a second); and one colour-slider step in the window to the next frames
// the render view draws (a 33 ms budget). Run under an X server at least 1920 x 1080 wide.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QSlider>

#include <atomic>
#include <chrono>
#include <clocale>
#include <regex>
#include <string>

#include "Core/private/qt/PlatformSetup.h"
#include "previewer/commandline_parser.h"
#include "previewer/previewer_startup.h"
#include "previewer/previewer_window.h"
#include "previewer/stitch_thread.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/rendering_widget.h"
#include "previewer_test_env.h"
#include "program_harness.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"

namespace {

using namespace previewer_program;

// The sample job with its output in `dir`.
std::string SampleJob(const vlm_test::TempDir& dir) {
  std::string job = ReadAll(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
  job = std::regex_replace(job, std::regex("@JOB_DIR@"),
                           std::string(VLM_SOURCE_DIR) + "/examples/previewer_job");
  return std::regex_replace(job, std::regex("@OUT_DIR@"), dir.path());
}

void BM_HeadlessPreviewOfTheSampleJob(benchmark::State& state) {
  vlm_test::TempDir dir("previewer_bench_headless");
  StitchParam param;
  if (!param.parseXmlText(SampleJob(dir), "job.xml")) {
    state.SkipWithError("sample job not parsed");
    return;
  }
  cv::Mat preview, rotation;
  for (auto _ : state) {
    PreviewerEx fresh;  // the first preview: sources loaded, back end made, blended
    const int code = fresh.GetPreviewImage(param, preview, rotation);
    if (code != 0) {
      state.SkipWithError(("preview failed: " + std::to_string(code)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_HeadlessPreviewOfTheSampleJob)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// From the spawn to the stitch's result taken by the window ("onStitchFinished": the colour
// pass and the hand-over follow at once, the draw at the render loop's next tick).
void BM_ProgramStartToFirstPreview(benchmark::State& state) {
  if (Screen::display().empty()) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    vlm_test::TempDir dir("previewer_bench_start");
    const std::string home = dir / "home";
    vlm_test::RunProgram({"/bin/mkdir", "-p", home});
    const std::string job = dir / "job.xml";
    std::ofstream(job) << SampleJob(dir);
    const auto t0 = Clock::now();
    Previewer p(PREVIEWER_PROGRAM, home, job, dir / "output.xml");
    if (!p.waitForText("onStitchFinished", 120)) {
      state.SkipWithError("no preview within 120 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // Closed as a user would, so that the next start is not taken for a second instance.
    if (!p.waitWindows(1, 30)) {
      state.SkipWithError("no window");
      break;
    }
    vlm_test::RunProgram({X11_WINDOW_TOOL, "close-window", p.windows().front()});
    if (p.waitExit(60) != 0) {
      state.SkipWithError("the previewer did not end with status 0");
      break;
    }
  }
}
BENCHMARK(BM_ProgramStartToFirstPreview)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(3);

// A window over the driver seam with an 800 x 400 preview on screen.
struct SliderWindow {
  SliderWindow() {
    previewer_test::Home();
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char arg0[] = "previewer_program_bench";
    static char* argv[] = {arg0, nullptr};
    app = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(app);
    previewer::initResources();
    StitchThread::setDriverForTesting([](StitchParam& param, cv::Mat& preview, cv::Mat& rotation) {
      cv::Mat frame(400, 800, CV_8UC3);
      cv::RNG rng(84);
      rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
      preview = frame;
      rotation = cv::Mat::eye(3, 3, CV_64F);
      param.blend.panoOffset = "OFFSET";
      return 0;
    });
    CommandlineParser::singleton()->param.parseXmlText(previewer_test::JobXml("pano"), "job.xml");
    window = new PreviewerWindow;
    QObject::connect(window->renderView()->renderingWidget(), &Oryol::OryolWidget::contentUpdate,
                     [this] { ++commits; });
    window->show();
    shown = app_wait([&] {
      return window->stitchThread() != nullptr && window->stitchThread()->isFinished() &&
             !window->renderView()->originalFrame.empty();
    });
    QFrame* body = window->colorPanel()->findChild<QFrame*>("bodyContentContainer");
    if (body != nullptr) {
      const auto sliders = body->findChildren<QSlider*>(QString(), Qt::FindDirectChildrenOnly);
      if (!sliders.empty()) brightness = sliders[0];
    }
  }
  template <typename Done>
  bool app_wait(Done done, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  QApplication* app = nullptr;
  PreviewerWindow* window = nullptr;
  QSlider* brightness = nullptr;
  std::atomic<int> commits{0};
  bool shown = false;
};

// One brightness step to the second frame the view commits after it: the first may have been
// under way before the step, so this bounds the time to the frame that shows it from above.
void BM_SliderStepToShownFrame(benchmark::State& state) {
  static SliderWindow* w = new SliderWindow;
  if (!w->shown || w->brightness == nullptr) {
    state.SkipWithError("the window showed no preview");
    return;
  }
  int value = 0;
  for (auto _ : state) {
    value = value == 50 ? 49 : 50;
    const auto t0 = Clock::now();
    const int target = w->commits.load() + 2;
    w->brightness->setValue(value);
    if (!w->app_wait([&] { return w->commits.load() >= target; }, 10)) {
      state.SkipWithError("no frame drawn");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_SliderStepToShownFrame)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(60);

}  // namespace
