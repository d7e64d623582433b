// The bundled six-lens job through the preview driver, against the scene its lens pictures were
// rendered from: the offset it carries gives a panorama close to the scene, and a lens turned
// or tilted by a few degrees does not.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "job_scene/job_scene.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

const std::string kJobDir = std::string(VLM_SOURCE_DIR) + "/examples/previewer_job";

// What the driver's panorama of the bundled lens pictures reaches against the scene: 27.9 dB
// (the fine grain and the poles, seen by horizontal lenses only, keep it from more); a lens
// turned or tilted by 3 degrees gives 24.2 and 22.9 dB.
constexpr double kMinPsnr = 27.0;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
  std::string job = ReadAll(kJobDir + "/job.xml.in");
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(JobOffset(job), job_scene::ringOffset()) << "the job carries the ring it was rendered with";
  job = std::regex_replace(job, std::regex("@JOB_DIR@"), kJobDir);
  job = std::regex_replace(job, std::regex("@OUT_DIR@"), dir.path());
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

}  // namespace
