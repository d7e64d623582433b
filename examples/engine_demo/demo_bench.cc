// The demo's frames per second, commit-to-paint latency and tick jitter at 1280 x 720, beside
// a plain QOpenGLWidget drawing the same textured quad from a QTimer(0) on the GUI thread.
// Both run in this process under the same display and llvmpipe threads.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <vector>

#include "Core/private/qt/OryolWidget.h"
#include "Core/private/qt/PlatformSetup.h"
#include "demo_app.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kRunMs = 2000;

// Built on first use, shared by both benchmarks and never deleted. Stage 0 runs before the
// QApplication exists and stage 1 needs it. argc and argv are static because QApplication keeps
// referring to them. The locale is set after construction because QApplication takes it from the
// environment on Unix, which could change the decimal point.
QApplication* Qt() {
  static QApplication* app = [] {
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "engine_demo_bench";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(a);
    return a;
  }();
  return app;
}

// Must read the same clock as DemoApp::draw(), since its commit times are subtracted from this.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Paints and timers are delivered only while events are processed, so a plain sleep would measure
// nothing.
void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Nearest rank on a sorted copy: with five values and p = 0.5 the index is int(0.5 * 4 + 0.5) = 2,
// the third value. No values give 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_EngineDemo(benchmark::State& state) {
  Qt();
  for (auto _ : state) {
    engine_demo::DemoApp app(kW, kH);
    Oryol::OryolWidget widget;
    widget.setRenderer(&app);
    widget.resize(kW, kH);
    widget.show();
    // GL is initialised from the event loop, so events must be pumped here, and the main loop
    // starts only afterwards.
    while (!app.AppContext()->PlatformData()->bridge->isGLInited()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    app.StartMainLoop();
    while (app.Frames() < 10) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Throws away the times of the warm-up frames, at least ten, so that start-up does not count
    // as jitter.
    app.TakeCommitTimes();
    int paints = 0;
    std::vector<double> latencyMs;
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] {
      paints++;
      // The age of the latest commit at each swap. If no new commit came since the last swap, the
      // same one is measured again at a greater age.
      const int64_t commit = app.LastCommitNs();
      if (commit != 0) latencyMs.push_back(double(NowNs() - commit) / 1e6);
    });
    RunFor(kRunMs);
    // Taken before the teardown, so that only the timed run is counted.
    const std::vector<int64_t> commits = app.TakeCommitTimes();
    widget.removeRenderer();
    app.Quit();

    std::vector<double> intervals;
    // n commits give n - 1 intervals; with fewer than two commits the list stays empty and the
    // mean and jitter come out as 0.
    for (size_t i = 1; i < commits.size(); i++) {
      intervals.push_back(double(commits[i] - commits[i - 1]) / 1e6);
    }
    double mean = 0;
    for (double d : intervals) mean += d;
    mean = intervals.empty() ? 0 : mean / double(intervals.size());
    std::vector<double> jitter;
    // Jitter is the distance from the mean interval: 16, 16 and 19 ms have mean 17 and jitter 1, 1
    // and 2.
    for (double d : intervals) jitter.push_back(std::fabs(d - mean));
    state.counters["frames_per_s"] = double(paints) * 1000.0 / kRunMs;
    state.counters["commits_per_s"] = double(commits.size()) * 1000.0 / kRunMs;
    state.counters["commit_to_paint_ms_p50"] = Percentile(latencyMs, 0.5);
    state.counters["commit_to_paint_ms_p99"] = Percentile(latencyMs, 0.99);
    state.counters["tick_jitter_ms_p99"] = Percentile(jitter, 0.99);
  }
}

// Qt's own path: the same quad drawn in paintGL, repainted from a zero-interval timer.
class PlainQuad : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core {
 protected:
  void initializeGL() override {
    // Has to come first: the gl calls below go through the functions it resolves for the current
    // context.
    initializeOpenGLFunctions();
    const char* vs =
        "#version 330 core\nin vec2 position;\nuniform vec4 p0;\nuniform vec4 p1;\n"
        "out vec2 uv;\nvoid main() {\n  vec2 p = p0.xy + position * p0.z;\n"
        "  gl_Position = vec4(2.0 * p.x / p1.x - 1.0, 1.0 - 2.0 * p.y / p1.y, 0.0, 1.0);\n"
        "  uv = position;\n}\n";
    const char* fs =
        "#version 330 core\nuniform sampler2D tex;\nin vec2 uv;\nout vec4 c;\n"
        "void main() { c = texture(tex, uv); }\n";
    program_ = glCreateProgram();
    for (auto [type, src] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs},
                             std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fs}}) {
      const GLuint s = glCreateShader(type);
      glShaderSource(s, 1, &src, nullptr);
      glCompileShader(s);
      glAttachShader(program_, s);
      // Only marks the shader for deletion; it lives on while attached to the program.
      glDeleteShader(s);
    }
    // A bound location takes effect at the next link, so this must precede glLinkProgram.
    glBindAttribLocation(program_, 0, "position");
    glLinkProgram(program_);
    // The demo's two triangles written out without indices, split along the same diagonal.
    const float v[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    // The default minifying filter expects mipmaps; with the single level uploaded here the
    // texture would be incomplete and not sample its texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 engine_demo::kTexels);
  }
  void paintGL() override {
    glClearColor(engine_demo::kClear[0] / 255.0f, engine_demo::kClear[1] / 255.0f,
                 engine_demo::kClear[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program_);
    glUniform4f(glGetUniformLocation(program_, "p0"), float(engine_demo::kQuadStart),
                float(engine_demo::kQuadStart), float(engine_demo::kQuadSize), 0.0f);
    glUniform4f(glGetUniformLocation(program_, "p1"), float(width()), float(height()), 0, 0);
    glBindVertexArray(vao_);
    // The sampler uniform is never set, so it keeps its initial value 0, the texture unit that is
    // active by default.
    glBindTexture(GL_TEXTURE_2D, tex_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }

 public:
  ~PlainQuad() override {
    // The GL names belong to this widget's context, which must be current to delete them and is
    // gone once the base destructor has run.
    makeCurrent();
    glDeleteTextures(1, &tex_);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
    doneCurrent();
  }

 private:
  GLuint program_ = 0, vao_ = 0, vbo_ = 0, tex_ = 0;
};

void BM_PlainQOpenGLWidget(benchmark::State& state) {
  Qt();
  for (auto _ : state) {
    PlainQuad widget;
    widget.resize(kW, kH);
    widget.show();
    // Gives the window time to appear and initialise GL before paints are counted.
    RunFor(200);
    int paints = 0;
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] { paints++; });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { widget.update(); });
    // A zero interval fires whenever the event loop has nothing else to do; update() calls made
    // before a repaint merge into one, so paints are counted, not timeouts.
    timer.start(0);
    RunFor(kRunMs);
    timer.stop();
    state.counters["frames_per_s"] = double(paints) * 1000.0 / kRunMs;
  }
}

// One iteration is enough, as each lasts a fixed kRunMs, and further ones would overwrite the
// counters. Real time is reported because much of the run may be spent waiting.
BENCHMARK(BM_EngineDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQOpenGLWidget)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
