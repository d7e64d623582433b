// The colour-consistency solver behind the MGP fusion: per-pixel YCbCr corrections of two
// widened seam-centred panoramas, found by a weighted sparse least-squares solve over the seam
// band with a smoothness term, warm-started from call to call.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "image_fusion/image_fusion_base.h"

namespace lumo {

// Pixels of a triangle (x0, y0, x1, y1, x2, y2) within `bounds`, with their vertex weights;
// returns the code of OnLineOfTriangle for each listed pixel.
std::vector<int> GetPointsInTriangle(const cv::Vec6f& triangle, const cv::Rect& bounds,
                                     std::vector<cv::Point>& points,
                                     std::vector<std::vector<float>>& weights);
// -1 outside or at a vertex, 0 inside, 1 / 2 / 3 on edge 0-1 / 0-2 / 1-2.
int OnLineOfTriangle(const cv::Vec6f& triangle, cv::Point2f& point, std::vector<float>& weights);
// Inside test (Heron areas); when inside, normalised inverse-distance weights.
bool IsInTriangle(const cv::Vec6f& triangle, cv::Point2f& point, std::vector<float>& weights);

class MGP2 : public ImageFusionBase {
 public:
  using Solution = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;
  using SparseF = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
  using TripletF = Eigen::Triplet<float, int>;

  explicit MGP2(const bool& triangularization);
  ~MGP2() override = default;

  aError Init(int, int) override { return aError(); }
  aError GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
    return aError();
  }

  void setTriangularization(bool on) { triangularization_ = on; }
  void setMaxIterations(int n) { max_iterations_ = n; }
  void setAdjustRegionPercent(double p) { adjust_region_percent_ = p; }
  double getAdjustRegionPercent() const { return adjust_region_percent_; }
  void reset() { first_frame_ = true; }

  // Lays out the adjust region, the unknowns and the smoothness matrix for W × H panoramas.
  void init(int width, int height, int, float band_degrees, int);

  // Outputs become copies of the images, levelled across the seam. `exclusion` is empty or a
  // seam-band-sized 8-bit mask of pixels kept out of the colour statistics.
  void generateColorConsistencyImage(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& out0,
                                     cv::Mat& out1, const cv::Mat& exclusion);

  void GenerateMask(std::vector<cv::Mat>& masks);
  void GenerateXIds(std::vector<cv::Mat>& ids);
  void GenerateWeightsByDelaunary(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& weights,
                                  std::vector<cv::Mat>& vertices);
  void GenerateConnectByDelaunary(const std::vector<std::vector<cv::Vec4f>>& edges,
                                  std::vector<std::pair<int, int>>& connects);
  void ComputeGammaMatrix();
  void ComputeGammaMatrix1();

  void getValidOverlap(const cv::Mat& copy0, const cv::Mat& copy1, const cv::Rect& unused,
                       cv::Mat& valid, const cv::Mat& exclusion);
  void GetMaskNcc(const cv::Mat& copy0, const cv::Mat& copy1, cv::Mat& mask);
  void globalSeamLeveling(cv::Mat& out0, cv::Mat& out1);
  int fillAAndB(const cv::Mat& copy0, const cv::Mat& copy1, std::vector<TripletF>& triplets,
                std::vector<cv::Vec3f>& rhs);
  int fillAAndB1(const cv::Mat& copy0, const cv::Mat& copy1, std::vector<TripletF>& triplets,
                 std::vector<cv::Vec3f>& rhs);
  void solveCorrectionColor(const SparseF& a, const SparseF& normal,
                            const std::vector<cv::Vec3f>& rhs, int equations, int unknowns,
                            Solution& solution);

  void ConvertXToMap(const Solution& x, cv::Mat& map0, cv::Mat& map1);
  void FillAllPixels(const cv::Mat& mask0, const cv::Mat& mask1, cv::Mat& map0, cv::Mat& map1);
  void CorrectColor(const Solution& x, cv::Mat& image0, cv::Mat& image1);
  void CorrectColor1(const cv::Mat& map0, const cv::Mat& map1, cv::Mat& image0, cv::Mat& image1);

  // Read access for callers and tests.
  int unknownCount() const { return unknown_count_; }
  int regionHeight() const { return region_height_; }
  int regionWidth() const { return region_width_; }
  const cv::Rect& adjustRect() const { return adjust_rect_; }
  const cv::Rect& seamRect() const { return seam_rect_; }
  const std::vector<cv::Mat>& masks() const { return masks_; }
  const std::vector<cv::Mat>& xIds() const { return x_ids_; }
  const SparseF& gammaMatrix() const { return gamma_matrix_; }
  const Solution& solution() const { return x_; }
  const cv::Mat& validOverlap() const { return valid_overlap_; }
  const cv::Mat& nccMask() const { return ncc_mask_; }
  int overlapTolerance() const { return overlap_tolerance_; }
  float overshootWeightStep() const { return overshoot_weight_step_; }
  int maxIterations() const { return max_iterations_; }
  bool firstFrame() const { return first_frame_; }
  const std::vector<std::pair<int, int>>& connects() const { return connects_; }
  const std::vector<cv::Mat>& meshWeights() const { return mesh_weights_; }
  const std::vector<cv::Mat>& meshVertices() const { return mesh_vertices_; }
  const std::vector<cv::Rect>& meshRects() const { return mesh_rects_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int region_width_ = 0;
  int region_height_ = 0;
  float band_degrees_ = 6.0f;
  bool first_frame_ = true;
  int unknown_count_ = 0;
  float gamma_weight_ = 0.1f;
  cv::Rect adjust_rect_;
  cv::Rect seam_rect_;
  std::vector<int> ncc_offsets_;
  std::vector<cv::Mat> masks_;
  std::vector<cv::Mat> x_ids_;
  cv::Mat ncc_mask_;
  cv::Mat valid_overlap_;
  cv::Mat region_image0_;
  cv::Mat region_image1_;
  SparseF gamma_matrix_;
  Solution x_;
  int overlap_tolerance_ = 20;
  float overshoot_weight_step_ = 0.2f;
  bool triangularization_;
  double adjust_region_percent_ = 0.2;
  cv::Mat correction_map0_;
  cv::Mat correction_map1_;
  std::vector<cv::Rect> mesh_rects_;
  std::vector<std::vector<cv::Vec4f>> edge_lists_;
  std::vector<std::pair<int, int>> connects_;
  std::vector<cv::Mat> mesh_weights_;
  std::vector<cv::Mat> mesh_vertices_;
  std::vector<Eigen::VectorXf> previous_solutions_;
  int max_iterations_ = 1;
};

}  // namespace lumo
