// The vector forms of the dense inverse search kernels give the reference form's bits: the
// densification on awkward sizes, strides and sparse fields, the template patch sums, and whole
// calls of the dense inverse search and the belt flow.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/dis_flow/dis_flow_impl.h"
#include "flow/dis_flow/dis_patch_kernels.h"
#include "flow/fds_flow/fds_flow.h"
#include "flow/test/synthetic_flow.h"

namespace lumo {
namespace flow {
namespace {

using dis_detail::SimdPath;

// The forms this processor runs, the reference first.
std::vector<SimdPath> Forms() {
  std::vector<SimdPath> forms;
  for (int p = 0; p <= (int)dis_detail::BestSimdPath(); ++p) forms.push_back((SimdPath)p);
  return forms;
}

// Runs `fn` with each kernel form; the reference's result first.
template <typename Fn>
std::vector<cv::Mat> AllForms(const Fn& fn) {
  struct Restore {
    ~Restore() { dis_detail::SetSimdPathCap(SimdPath::kAvx2); }
  } restore;
  std::vector<cv::Mat> out;
  for (SimdPath p : Forms()) {
    dis_detail::SetSimdPathCap(p);
    out.push_back(fn());
  }
  return out;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const size_t row = a.cols * a.elemSize();
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), row) != 0) return false;
  return true;
}

cv::Mat Texture8(cv::Size size, int seed) {
  cv::Mat t;
  synthetic::MultiScaleTexture(size, seed).convertTo(t, CV_8U);
  return t;
}

// A view into a larger image, so that rows have an odd stride.
cv::Mat OddStrideView(const cv::Mat& img, cv::RNG& rng) {
  cv::Mat big(img.rows + 3, img.cols + 5, img.type());
  rng.fill(big, cv::RNG::UNIFORM, 0, 256);
  cv::Mat view = big(cv::Rect(2, 1, img.cols, img.rows));
  img.copyTo(view);
  return view;
}

TEST(DISKernelForms, DensificationOnAwkwardSizesAndSparseFields) {
  cv::RNG rng(20261227);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int w, h, psz, stride;
    bool masked;
  };
  std::vector<Case> cases;
  for (int w : {8, 9, 11, 13, 16, 21, 37, 64, 70})
    for (int h : {8, 12, 19}) cases.push_back({w, h, 8, w % 3 == 0 ? 3 : 4, w % 2 == 1});
  cases.push_back({33, 17, 12, 6, false});
  cases.push_back({29, 14, 5, 2, true});
  cases.push_back({31, 9, 8, 8, false});
  for (const Case& c : cases) {
    DISOpticalFlowImpl dis;
    dis.patch_size = c.psz;
    dis.patch_stride = c.stride;
    dis.w = c.w;
    dis.h = c.h;
    dis.ws = (c.w - c.psz) / c.stride + 1;
    dis.hs = (c.h - c.psz) / c.stride + 1;
    cv::Mat Sx(dis.hs, dis.ws, CV_32F), Sy(dis.hs, dis.ws, CV_32F);
    rng.fill(Sx, cv::RNG::UNIFORM, -12.f, 12.f);
    rng.fill(Sy, cv::RNG::UNIFORM, -12.f, 12.f);
    Sx.at<float>(0, 0) = nan;  // clamps to the lower bound, as in the reference
    Sy.at<float>(dis.hs - 1, dis.ws - 1) = 1e30f;
    Sx.at<float>(dis.hs - 1, 0) = -1e30f;
    const cv::Mat I0 = OddStrideView(Texture8({c.w, c.h}, 1), rng);
    const cv::Mat I1 = OddStrideView(Texture8({c.w, c.h}, 2), rng);
    cv::Mat mask;
    if (c.masked) {
      mask.create(c.h, c.w, CV_8U);
      rng.fill(mask, cv::RNG::UNIFORM, 0, 2);
    }
    cv::Mat start(c.h, c.w, CV_32F);
    rng.fill(start, cv::RNG::UNIFORM, -3.f, 3.f);
    for (int stripes : {1, 3}) {
      auto run = [&](bool x) {
        cv::Mat Ux = start.clone(), Uy = start.clone() * 2;
        const int sz = (c.h + stripes - 1) / stripes;
        for (int s = 0; s < stripes; ++s)
          dis.densifyRows(std::min(s * sz, c.h), std::min((s + 1) * sz, c.h), c.h, Ux, Uy, Sx,
                          Sy, I0, I1, mask);
        return x ? Ux : Uy;
      };
      for (bool x : {true, false}) {
        const auto r = AllForms([&] { return run(x); });
        for (size_t f = 1; f < r.size(); ++f)
          EXPECT_TRUE(SameBits(r[0], r[f]))
              << c.w << "x" << c.h << " patch " << c.psz << "/" << c.stride << " stripes "
              << stripes << (x ? " x" : " y") << " form " << f;
      }
    }
  }
}

#if CV_SSE2
TEST(DISKernelForms, TemplatePatchSumsMatchThePlainSums) {
  cv::RNG rng(7);
  const cv::Mat I0 = Texture8({61, 43}, 3), I1 = Texture8({61 + 32, 43 + 32}, 4);
  cv::Mat Ix, Iy;
  cv::Sobel(I0, Ix, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(I0, Iy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  const dis_detail::PatchImages im =
      dis_detail::MakePatchImages(I0, I1, Ix, Iy, nullptr, nullptr, false);
  for (int k = 0; k < 200; ++k) {
    const int i = rng.uniform(0, I0.rows - 8), j = rng.uniform(0, I0.cols - 8);
    dis_detail::Sample s;
    s.x0 = rng.uniform(0, I1.cols - 9);
    s.y0 = rng.uniform(0, I1.rows - 9);
    const float fx = rng.uniform(0.f, 1.f), fy = rng.uniform(0.f, 1.f);
    s.w00 = (1 - fy) * (1 - fx);
    s.w01 = (1 - fy) * fx;
    s.w10 = fy * (1 - fx);
    s.w11 = fy * fx;
    dis_detail::Template8 t;
    dis_detail::LoadTemplate8(im, i, j, &t);
    const dis_detail::PatchSums a = dis_detail::Sums8<true>(im, i, j, s);
    const dis_detail::PatchSums b = dis_detail::Sums8<true>(t, im, s);
    const dis_detail::PatchSums c = dis_detail::Sums8<false>(t, im, s);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
    EXPECT_EQ(std::memcmp(&a.sd, &c.sd, sizeof a.sd), 0) << k;
    EXPECT_EQ(std::memcmp(&a.sd2, &c.sd2, sizeof a.sd2), 0) << k;
#if defined(LUMO_DIS_AVX2)
    if (dis_detail::BestSimdPath() == SimdPath::kAvx2) {
      const dis_detail::PatchSums d = dis_detail::Sums8Avx2<true>(t, im, s);
      const dis_detail::PatchSums e = dis_detail::Sums8Avx2<false>(t, im, s);
      EXPECT_EQ(std::memcmp(&a, &d, sizeof a), 0) << k;
      EXPECT_EQ(std::memcmp(&a.sd2, &e.sd2, sizeof a.sd2), 0) << k;
    }
#endif
  }
}
#endif

// Whole calls: presets, patch sizes, strides, masks, initial flows and motion masks.
TEST(DISKernelForms, DenseInverseSearchCallsGiveTheReferenceFlow) {
  struct Case {
    cv::Size size;
    int preset, psz, stride;
    bool spatial, masks, pixel_masks, initial, motion;
  };
  const Case cases[] = {
      {{101, 67}, 0, 8, 4, true, false, false, false, false},
      {{100, 400}, 1, 8, 4, true, false, false, true, false},
      {{83, 45}, 2, 8, 3, true, false, false, false, true},
      {{70, 53}, 1, 8, 4, false, true, false, false, false},
      {{77, 61}, 1, 8, 4, true, true, true, true, false},
      {{90, 50}, 1, 12, 6, true, false, false, false, false},
      {{66, 66}, 0, 6, 3, false, false, false, true, true},
      {{301, 243}, 2, 8, 3, true, false, false, false, false},  // a level split over workers
  };
  for (const Case& c : cases) {
    const synthetic::Pair p = synthetic::WarpedPair(
        synthetic::MultiScaleTexture(c.size, 5), [](float x, float y) {
          return cv::Vec2f(2.5f + 0.02f * y, -1.f + 0.01f * x);
        });
    cv::Mat m0(c.size, CV_8U, cv::Scalar(255)), m1(c.size, CV_8U, cv::Scalar(255));
    m0(cv::Rect(0, 0, 9, c.size.height)).setTo(0);
    m1(cv::Rect(c.size.width / 2, 3, 7, 11)).setTo(100);
    cv::Mat motion(c.size, CV_8U, cv::Scalar(0));
    motion.rowRange(0, c.size.height / 3).setTo(255);
    auto run = [&] {
      auto dis = DISOpticalFlow::create(c.preset);
      dis->setPatchSize(c.psz);
      dis->setPatchStride(c.stride);
      dis->setUseSpatialPropagation(c.spatial);
      dis->setUsePixelMasks(c.pixel_masks);
      cv::Mat flow;
      if (c.initial) flow = cv::Mat(c.size, CV_32FC2, cv::Scalar(2.f, -1.f));
      const std::vector<cv::Mat> masks{m0, m1};
      dis->calc(p.I0, p.I1, flow, c.masks ? cv::InputArray(masks) : cv::noArray(),
                c.motion ? cv::InputArray(motion) : cv::noArray());
      return flow;
    };
    const auto r = AllForms(run);
    for (size_t f = 1; f < r.size(); ++f)
      EXPECT_TRUE(SameBits(r[0], r[f]))
          << c.size << " preset " << c.preset << " patch " << c.psz << "/" << c.stride
          << " form " << f;
  }
}

TEST(DISKernelForms, BeltFlowSequencesGiveTheReferenceFlow) {
  struct Case {
    bool weighted, temporal, hint;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, true, false}, Case{true, true, true},
                        Case{false, true, true}}) {
    const bool hint = c.hint;
    auto run = [&] {
      auto f = FDSFlow::create(1);
      f->use_weighted_ssd = c.weighted;
      f->use_temporal_filter = c.temporal;
      f->use_previous_flow = c.temporal;
      f->use_hint_flow = hint;
      cv::Mat flow;
      for (int k = 0; k < 4; ++k) {
        const synthetic::Pair p = synthetic::WarpedPair(
            synthetic::MultiScaleTexture({61, 203}, k), [](float, float) {
              return cv::Vec2f(3.f, 0.f);
            });
        f->calc(p.I0, p.I1, flow);
      }
      return flow.clone();
    };
    const auto r = AllForms(run);
    for (size_t f = 1; f < r.size(); ++f)
      EXPECT_TRUE(SameBits(r[0], r[f])) << c.weighted << c.temporal << c.hint << " form " << f;
  }
}

}  // namespace
}  // namespace flow
}  // namespace lumo
