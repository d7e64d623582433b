/*
 * Makes the data a stereo blend test needs and gives the blender a predictable flow. Ring frames
 * are rendered once per lens count and size, turned into BGR, NV12 or YUV420P planes, and wrapped
 * as OpenCV array arguments with outputs to match; an output can then be reduced to one hash for
 * comparison. The wrappers only point at the caller's matrices, so those must outlive the blend
 * call. FlowDouble takes the place of the flow step inside the blender and logs what it was
 * handed.
 */
#include "blender3d_rig.h"

#include <opencv2/imgproc.hpp>

#include <map>
#include <mutex>
#include <utility>

#include "template_blender_rig.h"

namespace b3d_test {

std::string ringOffset(int lenses, int frameSize) {
  tb_test::RingLayout layout;
  layout.lenses = lenses;
  layout.frameSize = frameSize;
  return tb_test::ringOffset(layout);
}

const std::vector<cv::Mat>& ringFrames(int lenses, int frameSize) {
  static std::mutex lock;
  static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
  std::lock_guard<std::mutex> guard(lock);
  // The lookup inserts an empty vector for a new key, and empty then means not rendered yet. Map
  // references survive later insertions, so a caller may keep using the result after the lock is
  // released.
  auto& frames = cache[{lenses, frameSize}];
  if (frames.empty()) {
    tb_test::RingLayout layout;
    layout.lenses = lenses;
    layout.frameSize = frameSize;
    frames = tb_test::renderRing(layout, 4 * frameSize);
  }
  return frames;
}

Planes bgrPlanes(const std::vector<cv::Mat>& bgr) { return {bgr}; }

namespace {

// Each frame as I420: luma, then the quarter-size U and V planes.
void toI420(const cv::Mat& frame, cv::Mat& y, cv::Mat& u, cv::Mat& v) {
  cv::Mat i420;
  cv::cvtColor(frame, i420, cv::COLOR_BGR2YUV_I420);
  const int h = frame.rows;
  y = i420.rowRange(0, h).clone();
  // U is h / 4 rows of full width that hold h / 2 rows of half width: for 256 x 256, rows 256 to
  // 319 become 128 x 128. The height must therefore be a multiple of 4.
  u = i420.rowRange(h, h + h / 4).clone().reshape(1, h / 2);
  v = i420.rowRange(h + h / 4, h + h / 2).clone().reshape(1, h / 2);
}

}  // namespace

Planes nv12Planes(const std::vector<cv::Mat>& bgr) {
  Planes planes(2);
  for (const cv::Mat& frame : bgr) {
    cv::Mat y, u, v, uv;
    toI420(frame, y, u, v);
    cv::Mat parts[] = {u, v};
    cv::merge(parts, 2, uv);
    planes[0].push_back(y);
    planes[1].push_back(uv);
  }
  return planes;
}

Planes yuv420pPlanes(const std::vector<cv::Mat>& bgr) {
  Planes planes(3);
  for (const cv::Mat& frame : bgr) {
    cv::Mat y, u, v;
    toI420(frame, y, u, v);
    planes[0].push_back(y);
    planes[1].push_back(u);
    planes[2].push_back(v);
  }
  return planes;
}

std::vector<cv::Mat> outputPlanes(const Planes& planes, int width, int height, int fill) {
  std::vector<cv::Mat> out;
  for (size_t i = 0; i < planes.size(); ++i) {
    const cv::Mat& lens = planes[i].front();
    const cv::Mat& luma = planes[0].front();
    // Multiplying first keeps the integer ratio from dropping to 0: width 64 with 128 of 256
    // columns gives 32.
    const int w = i == 0 ? width : width * lens.cols / luma.cols;
    const int h = i == 0 ? height : height * lens.rows / luma.rows;
    out.emplace_back(h, w, lens.type(), cv::Scalar::all(fill));
  }
  return out;
}

uint64_t digest(const cv::Mat& m) {
  uint64_t h = 14695981039346656037ull;
  const size_t rowBytes = m.cols * m.elemSize();
  for (int r = 0; r < m.rows; ++r) {
    const uchar* p = m.ptr<uchar>(r);
    for (size_t i = 0; i < rowBytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

std::vector<cv::_InputArray> inputsOf(const Planes& planes) {
  std::vector<cv::_InputArray> in;
  for (const auto& plane : planes) in.emplace_back(plane);
  return in;
}

std::vector<cv::_InputOutputArray> outputsOf(std::vector<cv::Mat>& planes) {
  std::vector<cv::_InputOutputArray> out;
  for (cv::Mat& plane : planes) out.emplace_back(plane);
  return out;
}

void FlowDouble::calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L,
                             bool motion) {
  withMotion.push_back(motion);
  renderSizes.push_back(left.size());
  renderTypes.push_back(right.type());
  flowL2R.create(left.size(), CV_32FC2);
  flowR2L.create(right.size(), CV_32FC2);
  flowL2R.setTo(cv::Scalar(flow[0], flow[1]));
  flowR2L.setTo(cv::Scalar(-flow[0], -flow[1]));
}

// The setters run before init, and the lens pair 2, 3 needs an offset with at least four lenses.
void setUpEye(vlm::stitcher_ostra::Blender3DImpl& eye, int eyeIndex, vlm::PANOTYPE pano,
              const std::string& offset) {
  eye.setOffset(offset);
  eye.setFirstLensIndex(2);
  eye.setSecondLensIndex(3);
  eye.setEyeIndex(eyeIndex);
  eye.setPanoType(pano);
  eye.init();
}

}  // namespace b3d_test
