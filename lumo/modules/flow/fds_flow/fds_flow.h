// lumo::flow::FDSFlow: the belt flow. A dense inverse search tuned for the overlap belt between
// two neighbouring lenses: two flow limits per axis, a weighted patch distance on chosen patch
// rows, per-row classification of the belt, a temporal median filter of the finest-level flow
// across calls, a descent period with optional distance gating, and a previous or hint flow that
// one call leaves as the initial flow of the next. Configured by writing its public fields; one
// object serves one calc at a time.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "flow/dis_flow/dis_flow_impl.h"
#include "flow/temporal_median_filter.h"

namespace lumo {
namespace flow {

class FDSFlow : public DISOpticalFlowImpl {
 public:
  FDSFlow() = default;

  // Patch size 8, then the presets of the dense inverse search.
  static std::shared_ptr<FDSFlow> create(int preset = 1);

  // Arguments as DISOpticalFlow::calc. Side results: small_disparity_rows, block_disparity.
  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
            cv::InputArray validMasks = cv::noArray(),
            cv::InputArray motionMask = cv::noArray()) override;

  std::pair<float, float> flow_limit_a{1e10f, 1e10f};
  std::pair<float, float> flow_limit_b{1e10f, 1e10f};
  std::vector<std::pair<float, float>> flow_limits_per_level_a, flow_limits_per_level_b;
  bool use_flow_limits = false;
  bool use_weighted_ssd = false;
  bool use_ssd_gating = false;
  bool use_temporal_filter = false;
  int temporal_window = 10;
  bool temporal_filter_on_patches = true;
  bool use_previous_flow = false;
  int grad_descent_period = 1;
  int frame_count = 0;
  bool use_hint_flow = false;
  int weight_mode = 1;  // 0 abs(Ix), 1 abs(Ix) + abs(Iy), 2 Ix * Ix
  std::vector<std::vector<bool>> weighted_ssd_rows;
  std::vector<bool> temporal_filter_rows;
  std::vector<bool> small_disparity_rows;
  std::vector<bool> low_texture_rows;
  std::vector<bool> mono_texture_rows;
  bool record_block_disparity = false;
  std::vector<float> block_disparity;
  std::vector<float> low_texture_thresholds;
  float low_texture_threshold = 800.f;
  bool use_low_texture_constraint = false;
  std::shared_ptr<TemporalMedianFilter> temporal_filter;
  bool record_patch_ssd = false;

  std::vector<cv::Mat> weight_images;
  std::vector<cv::Mat> input_Ux, input_Uy;
  std::vector<cv::Mat> patch_ssd, previous_patch_ssd;  // hs x ws per level, 1e10 = none
  std::vector<float> ssd_tolerance;
  cv::Mat densification_mask;
  std::vector<std::vector<cv::Point>> densification_points;
  cv::Mat I0w_buf, I0w_buf_aux;  // per-patch sum of the weight image: the patch texture
  std::vector<cv::Mat> motion_pyramid;
  cv::Mat block_mask;
  cv::Mat previous_flow;

  void prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow, bool use_flow,
                      const cv::Mat* masks);
  void precomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy, cv::Mat& dst_I0xy,
                                 cv::Mat& dst_I0x, cv::Mat& dst_I0y, cv::Mat& dst_I0w,
                                 const cv::Mat& I0x, const cv::Mat& I0y, const cv::Mat& weight);
  void updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid, int level);

  void initDensiMask();
  void calcHintFlow();

  void updateRowsLackOfTexture(float threshold);
  void updateRowsOfMonoTexture(float threshold);
  void updateTMFilterWorkRows();
  void updateWeightSSDWorkRows();
  void updateRowsOfSmallDisparity(const float* Sx, const cv::Mat& mask, int ws, int hs,
                                  float threshold, std::vector<bool>& rows);
  void GenerateBlockMask(const cv::Mat& mask, cv::Mat& out, int ws, int hs, float min_fraction);

  // Whether descent is due on this call (a period below 1 counts as 1).
  bool descentDue() const;
  // patch_ssd[level] (or previous_patch_ssd[level]) exists with the level's grid size.
  bool ssdPresent(const std::vector<cv::Mat>& pyr, int level) const;

  struct PatchInverseSearch_ParBody {
    PatchInverseSearch_ParBody(FDSFlow& fds, int nstripes, int hs, cv::Mat& Sx, cv::Mat& Sy,
                               const cv::Mat& Ux, const cv::Mat& Uy, const cv::Mat& I0,
                               const cv::Mat& I1, const cv::Mat& I0x, const cv::Mat& I0y,
                               const cv::Mat& mask0, const cv::Mat& mask1, int num_iter,
                               int pyr_level);
    void operator()(int b, int e) const;

    FDSFlow* fds;
    int nstripes;
    int stripe_sz;
    int hs;
    cv::Mat *Sx, *Sy;
    const cv::Mat *Ux, *Uy, *I0, *I1, *I0x, *I0y, *mask0, *mask1;
    int num_iter;
    int pyr_level;
  };

  struct Densification_ParBody {
    Densification_ParBody(FDSFlow& fds, int nstripes, int h, cv::Mat& dst_Ux, cv::Mat& dst_Uy,
                          const cv::Mat& src_Sx, const cv::Mat& src_Sy, const cv::Mat& I0,
                          const cv::Mat& I1, const cv::Mat& pixel_mask);
    void operator()(int b, int e) const;

    FDSFlow* fds;
    int nstripes;
    int stripe_sz;
    int h;
    cv::Mat *Ux, *Uy;
    const cv::Mat *Sx, *Sy, *I0, *I1;
    const cv::Mat* mask;  // empty = every pixel
  };

 private:
  void setLevelSize(int level);
  void densifyLevel(int level, const cv::Mat& pixel_mask, cv::Mat& dst_Ux, cv::Mat& dst_Uy);
  void storePreviousFlow(const cv::Mat& Ux, const cv::Mat& Uy, cv::Size input_size);
  void ensureTemporalFilter(int cols, int rows);
  // Starts the row flags afresh when this call's patch grid differs from the one they were
  // computed on; true when it did.
  bool restartRowsOnNewGrid(cv::Size input_size);
  cv::Size temporal_filter_grid_;  // the grid the filter was made for
  // The patch grid the row flags belong to, and the frame_count of its first call.
  cv::Size rows_input_size_;
  int rows_finest_ = 0, rows_patch_ = 0, rows_stride_ = 0;
  int rows_first_frame_ = 0;
};

}  // namespace flow
}  // namespace lumo
