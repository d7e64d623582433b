// The CPU template blender. `init` builds, once per offset, the sphere map (unit direction of
// every equirectangular map position), one fisheye-to-sphere map block per available lens,
// per-lens blend alphas with cross-fades of `blendAngle` degrees across the seam lines, and the
// 8-bit alpha index (bit i: lens i has weight there). A frame is then blended pixel by pixel as
// the alpha-weighted mean of the covering lenses' samples, into an equirectangular plane or a
// 3 x 2 cube map with a logo over the nadir.
//
// Every stacked matrix (maps, alphas, colour gains) holds one block of mapHeight rows per
// available lens, block i described by mapROIs[i]. The colour equaliser and the top/bottom fixer
// hold views of the map stack, so the fixer's rewrites land in the maps the blend reads.
//
// Work is split into short-lived workers (row bands or blocks of rows, one per lens) that are
// joined before an operation returns; calls on one instance must not overlap.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBase.h"

namespace vlm {
class TopBtmFixer;
namespace stitcher_ostra {

class ColorAdjustment;

class TemplateBlenderImpl : public TemplateBlenderBase {
 public:
  TemplateBlenderImpl();
  ~TemplateBlenderImpl() override;

  using TemplateBlenderBase::blendFrame;
  using TemplateBlenderBase::blendImage;
  using TemplateBlenderBase::setLogoImage;

  void setRotation(const cv::_InputArray& rotation) override;
  void setLogoImage(const cv::_InputArray& logo) override;
  void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens) override;
  void setLogoImage(const std::vector<cv::_InputArray>& logos,
                    const std::vector<cv::_InputArray>& alphas) override;
  void getFisheye2SphereMap(const cv::_InputOutputArray& out) override;
  void getSphereAlpha(const cv::_InputOutputArray& out) override;
  void getSphereAlphaIndex(const cv::_InputOutputArray& out) override;
  void getSeamLinePos(std::vector<float>& out) override;
  // -10 (invalid parameter) when the offset leaves no available lens or incomplete lens data.
  lumo::aError init(const std::string& offsetText) override;
  void initColorAdjustment() override;
  void setAlpha(const cv::_InputArray& alphas) override;
  int blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int index) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  void updateTopFixer(std::vector<cv::_InputArray> images) override;
  void resetTopFixer() override;
  int blendImage(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int blendFrame(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  // Left and right BGR strips of neighbouring lenses side by side; -1 for other blender types.
  int renderOverlap(const cv::_InputArray& images, const cv::_OutputArray& left,
                    const cv::_OutputArray& right) override;

  // Geometry built by init.
  void initAvailableIndex();
  void getMapAndAlpha(PANOTYPE type);
  void getSphereMap(cv::Mat& map);
  void getMap(PANOTYPE type);
  // getAlpha1 and getMap of init, both at once over the worker pool.
  void getAlphaAndMapAtOnce(PANOTYPE type);
  // Each lens's projection and rotation, for its rows of fisheye2SphereMap.
  void lensProjections(std::vector<detail::LensProjection>& lenses,
                       std::vector<std::array<float, 9>>& rotations) const;
  // Row r of lens i's table in fisheye2SphereMap (its columns mirrored for odd lenses of
  // version 8).
  void lensTableRowOf(const std::vector<detail::LensProjection>& lenses,
                      const std::vector<std::array<float, 9>>& rotations, int version, int i,
                      int r);
  void rotSphereMap(float& x, float& y);
  uchar getImageIndex(float x, float y);
  void initTopFixer();

  // Alphas.
  void getAlpha1(PANOTYPE type, float angle, int, int);
  void getMidSphereAlpha1(cv::Mat& alpha, float y0, float y1, float angle, cv::Mat& sphere,
                          PANOTYPE type, int threads);
  // longitudes: the sphere map's longitudes (sphereLongitudes) where the caller has them.
  static void getSphereAlpha1(cv::Mat& alpha, float y, float start, float end, float angle,
                              cv::Mat& sphere, PANOTYPE type, int falling, int threads,
                              const cv::Mat* longitudes = nullptr);
  // Longitude (degrees in [0, 360)) of every sphere map direction, CV_32FC1.
  static void sphereLongitudes(const cv::Mat& sphere, cv::Mat& out, int threads);
  void getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index, int threads);
  void getVR180MaskAlpha();

  // One plane of the equirectangular output (8- or 16-bit samples); always 0.
  int alphaBlendAll(const std::vector<cv::Mat>& images, cv::Mat& outImage,
                    const cv::Mat& mapStack, const cv::Mat& alphaStack,
                    const cv::Mat& colorAlpha, bool colorAlphaFlag,
                    const cv::Mat& VR180MaskAlpha, const cv::Scalar& maxVal,
                    const cv::Scalar& blackVal, int threads);
  // One 8-bit plane of the 3 x 2 cube map with the logo over the nadir; always 0.
  int alphaCubeBlendLogo(const std::vector<cv::Mat>& images, cv::Mat& outImage,
                         const cv::Mat& mapStack, const cv::Mat& alphaStack,
                         const cv::Mat& rotationMat, const cv::Mat& logo,
                         const cv::Mat& logoAlpha, int mapW, int mapH, int lensCount,
                         int threads);
  static void cube2SphereCoord(float x, float y, float& sx, float& sy, int faceSide, int mapW,
                               int mapH, const cv::Mat& rotationMat);

  // Shared views of the built matrices.
  cv::Mat getSphereMap() const { return sphereMap; }
  cv::Mat getSphereAlpha() const { return sphereAlpha; }
  cv::Mat getFisheye2SphereMap() const { return fisheye2SphereMap; }

  std::shared_ptr<ColorAdjustment> colorAdjustment;
  cv::Mat fisheye2SphereMap;
  std::vector<cv::Rect> mapROIs;
  std::vector<cv::Mat> logoPlanes;
  std::vector<cv::Mat> logoAlphaPlanes;
  cv::Mat rotation;
  cv::Mat sphereMap;
  cv::Mat sphereAlphaIndex;
  cv::Mat sphereAlpha;
  cv::Mat rampInAlpha, rampOutAlpha;
  // The longitudes of the store's sphere grid while init builds from it.
  cv::Mat gridLongitudes;
  cv::Mat vr180MaskAlpha;
  std::shared_ptr<vlm::TopBtmFixer> topFixer;
  // The 8-bit blends run AVX2 where the CPU has it (kSse2 runs the scalar form, the
  // reference the vector one stays within one of).
  detail::RemapPath blendPath = detail::fastestRemapPath();

 protected:
  // Map positions of every cube pixel for one plane size, map size and rotation: the geometry
  // of the cube output is the same frame after frame, so it is worked out once.
  struct CubeCoords {
    cv::Size size;
    int mapW = 0, mapH = 0;
    bool rotated = false;
    float rot[9] = {0};
    cv::Mat coords;  // CV_32FC2 (sx, sy)
  };
  const cv::Mat& cubeCoords(cv::Size size, int mapW, int mapH, const cv::Mat& rotationMat,
                            int threads);
  std::vector<CubeCoords> cubeCache;

  // The images of the available lenses, in lens order, from one image per offset lens.
  bool availableImages(const std::vector<cv::Mat>& all, std::vector<cv::Mat>& kept) const;
  // Whether the fixer may run: switched on, created, and one camera point per lens.
  bool topFixerReady() const;
  float topFixerScale() const;

  // Every input of getAlpha1 and getMap after initLinePose, as the map store's key.
  std::string builtMapsKey() const;
  // Takes the store's maps for this configuration (true) or builds them and leaves them there.
  bool takeBuiltMaps(const std::string& key);
  void keepBuiltMaps(const std::string& key);
  // Before a write into the built matrices: a private copy of those shared with the store.
  void ownBuiltMaps();
  bool builtMapsShared = false;
};

}  // namespace stitcher_ostra
}  // namespace vlm
