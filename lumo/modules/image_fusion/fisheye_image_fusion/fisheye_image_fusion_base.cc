#include "fisheye_image_fusion/fisheye_image_fusion_base.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "logging/llog.h"

namespace lumo {

namespace {

// The panorama operations the fusion algorithms share, without an algorithm behind them.
class PanoramaOperations final : public ImageFusionBase {
 public:
  aError Init(int, int) override { return aError(kErrNotImplement, "", "lumo"); }
  aError GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
    return aError(kErrNotImplement, "", "lumo");
  }
};

constexpr float kQuarterTurn = 1.5707964f;

}  // namespace

FisheyeImageFusionBase::FisheyeImageFusionBase(ImageFusion2::Algo fusion_algo,
                                               eComputeType compute_type)
    : fusion_algo_(fusion_algo), compute_type_(compute_type) {}

FisheyeImageFusionBase::~FisheyeImageFusionBase() {
  left_ratio_map_.release();
  right_ratio_map_.release();
  left_fusion_image_.release();
  right_fusion_image_.release();
  left_strip_.release();
  right_strip_.release();
  band_mask_.release();
  left_band_map_.release();
  right_band_map_.release();
  rotation_map_x_.release();
  rotation_map_y_.release();
  fusion_.reset();
}

aError FisheyeImageFusionBase::Init(int width, int height) try {
  // The four band rows around the middle need at least four panorama rows.
  LUMO_GUARD(height < 4, kErrInvalidParam);
  map_width_ = width;
  map_height_ = height;
  fusion_ = std::make_shared<ImageFusion2>(CPU, fusion_algo_);
  LUMO_RETURN_IF_ERROR(fusion_->Init(map_width_, map_height_));

  const float m = static_cast<float>(height - 1) * 0.5f;
  const int y = static_cast<int>(m - 2.0f) + 1;
  band_rect_ = cv::Rect(0, y, width, static_cast<int>(m + 2.0f) - y + 1);

  left_band_map_ = cv::Mat::zeros(band_rect_.size(), CV_32FC2);
  right_band_map_ = cv::Mat::zeros(band_rect_.size(), CV_32FC2);
  band_mask_ = cv::Mat::zeros(band_rect_.size(), CV_8UC1);

  // The seam circle becomes the turned panorama's equator; x addresses a lens map widened by
  // one wrapped column on each side.
  PanoramaOperations().GenScaledRotationMap(0.0f, kQuarterTurn, 0.0f, cv::Size(width, height),
                                            rotation_map_x_, rotation_map_y_);

  // Images of the right size and type are kept; new ones start black rather than with whatever
  // the allocator left (the update test and the algorithm read pixels never sampled).
  auto reuse_or_clear = [](cv::Mat& m, int rows, int cols) {
    if (m.rows == rows && m.cols == cols && m.type() == CV_8UC3) return;
    m = cv::Mat::zeros(rows, cols, CV_8UC3);
  };
  reuse_or_clear(left_strip_, strip_height_, strip_width_);
  reuse_or_clear(right_strip_, strip_height_, strip_width_);
  reuse_or_clear(left_fusion_image_, height, width);
  reuse_or_clear(right_fusion_image_, height, width);
  initialized_ = true;
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

aError FisheyeImageFusionBase::SetFish2SphereMap(const cv::Mat& left_map,
                                                 const cv::Mat& right_map) try {
  LUMO_GUARD(!initialized_, kErrUninited);
  LUMO_GUARD(left_map.cols != map_width_, kErrInvalidParam);
  LUMO_GUARD(right_map.rows != map_height_, kErrInvalidParam);
  // The sampling below reads two floats per element.
  LUMO_GUARD(CV_32FC2 != left_map.type(), kErrInvalidParam);
  LUMO_GUARD(CV_32FC2 != right_map.type(), kErrInvalidParam);

  const cv::Mat map_x = rotation_map_x_(band_rect_);
  const cv::Mat map_y = rotation_map_y_(band_rect_);
  cv::Mat left_band, right_band;
  PanoramaOperations operations;
  operations.myRemap(left_map, map_x, map_y, left_band);
  operations.myRemap(right_map, map_x, map_y, right_band);
  left_band_map_ = left_band;
  right_band_map_ = right_band;

  auto unseen = [](const cv::Vec2f& p) { return p[0] < 0 || p[0] > 1 || p[1] < 0 || p[1] > 1; };
  for (int r = 0; r < band_mask_.rows; ++r) {
    const cv::Vec2f* l = left_band_map_.ptr<cv::Vec2f>(r);
    const cv::Vec2f* q = right_band_map_.ptr<cv::Vec2f>(r);
    uchar* mask = band_mask_.ptr<uchar>(r);
    for (int c = 0; c < band_mask_.cols; ++c)
      if (unseen(l[c]) || unseen(q[c])) mask[c] = 255;
  }
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

bool FisheyeImageFusionBase::CheckIfUpdateRatioMap() {
  // Blocks cut from the strips themselves, whatever the panorama's width.
  const int bw = strip_width_ / block_count_;
  left_means_.resize(static_cast<size_t>(block_count_));
  right_means_.resize(static_cast<size_t>(block_count_));
  for (int i = 0; i < block_count_; ++i) {
    const cv::Rect block(i * bw, 0, bw, left_strip_.rows);
    left_means_[static_cast<size_t>(i)] = cv::mean(left_strip_(block));
    right_means_[static_cast<size_t>(i)] = cv::mean(right_strip_(block));
  }
  bool update = ref_left_means_.size() != left_means_.size() ||
                ref_right_means_.size() != right_means_.size();
  for (size_t i = 0; !update && i < left_means_.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (std::abs(left_means_[i][k] - ref_left_means_[i][k]) > 3.0 ||
          std::abs(right_means_[i][k] - ref_right_means_[i][k]) > 3.0)
        update = true;
  if (update) {
    ref_left_means_ = left_means_;
    ref_right_means_ = right_means_;
  }
  return update;
}

}  // namespace lumo
