/*
 * Fuses three exposures into one 8-bit BGR image, using a grey target rebuilt from weighted image
 * gradients. run() drives the steps, which pass their results on through members: brightness
 * order, quarter-size copies, weight maps, greys and the tone-mapped target. The weights are
 * finally rescaled to match that target and applied to the full-size inputs. The brightness order
 * must exist before the weight maps are filled or refined, as both steps read it.
 */
#include "HDR/mlp_hdr.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "HDR/demotion.h"
#include "HDR/hdr_common.h"
#include "image_fusion/mlp.h"
#include "logging/llog.h"

namespace lumo {

aError MLP_HDR::run(std::vector<cv::Mat>& images, cv::Mat& out) {
  // Exposures 0 to 2 are read below.
  if (images.size() < 3) {
    LLOG(E) << "lumo: MLP HDR needs 3 images. ";
    return aError(kErrInvalidParam, "", "lumo");
  }
  // The helpers read the input through this pointer, so they may run only while the caller's
  // vector is alive.
  images_ = &images;
  ComputeIDList();
  DownScale();
  if (remove_motion_) {
    Demotion demotion;
    demotion.findMotionPoints(small_images_, motion_points_);
  }
  ComputeWeightMaps();
  {
    // Normalising comes before the motion step, which writes final shares of 1 and 0 that must not
    // be rescaled.
    const size_t n = weight_maps_[0].total();
    for (size_t p = 0; p < n; ++p) {
      float s = 0;
      for (const cv::Mat& w : weight_maps_) s += w.ptr<float>()[p];
      for (cv::Mat& w : weight_maps_) w.ptr<float>()[p] /= s;
    }
  }
  if (remove_motion_) RefineWeightMapsByMotionPoints();
  // Softens the hard edges left by the motion step. Each map gets the same linear filter, so
  // shares that summed to 1 still do, apart from rounding.
  for (cv::Mat& w : weight_maps_) {
    cv::blur(w, w, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  }
  BuildScaledHDRImage();
  hdr_common::computeAlpha3<uint8_t>(gray_images_[0], gray_images_[1], gray_images_[2],
                                     hdr_gray_, fusion_scale_, fusion_offset_, false,
                                     weight_maps_[0], weight_maps_[1], weight_maps_[2]);
  const std::vector<cv::Mat> bracket = images;
  hdr_common::weightedFusion3(bracket[0], bracket[1], bracket[2], weight_maps_[0],
                              weight_maps_[1], weight_maps_[2], fusion_scale_, fusion_offset_,
                              out);
  return aError(0, "", "lumo");
}

// Sorts image indices from dark to bright by the mean of channel 0 alone, taken on a 200 x 200
// thumbnail. Means of 90, 30 and 150 give the list 1, 0, 2. The images themselves stay in place.
void MLP_HDR::ComputeIDList() {
  id_list_.clear();
  std::vector<cv::Scalar> means;
  for (size_t i = 0; i < images_->size(); ++i) {
    cv::Mat thumb;
    cv::resize((*images_)[i], thumb, cv::Size(200, 200), 0, 0, cv::INTER_NEAREST);
    means.push_back(cv::mean(thumb));
    id_list_.push_back(static_cast<int>(i));
  }
  for (size_t i = 0; i < means.size(); ++i) {
    for (size_t j = i + 1; j < means.size(); ++j) {
      if (means[i][0] > means[j][0]) {
        std::swap(means[i], means[j]);
        std::swap(id_list_[i], id_list_[j]);
      }
    }
  }
}

void MLP_HDR::DownScale() {
  const cv::Mat& first = (*images_)[0];
  const int width = first.cols / 4;
  // The height is rounded to nearest, and the first image sets the size for all, so one pixel
  // index fits every small image and map.
  const int height = static_cast<int>(
      static_cast<double>(static_cast<float>(first.rows * width) / static_cast<float>(first.cols)) +
      0.5);
  small_images_.resize(images_->size());
  for (size_t i = 0; i < images_->size(); ++i) {
    cv::resize((*images_)[i], small_images_[i], cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
}

void MLP_HDR::ComputeWeightMaps() {
  weight_maps_.resize(small_images_.size());
  for (size_t i = 0; i < small_images_.size(); ++i) {
    weight_maps_[i].create(small_images_[i].rows, small_images_[i].cols, CV_32FC1);
  }
  // The maps stay in input order; the list only sets the order in which they are filled.
  for (int index : id_list_) {
    hdr_common::computeWeightMap(small_images_[index], weight_maps_[index], 127.5f, 51.f);
  }
}

// Gives each group of moving points to a single exposure, so that a moving object is not mixed
// from several positions. Entry 0 is skipped, as are groups under 25 points. The points are
// coordinates in the small images.
void MLP_HDR::RefineWeightMapsByMotionPoints() {
  if (motion_points_.size() < 2) return;
  const int middle = id_list_[id_list_.size() / 2];
  const int cols = small_images_[0].cols;
  for (size_t l = 1; l < motion_points_.size(); ++l) {
    const std::vector<cv::Point>& pts = motion_points_[l];
    if (pts.size() < 25) continue;
    const float n = static_cast<float>(pts.size());
    std::vector<float> means(small_images_.size(), 0.f);
    for (size_t j = 0; j < small_images_.size(); ++j) {
      const uint8_t* data = small_images_[j].ptr<uint8_t>();
      float sum = 0;
      for (const cv::Point& p : pts) {
        const uint8_t* px = data + (static_cast<size_t>(p.y) * cols + p.x) * 3;
        sum += static_cast<float>(px[0] + px[1] + px[2]);
      }
      means[j] = sum / (3.f * n);
    }
    // The middle exposure wins if the group's mean there lies between 20 and 100; otherwise the
    // exposure nearest 70 does. Means of 5, 15 and 65 with 15 in the middle pick the third, at
    // distance 5. On a tie the lower index stays.
    int chosen = 0;
    if (means[middle] > 20.f && means[middle] < 100.f) {
      chosen = middle;
    } else {
      float best = 10000.f;
      for (size_t j = 0; j < means.size(); ++j) {
        const float d = std::fabs(means[j] - 70.f);
        if (d < best) {
          best = d;
          chosen = static_cast<int>(j);
        }
      }
    }
    for (size_t j = 0; j < weight_maps_.size(); ++j) {
      float* w = weight_maps_[j].ptr<float>();
      const float value = static_cast<int>(j) == chosen ? 1.f : 0.f;
      for (const cv::Point& p : pts) w[static_cast<size_t>(p.y) * cols + p.x] = value;
    }
  }
}

void MLP_HDR::BuildScaledHDRImage() {
  gray_images_.resize(small_images_.size());
  for (size_t i = 0; i < small_images_.size(); ++i) {
    cv::cvtColor(small_images_[i], gray_images_[i], cv::COLOR_BGR2GRAY);
  }
  GrayImageFufion(gray_images_, weight_maps_, hdr_gray_);
  hdr_common::tonemapping_guided(hdr_gray_, -1);
}

// Sums each of the five feature planes over the exposures under their weights, then lets the
// solver rebuild an image from them. The plane order is the one ImgGradFeature produces.
void MLP_HDR::GrayImageFufion(const std::vector<cv::Mat>& grays,
                              const std::vector<cv::Mat>& weights, cv::Mat& out) {
  std::vector<cv::Mat> fused(5);
  for (cv::Mat& f : fused) f = cv::Mat::zeros(grays[0].size(), CV_32FC1);
  for (size_t i = 0; i < grays.size(); ++i) {
    cv::Mat g;
    // Float is needed because differences can be negative and mul() requires the type of the
    // weights.
    grays[i].convertTo(g, CV_32F, 1, 0);
    std::vector<cv::Mat> features;
    ImgGradFeature(g, features);
    for (int k = 0; k < 5; ++k) fused[k] += features[k].mul(weights[i]);
  }
  MLP solver;
  solver.rebuild(fused, out);
}

// Plane 0 is the image, 1 and 2 are forward differences to the right and down, and 3 and 4 are the
// same differences shifted by one pixel, which makes them backward differences. A row 10, 13, 20
// gives 3, 7, 0 in plane 1 and 0, 3, 7 in plane 3. The zero in the last column or row is what
// wraps round to the first.
void MLP_HDR::ImgGradFeature(const cv::Mat& image, std::vector<cv::Mat>& features) {
  features.resize(5);
  features[0] = image.clone();
  features[1] = cv::Mat::zeros(image.size(), image.type());
  features[2] = cv::Mat::zeros(image.size(), image.type());
  if (image.cols > 1) {
    cv::Mat d = image.colRange(1, image.cols) - image.colRange(0, image.cols - 1);
    d.copyTo(features[1].colRange(0, image.cols - 1));
  }
  if (image.rows > 1) {
    cv::Mat d = image.rowRange(1, image.rows) - image.rowRange(0, image.rows - 1);
    d.copyTo(features[2].rowRange(0, image.rows - 1));
  }
  CircShift(features[1], 0, 1, features[3]);
  CircShift(features[2], 1, 0, features[4]);
}

void MLP_HDR::CircShift(const cv::Mat& src, const int& rowShift, const int& colShift,
                        cv::Mat& dst) {
  const int rows = src.rows, cols = src.cols;
  dst.create(src.size(), src.type());
  if (rows == 0 || cols == 0) return;
  // Brings any shift, negative or larger than the image, into 0..rows - 1: with 5 rows, -1 becomes
  // 4 and -7 becomes 3. The early return avoids a modulo by zero.
  const int h = (rows + rowShift % rows) % rows;
  const int g = (cols + colShift % cols) % cols;
  // Four block copies: each source block lands shifted by (h, g), wrapping around.
  auto copy = [&](int sy, int sx, int dy, int dx, int bh, int bw) {
    if (bh <= 0 || bw <= 0) return;
    src(cv::Rect(sx, sy, bw, bh)).copyTo(dst(cv::Rect(dx, dy, bw, bh)));
  };
  // With h = 0 and g = 1 only the last two copies run: the last column goes to the front and the
  // rest moves one to the right. dst must not share pixels with src, which is still being read.
  copy(rows - h, cols - g, 0, 0, h, g);
  copy(rows - h, 0, 0, g, h, cols - g);
  copy(0, cols - g, h, 0, rows - h, g);
  copy(0, 0, h, g, rows - h, cols - g);
}

}  // namespace lumo
