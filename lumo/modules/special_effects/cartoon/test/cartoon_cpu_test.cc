// The CPU back end: the pipeline's state table call by call, its failures, frames of changing
// size, and two back ends in one process.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cartoon_test_util.h"

namespace lumo {
namespace {

using cartoon_test::BaseProbe;
using cartoon_test::CartoonFrameBgr;
using cartoon_test::DirectCartoon;
using cartoon_test::MaxDiff;

constexpr int kW = 64, kH = 48;

class CartoonCpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      frames_.push_back(CartoonFrameBgr(kW, kH, i * 3, 10 + i));
      cartoons_.push_back(DirectCartoon(frames_.back()));
    }
    ASSERT_EQ(cpu_.Init(kW, kH).code, 0);
  }
  std::vector<cv::Mat> frames_, cartoons_;
  BaseProbe cpu_;
};

constexpr int kEmpty = -1, kUntouched = -1, kNotChecked = -2;

struct Step {
  int frame;  // index into frames_, or kEmpty
  int code;
  int state, drain;  // after the call
  int output;        // frame whose direct cartoon out holds, kUntouched or kNotChecked
};

void RunTable(BaseProbe& cpu, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& cartoons,
              const std::vector<Step>& steps, const char* name) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    cv::Mat in = s.frame == kEmpty ? cv::Mat() : frames[static_cast<size_t>(s.frame)];
    cv::Mat out(3, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    const aError err = cpu.CartoonFrame(in, out);
    EXPECT_EQ(err.code, s.code) << name << " call " << i + 1;
    EXPECT_EQ(err.message, "") << name << " call " << i + 1;
    EXPECT_EQ(cpu.pipeline_state_, s.state) << name << " call " << i + 1;
    EXPECT_EQ(cpu.drain_counter_, s.drain) << name << " call " << i + 1;
    if (s.output == kUntouched) {
      EXPECT_EQ(out.size(), cv::Size(3, 3)) << name << " call " << i + 1;
    } else if (s.output >= 0) {
      EXPECT_EQ(MaxDiff(out, cartoons[static_cast<size_t>(s.output)]), 0.0) << name << " call " << i + 1;
    }
  }
}

TEST_F(CartoonCpuTest, StateTableRowByRow) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } tables[] = {
      {"a stream, its two-call drain, then a new stream",
       {{0, -20, 1, -1, kUntouched},
        {1, -20, 2, -1, kUntouched},
        {2, 0, 2, -1, 0},
        {kEmpty, 0, 2, 1, 1},
        {kEmpty, -21, 0, -1, 2},
        {kEmpty, -10, 0, -1, kUntouched},
        {1, -20, 1, -1, kUntouched},
        {2, -20, 2, -1, kUntouched},
        {0, 0, 2, -1, 1}}},
      {"empty first", {{kEmpty, -10, 0, -1, kUntouched}, {0, -20, 1, -1, kUntouched}}},
      {"a one-frame stream",
       {{0, -20, 1, -1, kUntouched}, {kEmpty, -20, 2, 1, kUntouched}, {kEmpty, -21, 0, -1, 0}}},
      {"frames after one empty call: outputs without stage 2, then the end",
       {{0, -20, 1, -1, kUntouched},
        {1, -20, 2, -1, kUntouched},
        {2, 0, 2, -1, 0},
        {kEmpty, 0, 2, 1, 1},
        {0, 0, 2, 1, 2},
        {1, 0, 2, 1, kNotChecked},
        {kEmpty, -21, 0, -1, kNotChecked}}},
  };
  for (const auto& t : tables) {
    BaseProbe cpu;
    ASSERT_EQ(cpu.Init(kW, kH).code, 0);
    RunTable(cpu, frames_, cartoons_, t.steps, t.name);
  }
}

TEST_F(CartoonCpuTest, StillImageRepeatedUntilAnswered) {
  cv::Mat out;
  int calls = 0;
  aError err;
  do {
    err = cpu_.CartoonFrame(frames_[0], out);
    ++calls;
  } while (err.code == -20 && calls < 10);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(MaxDiff(out, cartoons_[0]), 0.0);
}

TEST_F(CartoonCpuTest, OutputInTheFramesPixelFormat) {
  cpu_.SetPixelFormat(BGRA32);
  cv::Mat bgra;
  cv::cvtColor(frames_[0], bgra, cv::COLOR_BGR2BGRA);
  cv::Mat out;
  while (cpu_.CartoonFrame(bgra, out).code == -20) {
  }
  ASSERT_EQ(out.type(), CV_8UC4);
  cv::Mat bgr;
  cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(MaxDiff(bgr, cartoons_[0]), 0.0);
}

TEST_F(CartoonCpuTest, SizeChangeMidStream) {
  const cv::Mat wide = CartoonFrameBgr(80, 40, 5, 77);
  const cv::Mat wide_cartoon = DirectCartoon(wide);
  const cv::Mat ins[] = {frames_[0], wide, frames_[1], cv::Mat(), cv::Mat()};
  const cv::Mat* expected[] = {nullptr, nullptr, &cartoons_[0], &wide_cartoon, &cartoons_[1]};
  const int codes[] = {-20, -20, 0, 0, -21};
  for (int i = 0; i < 5; ++i) {
    cv::Mat out;
    EXPECT_EQ(cpu_.CartoonFrame(ins[i], out).code, codes[i]) << i;
    if (expected[i]) {
      EXPECT_EQ(MaxDiff(out, *expected[i]), 0.0) << i;
    }
  }
}

TEST_F(CartoonCpuTest, TaskExceptionKeepsTheNewStateAndSkipsTheRotation) {
  cv::Mat out;
  ASSERT_EQ(cpu_.CartoonFrame(frames_[0], out).code, -20);
  ASSERT_EQ(cpu_.CartoonFrame(frames_[1], out).code, -20);
  // Stage 2 of the next call meets a field of the wrong size and throws on its task.
  cpu_.field_2_ = cv::Mat(kH / 2, kW, CV_32FC2, cv::Scalar(1, 0));
  const cv::Mat yuv2 = cpu_.yuv_2_.clone();
  const uchar* yuv3_data = cpu_.yuv_3_.data;
  EXPECT_THROW(cpu_.CartoonFrame(frames_[2], out), cv::Exception);
  EXPECT_EQ(cpu_.pipeline_state_, 2);
  EXPECT_EQ(cpu_.drain_counter_, -1);
  EXPECT_EQ(cpu_.yuv_3_.data, yuv3_data);
  EXPECT_EQ(MaxDiff(cpu_.yuv_2_, yuv2), 0.0);
  EXPECT_EQ(cpu_.field_2_.rows, kH / 2);
}

TEST_F(CartoonCpuTest, StageOneExceptionLeavesTheStateAsItWas) {
  cv::Mat out;
  ASSERT_EQ(cpu_.CartoonFrame(frames_[0], out).code, -20);
  // A one-channel frame declared YUV444 passes the conversion unchanged and fails stage 1.
  cpu_.SetPixelFormat(YUV444);
  const cv::Mat grey(kH, kW, CV_8UC1, cv::Scalar(100));
  const cv::Mat yuv2 = cpu_.yuv_2_.clone();
  EXPECT_THROW(cpu_.CartoonFrame(grey, out), cv::Exception);
  EXPECT_EQ(cpu_.pipeline_state_, 1);
  EXPECT_EQ(cpu_.drain_counter_, -1);
  EXPECT_EQ(MaxDiff(cpu_.yuv_2_, yuv2), 0.0);
}

TEST_F(CartoonCpuTest, UnconvertibleFormatEndsTheCallBeforeAnyStage) {
  struct Case {
    const char* name;
    int frames_before;      // frames fed in BGR24 first
    ePixelFormat format;    // then set
    bool empty;             // the refused call's input
    int code;
  } cases[] = {
      {"NV12 input cannot become YUV444", 0, NV12, false, -3},
      {"NV12 input mid-stream", 2, NV12, false, -3},
      {"output format unknown at the drain", 2, static_cast<ePixelFormat>(42), true, -3},
      {"output format unknown mid-stream", 2, static_cast<ePixelFormat>(42), false, -3},
  };
  for (const Case& c : cases) {
    BaseProbe cpu;
    ASSERT_EQ(cpu.Init(kW, kH).code, 0);
    cv::Mat out;
    for (int i = 0; i < c.frames_before; ++i) cpu.CartoonFrame(frames_[static_cast<size_t>(i)], out);
    const int state = cpu.pipeline_state_;
    const cv::Mat edge2 = cpu.edge_2_.clone();
    cpu.SetPixelFormat(c.format);
    cv::Mat refused_out(3, 3, CV_8UC3, cv::Scalar(9));
    cv::Mat nv12(kH * 3 / 2, kW, CV_8UC1, cv::Scalar(128));
    const cv::Mat in = c.empty ? cv::Mat() : (c.format == NV12 ? nv12 : frames_[2]);
    aError err;
    cartoon_test::CapturedLog([&] { err = cpu.CartoonFrame(in, refused_out); });
    EXPECT_EQ(err.code, c.code) << c.name;
    EXPECT_EQ(cpu.pipeline_state_, state) << c.name;
    EXPECT_EQ(refused_out.size(), cv::Size(3, 3)) << c.name;
    EXPECT_EQ(MaxDiff(cpu.edge_2_, edge2), 0.0) << c.name;
    // Back in a format it can serve, the stream goes on where it was.
    if (c.frames_before == 2) {
      cpu.SetPixelFormat(BGR24);
      EXPECT_EQ(cpu.CartoonFrame(frames_[2], out).code, 0) << c.name;
      EXPECT_EQ(MaxDiff(out, cartoons_[0]), 0.0) << c.name;
    }
  }
}

// With one drain counter per process, B's frames after A's first empty call would be taken for
// B's drain (stage 2 skipped), and A's second empty call would never come to -21.
TEST_F(CartoonCpuTest, InterleavedBackEndsDrainIndependently) {
  BaseProbe a, b;
  ASSERT_EQ(a.Init(kW, kH).code, 0);
  ASSERT_EQ(b.Init(kW, kH).code, 0);
  cv::Mat out_a, out_b;
  for (int i = 0; i < 3; ++i) {
    a.CartoonFrame(frames_[static_cast<size_t>(i)], out_a);
    b.CartoonFrame(frames_[static_cast<size_t>(i)], out_b);
  }
  EXPECT_EQ(a.CartoonFrame(cv::Mat(), out_a).code, 0);
  EXPECT_EQ(b.CartoonFrame(frames_[0], out_b).code, 0);
  EXPECT_EQ(MaxDiff(out_b, cartoons_[1]), 0.0);
  EXPECT_EQ(b.CartoonFrame(frames_[1], out_b).code, 0);
  EXPECT_EQ(MaxDiff(out_b, cartoons_[2]), 0.0);
  EXPECT_EQ(a.CartoonFrame(cv::Mat(), out_a).code, -21);
  EXPECT_EQ(MaxDiff(out_a, cartoons_[2]), 0.0);
  EXPECT_EQ(b.CartoonFrame(frames_[2], out_b).code, 0);
  EXPECT_EQ(MaxDiff(out_b, cartoons_[0]), 0.0);  // smoothed along the field: stage 2 ran
}

TEST_F(CartoonCpuTest, TwoBackEndsOnTwoThreads) {
  auto stream = [this](std::vector<int>& codes, std::vector<double>& diffs) {
    BaseProbe cpu;
    cpu.Init(kW, kH);
    const int order[] = {0, 1, 2, kEmpty, kEmpty};
    for (int f : order) {
      cv::Mat out;
      codes.push_back(cpu.CartoonFrame(f == kEmpty ? cv::Mat() : frames_[static_cast<size_t>(f)], out).code);
      if (codes.back() == 0 || codes.back() == -21)
        diffs.push_back(MaxDiff(out, cartoons_[diffs.size()]));
    }
  };
  std::vector<int> codes[2];
  std::vector<double> diffs[2];
  std::thread first([&] { stream(codes[0], diffs[0]); });
  std::thread second([&] { stream(codes[1], diffs[1]); });
  first.join();
  second.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(codes[t], (std::vector<int>{-20, -20, 0, 0, -21})) << t;
    EXPECT_EQ(diffs[t], (std::vector<double>{0.0, 0.0, 0.0})) << t;
  }
}

}  // namespace
}  // namespace lumo
