// End to end: gyro previews through the real engines on a six-lens ring that sees a horizon
// from a camera rolled by a known angle. The video job carries the angle in a CAMM track of lens
// 0's video, the photo job in its gyroData element; the levelled previews show the horizon
// level. The stabilisation-flow preview runs on the CPU.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camm_track.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "stitch_test_util.h"
#include "template_blender_rig.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kFrame = 384;
constexpr double kRollDeg = 10.0;

// The rig's roll: a rig direction d is the world direction Rx(roll) d.
Eigen::Matrix3d Roll(double degrees) {
  return Eigen::AngleAxisd(degrees * M_PI / 180, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

// A soft horizon: bright above, dark below, 128 on it.
double HorizonValue(const Eigen::Vector3d& world) { return 128 + 110 * std::tanh(12 * world.z()); }

// The ring's lens frames of the horizon seen from the rolled rig.
std::vector<cv::Mat> RenderRolledRing(const tb_test::RingLayout& layout, double rollDeg) {
  const Eigen::Matrix3d roll = Roll(rollDeg);
  return tb_test::renderRing(layout, 1600, [&roll](const cv::Vec3f& d) {
    return cv::Vec3f::all(
        static_cast<float>(HorizonValue(roll * Eigen::Vector3d(d[0], d[1], d[2]))));
  });
}

// The horizon's tilt in an equirectangular preview, in degrees: per column the sub-row where the
// grey level crosses 128 going down, fitted by lat = a sin(lon) + b cos(lon) + c.
double HorizonTiltDeg(const cv::Mat& preview, int* columns) {
  cv::Mat grey;
  cv::cvtColor(preview, grey, cv::COLOR_BGR2GRAY);
  std::vector<double> lon, lat;
  for (int x = 0; x < grey.cols; ++x) {
    for (int y = grey.rows / 6; y + 1 < grey.rows * 5 / 6; ++y) {
      const double a = grey.at<uint8_t>(y, x), b = grey.at<uint8_t>(y + 1, x);
      if (a >= 128 && b < 128) {
        const double row = y + (a - 128) / (a - b) + 0.5;
        lon.push_back((x + 0.5) * 2 * M_PI / grey.cols);
        lat.push_back(M_PI / 2 - row * M_PI / grey.rows);
        break;
      }
    }
  }
  *columns = static_cast<int>(lon.size());
  if (lon.size() < 10) return 90;
  Eigen::MatrixXd A(lon.size(), 3);
  Eigen::VectorXd v(lon.size());
  for (size_t i = 0; i < lon.size(); ++i) {
    A.row(static_cast<Eigen::Index>(i)) << std::sin(lon[i]), std::cos(lon[i]), 1;
    v[static_cast<Eigen::Index>(i)] = std::tan(lat[i]);
  }
  const Eigen::Vector3d f = A.colPivHouseholderQr().solve(v);
  return std::atan(std::hypot(f[0], f[1])) * 180 / M_PI;
}

// What an ostra IMU reads at rest on the rolled rig: gravity in the IMU's axes, which are the
// panorama's turned back by the 30 degrees every gyro preview ends with, the accelerometer's z
// axis reversed.
Eigen::Vector3d RolledAccelerometer(double rollDeg) {
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d down =
      turn.transpose() * Roll(rollDeg).transpose() * Eigen::Vector3d(0, 0, -1);
  return Eigen::Vector3d(down.x(), down.y(), -down.z());
}

struct Preview {
  int code = -1;
  cv::Mat pano, rotation;
  std::string out, err;
};

Preview RunPreview(StitchParam& param) {
  PreviewerEx driver;
  Preview p;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.code = driver.GetPreviewImage(param, p.pano, p.rotation);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

class GyroPreview : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new vlm_test::TempDir("gyro_preview");
    tb_test::RingLayout layout;
    layout.frameSize = kFrame;
    offset = tb_test::ringOffset(layout);
    const std::vector<cv::Mat> frames = RenderRolledRing(layout, kRollDeg);
    const Eigen::Vector3d acc = RolledAccelerometer(kRollDeg);
    // 10 ms CAMM packets over the video's second: exposure, gyroscope at rest, accelerometer.
    std::vector<camm_test::Packet> packets;
    for (int64_t ms = 0; ms < 1000; ms += 10) {
      packets.push_back({ms, camm_test::Cat({camm_test::Exposure(8000000),
                                             camm_test::Vec(2, 0, 0, 0),
                                             camm_test::Vec(3, static_cast<float>(acc.x()),
                                                            static_cast<float>(acc.y()),
                                                            static_cast<float>(acc.z()))})});
    }
    for (int i = 0; i < layout.lenses; ++i) {
      const std::string stem = dir->path() + "/lens" + std::to_string(i);
      photos.push_back(stem + ".png");
      cv::imwrite(photos.back(), frames[static_cast<size_t>(i)]);
      const std::string plain = i == 0 ? stem + "_plain.mp4" : stem + ".mp4";
      ok = ok && vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-loop",
                                       "1", "-i", photos.back(), "-t", "1", "-r", "25", "-c:v",
                                       "libx264", "-crf", "12", "-pix_fmt", "yuv420p", plain}) == 0;
      if (i == 0) ok = ok && camm_test::WriteVideoWithTrack(plain, stem + ".mp4", packets);
      videos.push_back(stem + ".mp4");
    }
  }
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override { ASSERT_TRUE(ok); }

  static void Parse(StitchParam& param, bool video, const std::string& gyro) {
    stitch_test::Job job;
    std::string group;
    for (const std::string& f : video ? videos : photos) group += "<file src=\"" + f + "\"/>";
    job.inputAttrs = std::string(video ? "type=\"video\"" : "type=\"image\"") + " lensCount=\"6\"";
    job.inputBody = video ? "<videoGroup>" + group + "</videoGroup>"
                          : "<imageGroup type=\"jpeg\">" + group + "</imageGroup>";
    job.before = "<preference><blender type=\"cpu\"/></preference>";
    job.blendAttrs = "useOpticalFlow=\"0\"";
    job.blendBody = "<offset><pano>" + offset + "</pano></offset><capture time=\"0.5\"/>";
    job.middle = gyro;
    job.outputAttrs = "dst=\"" + dir->path() + "/out.dng\" width=\"800\" height=\"400\"";
    const stitch_test::Parsed parsed = stitch_test::ParseInto(param, job.Text());
    ASSERT_TRUE(parsed.ok) << parsed.err;
  }

  static std::string VideoGyro(const std::string& attrs) {
    return "<gyro version=\"4\" type=\"ostra\" " + attrs +
           "><timeOffset>0</timeOffset><files><file src=\"" + videos[0] + "\"/></files></gyro>";
  }

  static vlm_test::TempDir* dir;
  static std::string offset;
  static std::vector<std::string> photos, videos;
  static bool ok;
};
vlm_test::TempDir* GyroPreview::dir = nullptr;
std::string GyroPreview::offset;
std::vector<std::string> GyroPreview::photos, GyroPreview::videos;
bool GyroPreview::ok = true;

TEST_F(GyroPreview, PlainPreviewShowsTheRoll) {
  StitchParam param;
  Parse(param, false, "<gyro enable=\"0\"><timeOffset>0</timeOffset></gyro>");
  const Preview p = RunPreview(param);
  ASSERT_EQ(p.code, 0) << p.err;
  int columns = 0;
  EXPECT_NEAR(HorizonTiltDeg(p.pano, &columns), kRollDeg, 1.0);
  EXPECT_GT(columns, 700);
}

TEST_F(GyroPreview, CammVideoJobIsLevelled) {
  // The orientation filters that follow the accelerometer (the ekf preview is its prediction
  // at time 0, the filter's start).
  for (const char* filter : {"mahony", "akf"}) {
    StitchParam param;
    Parse(param, true, VideoGyro(std::string("enable=\"1\" filter=\"") + filter + "\""));
    const Preview p = RunPreview(param);
    ASSERT_EQ(p.code, 0) << filter << p.err;
    ASSERT_EQ(p.pano.size(), cv::Size(800, 400));
    ASSERT_EQ(p.rotation.size(), cv::Size(3, 3));
    int columns = 0;
    EXPECT_LT(HorizonTiltDeg(p.pano, &columns), 1.0) << filter << p.rotation;
    EXPECT_GT(columns, 700) << filter;
  }
}

TEST_F(GyroPreview, PhotoJobWithGyroDataIsLevelled) {
  const Eigen::Vector3d acc = RolledAccelerometer(kRollDeg);
  // The filters that take their attitude from one accelerometer record (akf is the default).
  for (const char* filter : {"akf", "ukf"}) {
    StitchParam param;
    Parse(param, false,
          std::string("<gyro version=\"4\" type=\"ostra\" enable=\"1\" filter=\"") + filter +
              "\"><gyroData gx=\"0\" gy=\"0\" gz=\"0\" ax=\"" + std::to_string(acc.x()) +
              "\" ay=\"" + std::to_string(acc.y()) + "\" az=\"" + std::to_string(acc.z()) +
              "\"/><timeOffset>0</timeOffset></gyro>");
    const Preview p = RunPreview(param);
    ASSERT_EQ(p.code, 0) << p.err;
    int columns = 0;
    EXPECT_LT(HorizonTiltDeg(p.pano, &columns), 1.0) << filter << p.rotation;
    EXPECT_GT(columns, 700);
  }
}

TEST_F(GyroPreview, StabilisationFlowPreviewRunsOnTheCpu) {
  StitchParam param;
  Parse(param, true, VideoGyro("enable=\"1\" enableStillvane=\"1\" filter=\"mahony\""));
  const Preview p = RunPreview(param);
  ASSERT_EQ(p.code, 0) << p.err;
  ASSERT_EQ(p.pano.size(), cv::Size(800, 400));
  ASSERT_EQ(p.rotation.size(), cv::Size(3, 3));
  EXPECT_GT(cv::norm(p.pano), 0);
}

}  // namespace
