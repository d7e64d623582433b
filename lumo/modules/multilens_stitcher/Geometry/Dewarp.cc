/*
 * Builds tables that give, for a grid of viewing directions, the normalised position (u, v) in a
 * lens image. Dewarp::getMap rotates the directions into the lens frame, tests them against the
 * lens cone and projects them through LensProjection, row by row. Dewarp::getRealMap starts from
 * such a table and resamples it for a lens away from the origin, by following the rays to one of
 * two planes across the z axis. Both split the rows into ranges, so that no row is written twice.
 * The AVX2 functions take eight columns at once and leave what they cannot settle to the scalar
 * code.
 */
#include "multilens_stitcher/Geometry/Dewarp.h"

#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lens/lens_type.h"
#include "multilens_stitcher/Geometry/fixed_bilinear8.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

namespace vlm {
namespace stitcher_ostra {

namespace detail {

// The distance from the image centre is a degree-4 polynomial of the angle to the axis in degrees.
// The scale is chosen so that an angle of fov / 2 lands exactly radius pixels from the centre,
// which is why fov and the five coefficients have to be set before it.
LensProjection::LensProjection(int lensType, float centerX, float centerY, float radius)
    : cx(centerX), cy(centerY) {
  fov = static_cast<float>(getLensFov(lensType));
  std::vector<double> coeffs;
  getLensPolyCoeffs(coeffs, lensType);
  for (int k = 0; k < 5; ++k) c[k] = static_cast<float>(coeffs[k]);
  scale = radius / poly(fov / 2);
}

// The units differ on purpose of use: theta, the angle to the +z axis, is in degrees as the
// polynomial and the cone limits expect, while phi is in radians for cos and sin. A zero vector
// divides 0 by 0 and gives a theta that is not a number, which the callers' cone tests reject.
void LensProjection::angles(float x, float y, float z, float& theta, float& phi) {
  const float n = std::sqrt(x * x + y * y + z * z);
  theta = std::acos(z / n) * (180.0f / static_cast<float>(M_PI));
  phi = std::atan2(y / n, x / n);
}

// Takes theta in degrees and phi in radians. With phi = 0 the point lies at cx + r on the centre's
// row, and with phi = pi / 2 at cy + r in the centre's column. Nothing is clamped here, so the
// result may lie outside the image.
void LensProjection::point(float theta, float phi, float& px, float& py) const {
  const float r = scale * poly(theta);
  px = cx + r * std::cos(phi);
  py = cy + r * std::sin(phi);
}

// Plain form of a table row, without the shortcut of lensTableRow. It writes all mapWidth entries:
// (0, 0) outside the cone, otherwise the projected point clamped into the image.
void lensTableRowReference(const LensProjection& lens, const float* R, const cv::Vec3f* dirs,
                           cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                           float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  // The largest value is the last pixel, not 1: an image 1000 wide gives 0.999, so that u times
  // the width is at most 999.
  const float umax = (fw - 1) / fw, vmax = (fh - 1) / fh;
  for (int j = 0; j < mapWidth; ++j) {
    const cv::Vec3f& d = dirs[j];
    const float x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    const float y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    const float z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    float theta, phi;
    LensProjection::angles(x, y, z, theta, phi);
    // The test is negated so that a theta that is not a number, for which both comparisons fail,
    // also counts as outside the cone.
    if (!(theta <= halfCone && theta >= 0)) {
      out[j] = cv::Vec2f(0, 0);
      continue;
    }
    float px, py;
    lens.point(theta, phi, px, py);
    float u = px / fw, v = py / fh;
    if (u > umax) u = umax;
    if (u < 0) u = 0;
    if (v > vmax) v = vmax;
    if (v < 0) v = 0;
    out[j] = cv::Vec2f(u, v);
  }
}

// Differs from the unmasked row in two ways: a point outside the image is dropped instead of
// clamped to the border, and entries without a sample are not written at all, so out and m must be
// cleared beforehand.
void maskedLensTableRowReference(const LensProjection& lens, const float* R,
                                 const cv::Vec3f* d, cv::Vec2f* out, uchar* m, int mapWidth,
                                 int imageWidth, int imageHeight, float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  for (int j = 0; j < mapWidth; ++j) {
    const float x = R[0] * d[j][0] + R[1] * d[j][1] + R[2] * d[j][2];
    const float y = R[3] * d[j][0] + R[4] * d[j][1] + R[5] * d[j][2];
    const float z = R[6] * d[j][0] + R[7] * d[j][1] + R[8] * d[j][2];
    float theta, phi;
    LensProjection::angles(x, y, z, theta, phi);
    if (!(theta <= halfCone && theta >= 0)) continue;
    float px, py;
    lens.point(theta, phi, px, py);
    const float u = px / fw, v = py / fh;
    if (u >= 0 && u < 1 && v >= 0 && v < 1) {
      out[j] = cv::Vec2f(u, v);
      m[j] = 255;
    }
  }
}

namespace {

// The cone test of a lens-frame direction, with the angles of the reference (the same
// operations on the same values) but no acos for a direction whose cosine to the axis lies
// plainly below the cone's, and no atan2 outside the cone.
class ConeTest {
 public:
  explicit ConeTest(float halfCone) : halfCone_(halfCone) {
    // 0.01 degree is far beyond the float error of theta, and beyond the float spacing of
    // the cosine for cones of a degree or more. Narrower cones and cones reaching 180
    // degrees skip nothing (the exact test still decides).
    const double edge = static_cast<double>(halfCone) + 0.01;
    // Cosine falls as the angle grows, so a cosine below that of the widened edge means a
    // direction outside the cone. For a half cone of 90 degrees the limit is cos(90.01 degrees),
    // about -0.000175. The value -2 lies below any cosine and switches the shortcut off.
    skipBelow_ = (halfCone >= 1.0f && edge < 180.0)
                     ? static_cast<float>(std::cos(edge * M_PI / 180.0))
                     : -2.0f;
  }
  // theta and phi as LensProjection::angles gives them, for a direction inside the cone.
  bool inside(float x, float y, float z, float& theta, float& phi) const {
    const float n = std::sqrt(x * x + y * y + z * z);
    const float cz = z / n;
    // A cosine that is not a number fails this comparison, goes on to the exact test and is
    // rejected there.
    if (cz < skipBelow_) return false;
    theta = std::acos(cz) * (180.0f / static_cast<float>(M_PI));
    // On a false return phi has not been written and theta may or may not have been, so callers
    // must use neither.
    if (!(theta <= halfCone_ && theta >= 0)) return false;
    phi = std::atan2(y / n, x / n);
    return true;
  }

 private:
  float halfCone_;
  float skipBelow_;
};

}  // namespace

// Gives the values of lensTableRowReference, since ConeTest skips early only what the exact test
// would reject. lensTableRowFast also calls it for single directions and for the end of a row, so
// it must work for any mapWidth, including 1.
void lensTableRow(const LensProjection& lens, const float* R, const cv::Vec3f* dirs,
                  cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                  float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  const float umax = (fw - 1) / fw, vmax = (fh - 1) / fh;
  const ConeTest cone(halfCone);
  for (int j = 0; j < mapWidth; ++j) {
    const cv::Vec3f& d = dirs[j];
    const float x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    const float y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    const float z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    float theta, phi;
    if (!cone.inside(x, y, z, theta, phi)) {
      // Every entry is written, hit or miss, so the caller need not clear the row first.
      out[j] = cv::Vec2f(0, 0);
      continue;
    }
    float px, py;
    lens.point(theta, phi, px, py);
    float u = px / fw, v = py / fh;
    if (u > umax) u = umax;
    if (u < 0) u = 0;
    if (v > vmax) v = vmax;
    if (v < 0) v = 0;
    out[j] = cv::Vec2f(u, v);
  }
}

// Writes out and m for hits only, with mask value 255. A miss keeps what the row held before,
// which is why the masked getMap clears both images first.
void maskedLensTableRow(const LensProjection& lens, const float* R, const cv::Vec3f* d,
                        cv::Vec2f* out, uchar* m, int mapWidth, int imageWidth,
                        int imageHeight, float halfCone) {
  const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
  const ConeTest cone(halfCone);
  for (int j = 0; j < mapWidth; ++j) {
    const float x = R[0] * d[j][0] + R[1] * d[j][1] + R[2] * d[j][2];
    const float y = R[3] * d[j][0] + R[4] * d[j][1] + R[5] * d[j][2];
    const float z = R[6] * d[j][0] + R[7] * d[j][1] + R[8] * d[j][2];
    float theta, phi;
    if (!cone.inside(x, y, z, theta, phi)) continue;
    float px, py;
    lens.point(theta, phi, px, py);
    const float u = px / fw, v = py / fh;
    // The range is half open because u = 1 or v = 1 would already be one pixel past the last
    // column or row.
    if (u >= 0 && u < 1 && v >= 0 && v < 1) {
      out[j] = cv::Vec2f(u, v);
      m[j] = 255;
    }
  }
}

}  // namespace detail

namespace {

// Eight threads: seven bands of rows / 8 and the rest for the last.
void runEightBands(int rows, const std::function<void(int, int)>& body) {
  const int band = rows / 8;
  detail::runThreads(8, [&](int k) {
    const int begin = k * band;
    const int end = (k == 7) ? rows : (k + 1) * band;
    // With fewer than eight rows band is 0, the first seven ranges are empty and the last thread
    // does all the work. With 1083 rows the first seven bands have 135 rows and the last has 138.
    if (begin < end) body(begin, end);
  });
}

constexpr float kPiF = 3.14159265358979f;
constexpr float kTwoPiF = 6.28318530717959f;

// atan2(y, x) in single precision within about 2e-7 rad: the octant folded onto [0, 1], then
// reduced below tan(pi / 8) around pi / 4, and a degree-9 odd polynomial. atan2(0, 0) is 0.
// fastAtan2x8 below is the same, operation for operation, on eight lanes.
inline float fastAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float mx = ax > ay ? ax : ay, mn = ax > ay ? ay : ax;
  // The larger magnitude is the divisor, so the ratio stays within [0, 1]; the guard keeps 0 / 0
  // out when both inputs are zero.
  const float a = mx > 0 ? mn / mx : 0.0f;
  const bool wide = a > 0.414213562f;
  // For a above tan(pi / 8) this is the tangent of the angle minus pi / 4, so t stays within about
  // 0.414 of zero, where the polynomial holds. The pi / 4 is added back below; a = 1 gives t = 0
  // and r = pi / 4.
  const float t = wide ? (a - 1.0f) / (a + 1.0f) : a;
  const float z = t * t;
  float r = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
            3.33329491539e-1f;
  r = t + t * z * r + (wide ? kPiF / 4 : 0.0f);
  // The folds are undone from the inside out, and the order matters: first the swapped axes, then
  // the sign of x, then the sign of y. For y = 2, x = -1 the ratio 0.5 gives 0.4636, then pi / 2 -
  // 0.4636 = 1.1071, then pi - 1.1071 = 2.0344.
  if (ay > ax) r = kPiF / 2 - r;
  if (x < 0) r = kPiF - r;
  return y < 0 ? -r : r;
}

// Where the ray of direction d from a lens at T meets the plane m away takes its sample in the
// lens table: column c (before wrapping) and row rho (before clamping); false for a ray that
// meets neither plane. The squares are in double: a ray just off the horizon meets the plane
// very far away.
inline bool rayCell(const cv::Vec3f& d, const cv::Point3_<float>& T, float m, float W,
                    float colScale, float rowScale, float& c, float& rho) {
  const float dz = d[2];
  // Stretches d until its z part has size m, then takes the lens position off. With d = (0.6, 0,
  // 0.8), m = 2 and T = (0.5, 0, 0), t is 2.5, the point is (1.5, 0, 2) and the ray from the lens
  // is (1, 0, 2). A dz of zero with m above zero makes t infinite, which the test on n2 catches.
  const float t = m / std::fabs(dz);
  const float wx = d[0] * t - T.x, wy = d[1] * t - T.y, wz = dz * t - T.z;
  const double xy2 = static_cast<double>(wx) * wx + static_cast<double>(wy) * wy;
  const double n2 = xy2 + static_cast<double>(wz) * wz;
  if (!(n2 > 0 && n2 < HUGE_VAL)) return false;  // parallel to both planes, or on the plane point
  float phi = fastAtan2(wy, wx);
  const float theta = fastAtan2(static_cast<float>(std::sqrt(xy2)), wz);
  // Moves phi to a full turn counted from 0, so that columns run backwards from W as phi grows. A
  // phi of exactly 0 gives c = W, one past the last column, and this is why the caller has to
  // wrap.
  if (phi < 0) phi += kTwoPiF;
  c = W - phi * colScale;
  rho = theta * rowScale;
  return true;
}

#if defined(__x86_64__)
// The target attribute lets these functions use AVX2 while the rest is built for plain x86-64.
// They may therefore be called only behind a run-time check of the processor, as realMapRows and
// lensTableRowFast do.
#define DEWARP_AVX2 1
__attribute__((target("avx2"))) inline __m256 fastAtan2x8(__m256 y, __m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 ax = _mm256_andnot_ps(sign, x), ay = _mm256_andnot_ps(sign, y);
  const __m256 xWins = _mm256_cmp_ps(ax, ay, _CMP_GT_OQ);
  const __m256 mx = _mm256_blendv_ps(ay, ax, xWins), mn = _mm256_blendv_ps(ax, ay, xWins);
  // The division runs in all lanes, including 0 / 0; the blend then puts zero where mx is not
  // above zero, as the scalar guard does.
  const __m256 a = _mm256_blendv_ps(zero, _mm256_div_ps(mn, mx), _mm256_cmp_ps(mx, zero, _CMP_GT_OQ));
  const __m256 wide = _mm256_cmp_ps(a, _mm256_set1_ps(0.414213562f), _CMP_GT_OQ);
  const __m256 t =
      _mm256_blendv_ps(a, _mm256_div_ps(_mm256_sub_ps(a, one), _mm256_add_ps(a, one)), wide);
  const __m256 z = _mm256_mul_ps(t, t);
  __m256 r = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(8.05374449538e-2f), z), _mm256_set1_ps(1.38776856032e-1f));
  r = _mm256_add_ps(_mm256_mul_ps(r, z), _mm256_set1_ps(1.99777106478e-1f));
  r = _mm256_sub_ps(_mm256_mul_ps(r, z), _mm256_set1_ps(3.33329491539e-1f));
  r = _mm256_add_ps(_mm256_add_ps(t, _mm256_mul_ps(_mm256_mul_ps(t, z), r)),
                    _mm256_and_ps(wide, _mm256_set1_ps(kPiF / 4)));
  r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(kPiF / 2), r), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
  r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(kPiF), r), _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
  return _mm256_blendv_ps(r, _mm256_xor_ps(r, sign), _mm256_cmp_ps(y, zero, _CMP_LT_OQ));
}

// The eight (x, y, z) triples from d split by blends and one permute per axis: three plain loads.
__attribute__((target("avx2"))) inline void loadDirectionsx8(const cv::Vec3f* d, __m256& dx,
                                                             __m256& dy, __m256& dz) {
  // Reads exactly 24 floats, the eight directions and nothing beyond them, so callers only need
  // eight directions left in the row.
  const float* p = &d[0][0];
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8), q = _mm256_loadu_ps(p + 16);
  const __m256i xOrder = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i yOrder = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i zOrder = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  // The blends collect the eight x values in the order x0 x3 x6 x1 x4 x7 x2 x5, because x3, x4, x5
  // sit in lanes 1, 4, 7 of b and x6, x7 in lanes 2, 5 of q. xOrder then sorts them; y and z
  // follow the same scheme with their own masks.
  dx = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), q, 0x24), xOrder);
  dy = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), q, 0x49), yOrder);
  dz = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), q, 0x92), zOrder);
}

// rayCell on the eight directions from d; returns the bit mask of the rays that meet a plane.
__attribute__((target("avx2"))) int rayCellsx8(const cv::Vec3f* d, const cv::Point3_<float>& T,
                                               float m, float W, float colScale, float rowScale,
                                               float* c, float* rho) {
  __m256 dx, dy, dz;
  loadDirectionsx8(d, dx, dy, dz);
  const __m256 t = _mm256_div_ps(_mm256_set1_ps(m), _mm256_andnot_ps(_mm256_set1_ps(-0.0f), dz));
  const __m256 wx = _mm256_sub_ps(_mm256_mul_ps(dx, t), _mm256_set1_ps(T.x));
  const __m256 wy = _mm256_sub_ps(_mm256_mul_ps(dy, t), _mm256_set1_ps(T.y));
  const __m256 wz = _mm256_sub_ps(_mm256_mul_ps(dz, t), _mm256_set1_ps(T.z));
  int valid = 0;
  __m128 rxy[2];
  // Four lanes at a time, since a 256-bit register holds four doubles; the squares need double for
  // the reason given at rayCell.
  for (int h = 0; h < 2; ++h) {
    const __m128 fx = h ? _mm256_extractf128_ps(wx, 1) : _mm256_castps256_ps128(wx);
    const __m128 fy = h ? _mm256_extractf128_ps(wy, 1) : _mm256_castps256_ps128(wy);
    const __m128 fz = h ? _mm256_extractf128_ps(wz, 1) : _mm256_castps256_ps128(wz);
    const __m256d x = _mm256_cvtps_pd(fx), y = _mm256_cvtps_pd(fy), z = _mm256_cvtps_pd(fz);
    const __m256d xy2 = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
    const __m256d n2 = _mm256_add_pd(xy2, _mm256_mul_pd(z, z));
    // Both comparisons are false for a value that is not a number, so such a lane is marked
    // invalid just as in rayCell. The low half fills bits 0 to 3 of the mask and the high half
    // bits 4 to 7.
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(n2, _mm256_setzero_pd(), _CMP_GT_OQ),
                                     _mm256_cmp_pd(n2, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ));
    valid |= _mm256_movemask_pd(ok) << (4 * h);
    rxy[h] = _mm256_cvtpd_ps(_mm256_sqrt_pd(xy2));
  }
  __m256 phi = fastAtan2x8(wy, wx);
  const __m256 theta = fastAtan2x8(_mm256_set_m128(rxy[1], rxy[0]), wz);
  phi = _mm256_blendv_ps(phi, _mm256_add_ps(phi, _mm256_set1_ps(kTwoPiF)),
                         _mm256_cmp_ps(phi, _mm256_setzero_ps(), _CMP_LT_OQ));
  // Lanes whose bit is clear are stored as well and may hold infinities or values that are not
  // numbers, so the mask has to be looked at before c and rho are used.
  _mm256_storeu_ps(c, _mm256_sub_ps(_mm256_set1_ps(W), _mm256_mul_ps(phi, _mm256_set1_ps(colScale))));
  _mm256_storeu_ps(rho, _mm256_mul_ps(theta, _mm256_set1_ps(rowScale)));
  return valid;
}

// sample() of realMapRows on eight columns whose rays all meet a plane at finite cells inside
// [0, Ws) x anything: the same operations per lane.
__attribute__((target("avx2"))) void sampleCellsx8(const cv::Mat& L, const float* cf,
                                                   const float* rf, cv::Vec2f* o) {
  const int Ws = L.cols, Hs = L.rows;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 c = _mm256_loadu_ps(cf);
  const __m256 rho = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(rf), _mm256_setzero_ps()),
                                   _mm256_set1_ps(static_cast<float>(Hs - 1)));
  // Truncation equals the floor here because c is not negative by precondition and rho has just
  // been clamped.
  const __m256i j0 = _mm256_cvttps_epi32(c), i0 = _mm256_cvttps_epi32(rho);
  const __m256 fx = _mm256_sub_ps(c, _mm256_cvtepi32_ps(j0));
  const __m256 fy = _mm256_sub_ps(rho, _mm256_cvtepi32_ps(i0));
  __m256i j1 = _mm256_add_epi32(j0, _mm256_set1_epi32(1));
  // The table is a full turn wide, so the right neighbour of the last column is column 0: where j1
  // equals Ws the mask clears it. The lower row does not wrap but stays at Hs - 1.
  j1 = _mm256_andnot_si256(_mm256_cmpeq_epi32(j1, _mm256_set1_epi32(Ws)), j1);
  const __m256i i1 = _mm256_min_epi32(_mm256_add_epi32(i0, _mm256_set1_epi32(1)),
                                      _mm256_set1_epi32(Hs - 1));
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 w00 = _mm256_mul_ps(gx, gy), w01 = _mm256_mul_ps(fx, gy);
  const __m256 w10 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
  // step1 counts floats per row including any padding, and an entry is two floats, so half of it
  // is the distance between rows in (u, v) pairs. This keeps the offsets right when L is a view
  // into a wider image.
  const __m256i pairStep = _mm256_set1_epi32(static_cast<int>(L.step1() / 2));
  const __m256i r0 = _mm256_mullo_epi32(i0, pairStep), r1 = _mm256_mullo_epi32(i1, pairStep);
  // Offsets and weights are matched by position: upper left, upper right, lower left, lower right.
  const __m256i at[4] = {_mm256_add_epi32(r0, j0), _mm256_add_epi32(r0, j1),
                         _mm256_add_epi32(r1, j0), _mm256_add_epi32(r1, j1)};
  const __m256 w[4] = {w00, w01, w10, w11};
  bilinear8::weightedPairs8(L.ptr<float>(), at, w, &o[0][0]);
}

// True when every lane of cf and rf is finite and cf lies in [0, Ws): no wrapping to do.
__attribute__((target("avx2"))) bool plainCellsx8(const float* cf, const float* rf, int Ws) {
  // Only c needs a range check, since sampleCellsx8 clamps rho itself. A single ray with phi = 0
  // has c = Ws when the tables are equally wide and sends its whole group of eight to the scalar
  // sampling.
  const __m256 c = _mm256_loadu_ps(cf), r = _mm256_loadu_ps(rf);
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GE_OQ),
                                      _mm256_cmp_ps(c, _mm256_set1_ps(static_cast<float>(Ws)), _CMP_LT_OQ));
  const __m256 finite = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), r),
                                      _mm256_set1_ps(HUGE_VALF), _CMP_LT_OQ);
  return _mm256_movemask_ps(_mm256_and_ps(inside, finite)) == 0xFF;
}
#endif

#if defined(DEWARP_AVX2)
// acos on eight lanes in [-1, 1] within a few float ulps: asin's odd polynomial on [0, 0.5],
// and acos(|x|) = 2 asin(sqrt((1 - |x|) / 2)) above it.
__attribute__((target("avx2"))) inline __m256 acosx8(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f), half = _mm256_set1_ps(0.5f);
  const __m256 ax = _mm256_andnot_ps(sign, x);
  const __m256 big = _mm256_cmp_ps(ax, half, _CMP_GT_OQ);
  // Near |x| = 1 acos is too steep for the direct polynomial, so the half-angle form is used. For
  // x = 0.8 the rest is 0.1, its root 0.3162, the asin 0.3218, and doubled 0.6435. Exactly 0.5
  // still takes the direct branch.
  const __m256 rest = _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), ax), half);
  const __m256 z = _mm256_blendv_ps(_mm256_mul_ps(ax, ax), rest, big);
  const __m256 s = _mm256_blendv_ps(ax, _mm256_sqrt_ps(z), big);
  __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4.2163199048e-2f), z),
                           _mm256_set1_ps(2.4181311049e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(4.5470025998e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(7.4953002686e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(1.6666752422e-1f));
  const __m256 r = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(s, z), p));
  // pi and pi / 2 in two parts: the float nearest each is off by almost 1e-7.
  const __m256 quarter = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(1.57079637f), r),
                                       _mm256_set1_ps(-4.37113883e-8f));
  const __m256 a = _mm256_blendv_ps(quarter, _mm256_add_ps(r, r), big);
  const __m256 flipped = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(3.14159274f), a),
                                       _mm256_set1_ps(-8.74227766e-8f));
  // The work above used |x|; a negative x takes pi minus that result, so x = -1 gives pi.
  return _mm256_blendv_ps(a, flipped, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
}

// sin and cos on eight lanes of [-pi, pi]: the quadrant taken off in three parts of pi / 2,
// then the minimax polynomials of the quarter turn.
__attribute__((target("avx2"))) inline void sincosx8(__m256 x, __m256& sinOut, __m256& cosOut) {
  // Rounding to the nearest quarter turn leaves a remainder within about pi / 4 of zero. For x =
  // 3, q is 2 and y is 3 - pi = -0.1416; quadrant 2 keeps sin and cos in place and negates both,
  // giving 0.1411 and -0.9900.
  const __m256 q = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.636619772f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // The first part has few significant bits, so its product with the small integer q is exact and
  // the subtraction loses nothing; the two smaller parts then bring in the rest of pi / 2.
  __m256 y = _mm256_sub_ps(x, _mm256_mul_ps(q, _mm256_set1_ps(1.5703125f)));
  y = _mm256_sub_ps(y, _mm256_mul_ps(q, _mm256_set1_ps(4.837512969970703125e-4f)));
  y = _mm256_sub_ps(y, _mm256_mul_ps(q, _mm256_set1_ps(7.54978995489188216e-8f)));
  const __m256 z = _mm256_mul_ps(y, y);
  __m256 sp = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-1.9515295891e-4f), z),
                            _mm256_set1_ps(8.3321608736e-3f));
  sp = _mm256_add_ps(_mm256_mul_ps(sp, z), _mm256_set1_ps(-1.6666654611e-1f));
  sp = _mm256_add_ps(y, _mm256_mul_ps(_mm256_mul_ps(sp, z), y));
  __m256 cp = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.443315711809948e-5f), z),
                            _mm256_set1_ps(-1.388731625493765e-3f));
  cp = _mm256_add_ps(_mm256_mul_ps(cp, z), _mm256_set1_ps(4.166664568298827e-2f));
  cp = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(z, _mm256_set1_ps(0.5f))),
                     _mm256_mul_ps(_mm256_mul_ps(z, z), cp));
  // Masking with 3 also maps negative quarter turns to the right quadrant: q = -1 becomes 3. In
  // odd quadrants sin and cos change places, which swap selects.
  const __m256i k = _mm256_and_si256(_mm256_cvtps_epi32(q), _mm256_set1_epi32(3));
  const __m256 swap = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(k, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
  const __m256 s = _mm256_blendv_ps(sp, cp, swap), c = _mm256_blendv_ps(cp, sp, swap);
  // sin negated in quadrants 2 and 3, cos in 1 and 2.
  const __m256 sinNeg = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_srli_epi32(k, 1), 31));
  const __m256i kc =
      _mm256_and_si256(_mm256_add_epi32(k, _mm256_set1_epi32(1)), _mm256_set1_epi32(3));
  const __m256 cosNeg = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_srli_epi32(kc, 1), 31));
  sinOut = _mm256_xor_ps(s, sinNeg);
  cosOut = _mm256_xor_ps(c, cosNeg);
}

// lensTableRow on the eight directions from j: the lanes whose cosine to the axis lies within
// a hundredth of a degree of the cone's edge (or is not a number) are left to the exact row,
// and so answers the mask of lanes written here.
__attribute__((target("avx2"))) int lensTableCellsx8(const detail::LensProjection& lens,
                                                     const float* R,
                                                     const cv::Vec3f* d, cv::Vec2f* out,
                                                     float inside, float outside, float fw,
                                                     float fh, float umax, float vmax) {
  __m256 dx, dy, dz;
  loadDirectionsx8(d, dx, dy, dz);
  __m256 rotated[3];
  for (int k = 0; k < 3; ++k) {
    rotated[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(R[3 * k]), dx),
                                             _mm256_mul_ps(_mm256_set1_ps(R[3 * k + 1]), dy)),
                               _mm256_mul_ps(_mm256_set1_ps(R[3 * k + 2]), dz));
  }
  const __m256 x = rotated[0], y = rotated[1], z = rotated[2];
  const __m256 n = _mm256_sqrt_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z)));
  const __m256 cz = _mm256_div_ps(z, n);
  // inside is the larger cosine and outside the smaller. Lanes above the first are in the cone,
  // lanes below the second are out, and a lane between them or not a number sets neither bit and
  // stays undecided.
  const __m256 in = _mm256_cmp_ps(cz, _mm256_set1_ps(inside), _CMP_GT_OQ);
  const __m256 outLanes = _mm256_cmp_ps(cz, _mm256_set1_ps(outside), _CMP_LT_OQ);
  const int decided = _mm256_movemask_ps(_mm256_or_ps(in, outLanes));
  const __m256 theta = _mm256_mul_ps(acosx8(cz), _mm256_set1_ps(180.0f / kPiF));
  const __m256 phi = fastAtan2x8(_mm256_div_ps(y, n), _mm256_div_ps(x, n));
  // The same degree-4 polynomial of theta in degrees as in LensProjection. It is computed for all
  // lanes; results outside the cone are thrown away by the mask further down.
  const __m256 t2 = _mm256_mul_ps(theta, theta);
  __m256 poly =
      _mm256_add_ps(_mm256_set1_ps(lens.c[0]), _mm256_mul_ps(_mm256_set1_ps(lens.c[1]), theta));
  poly = _mm256_add_ps(poly, _mm256_mul_ps(_mm256_set1_ps(lens.c[2]), t2));
  poly = _mm256_add_ps(poly, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(lens.c[3]), t2), theta));
  poly = _mm256_add_ps(poly, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(lens.c[4]), t2), t2));
  const __m256 r = _mm256_mul_ps(_mm256_set1_ps(lens.scale), poly);
  __m256 sn, cs;
  sincosx8(phi, sn, cs);
  __m256 u = _mm256_div_ps(_mm256_add_ps(_mm256_set1_ps(lens.cx), _mm256_mul_ps(r, cs)),
                           _mm256_set1_ps(fw));
  __m256 v = _mm256_div_ps(_mm256_add_ps(_mm256_set1_ps(lens.cy), _mm256_mul_ps(r, sn)),
                           _mm256_set1_ps(fh));
  u = _mm256_max_ps(_mm256_min_ps(u, _mm256_set1_ps(umax)), _mm256_setzero_ps());
  v = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(vmax)), _mm256_setzero_ps());
  // Clears the lanes that are not in the cone, which gives decided misses the (0, 0) that
  // lensTableRow writes.
  u = _mm256_and_ps(u, in);
  v = _mm256_and_ps(v, in);
  // Unpacking works within 128-bit halves, so lo holds pairs 0, 1, 4, 5 and hi pairs 2, 3, 6, 7.
  // The two permutes join the low halves and then the high halves to restore the column order.
  const __m256 lo = _mm256_unpacklo_ps(u, v), hi = _mm256_unpackhi_ps(u, v);
  alignas(32) float pairs[16];
  _mm256_store_ps(pairs, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_store_ps(pairs + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  for (int k = 0; k < 8; ++k) {
    // Undecided entries of out are left untouched; the caller has to fill them from the returned
    // mask.
    if ((decided >> k) & 1) out[k] = cv::Vec2f(pairs[2 * k], pairs[2 * k + 1]);
  }
  return decided;
}
#endif

void realMapRows(const cv::Mat& L, cv::Mat& out, const cv::Mat& dirs,
                 const cv::Point3_<float>& T, float top, float bottom, int r0, int r1) {
  const int H = dirs.rows, W = dirs.cols;
  const int Hs = L.rows, Ws = L.cols;
  const float Wf = static_cast<float>(W);
  // The scales come from the size of dirs, while the sampling wraps and clamps at the size of L.
  // Columns and rows mean the same angles in both only when the two have the same size; theta 0 is
  // then row 0 and theta pi the last row.
  const float colScale = Wf / kTwoPiF;
  const float rowScale = static_cast<float>(H - 1) / kPiF;
#if defined(DEWARP_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  for (int i = r0; i < r1; ++i) {
    // Rows in the upper half of the grid use the distance top and the others bottom. With H = 5,
    // rows 0 and 1 take top, and row 2, at exactly 0.5, already takes bottom. i must thus be a row
    // number of the whole grid.
    const float m = (static_cast<float>(i) / static_cast<float>(H - 1) < 0.5f) ? top : bottom;
    const cv::Vec3f* d = dirs.ptr<cv::Vec3f>(i);
    cv::Vec2f* o = out.ptr<cv::Vec2f>(i);
    int j = 0;
    // The bilinear sample of the lens table at column cf (wrapping) and row rf (clamped).
    auto sample = [&](int col, bool meets, float cf, float rf) {
      // A ray without a usable cell gets (0, 0), the same value the unmasked lens table holds
      // outside the cone.
      if (!(meets && std::isfinite(cf) && std::isfinite(rf))) {
        o[col] = cv::Vec2f(0, 0);
        return;
      }
      float c = cf;
      if (c < 0) {
        // fmod keeps the sign, so adding Ws brings a negative column into range: -1 with Ws = 360
        // becomes 359. A tiny negative value such as -0.000001 rounds to 360 itself, and the j0 >=
        // Ws test below turns that into column 0.
        c = std::fmod(c, static_cast<float>(Ws)) + static_cast<float>(Ws);
      } else if (c >= static_cast<float>(Ws)) {
        c = std::fmod(c, static_cast<float>(Ws));
      }
      const float rho = std::min(std::max(rf, 0.0f), static_cast<float>(Hs - 1));
      int j0 = static_cast<int>(c);  // c and rho are not negative: truncation is the floor
      float fx = c - static_cast<float>(j0);
      if (j0 >= Ws) {
        j0 = 0;
        fx = 0;
      }
      const int i0 = static_cast<int>(rho);
      const float fy = rho - static_cast<float>(i0);
      const int j1 = (j0 + 1 >= Ws) ? 0 : j0 + 1;
      const int i1 = std::min(i0 + 1, Hs - 1);
      const cv::Vec2f* l0 = L.ptr<cv::Vec2f>(i0);
      const cv::Vec2f* l1 = L.ptr<cv::Vec2f>(i1);
      const float w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
      for (int k = 0; k < 2; ++k) {
        o[col][k] = w00 * l0[j0][k] + w01 * l0[j1][k] + w10 * l1[j0][k] + w11 * l1[j1][k];
      }
    };
#if defined(DEWARP_AVX2)
    if (avx2) {
      for (; j + 8 <= W; j += 8) {
        float cs[8], rs[8];
        const int valid = rayCellsx8(d + j, T, m, Wf, colScale, rowScale, cs, rs);
        // The eight columns are sampled together only if all of them meet a plane and need no
        // wrapping; otherwise the cells already computed go one by one through sample, which
        // handles misses and wrapping.
        if (valid == 0xFF && plainCellsx8(cs, rs, Ws)) {
          sampleCellsx8(L, cs, rs, o + j);
          continue;
        }
        for (int k = 0; k < 8; ++k) sample(j + k, (valid >> k) & 1, cs[k], rs[k]);
      }
    }
#endif
    // Finishes the last W % 8 columns after the AVX2 loop, or does the whole row without AVX2.
    for (; j < W; ++j) {
      float cf = 0, rf = 0;
      const bool meets = rayCell(d[j], T, m, Wf, colScale, rowScale, cf, rf);
      sample(j, meets, cf, rf);
    }
  }
}

}  // namespace

namespace detail {

// Fills a row like lensTableRow but computes the angles with the polynomial approximations, so u
// and v may differ from it in the last digits. Which directions count as inside the cone stays the
// same, because those near the edge go through the exact row.
void lensTableRowFast(const LensProjection& lens, const float* R, const cv::Vec3f* dirs,
                      cv::Vec2f* out, int mapWidth, int imageWidth, int imageHeight,
                      float halfCone) {
  int j = 0;
#if defined(DEWARP_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Outside this range of cones the two limits are not used: below a degree the cosines around the
  // edge lie too close together for float, and near 180 degrees the cosine hardly changes. The
  // exact row then does everything.
  if (avx2 && halfCone >= 1.0f && halfCone <= 179.0f) {
    const float fw = static_cast<float>(imageWidth), fh = static_cast<float>(imageHeight);
    const double edge = static_cast<double>(halfCone);
    // Limits a hundredth of a degree to either side of the edge; for a half cone of 90 degrees
    // they are about 0.000175 and -0.000175.
    const float inside = static_cast<float>(std::cos((edge - 0.01) * M_PI / 180.0));
    const float outside = static_cast<float>(std::cos((edge + 0.01) * M_PI / 180.0));
    for (; j + 8 <= mapWidth; j += 8) {
      const int decided = lensTableCellsx8(lens, R, dirs + j, out + j, inside, outside, fw, fh,
                                           (fw - 1) / fw, (fh - 1) / fh);
      for (int k = 0; k < 8; ++k) {
        if (!((decided >> k) & 1)) {
          lensTableRow(lens, R, dirs + j + k, out + j + k, 1, imageWidth, imageHeight, halfCone);
        }
      }
    }
  }
#endif
  // Takes the columns that do not fill a group of eight, or the full row when j is still 0.
  if (j < mapWidth) {
    lensTableRow(lens, R, dirs + j, out + j, mapWidth - j, imageWidth, imageHeight, halfCone);
  }
}

}  // namespace detail

// map and directions must already have mapHeight rows and mapWidth columns, with two and three
// floats per entry, because the rows are accessed by pointer and nothing is allocated. Directions
// whose point falls outside the image are clamped to its border.
void Dewarp::getMap(cv::Mat& map, cv::Mat& directions, float cx, float cy, float radius,
                    int lensType, int imageWidth, int imageHeight, int mapWidth, int mapHeight,
                    cv::Mat& rotation) {
  const detail::LensProjection lens(lensType, cx, cy, radius);
  // Read as nine floats in a row, row by row, so rotation must be a continuous single-precision 3
  // x 3 matrix. It takes a grid direction into the lens frame, whose z axis is the lens axis.
  const float* R = rotation.ptr<float>();
  runEightBands(mapHeight, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      detail::lensTableRow(lens, R, directions.ptr<cv::Vec3f>(i), map.ptr<cv::Vec2f>(i),
                           mapWidth, imageWidth, imageHeight, lens.fov / 2);
    }
  });
}

// Unlike the overload without a mask, this one drops directions that project outside the image,
// and the mask tells a real sample from an empty entry.
void Dewarp::getMap(cv::Mat& map, cv::Mat& mask, const cv::Mat& directions, float cx, float cy,
                    float radius, int lensType, int imageWidth, int imageHeight, int mapWidth,
                    int mapHeight, cv::Mat& rotation) {
  const detail::LensProjection lens(lensType, cx, cy, radius);
  // Both must be cleared before the threads start, since the row function writes hits only;
  // otherwise values from an earlier call would remain in the misses.
  mask.setTo(cv::Scalar::all(0));
  map.setTo(cv::Scalar::all(0));
  const float* R = rotation.ptr<float>();
  runEightBands(mapHeight, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      detail::maskedLensTableRow(lens, R, directions.ptr<cv::Vec3f>(i), map.ptr<cv::Vec2f>(i),
                                 mask.ptr<uchar>(i), mapWidth, imageWidth, imageHeight,
                                 lens.fov / 2);
    }
  });
}

void Dewarp::getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                        const cv::Point3_<float>& camera, float toCeiling, float toFloor) {
  getRealMap(lensMap, out, directions, 0, directions.rows, camera, toCeiling, toFloor);
}

// Computes rows firstRow up to but not including endRow and leaves the other rows of out as they
// were. out must have the size of directions and must not share memory with lensMap, because any
// row of the table may be read while other rows of out are being written.
void Dewarp::getRealMap(const cv::Mat& lensMap, cv::Mat& out, const cv::Mat& directions,
                        const int& firstRow, const int& endRow,
                        const cv::Point3_<float>& camera, float toCeiling, float toFloor) {
  // On the shared worker pool: the fixer calls this for every lens of every candidate.
  kerfa::ParallelRows(firstRow, endRow, 8, [&](int begin, int end) {
    realMapRows(lensMap, out, directions, camera, toCeiling, toFloor, begin, end);
  });
}

}  // namespace stitcher_ostra
}  // namespace vlm
