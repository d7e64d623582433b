// vlm::stitcher::TemplateBlenderImpl: the complete two-lens template blender. `init` turns the
// lens offset into the sphere map (unit direction of every panorama pixel), the stacked
// fisheye-to-sphere map (where each lens sees each pixel, lens i in rows [i H, (i + 1) H)), the
// blend alphas with their alpha-index maps, and the colour objects some lens types need; a
// blend then samples both fisheyes per output pixel and writes their weighted mean.
//
//   auto blender = std::make_shared<vlm::stitcher::TemplateBlenderBGR>();
//   blender->setBlenderType(vlm::BGR_CPU);
//   if (blender->init(offsetText).code != 0) return;
//   cv::Mat pano(1920, 3840, CV_8UC3);
//   blender->blendImage(sideBySideFrame, pano);   // both lenses in one frame
//
// Maps and alphas are built once; the owner's views of them stay valid (they are never
// reallocated after `init`). Rows of every loop run on the kerfabase loops; `cancelBlend` may
// come from another thread and stops rows that have not started.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderBase.h"

namespace vlm {
class ColorAdjust;
class ColorAdjustment;
class SeamFinder;
namespace stitcher {
class ColorAdjustmentRaw;
class TemplateBlenderTestPeer;

// Which row kernel a blend runs.
enum class BlendKernel {
  kNone,
  kAlphaBlend,
  kWithMLP,
  kWithColorGain,
  kWithFishmask,
  kWithFishAlpha,
  kLogo,            // gain: the colour-adjust alpha
  kLogoBGRAlpha,    // gain: vlm::ColorAdjustment's compensation image
  kCubeLogo,
  kStereo,
};

class TemplateBlenderImpl : public TemplateBlenderBase {
 public:
  TemplateBlenderImpl();
  ~TemplateBlenderImpl() override;

  void setColorAdjustment(bool flag) override;
  void setRotation(cv::InputArray rotation) override;
  void getColorAdjustAlpha(cv::OutputArray out) override;
  void getLeftColorAdjustAlpha(cv::OutputArray out) override;
  void getRightColorAdjustAlpha(cv::OutputArray out) override;
  lumo::aError init(const std::string& offsetText) override;
  void setAlpha(cv::InputArray alphas) override;
  void setFisheye2SphereMap(cv::InputArray map) override;
  // A map in per-lens coordinates, turned into side-by-side ones for arrangement 0.
  void setFisheye2SphereMapForStillVane(cv::InputArray map) override;
  void setColorGainMap(cv::Mat map) override;
  int blendImage(cv::InputArray images, cv::InputOutputArray out) override;
  int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out) override;
  void getLeftAlpha(cv::InputOutputArray out) override;
  void getRightAlpha(cv::InputOutputArray out) override;
  void getLeftMap(cv::InputOutputArray out) override;
  void getRightMap(cv::InputOutputArray out) override;
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& index, int width,
                         int height) override;
  // Fisheye masks (fisheye_masks.cc): per lens a CV_32FC1 image, 1 where the lens image may be
  // used, 0 outside, with a linear ramp at the border; the image circle at maskAngle (negative:
  // half the field of view less 2 degrees), cut back where the camera shades it. The shape
  // follows lens 0's lens type; other lens types leave the masks as they are.
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float shrinkRate,
                        float maskAngle) override;
  void calcFisheyeMaskSORRAK2AndProtector(std::vector<cv::Mat>& masks, int width, int height,
                                          float maskAngle, float shrinkRate);
  void calcFisheyeMaskSORRAR(std::vector<cv::Mat>& masks, int width, int height,
                             float maskAngle, float shrinkRate);
  void calcFisheyeMaskKessaAndProtector(std::vector<cv::Mat>& masks, int width, int height,
                                        float maskAngle, float shrinkRate);
  void calcFisheyeMaskSORRAK3AndProtector(std::vector<cv::Mat>& masks, int width, int height,
                                          float maskAngle, float shrinkRate);
  void calcFisheyeMaskDrawCircle(std::vector<cv::Mat>& masks, int width, int height,
                                 float maskAngle, float shrinkRate);
  // On the two 8-bit masks of height x width: the side where the lens images meet, above
  // (lower false) or below the lens centre.
  void calcFisheyeMaskSORRAK2ColdShoe(std::vector<cv::Mat>& masks, int width, int height,
                                      float maskAngle, bool lower, float shrinkRate);
  // Row scans over an 8-bit mask: clear circle pixels beyond the profile's limit from one side
  // inwards, ending each row at the first pixel within it.
  void calcFisheyeMaskErodeCircleMethord1(cv::Mat& mask, const std::vector<cv::Vec2f>& profile,
                                          const std::vector<float>& slopes, int lens,
                                          float maskAngle, int rowBegin, int rowEnd,
                                          bool fromLeft);
  void calcFisheyeMaskErodeCircleMethord2(cv::Mat& mask, const std::vector<cv::Vec2f>& profile,
                                          const std::vector<float>& slopes, float centerX,
                                          float centerY, int refSize, int lens, float maskAngle,
                                          int rowBegin, int rowEnd);

  // Rim gain map of the lens types that have one (27, 39, 52); a.b: the two size arguments.
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray gainMap, int a, int b,
                                          bool edgeBoost) override;
  virtual void compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& images);
  virtual void initColorAdjustment();

  // Gain maps (fisheye_gain_maps.cc). The map is 1.0 where nothing is corrected.
  void initFisheyeGainMap(cv::Mat& gainMap, cv::Mat& lens0View, cv::Mat& lens1View,
                          std::vector<float>& circleX, std::vector<float>& circleY,
                          std::vector<float>& circleR, int a, int b);
  void calcFisheyeLumiCompensateMapSORRAR(cv::Mat& gainMap, int a, int size, bool edgeBoost);
  void calcFisheyeLumiCompensateMapSORRAK2(cv::Mat& gainMap, int a, int b, bool edgeBoost);
  void calcFisheyeLumiCompensateMapSORRAK(cv::Mat& gainMap, int a, int b);
  static void calcFisheyeLumiCompensateMapSORRARImpl(const std::vector<float>& table,
                                                     cv::Mat& view, int steps, float cx,
                                                     float cy, float r);

  // Replaces the logo planes; alphas must hold at least as many entries as images.
  void setLogoImage(const std::vector<cv::_InputArray>& images,
                    const std::vector<cv::_InputArray>& alphas);
  using TemplateBlenderBase::setLogoImage;

  // images: one Mat holding both lenses, or one Mat per lens. 0, or -1 for a refused input.
  int blend(cv::InputArray images, cv::InputOutputArray out, int planeIndex);

  // Belt blend (belt_blend.cc): a belt image blended elsewhere, laid into the panorama where
  // the belt mask is set; other pixels take the highest lens of the alpha-index bits. All three
  // settings come first; 0, or -1 (output untouched).
  void setBelt2SphereMap(cv::InputArray map);
  void setBeltMaskInSphere(cv::InputArray mask);
  void setBeltVerticalFov(float a, float b);
  int blendImageAI(cv::InputArray first, cv::InputArray second, cv::InputArray belt,
                   cv::InputOutputArray out);
  int blendImageAIImpl(const std::vector<cv::Mat>& lenses, const cv::Mat& belt, cv::Mat& out);
  int blendImageAIImplRenderBelt(const cv::Mat& belt, cv::Mat& out, cv::Mat& done);
  int blendImageAIImplRenderPano(const std::vector<cv::Mat>& lenses, const cv::Mat& done,
                                 cv::Mat& out);

  cv::Mat getSphereMap() { return sphereMap; }
  cv::Mat getFisheye2SphereMap() { return fisheye2SphereMap; }
  void getSphereAlphav(std::vector<cv::Mat>& alphas) { alphas = sphereAlphas; }

  // Alpha sets (built by init).
  void getAlpha(PANOTYPE type, float angle);
  void setSmallestBlendAngle(float angle) { smallestBlendAngle = angle; }
  bool needSmallerBlendAngleBottom();
  void getLeftSphereAlpha(cv::Mat& alpha, const cv::Mat& rotationIn, float angle, int lens,
                          bool noTaper, bool bottomRule);
  void getLeftSphereAlpha(cv::Mat& alpha, const cv::Mat& rotationIn, float angle,
                          float smallest, float lo0, float hi0, float lo1, float hi1, int lens,
                          bool add);
  void getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index);
  // An index outside the built sets keeps the current set.
  void setAlphaIndex(int index);
  int convertAlphaSphere2Fisheye(const cv::Mat& alpha, const cv::Mat& map, cv::Mat& out,
                                 int width, int height);
  static void bilinearMapSample(const cv::Mat& map, const cv::Point2f& point, cv::Point2f& out,
                                const cv::Point2f& invalid, const cv::Point2f& period,
                                const cv::Point2f& halfPeriod, bool wrapX, bool wrapY,
                                bool skipInvalid, bool unwrap);

  // Maps (built by init).
  void getMapAndAlpha(PANOTYPE type);
  void getMap(PANOTYPE type);
  void getSphereMap(cv::Mat& mat);
  void flipLeftMap(cv::Mat& map);
  void changeFisheye2SphereMap();
  // Panorama position seen by each point of one lens's image circle, (-1, -1) where none.
  void calcSphere2FisheyeMap(cv::Mat& map, float fovArg, int width, int height, int lens);

  // Cube pixel (x, y) of faces of size S to the panorama position on a W x H grid.
  static void cube2SphereCoord(float x, float y, float& mapX, float& mapY, int S, int W, int H,
                               const cv::Mat& rotationIn);

  // The IMU-to-body rotation of an offset, or the rotation left as it was.
  static void getRotationFromIMUToBody(std::string offsetText, cv::Mat& rotationOut);

 protected:
  float smallestBlendAngle = 1.0f;
  std::vector<cv::Mat> logoImages, logoAlphas;
  cv::Mat rotation;
  cv::Mat sphereMap;
  cv::Mat alphaIndexMap;
  cv::Mat fisheyeAlphaIndexMap;
  cv::Mat sphereAlpha;
  int32_t alphaIndex = 0;
  std::vector<cv::Mat> sphereAlphas, alphaIndexMaps;
  cv::Mat leftAlpha, rightAlpha;
  cv::Mat fisheye2SphereMap;
  cv::Mat sphere2FisheyeMap;
  std::vector<cv::Rect> mapROI;
  std::shared_ptr<vlm::SeamFinder> seamFinder;
  std::shared_ptr<vlm::ColorAdjustment> colorAdjustment;
  std::shared_ptr<ColorAdjustmentRaw> colorAdjustmentRaw;
  std::shared_ptr<vlm::ColorAdjust> colorAdjust;
  cv::Mat colorAdjustAlpha;
  // The compensation colorAdjust made at init; the gain map of lens type 27 is resampled from
  // it, since colorAdjustAlpha itself is set to ones once the map is made.
  cv::Mat colorAdjustCompensation;
  cv::Mat colorGainMap;
  cv::Mat panoLeftRightWeight;
  std::vector<cv::Mat> fisheyeMasks;
  std::vector<cv::Mat> fisheyeAlphas;
  cv::Mat beltToSphereMap, beltMaskInSphere;
  float beltVerticalFov[2] = {-200.0f, 200.0f};

 private:
  friend class TemplateBlenderTestPeer;

  // The kernel the current configuration asks for; colour rows whose object or gain image is
  // missing fall back to the plain kernel of the same flags.
  BlendKernel chooseKernel(int planeIndex, cv::Mat& gain);
  BlendKernel plainKernel() const;
  void runKernel(BlendKernel kernel, const std::vector<cv::Mat>& lenses, cv::Mat& out,
                 const cv::Mat& gain, int planeIndex);
  bool offsetUsable() const;
  // Method 5: refreshes colorGainMap from this frame's lenses.
  void colorGainStep(const std::vector<cv::Mat>& lensList);
  // The offset members a gain map reads, and sizes a gain map can have.
  bool gainMapInputsUsable(int a, int b) const;
  // The offset members a mask builder reads, and sizes a mask can have; false with an E record.
  bool maskInputsUsable(int width, int height, const char* function) const;
  // The rotated (Kessa, SORRAK3) masks: each lens eroded below its centre with lens 0's curve.
  void calcFisheyeMaskRotated(std::vector<cv::Mat>& masks, int width, int height,
                              float maskAngle, float shrinkRate,
                              std::vector<cv::Vec2f> profile, bool sineOfLastPoint);
  void erodeRows(cv::Mat& mask, const std::vector<cv::Vec2f>& profile,
                 const std::vector<float>& slopes, float a, float b, float scale, int lens,
                 float maskAngle, int rowBegin, int rowEnd, bool fromLeft) const;

  bool beltReady(const std::vector<cv::Mat>& lenses, const cv::Mat& belt,
                 const cv::Mat& out) const;

  bool noKernelWarned_ = false;
  bool beltVerticalFovSet_ = false;
  bool vectorKernels_ = true;  // tests turn it off to get the scalar reference
};

}  // namespace stitcher
}  // namespace vlm
