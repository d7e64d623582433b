// The implementation behind lumo::flow::DISOpticalFlow. Its fields are open so that the belt
// flow, a variant of it, and the tests can reach the per-level state.
#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "flow/dis_flow/dis_flow.h"

namespace lumo {
namespace flow {

class DISOpticalFlowImpl : public DISOpticalFlow {
 public:
  DISOpticalFlowImpl();

  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
            cv::InputArray masks = cv::noArray(), cv::InputArray motion = cv::noArray()) override;
  void collectGarbage() override;

  int getFinestScale() const override { return finest_scale; }
  void setFinestScale(int val) override { finest_scale = val; }
  void setCoarsestScaleLimit(int val) override { coarsest_scale_limit = val; }
  int getPatchSize() const override { return patch_size; }
  void setPatchSize(int val) override {
    patch_size = val;
    if (border_size < patch_size) border_size = patch_size;
  }
  int getPatchStride() const override { return patch_stride; }
  void setPatchStride(int val) override { patch_stride = val; }
  int getGradientDescentIterations() const override { return grad_descent_iter; }
  void setGradientDescentIterations(int val) override { grad_descent_iter = val; }
  int getVariationalRefinementIterations() const override { return variational_refinement_iter; }
  void setVariationalRefinementIterations(int val) override { variational_refinement_iter = val; }
  float getVariationalRefinementAlpha() const override { return variational_refinement_alpha; }
  void setVariationalRefinementAlpha(float val) override { variational_refinement_alpha = val; }
  float getVariationalRefinementDelta() const override { return variational_refinement_delta; }
  void setVariationalRefinementDelta(float val) override { variational_refinement_delta = val; }
  float getVariationalRefinementGamma() const override { return variational_refinement_gamma; }
  void setVariationalRefinementGamma(float val) override { variational_refinement_gamma = val; }
  bool getUseMeanNormalization() const override { return use_mean_normalization; }
  void setUseMeanNormalization(bool val) override { use_mean_normalization = val; }
  bool getUseSpatialPropagation() const override { return use_spatial_propagation; }
  void setUseSpatialPropagation(bool val) override { use_spatial_propagation = val; }
  int getSparseFlowMedianSize() const override { return sparse_median_size; }
  void setSparseFlowMedianSize(int val) override { sparse_median_size = val; }
  void setMaxFlow(float x, float y) override {
    max_flow = {x, y};
    use_max_flow = true;
  }
  void setKeepMaskPyramid(bool val) override { keep_mask_pyramid = val; }
  void setUsePixelMasks(bool val) override { use_pixel_masks = val; }

  // Parameters and per-call state.
  int finest_scale = 2;
  int coarsest_scale = 10;
  int coarsest_scale_limit = -1;
  int patch_size = 8;
  int patch_stride = 4;
  int grad_descent_iter = 16;
  int variational_refinement_iter = 5;
  float variational_refinement_alpha = 20.f;
  float variational_refinement_gamma = 10.f;
  float variational_refinement_delta = 5.f;
  bool use_mean_normalization = true;
  bool use_spatial_propagation = true;
  int sparse_median_size = 0;
  int border_size = 16;
  int w = 0, h = 0;
  int ws = 0, hs = 0;
  std::pair<float, float> max_flow{1e10f, 1e10f};
  std::vector<std::pair<float, float>> max_flow_per_level;
  bool use_pixel_masks = false;
  bool keep_mask_pyramid = true;
  bool use_max_flow = false;

  // Pyramids, indexed by level; entries below finest_scale stay empty.
  std::vector<cv::Mat> I0s, I1s, I1s_ext;
  std::vector<cv::Mat> I0xs, I0ys;
  std::vector<cv::Mat> Ux, Uy;
  std::vector<cv::Mat> initial_Ux, initial_Uy;  // kept between calls
  std::vector<cv::Mat> mask0s, mask1s, mask1s_ext;  // kept between calls

  // Sized at the finest level; coarser levels use their leading hs x ws elements.
  cv::Mat U;
  cv::Mat Sx, Sy;
  cv::Mat I0xx_buf, I0yy_buf, I0xy_buf, I0x_buf, I0y_buf;
  cv::Mat I0xx_buf_aux, I0yy_buf_aux, I0xy_buf_aux, I0x_buf_aux, I0y_buf_aux;

  std::vector<cv::Ptr<cv::VariationalRefinement>> variational_refinement_processors;

  // Per-level presence of the stored state (non-empty and of the level's size).
  bool masksPresent(int level) const;
  bool initialFlowPresent(int level) const;

  // What calc takes from its arguments once they passed the checks.
  struct CallInputs {
    cv::Mat I0, I1, flow;
    bool use_input_flow = false;
    cv::Mat masks[2];
    bool have_masks = false;
    cv::Mat motion;
  };
  // The checks, the initial-flow test, the masks and the choice of levels that open every calc;
  // errors name `source`. Shared with the belt flow.
  CallInputs beginCalc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow,
                       cv::InputArray masks, cv::InputArray motion, const char* source);
  // Level a (>= finest_scale) of the image, mask and derivative pyramids, with the finest
  // level's sparse buffers; cur_rows / cur_cols carry the level size from one call to the next.
  void buildLevel(int a, int& cur_rows, int& cur_cols, const cv::Mat& I0, const cv::Mat& I1,
                  const cv::Mat* masks);
  // Densifies image rows [r_lo, r_hi) of a level of height h; with a non-empty pixel mask only
  // pixels where it is non-zero are written.
  void densifyRows(int r_lo, int r_hi, int h, cv::Mat& Ux, cv::Mat& Uy, const cv::Mat& Sx,
                   const cv::Mat& Sy, const cv::Mat& I0, const cv::Mat& I1,
                   const cv::Mat& mask) const;

  void prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow, bool use_flow,
                      const cv::Mat* masks);
  void precomputeStructureTensor(cv::Mat& dst_I0xx, cv::Mat& dst_I0yy, cv::Mat& dst_I0xy,
                                 cv::Mat& dst_I0x, cv::Mat& dst_I0y, const cv::Mat& I0x,
                                 const cv::Mat& I0y);
  void initMotionPyramid(const cv::Mat& motion, std::vector<cv::Mat>& pyramid) const;
  void updateFlowUsingMotionPyramid(const std::vector<cv::Mat>& pyramid, int level);

  struct PatchInverseSearch_ParBody {
    PatchInverseSearch_ParBody(DISOpticalFlowImpl& dis, int nstripes, int hs, cv::Mat& Sx,
                               cv::Mat& Sy, const cv::Mat& Ux, const cv::Mat& Uy,
                               const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                               const cv::Mat& I0y, const cv::Mat& mask0, const cv::Mat& mask1,
                               int num_iter, int pyr_level);
    void operator()(int b, int e) const;

    DISOpticalFlowImpl* dis;
    int nstripes;
    int stripe_sz;
    int hs;
    cv::Mat *Sx, *Sy;
    const cv::Mat *Ux, *Uy, *I0, *I1, *I0x, *I0y, *mask0, *mask1;
    int num_iter;  // sweeps
    int pyr_level;
  };

  struct Densification_ParBody {
    Densification_ParBody(DISOpticalFlowImpl& dis, int nstripes, int h, cv::Mat& dst_Ux,
                          cv::Mat& dst_Uy, const cv::Mat& src_Sx, const cv::Mat& src_Sy,
                          const cv::Mat& I0, const cv::Mat& I1);
    void operator()(int b, int e) const;

    DISOpticalFlowImpl* dis;
    int nstripes;
    int stripe_sz;
    int h;
    cv::Mat *Ux, *Uy;
    const cv::Mat *Sx, *Sy, *I0, *I1;
  };

 protected:
  cv::Ptr<cv::VariationalRefinement>& refiner(int level);

 private:
  std::vector<float> vert_acc_;  // column accumulators of the structure-tensor pass
};

}  // namespace flow
}  // namespace lumo
