/*
 * Turns a lens's Euler angles into a stored rotation vector, recovers them and writes them as
 * offset text. The constructor computes Rs = M1^T * R0 * FrameChange and keeps it as axis times
 * angle; getRefinedRotation multiplies by M1 on the left and UndoFrameChange on the right, which
 * cancels both factors. The single-lens toString takes its angles from that result, and the list
 * version puts the lens count and version around the lenses.
 */
#include "lens/calib_extrinsics.h"

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "lens/offset_text.h"
#include "lens/rotation_helpers.h"
#include "logging/llog.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLensType13 = 13;

template <typename T>
using Mat3 = cv::Matx<T, 3, 3>;

template <typename T>
T Radians(T degrees) {
  // Computed in double and narrowed once at the end, so a float angle loses no more than its final
  // rounding.
  return static_cast<T>(static_cast<double>(degrees) * kPi / 180.0);
}

// Right-handed rotation of column vectors: Ry(90 degrees) takes the z axis to the x axis.
template <typename T>
Mat3<T> Ry(T a) {
  const T c = std::cos(a), s = std::sin(a);
  return Mat3<T>(c, 0, s, 0, 1, 0, -s, 0, c);
}

template <typename T>
Mat3<T> Rz(T a) {
  const T c = std::cos(a), s = std::sin(a);
  return Mat3<T>(c, -s, 0, s, c, 0, 0, 0, 1);
}

template <typename T>
Mat3<T> Rx(T a) {
  const T c = std::cos(a), s = std::sin(a);
  return Mat3<T>(1, 0, 0, 0, c, -s, 0, s, c);
}

// The fixed frame changes of the rigs.
template <typename T>
Mat3<T> M1() { return Mat3<T>(0, 0, -1, 0, 1, 0, 1, 0, 0); }
// A half-turn about z. It is its own inverse, so UndoFrameChange uses it without a transpose.
template <typename T>
Mat3<T> M2() { return Mat3<T>(-1, 0, 0, 0, -1, 0, 0, 0, 1); }
// A half-turn about x, likewise its own inverse.
template <typename T>
Mat3<T> M3() { return Mat3<T>(1, 0, 0, 0, -1, 0, 0, 0, -1); }
// A quarter turn about x, equal to Rx(90 degrees); its inverse is the transpose.
template <typename T>
Mat3<T> M4() { return Mat3<T>(1, 0, 0, 0, 0, -1, 0, 1, 0); }
// A quarter turn about z, equal to Rz(-90 degrees).
template <typename T>
Mat3<T> M5() { return Mat3<T>(0, 1, 0, -1, 0, 0, 0, 0, 1); }

// The frame change a lens record's rotation gets on construction (right factor of R0) ...
template <typename T>
Mat3<T> FrameChange(int type, int version) {
  // The version is tested before the type, so a type 13 record of version 6, 7 or 8 takes these
  // branches.
  if (version == 6) return M2<T>() * M1<T>().t();
  if (version == 7 || version == 8) return M3<T>() * M2<T>() * M1<T>().t();
  if (type == kLensType13 && (version < 0 || version > 8)) {
    return M2<T>() * M5<T>() * M4<T>().t();
  }
  // Reached by type 13 with versions 0 to 5; the other versions have returned above.
  if (type == kLensType13) return M5<T>() * M4<T>().t();
  return Mat3<T>::eye();
}

// ... and the factor that undoes it behind M1 * Rs. For lens type 13 above version 8 the
// half-turn M2 is undone as well, so that those records round-trip as every other does.
template <typename T>
Mat3<T> UndoFrameChange(int type, int version) {
  // Each branch must stay the exact inverse of the same branch in FrameChange: factors in reverse
  // order and transposed. Here (M2 * M1^T)^-1 = M1 * M2.
  if (version == 6) return M1<T>() * M2<T>();
  if (version == 7 || version == 8) return M1<T>() * M2<T>() * M3<T>();
  if (type == kLensType13 && (version < 0 || version > 8)) {
    return M4<T>() * M5<T>().t() * M2<T>();
  }
  if (type == kLensType13) return M4<T>() * M5<T>().t();
  return Mat3<T>::eye();
}

template <typename T>
void CopyOut(const Mat3<T>& m, T* out) {
  CV_Assert(out != nullptr);
  for (int i = 0; i < 9; ++i) out[i] = m.val[i];  // Matx is row-major
}

template <typename T>
Mat3<T> RotationOf(const T* rotationVector) {
  Mat3<T> r;
  // A zero vector gives the identity.
  cv::Rodrigues(cv::Vec<T, 3>(rotationVector[0], rotationVector[1], rotationVector[2]), r);
  return r;
}

template <typename T>
T Degrees(T radians) {
  return static_cast<T>(static_cast<double>(radians) * 180.0 / kPi);
}

}  // namespace

template <typename T>
tagExtrincParams<T>::tagExtrincParams(T a0, T a1, T a2, int lensType, int lensVersion)
    : translation{0, 0, 0} {
  // The order is fixed: about x first, then z, then y. The EULER_YZX split in toString depends on
  // it.
  const Mat3<T> r0 = Ry(Radians(a0)) * Rz(Radians(a1)) * Rx(Radians(a2));
  // With zero angles and no frame change, Rs is M1^T, a quarter turn about y, stored as (0, pi/2,
  // 0).
  const Mat3<T> rs = M1<T>().t() * r0 * FrameChange<T>(lensType, lensVersion);
  cv::Vec<T, 3> v;
  cv::Rodrigues(rs, v);
  for (int i = 0; i < 3; ++i) rotationVector[i] = v[i];
}

template <typename T>
void tagExtrincParams<T>::getRotation(T* R) const {
  CopyOut(RotationOf(rotationVector), R);
}

template <typename T>
void tagExtrincParams<T>::getAxisAngle(T* v) const {
  for (int i = 0; i < 3; ++i) v[i] = rotationVector[i];
}

template <typename T>
void tagExtrincParams<T>::setAxisAngle(const T* v) {
  // Only the rotation changes; the translation stays as it was.
  for (int i = 0; i < 3; ++i) rotationVector[i] = v[i];
}

template <typename T>
void tagExtrincParams<T>::getRefinedRotation(T* R, int lensType, int lensVersion) const {
  // The record keeps neither lens type nor version, so the caller must pass those given to the
  // constructor; with others, part of the frame change remains in the result.
  CopyOut(Mat3<T>(M1<T>() * RotationOf(rotationVector) *
                  UndoFrameChange<T>(lensType, lensVersion)),
          R);
}

template <typename T>
void toString(std::string& text, const tagFisheyeIntrincParams<T>& intrinsics,
              const tagExtrincParams<T>& extrinsics, const cv::Size_<int>& size) {
  T r[9];
  extrinsics.getRefinedRotation(r, intrinsics.lensType, intrinsics.lensVersion);
  T e[3] = {0, 0, 0};
  // The angles come out in the order y, z, x, like the constructor's arguments. The text puts z
  // first, hence e[1], e[0], e[2] below.
  DCM2Euler(r, e, EULER_YZX);
  vlm::offset_text::Appendf(&text, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_",
                            static_cast<double>(intrinsics.radius),
                            static_cast<double>(intrinsics.cx),
                            static_cast<double>(intrinsics.cy),
                            static_cast<double>(Degrees(e[1])), static_cast<double>(Degrees(e[0])),
                            static_cast<double>(Degrees(e[2])), size.width, size.height,
                            intrinsics.lensType);
}

template <typename T>
void toString(std::string& text, const std::vector<tagFisheyeIntrincParams<T>>& intrinsics,
              const std::vector<tagExtrincParams<T>>& extrinsics, const cv::Size_<int>& size) {
  // Cleared before the check, so a refused call does not leave an earlier text behind.
  text.clear();
  if (intrinsics.empty() || extrinsics.size() < intrinsics.size()) {
    LLOG(E) << "offset text needs one extrinsics record per lens: " << intrinsics.size()
            << " lenses, " << extrinsics.size() << " extrinsics";
    return;
  }
  // The lens count is the number of lenses written, so that readers see what the text holds.
  vlm::offset_text::Appendf(&text, "%zu_", intrinsics.size());
  // Extra extrinsics are ignored, and every lens is written with the same image size.
  for (size_t i = 0; i < intrinsics.size(); ++i) {
    toString(text, intrinsics[i], extrinsics[i], size);
  }
  // Each lens ends with "_", so the version follows directly. Two lenses give 1 + 2 * 9 + 1 = 20
  // tokens.
  vlm::offset_text::Appendf(&text, "%d", intrinsics[0].lensVersion);
}

// The header declares these instantiations extern and the definitions are in this source, so
// another scalar type needs its own lines here to link.
template struct tagExtrincParams<float>;
template void toString<float>(std::string&, const tagFisheyeIntrincParams<float>&,
                              const tagExtrincParams<float>&, const cv::Size_<int>&);
template void toString<float>(std::string&, const std::vector<tagFisheyeIntrincParams<float>>&,
                              const std::vector<tagExtrincParams<float>>&,
                              const cv::Size_<int>&);
