// The facade's two direction tasks, and facades run side by side one per seam, give exactly the
// flows of the same work done one call after the other.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/optical_flow.h"
#include "flow/test/synthetic_flow.h"
#include "flow/surround360.h"

namespace lumo {
namespace of {
namespace {

cv::Mat Texture(int rows, int cols, int seed) {
  return lumo::flow::synthetic::BlurredNoise(rows, cols, seed);
}

using lumo::flow::synthetic::ShiftRight;

cv::Mat Blurred(const cv::Mat& grey, double sigma) {
  cv::Mat out;
  cv::GaussianBlur(grey, out, cv::Size(5, 5), sigma, 0, cv::BORDER_REFLECT_101);
  return out;
}

bool Equal(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0;
}

struct Flows {
  cv::Mat f01, f10;
};

// Two plain pairs and then one motion-assisted pair, as a seam's first frames.
std::vector<Flows> RunSeam(OpticalFlow& of, const cv::Mat& a0, const cv::Mat& a1,
                           const cv::Mat& b0, const cv::Mat& b1) {
  std::vector<Flows> out;
  Flows f;
  cv::Mat I0 = a0.clone(), I1 = a1.clone();
  of.calc(I0, I1, f.f01, f.f10);
  out.push_back({f.f01.clone(), f.f10.clone()});
  I0 = a0.clone();
  I1 = a1.clone();
  of.calcWithMotion(I0, I1, f.f01, f.f10);
  out.push_back({f.f01.clone(), f.f10.clone()});
  I0 = b0.clone();
  I1 = b1.clone();
  of.calcWithMotion(I0, I1, f.f01, f.f10);
  out.push_back({f.f01.clone(), f.f10.clone()});
  return out;
}

TEST(OpticalFlowConcurrency, DirectionTasksGiveTheFlowsOfSequentialCalls) {
  const cv::Mat a0 = Texture(48, 64, 1), a1 = ShiftRight(a0, 2);
  cv::Mat b0 = a0.clone(), b1 = a1.clone();
  b0(cv::Rect(20, 10, 16, 16)).setTo(255);  // something moves in the second frame

  OpticalFlow of(ALGO_SURROUND360, false);
  const std::vector<Flows> got = RunSeam(of, a0, a1, b0, b1);

  // The same work, one direction after the other on this thread.
  const flow::Surround360 pm(flow::DIRECTION_ALL);
  const cv::Mat A0 = Blurred(a0, 1.8), A1 = Blurred(a1, 1.8);
  Flows plain;
  pm.calc(A0, A1, plain.f01, cv::Mat());
  pm.calc(A1, A0, plain.f10, cv::Mat());
  EXPECT_TRUE(Equal(got[0].f01, plain.f01));
  EXPECT_TRUE(Equal(got[0].f10, plain.f10));
  // The first motion-assisted call is a plain call that keeps the backgrounds.
  EXPECT_TRUE(Equal(got[1].f01, plain.f01));
  EXPECT_TRUE(Equal(got[1].f10, plain.f10));

  const cv::Mat B0 = Blurred(b0, 1.8), B1 = Blurred(b1, 1.8);
  cv::Mat bg0 = A0.clone(), bg1 = A1.clone(), mask;
  OpticalFlow(ALGO_SURROUND360, true).calcMotion(B0, B1, bg0, bg1, mask);
  ASSERT_GT(cv::countNonZero(mask), 0);
  Flows moving{plain.f01.clone(), plain.f10.clone()};
  pm.calc(B0, B1, moving.f01, mask);
  pm.calc(B1, B0, moving.f10, mask);
  EXPECT_TRUE(Equal(got[2].f01, moving.f01));
  EXPECT_TRUE(Equal(got[2].f10, moving.f10));
}

TEST(OpticalFlowConcurrency, FacadesPerSeamRunInParallel) {
  struct Seam {
    Algo algo;
    cv::Mat a0, a1, b0, b1;
    std::vector<Flows> alone, together;
  };
  std::vector<Seam> seams;
  for (int k = 0; k < 4; ++k) {
    Seam s;
    s.algo = k % 2 == 0 ? ALGO_SURROUND360 : ALGO_ODS;
    s.a0 = Texture(40, 48, 10 + k);
    s.a1 = ShiftRight(s.a0, 1 + k % 3);
    s.b0 = ShiftRight(s.a0, 1);
    s.b1 = ShiftRight(s.a1, 1);
    OpticalFlow of(s.algo, false);
    s.alone = RunSeam(of, s.a0, s.a1, s.b0, s.b1);
    seams.push_back(std::move(s));
  }

  std::vector<std::thread> threads;
  for (Seam& s : seams) {
    threads.emplace_back([&s] {
      OpticalFlow of(s.algo, false);
      s.together = RunSeam(of, s.a0, s.a1, s.b0, s.b1);
    });
  }
  for (std::thread& t : threads) t.join();

  for (size_t k = 0; k < seams.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(seams[k].together.size(), seams[k].alone.size());
    for (size_t i = 0; i < seams[k].alone.size(); ++i) {
      EXPECT_EQ(seams[k].together[i].f01.type(), CV_32FC2);
      EXPECT_TRUE(Equal(seams[k].together[i].f01, seams[k].alone[i].f01));
      EXPECT_TRUE(Equal(seams[k].together[i].f10, seams[k].alone[i].f10));
    }
  }
}

}  // namespace
}  // namespace of
}  // namespace lumo
