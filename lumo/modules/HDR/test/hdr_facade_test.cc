/*
 * Runs the HDR facade on small synthetic brackets and checks the returned code, the captured log
 * and what became of the caller's images and output. Tests that merge go through RunLogged, which
 * turns one run into an Outcome. A refusal gives -10 with an empty message and its reason in the
 * log, an exception gives -4, and a cancel during the fusion gives -5. run reorders the caller's
 * vector in place, so each run gets a bracket of its own. An empty offset is refused while
 * removeMotion is on, so the merging tests switch that flag off first.
 */
#include "HDR/hdr.h"

#include <gtest/gtest.h>

#include <thread>

#include <opencv2/imgproc.hpp>

#include "synthetic_bracket.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace lumo {

// Runs a probe right before the engine, from the facade's own thread.
class HDRTestPeer {
 public:
  // The probe is moved into the facade and called later, during run, so whatever it captures by
  // reference has to live until that run ends.
  static void SetFusionProbe(HDR& hdr, std::function<void()> probe) {
    hdr.fusionProbe_ = std::move(probe);
  }
};

}  // namespace lumo

namespace {

cv::Mat Textured(int rows, int cols, uint32_t seed) {
  return hdr_test::Textured(rows, cols, seed, 7);
}

// Bright, dark, middle: the order run must put right.
std::vector<cv::Mat> Unsorted(int rows = 64, int cols = 96) {
  // All three exposures come from one base, so their gains alone decide the order: 0.3 at index 1,
  // 0.8 at index 2, then 1.6 plus 20 at index 0. Tests expect the sorted order 1, 2, 0.
  const cv::Mat base = Textured(rows, cols, 3);
  std::vector<cv::Mat> b(3);
  base.convertTo(b[0], CV_8UC3, 1.6, 20);
  base.convertTo(b[1], CV_8UC3, 0.3, 0);
  base.convertTo(b[2], CV_8UC3, 0.8, 0);
  return b;
}

struct Outcome {
  lumo::aError result;
  std::string err, out;
};

Outcome RunLogged(lumo::HDR& hdr, std::vector<cv::Mat>& images, cv::Mat& out, const std::string& offset,
            const std::vector<cv::Mat>& masks = {}) {
  // Both streams are needed because refusals are logged to stderr and cancel messages to stdout.
  // gtest allows one active capture per stream, so each capture must be closed by its Get call
  // before the next run starts.
  CaptureStdout();
  CaptureStderr();
  Outcome o;
  o.result = hdr.run(images, out, offset, masks);
  o.err = GetCapturedStderr();
  o.out = GetCapturedStdout();
  return o;
}

}  // namespace

TEST(HdrFacade, ResultAndLogTable) {
  const cv::Mat sentinel(2, 2, CV_8UC3, cv::Scalar::all(7));
  struct Case {
    const char* name;
    std::vector<cv::Mat> images;
    bool pano, removeMotion;
    std::string offset;
    std::vector<cv::Mat> masks;
    const char* log;
    bool sortedBefore;  // the images were sorted before the refusal
  } cases[] = {
      {"empty list", {}, false, true, "o", {}, "lumo: input empty. ", false},
      {"empty first image", {cv::Mat(), Textured(8, 8, 1)}, false, true, "o", {},
       "lumo: input empty. ", false},
      {"channel counts differ", {Textured(8, 8, 1), cv::Mat(8, 8, CV_8UC1)}, false, true, "o",
       {}, "lumo: input size/type not match", false},
      {"sizes differ", {Textured(8, 8, 1), Textured(8, 9, 1)}, false, true, "o", {},
       "lumo: input size/type not match", false},
      {"pano and remove motion", Unsorted(), true, true, "", {},
       "lumo: pano and remove_motion cannot be enabled at the same time", true},
      {"pano with an offset", Unsorted(), true, false, "1_1_1_1_1_1_1_1_1_259", {},
       "lumo: when pano is enabled, offset string should not be provided. You should know what "
       "you are doing. ",
       true},
      {"remove motion without an offset", Unsorted(), false, true, "", {},
       "lumo: remove motion flag is set enabled but offset is not provided. ", true},
      {"mask count", Unsorted(), false, false, "", {cv::Mat(64, 96, CV_8UC1, cv::Scalar(255))},
       "lumo: saturate mask size not match with img vect.", true},
  };
  // The case is taken by non-const reference because run sorts the images inside it.
  for (Case& c : cases) {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    hdr.pano = c.pano;
    hdr.removeMotion = c.removeMotion;
    cv::Mat out = sentinel.clone();
    // Copying the vector copies Mat headers that share their pixels, so comparing data pointers
    // later shows which image ended up in which slot.
    const std::vector<cv::Mat> before = c.images;
    const Outcome o = RunLogged(hdr, c.images, out, c.offset, c.masks);
    EXPECT_EQ(o.result.code, -10) << c.name;
    EXPECT_EQ(o.result.message, "") << c.name;
    EXPECT_EQ(o.result.module, "lumo") << c.name;
    EXPECT_NE(o.err.find(c.log), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(cv::norm(out, sentinel, cv::NORM_INF), 0) << c.name;  // output untouched
    // The flag pins the order of the checks: empty and mismatched inputs are turned down before
    // sorting, the option and mask checks come after it. A sorted bracket shows old index 1 first,
    // then 2, then 0.
    if (c.sortedBefore) {
      EXPECT_EQ(c.images[0].data, before[1].data) << c.name;
      EXPECT_EQ(c.images[1].data, before[2].data) << c.name;
      EXPECT_EQ(c.images[2].data, before[0].data) << c.name;
    } else {
      for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(c.images[k].data, before[k].data);
    }
  }
}

TEST(HdrFacade, MergesWithEitherEngine) {
  for (lumo::HDR::METHOD method : {lumo::HDR::METHOD_MBB, lumo::HDR::METHOD_MLP}) {
    lumo::HDR hdr(method);
    EXPECT_EQ(hdr.mbb != nullptr, method == lumo::HDR::METHOD_MBB);
    EXPECT_EQ(hdr.mlp != nullptr, method == lumo::HDR::METHOD_MLP);
    hdr.removeMotion = false;
    std::vector<cv::Mat> b = Unsorted();
    cv::Mat out;
    const Outcome o = RunLogged(hdr, b, out, "");
    EXPECT_EQ(o.result.code, 0) << method;
    EXPECT_EQ(out.size(), cv::Size(96, 64));
    EXPECT_TRUE(hdr.alignMasks.empty());  // no alignment ran
  }
  // Any non-zero method is the pyramid engine.
  lumo::HDR other(static_cast<lumo::HDR::METHOD>(7));
  EXPECT_TRUE(other.mlp != nullptr);
  // The multi-band engine is set up by the facade.
  lumo::HDR mbb(lumo::HDR::METHOD_MBB);
  EXPECT_EQ(mbb.mbb->toneMappingMethod, 1);
  // The engine holds a pointer to the facade's own mask list, not a copy, so masks stored there
  // later reach the engine without another call.
  EXPECT_EQ(mbb.mbb->saturateMasks, &mbb.alignMasks);
}

TEST(HdrFacade, SaturationFactorOneSkipsAndZeroGreys) {
  std::vector<cv::Mat> results;
  // The order of the factors fixes the indices used below: results[0] is 1.0, results[1] is 0.0
  // and results[2] is 1.2.
  for (float factor : {1.0f, 0.0f, 1.2f}) {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    hdr.removeMotion = false;
    hdr.saturationFactor = factor;
    std::vector<cv::Mat> b = Unsorted();
    cv::Mat out;
    ASSERT_EQ(RunLogged(hdr, b, out, "").result.code, 0);
    results.push_back(out);
  }
  cv::Mat planes[3];
  cv::split(results[1], planes);
  EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0);  // 0.0: every pixel grey
  EXPECT_EQ(cv::norm(planes[1], planes[2], cv::NORM_INF), 0);
  cv::split(results[0], planes);
  EXPECT_GT(cv::norm(planes[0], planes[2], cv::NORM_INF), 0);  // 1.0: colours kept
  // The default 1.2 stretches them.
  EXPECT_GT(cv::norm(results[2], results[0], cv::NORM_INF), 0);
}

TEST(HdrFacade, ExceptionsBecomeMinusFour) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  hdr.removeMotion = false;
  // Both images share size and type, so they pass the match check and fail only at the 8-bit depth
  // assertion, which throws instead of returning -10.
  std::vector<cv::Mat> b = {cv::Mat(16, 16, CV_16UC3, cv::Scalar::all(100)),
                            cv::Mat(16, 16, CV_16UC3, cv::Scalar::all(900))};
  cv::Mat out;
  const Outcome o = RunLogged(hdr, b, out, "");
  EXPECT_EQ(o.result.code, -4);
  EXPECT_NE(o.result.message.find("!img.empty() && img.depth() == CV_8U"), std::string::npos)
      << o.result.message;
  EXPECT_NE(o.err.find("lumo: input must be uchar. "), std::string::npos);
  // FastAvg itself still raises the image library's assertion.
  try {
    hdr.FastAvg(b[0]);
    FAIL() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
    EXPECT_EQ(e.func, "FastAvg");
  }
  // An error inside the engine (a 2-pixel-wide bracket the working size cannot hold).
  std::vector<cv::Mat> tiny = {cv::Mat(3, 2, CV_8UC3, cv::Scalar::all(10)),
                               cv::Mat(3, 2, CV_8UC3, cv::Scalar::all(200))};
  lumo::HDR mlp(lumo::HDR::METHOD_MLP);
  mlp.removeMotion = false;
  // Three entries are needed because the pyramid engine refuses a shorter list with -10, which
  // would hide the exception this case is after.
  std::vector<cv::Mat> three = {tiny[0], tiny[1], tiny[1].clone()};
  EXPECT_EQ(RunLogged(mlp, three, out, "").result.code, -4);
}

TEST(HdrFacade, BrightnessKey) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  cv::Mat img(300, 300, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_FLOAT_EQ(hdr.FastAvg(img), 20.f);
  // Every third row and column is sampled (300 / 100 = 3).
  img.row(1).setTo(cv::Scalar::all(250));
  img.col(2).setTo(cv::Scalar::all(250));
  EXPECT_FLOAT_EQ(hdr.FastAvg(img), 20.f);
  // Row 3 is a sampled row, unlike row 1 and column 2. With 100 sampled rows, one of them at 250
  // lifts the mean from 20 to about (99 * 20 + 250) / 100 = 22.3.
  img.row(3).setTo(cv::Scalar::all(250));
  EXPECT_GT(hdr.FastAvg(img), 20.f);
}

TEST(HdrFacade, CancelRequests) {
  // A request made before run is discarded.
  {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    hdr.removeMotion = false;
    hdr.cancelRequested = true;
    std::vector<cv::Mat> b = Unsorted();
    cv::Mat out;
    const Outcome o = RunLogged(hdr, b, out, "");
    EXPECT_EQ(o.result.code, 0);
    EXPECT_NE(o.out.find(" HDR reset cancel "), std::string::npos);
  }
  // One set by another thread once the fusion is under way: reported after it, with the
  // output filled and the flag cleared.
  {
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    hdr.removeMotion = false;
    // The probe fires after run has discarded old requests, so this one survives. Joining the
    // thread inside the probe guarantees that the flag is set before the engine starts, which
    // keeps the test free of timing luck.
    lumo::HDRTestPeer::SetFusionProbe(hdr, [&hdr] {
      std::thread requester([&hdr] { hdr.cancelRequested = true; });
      requester.join();
    });
    std::vector<cv::Mat> b = Unsorted();
    cv::Mat out;
    const Outcome o = RunLogged(hdr, b, out, "");
    EXPECT_EQ(o.result.code, -5);
    EXPECT_EQ(o.result.message, "");
    EXPECT_NE(o.out.find(" hdr cancelled "), std::string::npos);
    EXPECT_FALSE(hdr.cancelRequested.load());
    EXPECT_EQ(out.size(), cv::Size(96, 64));
  }
}

TEST(HdrFacade, SortingAndMaskFix) {
  lumo::HDR hdr(lumo::HDR::METHOD_MBB);
  std::vector<cv::Mat> imgs = Unsorted();
  // Each mask holds its original index as its pixel value, so the values after sorting read as the
  // permutation applied: 1, 2, 0.
  std::vector<cv::Mat> masks = {cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(1, 1, CV_8UC1, cv::Scalar(1)),
                                cv::Mat(1, 1, CV_8UC1, cv::Scalar(2))};
  hdr.SortImage(imgs, masks);
  EXPECT_EQ(masks[0].at<uint8_t>(0), 1);
  EXPECT_EQ(masks[1].at<uint8_t>(0), 2);
  EXPECT_EQ(masks[2].at<uint8_t>(0), 0);
  std::vector<cv::Mat> fewer = {masks[0]};
  std::vector<cv::Mat> again = Unsorted();
  hdr.SortImage(again, fewer);  // counts differ: the masks keep their order
  EXPECT_EQ(fewer[0].at<uint8_t>(0), 1);

  struct Case {
    std::vector<int> values;  // one pixel per mask
    // A pixel that is 255 in every mask gets 0 in the first mask only. A single 0 among the masks
    // is enough to leave the pixel alone, and a lone 255 mask counts as all of them.
    std::vector<int> expected;
  } cases[] = {{{255, 255, 255}, {0, 255, 255}},
               {{255, 0, 255}, {255, 0, 255}},
               {{255}, {0}}};
  for (const Case& c : cases) {
    std::vector<cv::Mat> m;
    for (int v : c.values) m.push_back(cv::Mat(2, 3, CV_8UC1, cv::Scalar(v)));
    hdr.FixSaturateMaskAllZero(m);
    for (size_t k = 0; k < m.size(); ++k) {
      EXPECT_EQ(m[k].at<uint8_t>(1, 2), c.expected[k]);
    }
  }
  // A smaller mask than the first is not read past its end.
  std::vector<cv::Mat> uneven = {cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)),
                                 cv::Mat(1, 1, CV_8UC1, cv::Scalar(255))};
  hdr.FixSaturateMaskAllZero(uneven);
  // Pixel (0, 0) is 255 in both masks, which would become 0 if the sizes matched. That it stays
  // 255 shows the mismatched list is left as it was there.
  EXPECT_EQ(uneven[0].at<uint8_t>(0, 0), 255);
}
