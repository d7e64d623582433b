// What the colour-filter tests share: map images written by the test (made with row 0 at
// v = 0, stored bottom-up as the asset loader expects), the installed neutral maps read back
// in that orientation, a scope that points the filters at a test's own asset folder, and the
// lookup-image layout on the CPU.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "Filters/FilterObject.h"
#include "filter_gl_test_util.h"

namespace filter_test {

// Points LoadAsset at `dir` while alive.
class AssetDirScope {
 public:
  explicit AssetDirScope(const std::string& dir) : saved_(zelrender::FilterObject::assetDir_) {
    zelrender::FilterObject::assetDir_ = dir + "/";
  }
  ~AssetDirScope() { zelrender::FilterObject::assetDir_ = saved_; }
  AssetDirScope(const AssetDirScope&) = delete;
  AssetDirScope& operator=(const AssetDirScope&) = delete;

 private:
  std::string saved_;
};

// `rgba` (CV_8UC4, row 0 at v = 0) as the PNG file `path`.
inline void WriteMap(const std::string& path, const cv::Mat& rgba) {
  cv::Mat bgra, stored;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  cv::flip(bgra, stored, 0);
  ASSERT_TRUE(cv::imwrite(path, stored)) << path;
}

// A PNG as the filter sees it: RGBA, row 0 at v = 0.
inline cv::Mat ReadMap(const std::string& path) {
  cv::Mat stored = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (stored.empty()) return stored;
  cv::Mat rgba, out;
  cv::cvtColor(stored, rgba, stored.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGBA);
  cv::flip(rgba, out, 0);
  return out;
}

// The installed neutral map of that name.
inline cv::Mat InstalledMap(const std::string& name) {
  return ReadMap(zelrender::FilterObject::ResolvedAssetDir() + name);
}

// A 512 x 512 lookup image whose cube entry (r, g, b), each 0-63, is colour(r, g, b).
template <typename F>
cv::Mat LookupImage(F colour) {
  cv::Mat m(512, 512, CV_8UC4);
  for (int y = 0; y < 512; y++) {
    for (int x = 0; x < 512; x++) {
      const int b = (x / 64) + 8 * (y / 64);
      const cv::Vec3b c = colour(x % 64, y % 64, b);
      m.at<cv::Vec4b>(y, x) = cv::Vec4b(c[0], c[1], c[2], 255);
    }
  }
  return m;
}

// An entry of the 64-level cube, 0-63, as 0-255.
inline uchar Level(int i) { return uchar((i * 255 + 31) / 63); }

}  // namespace filter_test
