// vlm::Offset: the lens calibration ("offset") record and its text form.
//
// An offset string is underscore-separated numbers: the lens count (1 to 8) first, then per
// lens its circle or intrinsics, Euler angles (text order yaw, pitch, roll), image size, lens
// type and, in some forms, translation and distortion, and a version word last. Six forms
// exist: one-lens, two-lens (both circles in one image), nine-token and twelve-token (three
// lenses or more), version 2 and version 3. The record reads any of them and writes itself back
// in its own form with fixed printf formats, so a text it wrote reads back and writes again
// byte for byte.
//
//   vlm::Offset offset;
//   offset.setOffset(text);            // an invalid text leaves the record as it was
//   int n = 0;
//   offset.getCircleNum(n);            // 0 when nothing was accepted
//   std::string out;
//   offset.getOffset(out);
#pragma once

#include <opencv2/core/matx.hpp>
#include <string>
#include <vector>

#include "lens/lens_type.h"

namespace vlm {

class Offset {
 public:
  Offset() = default;

  // 0 when `text` is a valid offset string, -1 otherwise. Reads nothing but its argument.
  static int isValidOffset(const std::string& text);

  // Reads a valid text into the record, replacing all lens data; an invalid text changes
  // nothing. A version 3 text has no radii: each is derived at half the lens's field of view.
  void setOffset(const std::string& text);

  // Writes the record in its own offset version and form (version 3, version 2, or for
  // version 0 one-lens, two-lens, twelve-token when every lens has a translation, else
  // nine-token). False, with `text` untouched, when a list the form writes does not hold one
  // entry per lens.
  bool getOffset(std::string& text);
  // Writes only the lenses selected by `mask` (every lens when its length differs from the
  // lens count) in a legacy form: a two-lens record in the two-lens form, any other in the
  // twelve- or nine-token form. False, with `text` untouched, when the lists do not fit or the
  // result would not be a valid offset string (for example one or two lenses kept).
  bool getOffset(std::string& text, const std::vector<bool>& mask);

  int getOffsetVersion() const { return offsetVersion; }

  void setCircleNum(int count) { circleNum = count; }
  bool getCircleNum(int& count) const;
  void setVersion(Lens::LENSVER version) { lensVersion = version; }
  bool getVersion(Lens::LENSVER& version) const;

  void setLensType(std::vector<Lens::LENSTYPE> types);
  bool getLensType(std::vector<Lens::LENSTYPE>& types) const;
  // One lens; false when `index` names no lens.
  bool getLensType(Lens::LENSTYPE& type, int index) const;

  void setSize(std::vector<int> widths, std::vector<int> heights);
  bool getSize(std::vector<int>& widths, std::vector<int>& heights) const;
  bool getWidthAndHeight(std::vector<int>& widths, std::vector<int>& heights) const;
  bool getSize(int& width, int& height, int index) const;

  // Circle centres and radii (principal points in version 3).
  void setCircle(std::vector<float> centerX, std::vector<float> centerY,
                 std::vector<float> radius);
  // Each value times the lens's scale; false when the lists hold fewer entries than lenses.
  bool getCircle(std::vector<float>& centerX, std::vector<float>& centerY,
                 std::vector<float>& radius) const;
  bool getCircle(float& x, float& y, float& r, int index) const;
  // Version 3 intrinsics.
  void setCircle(std::vector<float> centerX, std::vector<float> centerY, std::vector<float> fx,
                 std::vector<float> fy, std::vector<float> xi);
  // Version 3 records only: centres, fx and fy times the scale, xi as stored.
  bool getCircle(std::vector<float>& centerX, std::vector<float>& centerY,
                 std::vector<float>& fx, std::vector<float>& fy, std::vector<float>& xi) const;

  // Degrees, in this order; the text carries them as yaw, pitch, roll.
  void setEuler(std::vector<float> roll, std::vector<float> pitch, std::vector<float> yaw);
  bool getEuler(std::vector<float>& roll, std::vector<float>& pitch,
                std::vector<float>& yaw) const;

  void setTs(const std::vector<cv::Vec3f>& translations);
  bool getTs(std::vector<cv::Vec3f>& translations) const;

 private:
  friend class OffsetTestPeer;
  enum class Form { kOneLens, kTwoLens, kNineToken, kTwelveToken, kVersion2, kVersion3 };

  // Validates and reads `text` into a fresh record; false when the text is not valid.
  static bool parseOffset(const std::string& text, Offset* record);
  Form writeForm() const;
  bool listsFit(Form form) const;
  void appendLegacyLens(std::string* text, size_t lens, bool withTranslation) const;
  void appendPairLens(std::string* text, size_t lens) const;

  std::string offsetText;
  int circleNum = 0;
  Lens::LENSVER lensVersion = 0;
  std::vector<float> scale;
  std::vector<Lens::LENSTYPE> lensType;
  std::vector<int> width;
  std::vector<int> height;
  std::vector<float> centerX;
  std::vector<float> centerY;
  std::vector<float> radius;
  std::vector<float> roll;
  std::vector<float> pitch;
  std::vector<float> yaw;
  std::vector<cv::Vec3f> translation;
  std::vector<std::vector<float>> distortion;
  std::vector<std::vector<double>> lensCurve;  // version 2: {0, 1, d1*k, d2*k^2, d3*k^3}
  std::vector<float> xi;
  std::vector<float> fx;
  std::vector<float> fy;
  int offsetVersion = 0;
};

}  // namespace vlm
