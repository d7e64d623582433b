// The bundled six-lens job through the preview driver, against the scene its lens pictures were
// rendered from: the offset it carries gives a panorama close to the scene, a lens turned or
// tilted by a few degrees does not; and the same scene taken as raw files is shown as bright as
// the photos.
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "job_scene/job_scene.h"
#include "previewer/color_pass.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "stitch/test/raw_dng_fixture.h"
#include "vlm_test/test_support.h"

namespace {

const std::string kJobDir = std::string(VLM_SOURCE_DIR) + "/examples/previewer_job";

// What the driver's panorama of the bundled lens pictures reaches against the scene: 27.9 dB
// (the fine grain and the poles, seen by horizontal lenses only, keep it from more); a lens
// turned or tilted by 3 degrees gives 24.2 and 22.9 dB.
constexpr double kMinPsnr = 27.0;

// The bundled job writing into `outDir`; empty when it cannot be read.
std::string BundledJob(const std::string& outDir) {
  std::ifstream in(kJobDir + "/job.xml.in");
  std::stringstream s;
  s << in.rdbuf();
  std::string job = std::regex_replace(s.str(), std::regex("@JOB_DIR@"), kJobDir);
  return std::regex_replace(job, std::regex("@OUT_DIR@"), outDir);
}

std::string JobOffset(const std::string& job) {
  const size_t begin = job.find("<pano>") + 6;
  return job.substr(begin, job.find("</pano>") - begin);
}

struct Case {
  const char* what;
  const char* from;  // part of the offset replaced, empty for none
  const char* to;
  bool close;        // the panorama reaches kMinPsnr
};

TEST(PreviewerJobScene, TheCarriedOffsetShowsTheSceneAndAWrongLensAngleDoesNot) {
  vlm_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string job = BundledJob(dir.path());
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(JobOffset(job), job_scene::ringOffset()) << "the job carries the ring it was rendered with";
  const cv::Mat expected = job_scene::asPanorama(job_scene::drawScene(), 800, 400);

  const Case cases[] = {
      {"as rendered", "", "", true},
      {"lens 2 turned by 3 degrees", "_60.000_0.000_0.000_", "_63.000_0.000_0.000_", false},
      {"lens 4 tilted by 3 degrees", "_180.000_0.000_0.000_", "_180.000_3.000_0.000_", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = job;
    if (*c.from != '\0') {
      const size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, std::string(c.from).size(), c.to);
    }
    const std::string path = dir / "job.xml";
    std::ofstream(path) << text;
    StitchParam param;
    ASSERT_TRUE(param.parseXml(path));
    cv::Mat preview, rotation;
    ASSERT_EQ(PreviewerEx::singleton()->GetPreviewImage(param, preview, rotation), 0);
    ASSERT_EQ(preview.size(), expected.size());
    ASSERT_EQ(preview.type(), CV_8UC3);
    const double psnr = cv::PSNR(preview, expected);
    RecordProperty(std::string("psnr_") + (c.close ? "carried" : "wrong"), std::to_string(psnr));
    if (c.close) {
      EXPECT_GE(psnr, kMinPsnr);
    } else {
      EXPECT_LT(psnr, kMinPsnr);
    }
  }
}

// The preview the window shows for a job: the real driver, then the colour pass.
cv::Mat ShownPreview(const std::string& jobPath) {
  StitchParam param;
  if (!param.parseXml(jobPath)) return cv::Mat();
  PreviewerEx driver;
  cv::Mat preview, rotation;
  if (driver.GetPreviewImage(param, preview, rotation) != 0) return cv::Mat();
  previewer::ColorPassOutput out;
  if (!previewer::postColorProcess(preview.clone(), param, rotation, 0, &out)) return cv::Mat();
  return out.frame;
}

// The bundled job's lens photos, and the same scene as 12-bit RGGB raws taken under a light of
// as-shot neutral 0.5, 1, 0.25 (the fixture's): the raw job's shown preview is as bright as the
// photo job's, channel by channel.
TEST(PreviewerJobScene, RawJobIsShownAsBrightAsThePhotoJobOfTheSameScene) {
  vlm_test::TempDir dir("job_scene_raw");
  ASSERT_TRUE(dir.ok());
  const std::string job = BundledJob(dir.path());
  ASSERT_FALSE(job.empty());
  std::ofstream(dir / "photo.xml") << job;

  const double neutral[3] = {0.25, 1.0, 0.5};  // blue, green, red
  std::string files;
  for (int lens = 0; lens < 6; ++lens) {
    const cv::Mat bgr = cv::imread(kJobDir + "/lens" + std::to_string(lens) + ".jpg");
    ASSERT_FALSE(bgr.empty());
    cv::Mat bayer(bgr.size(), CV_16UC1);
    for (int y = 0; y < bgr.rows; ++y) {
      for (int x = 0; x < bgr.cols; ++x) {
        const int c = (y % 2 == 0 && x % 2 == 0) ? 2 : (y % 2 == 1 && x % 2 == 1) ? 0 : 1;
        const double v = bgr.at<cv::Vec3b>(y, x)[c] / 255.0;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        bayer.at<uint16_t>(y, x) =
            static_cast<uint16_t>(std::lround(64 + linear * neutral[c] * (4095 - 64)));
      }
    }
    const std::string path = dir / ("lens" + std::to_string(lens) + ".dng");
    stitch_test::WriteRawDng(path, bayer);
    files += "<file src=\"" + path + "\"/>";
  }
  std::ofstream(dir / "raw.xml")
      << "<stitchParam><input type=\"raw\" lensCount=\"6\"><stitching enable=\"raw\"/>"
      << "<imageGroup type=\"raw\">" << files << "</imageGroup></input>"
      << "<blend useOpticalFlow=\"0\"><offset><pano>" << JobOffset(job)
      << "</pano></offset></blend>"
      << "<output dst=\"" << (dir / "preview.dng") << "\" width=\"800\" height=\"400\"/>"
      << "</stitchParam>";

  const cv::Mat photo = ShownPreview(dir / "photo.xml");
  const cv::Mat raw = ShownPreview(dir / "raw.xml");
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(raw.empty());
  ASSERT_EQ(raw.type(), CV_8UC3);
  const cv::Scalar p = cv::mean(photo), r = cv::mean(raw);
  const double photoMean = (p[0] + p[1] + p[2]) / 3, rawMean = (r[0] + r[1] + r[2]) / 3;
  RecordProperty("photo_mean", std::to_string(photoMean));
  RecordProperty("raw_mean", std::to_string(rawMean));
  EXPECT_NEAR(rawMean, photoMean, 0.15 * photoMean);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(r[c], p[c], 0.15 * p[c]) << "channel " << c << " (red, green, blue)";
  }
}

}  // namespace
