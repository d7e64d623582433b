// Lens-model map and point transforms of the two-lens code: lens tables, axis rotations, map
// composition with wrapped borders, fisheye point <-> direction, and the 5.7K-to-4K rewrite of
// sphere maps. The multi-lens engine's Transform and Dewarp do the same work; these share their
// internals and differ where noted.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {

// Layout of exported maps: accepted by the dense mapMerge and not read there; the two-lens
// seamless blender's 1 and 2 are wrapped layouts, so the type must hold them.
enum MAPTYPE : int { MAPTYPE_DEFAULT = 0 };

class Dewarp {
 public:
  Dewarp() = delete;

  // Lens table without mask (in-cone positions clamped into the image, (0, 0) elsewhere).
  // fov >= 0 sets the accepted cone to fov / 2; a negative fov takes the lens type's. The scale
  // always comes from the lens type's field of view. map and directions are addressed by row
  // steps, so map may be a region of a larger table. Rows run on TBB.
  static void getMap(cv::Mat& map, cv::Mat& directions, float cx, float cy, float radius,
                     int lensType, int imageWidth, int imageHeight, int mapWidth, int mapHeight,
                     cv::Mat& rotation, float fov);
};

class Transform {
 public:
  Transform() = delete;

  static void rotRoll(float angle, float* matrix);
  static void rotPitch(float angle, float* matrix);
  static void rotYaw(float angle, float* matrix);

  // out = mapB o mapA (dense), both axes wrapped.
  static void mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA, int widthB,
                       int heightB, MAPTYPE type);
  // The same with row strides counted in floats.
  static void mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA, int widthB,
                       int heightB, int strideA, int strideB, int strideOut);

  // Fisheye point to direction (matrix * lens-frame direction). Where the lens curve has no
  // root in range (for example the equidistant curve of a type without a table row), the
  // linear lens model theta = (fov / 2) * rho / radius is used.
  static cv::Point3_<float> eyePoint2d2Point3d(cv::Point_<float> point, float cx, float cy,
                                               float radius, cv::Mat& matrix, float fov,
                                               int lensType);
  // Lens-frame direction to fisheye point; matrix is not read.
  static cv::Point_<float> point3d2EyePoint2d(cv::Point3_<float> direction, float cx, float cy,
                                              float radius, cv::Mat& matrix, float fov,
                                              int lensType);

  // Rewrites a continuous CV_32FC2 5.7K sphere map for the 4K side-by-side layout.
  static void convertFisheye2SphereMap_57KTo4K(cv::Mat& map, int mode);

  // Bilinear samplers: first digit x rule, second y rule (0 clamp, 1 wrap); the slerpNorm forms
  // take a normalised position. channels is the number of channels of out to compute. Defined,
  // with the typed remaps, in "twolens_stitcher/ColorAdjustment/TransformSampler.h", which
  // their callers include.
  template <typename T>
  static void slerp00(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out, int channels);
  template <typename T>
  static void slerp01(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out, int channels);
  template <typename T>
  static void slerp10(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out, int channels);
  template <typename T>
  static void slerp11(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out, int channels);
  template <typename T>
  static void slerpNorm00(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                          int channels);
  template <typename T>
  static void slerpNorm01(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                          int channels);
  template <typename T>
  static void slerpNorm10(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                          int channels);
  template <typename T>
  static void slerpNorm11(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                          int channels);

  // Typed remaps into a caller-allocated dst through a CV_32FC2 map (interpolated when its size
  // differs from dst's) with sampler mode + 4 * norm; the masked form skips mask-0 pixels.
  template <typename T>
  static void getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int mode,
                        int norm);
  template <typename T>
  static void getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                        const cv::Mat& mask, int mode, int norm);

  // Like getImageT, but every destination pixel is written: fill where the map entry is not
  // positive in both axes. The map sampler is mapColumn + 4 * mapKind, the image sampler
  // imageColumn + 4 * imageKind; the region form writes only inside the rectangles.
  template <typename T>
  static void getImageT_SetValAll(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, T fill,
                                  int mapColumn, int mapKind, int imageColumn, int imageKind);
  template <typename T>
  static void getImageT_SetValAll(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                  const std::vector<cv::Rect>& regions, T fill, int mapColumn,
                                  int mapKind, int imageColumn, int imageKind);

  // Nearest-lower remap through a normalised map; throws
  // vlm::stitcher_ostra::UnsupportedTypeError for an unsupported source type.
  static void getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int threads);
};

}  // namespace vlm
