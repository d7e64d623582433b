/*
 * Blends a logo into frames that show the whole sphere, with the work spread over thread bands. A
 * new picture goes through setLogoPicture(), which stores its planes and alpha and has init()
 * build three tables: cell directions, a coverage mask and logo coordinates. A new rotation only
 * sets rotationDirty; the next postLogo() then rebuilds the mask and coordinates from the kept
 * directions before it paints. Painting scales each pixel to the tables, uses the mask as a cheap
 * gate, interpolates the logo coordinates and mixes logo and pixel by the sampled alpha.
 */
#include "logo/logo_cpu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <system_error>
#include <vector>

#include "kerfabase/parallel_rows.h"

namespace vlm {
namespace {

constexpr int kBands = 6;

// Rows cut into six bands, each on a thread of its own; bands whose thread could not start are
// painted on the calling thread once the started ones are joined.
void runInSixBands(int rows, const std::function<void(int, int)>& body) {
  // Rounded up so that six bands cover every row. Seven rows give b = 2: bands 0 to 3 take rows
  // 0-1, 2-3, 4-5 and 6, while bands 4 and 5 start past the end and have no work.
  const int b = (rows + kBands - 1) / kBands;
  // Tells the fallback which bands are finished. Painting blends in place, so a band run twice
  // would mix the logo in twice.
  std::atomic<bool> done[kBands] = {};
  const auto band = [&](int k) {
    const int r0 = k * b, r1 = std::min(rows, (k + 1) * b);
    if (r0 < r1) body(r0, r1);
    done[k] = true;
  };
  try {
    kerfa::ParallelBands(kBands, band);
  } catch (const std::system_error&) {
    for (int k = 0; k < kBands; ++k) {
      if (!done[k]) band(k);
    }
  }
}

struct Bilinear {
  int x0, x1, y0, y1;
  float w00, w01, w10, w11;
};

// Clamped in both directions, neighbours limited to the last column and row.
[[gnu::always_inline]] inline Bilinear clampedAt(float x, float y, int width, int height) {
  // Written as x >= 0 so that NaN also lands on 0 instead of reaching the integer conversion. At
  // the far edge the fraction is 0 and x1 equals x0, so no read passes the last column. For x =
  // 2.25, y = 1.5 in a large enough image, w00 = 0.375, w01 = 0.125, w10 = 0.375 and w11 = 0.125.
  x = x >= 0.f ? std::min(x, static_cast<float>(width - 1)) : 0.f;
  y = y >= 0.f ? std::min(y, static_cast<float>(height - 1)) : 0.f;
  Bilinear s;
  s.x0 = static_cast<int>(x);
  s.y0 = static_cast<int>(y);
  s.x1 = std::min(s.x0 + 1, width - 1);
  s.y1 = std::min(s.y0 + 1, height - 1);
  const float fx = x - static_cast<float>(s.x0), fy = y - static_cast<float>(s.y0);
  s.w00 = (1.f - fx) * (1.f - fy);
  s.w01 = fx * (1.f - fy);
  s.w10 = (1.f - fx) * fy;
  s.w11 = fx * fy;
  return s;
}

// Columns wrap around the sphere, rows clamp.
[[gnu::always_inline]] inline Bilinear wrappedAt(float x, float y, int width, int height) {
  const float w = static_cast<float>(width);
  // The order of the two tests matters: with w = 400, x = -401 becomes 399, but x = -400 becomes
  // exactly 400 and needs the next line to bring it to 0.
  if (x < 0.f) x = std::fmod(x, w) + w;
  if (x >= w) x = std::fmod(x, w);
  y = y >= 0.f ? std::min(y, static_cast<float>(height - 1)) : 0.f;
  Bilinear s;
  s.x0 = std::min(static_cast<int>(x), width - 1);
  s.y0 = static_cast<int>(y);
  // The right neighbour of the last column is column 0, which keeps the lookup continuous across
  // the frame's left and right seam.
  s.x1 = s.x0 + 1 == width ? 0 : s.x0 + 1;
  s.y1 = std::min(s.y0 + 1, height - 1);
  const float fx = x - static_cast<float>(s.x0), fy = y - static_cast<float>(s.y0);
  s.w00 = (1.f - fx) * (1.f - fy);
  s.w01 = fx * (1.f - fy);
  s.w10 = (1.f - fx) * fy;
  s.w11 = fx * fy;
  return s;
}

// Channel c of the bilinear sample at s of an image with rows `step` bytes apart.
template <typename T, int CN>
[[gnu::always_inline]] inline float sample(const uchar* data, size_t step, const Bilinear& s,
                                           int c) {
  const T* r0 = reinterpret_cast<const T*>(data + s.y0 * step);
  const T* r1 = reinterpret_cast<const T*>(data + s.y1 * step);
  return s.w00 * r0[s.x0 * CN + c] + s.w01 * r0[s.x1 * CN + c] + s.w10 * r1[s.x0 * CN + c] +
         s.w11 * r1[s.x1 * CN + c];
}

// Grid columns of the plane's pixel columns: the mask cells of the gate and the map cells and
// weight of the bilinear lookup, the same for every row.
struct GridColumns {
  std::vector<int> c0, c1, x0, x1;
  std::vector<float> gx, fx;
};

// Computed once per plane, so the threads only read it. With 1920 pixels over 400 cells, x = 1919
// gives gx of about 399.79: gate cells 399 and 0, lookup cells 399 and 0, weight about 0.79.
GridColumns gridColumns(int width, int mapW) {
  GridColumns g;
  g.c0.resize(width);
  g.c1.resize(width);
  g.x0.resize(width);
  g.x1.resize(width);
  g.gx.resize(width);
  g.fx.resize(width);
  const float sx = static_cast<float>(mapW) / static_cast<float>(width);
  for (int x = 0; x < width; ++x) {
    const float gx = sx * static_cast<float>(x);
    g.gx[x] = gx;
    g.c0[x] = std::min(static_cast<int>(gx), mapW - 1);
    const int c1 = static_cast<int>(gx + 1.f);
    g.c1[x] = c1 >= mapW ? 0 : c1;
    // With y = 0 the vertical fraction is 0, so w01 is the bare horizontal weight; the height of 2
    // only satisfies the row clamp.
    const Bilinear m = wrappedAt(gx, 0.f, mapW, 2);
    g.x0[x] = m.x0;
    g.x1[x] = m.x1;
    g.fx[x] = m.w01;  // fx (1 - 0)
  }
  return g;
}

template <typename T, int CN>
void paintRows(cv::Mat& plane, const cv::Mat& logo, const cv::Mat& alpha, const cv::Mat& mask,
               const cv::Mat& map, const std::vector<uchar>& rowHasLogo, const GridColumns& cols,
               float k, int r0, int r1) {
  const int mapH = map.rows;
  // Rows use size less one on both sides, so the first and last pixel rows fall on the first and
  // last map rows. Columns wrap instead and are scaled by the full widths.
  const float sy = static_cast<float>(mapH - 1) / static_cast<float>(plane.rows - 1);
  // Saturation turns the huge value into the maximum of T: 255 for uchar, 65535 for ushort.
  const float top = static_cast<float>(cv::saturate_cast<T>(1e9));
  const float lw = static_cast<float>(logo.cols - 1), lh = static_cast<float>(logo.rows - 1);
  for (int y = r0; y < r1; ++y) {
    T* px = plane.ptr<T>(y);
    const float gy = sy * static_cast<float>(y);
    const int m0 = std::min(static_cast<int>(gy), mapH - 1);
    const int m1 = std::min(static_cast<int>(gy + 1.f), mapH - 1);
    // A row whose two grid rows hold no logo cell paints nothing: skip its pixels' gates.
    if (!rowHasLogo[m0] && !rowHasLogo[m1]) continue;
    const uchar* mask0 = mask.ptr<uchar>(m0);
    const uchar* mask1 = mask.ptr<uchar>(m1);
    // The map rows and weight of the lookup, as wrappedAt() gives them for this row.
    const Bilinear rowCells = wrappedAt(0.f, gy, 2, mapH);
    const float fy = rowCells.w10;  // (1 - 0) fy
    const cv::Vec2f* map0 = map.ptr<cv::Vec2f>(rowCells.y0);
    const cv::Vec2f* map1 = map.ptr<cv::Vec2f>(rowCells.y1);
    for (int x = 0; x < plane.cols; ++x) {
      // A pixel goes on if at least one of its four surrounding cells is covered. This is coarser
      // than the logo's outline; the u, v test below draws the actual edge.
      if ((mask0[cols.c0[x]] | mask0[cols.c1[x]] | mask1[cols.c0[x]] | mask1[cols.c1[x]]) == 0) {
        continue;
      }
      const float fx = cols.fx[x];
      const int x0 = cols.x0[x], x1 = cols.x1[x];
      const float w00 = (1.f - fx) * (1.f - fy), w01 = fx * (1.f - fy);
      const float w10 = (1.f - fx) * fy, w11 = fx * fy;
      const float u = w00 * map0[x0][0] + w01 * map0[x1][0] + w10 * map1[x0][0] + w11 * map1[x1][0];
      const float v = w00 * map0[x0][1] + w01 * map0[x1][1] + w10 * map1[x0][1] + w11 * map1[x1][1];
      // The negated form rejects NaN as well. Cells still at -2 pull the result out of range:
      // halfway between u = -2 and u = 0.9 gives -0.55, so the pixel is left alone.
      if (!(u >= 0.f && u <= 1.f && v >= 0.f && v <= 1.f)) continue;
      // The alpha has the logo's size, so both are sampled at the same point.
      const Bilinear l = clampedAt(u * lw, v * lh, logo.cols, logo.rows);
      const float a = sample<float, 1>(alpha.data, alpha.step, l, 0);
      const uchar* l0 = logo.ptr<uchar>(l.y0);
      const uchar* l1 = logo.ptr<uchar>(l.y1);
      const uchar *p00 = l0 + l.x0 * CN, *p01 = l0 + l.x1 * CN;
      const uchar *p10 = l1 + l.x0 * CN, *p11 = l1 + l.x1 * CN;
      for (int c = 0; c < CN; ++c) {
        const float s = l.w00 * p00[c] + l.w01 * p01[c] + l.w10 * p10[c] + l.w11 * p11[c];
        // Clamped first, so the conversions truncate non-negative values in range.
        const float lv = static_cast<float>(static_cast<int>(std::min(255.f, std::max(0.f, s))));
        // The added 0.5 turns the later truncation into rounding. With lv = 200, k = 1, a = 0.25
        // and an old value of 100, the sum is 50 + 75 + 0.5 and 125 is stored; with a = 0 the old
        // value comes back unchanged.
        const float value = lv * k * a + static_cast<float>(px[x * CN + c]) * (1.f - a) + 0.5f;
        px[x * CN + c] = static_cast<T>(static_cast<int>(std::min(top, std::max(0.f, value))));
      }
    }
  }
}

using PaintBody = void (*)(cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                           const cv::Mat&, const std::vector<uchar>&, const GridColumns&, float,
                           int, int);

// The pixel type is resolved once per plane, so the inner loops have a fixed element type and
// channel count. The caller must check for null, which stands for an unsupported type.
PaintBody paintBodyFor(int type) {
  switch (type) {
    case CV_8UC1: return paintRows<uchar, 1>;
    case CV_8UC2: return paintRows<uchar, 2>;
    case CV_8UC3: return paintRows<uchar, 3>;
    case CV_16UC1: return paintRows<ushort, 1>;
    case CV_16UC2: return paintRows<ushort, 2>;
    case CV_16UC3: return paintRows<ushort, 3>;
    default: return nullptr;
  }
}

}  // namespace

// Counts elements times channels, so a 1 x 9 matrix qualifies as well as a 3 x 3 one. A continuous
// float input comes back as a header over the same data, not as a copy.
cv::Mat placementRotation(const cv::Mat& rotation) {
  if (rotation.empty() || rotation.total() * rotation.channels() != 9) {
    return cv::Mat::eye(3, 3, CV_32FC1);
  }
  // reshape() cannot change the row count of a matrix with gaps between its rows, hence the clone.
  cv::Mat r = rotation.isContinuous() ? rotation : rotation.clone();
  r = r.reshape(1, 3);
  if (r.depth() != CV_32F) r.convertTo(r, CV_32F);
  return r;
}

// Does no placement itself, so several rotations set between two frames cost one table rebuild.
// The shape and type are checked later, by placementRotation().
void LogoCPU::setRotation(cv::InputArray rotation_) {
  rotationDirty = true;
  rotation = rotation_.getMat();
}

// The members change only after the picture has been accepted, so a rejected one leaves planes,
// alpha, angle and tables matching each other.
void LogoCPU::setLogoPicture(cv::InputArray image, float angle, LogoLayout layout) {
  cv::Mat bgr, alpha;
  if (!prepareLogoPicture(image, bgr, alpha)) return;  // the previous logo stays
  logoAngle = angle;
  logoImages = makeLogoPlanes(layout, bgr);
  logoAlpha = alpha;
  init(bgr.cols, bgr.rows, angle);
}

void LogoCPU::init(int width, int height, float angle) {
  logoMask = cv::Mat::zeros(logoMapHeight, logoMapWidth, CV_8UC1);
  // -2 lies outside the 0 to 1 range that painting accepts, which marks a cell as having no logo
  // coordinates.
  logoMap = cv::Mat(logoMapHeight, logoMapWidth, CV_32FC2, cv::Scalar(-2, -2));
  sphereMap = cv::Mat::zeros(logoMapHeight, logoMapWidth, CV_32FC4);
  // Must run before getRotMaskAndMap(), which rotates the directions stored here.
  getSphereMap(sphereMap);
  rotation = placementRotation(rotation);
  rotationDirty = false;
  getRotMaskAndMap(rotation, width, height, angle);
}

// Row 0 looks along +z and the last row along -z, while phi falls from a full turn as columns
// increase. In a 400-column map, column 100 has phi = 3/2 pi, so y is negative and x about 0.
// Fewer than two rows are refused because the polar step divides by H - 1.
void LogoCPU::getSphereMap(cv::Mat& map) {
  const int H = map.rows, W = map.cols;
  if (H < 2 || W < 1 || map.type() != CV_32FC4) return;
  const float twoPi = 6.2831855f;
  runInSixBands(H, [&](int r0, int r1) {
    for (int j = r0; j < r1; ++j) {
      const float theta = static_cast<float>(CV_PI * j / (H - 1));
      const float st = std::sin(theta), ct = std::cos(theta);
      cv::Vec4f* row = map.ptr<cv::Vec4f>(j);
      for (int i = 0; i < W; ++i) {
        const float phi = twoPi - static_cast<float>(i) * twoPi / static_cast<float>(W);
        row[i][0] = st * std::cos(phi);
        row[i][1] = st * std::sin(phi);
        row[i][2] = ct;
      }
    }
  });
}

// Projects each rotated direction onto the plane z = -1, where the logo is a centred rectangle
// whose half diagonal is tan(angle). A 400 x 300 logo at 45 degrees has half sides of 0.8 and 0.6,
// and maxZ is about -0.697.
void LogoCPU::getRotMaskAndMap(const cv::Mat& R, int width, int height, float angle) {
  // Cells are only ever set below, so without this the logo's former place would stay covered.
  // After the early return that follows, the empty mask means nothing is painted.
  logoMask.setTo(0);
  if (R.rows != 3 || R.cols != 3 || R.type() != CV_32FC1) return;
  const float alpha = static_cast<float>(angle * CV_PI / 180.0);
  const float sa = std::sin(alpha), ca = std::cos(alpha);
  const float beta = static_cast<float>(std::atan2(static_cast<double>(height), width));
  const float sb = std::sin(beta), cb = std::cos(beta);
  const float logoBottomX = sa * cb / ca, logoBottomY = sa * sb / ca;
  const float maxZ = 0.01f - ca;
  const float* r = R.ptr<float>(0);
  const float* r1 = R.ptr<float>(1);
  const float* r2 = R.ptr<float>(2);
  for (int row = 0; row < sphereMap.rows; ++row) {
    const cv::Vec4f* dir = sphereMap.ptr<cv::Vec4f>(row);
    uchar* mask = logoMask.ptr<uchar>(row);
    cv::Vec2f* map = logoMap.ptr<cv::Vec2f>(row);
    for (int c = 0; c < sphereMap.cols; ++c) {
      const float x = dir[c][0], y = dir[c][1], z = dir[c][2];
      const float rx = r[0] * x + r[1] * y + r[2] * z;
      const float ry = r1[0] * x + r1[1] * y + r1[2] * z;
      const float rz = r2[0] * x + r2[1] * y + r2[2] * z;
      // Keeps directions within slightly more than the angle around -z; the 0.01 reaches a little
      // past the logo's corners. While cos(angle) exceeds 0.01, rz is negative here and can be
      // divided by.
      if (!(rz <= maxZ)) continue;
      const float bottomX = -ry / rz, bottomY = -rx / rz;
      if (std::abs(bottomX) <= logoBottomX && std::abs(bottomY) <= logoBottomY) mask[c] = 255;
      // Written outside the rectangle too, so that interpolation across the logo's edge has real
      // values on both sides. With a half side of 0.8, bottomX of -0.8, 0 and 0.8 gives u of 0,
      // 0.5 and 1.
      map[c] = cv::Vec2f((bottomX + logoBottomX) * 0.5f / logoBottomX,
                         (bottomY + logoBottomY) * 0.5f / logoBottomY);
    }
  }
}

// Needs at least one logo plane, which postLogo() checks first. The directions do not depend on
// the rotation, so sphereMap is reused.
void LogoCPU::placeIfDirty() {
  if (!rotationDirty) return;
  rotationDirty = false;
  rotation = placementRotation(rotation);
  getRotMaskAndMap(rotation, logoImages[0].cols, logoImages[0].rows, logoAngle);
}

void LogoCPU::postLogo(cv::InputOutputArray image) {
  if (logoImages.empty()) return;  // no logo was ever accepted
  const int kind = image.kind();
  if (kind != cv::_InputArray::MAT && kind != cv::_InputArray::STD_VECTOR_MAT) return;
  placeIfDirty();
  const auto paint = [&](cv::Mat& whole, const cv::Mat& logo, bool halves) {
    if (!halves) {
      postLogo(whole, logo, logoAlpha);
      return;
    }
    // Each half is painted as a complete sphere of its own. The row ranges share the frame's
    // pixels, so no copy back is needed; with five rows the halves are 0-1 and 2-3, and row 4
    // stays untouched.
    const int half = whole.rows / 2;
    cv::Mat top = whole.rowRange(0, half), bottom = whole.rowRange(half, 2 * half);
    postLogo(top, logo, logoAlpha);
    postLogo(bottom, logo, logoAlpha);
  };
  if (kind == cv::_InputArray::MAT) {
    if (panoType != Logo::PANO_SINGLE && panoType != Logo::PANO_STACKED) return;
    cv::Mat& frame = image.getMatRef();
    paint(frame, logoImages[0], panoType == Logo::PANO_STACKED);
    return;
  }
  // Planes beyond the logo's own have nothing to be painted with.
  const size_t planes = std::min(image.total(), logoImages.size());
  for (size_t i = 0; i < planes; ++i) {
    cv::Mat& plane = image.getMatRef(static_cast<int>(i));
    // In a vector every type other than PANO_SINGLE is painted as two halves, whereas a single
    // matrix must be PANO_SINGLE or PANO_STACKED.
    paint(plane, logoImages[i], panoType != Logo::PANO_SINGLE);
  }
}

void LogoCPU::postLogo(cv::Mat& plane, const cv::Mat& logo, const cv::Mat& alpha) {
  const PaintBody body = paintBodyFor(plane.type());
  // Under two rows the grid factor divides by zero.
  if (body == nullptr || plane.rows < 2 || plane.cols < 1 || plane.dims != 2) return;
  if (logo.empty() || logo.channels() != plane.channels() || alpha.size() != logo.size()) return;
  if (logoMask.empty() || logoMap.empty()) return;
  // Logo samples run from 0 to 255, so 16-bit planes need bitAlpha to lift them to the plane's
  // range.
  const float k = plane.depth() == CV_16U ? static_cast<float>(bitAlpha) : 1.f;
  std::vector<uchar> rowHasLogo(logoMask.rows);
  // Lets paintRows() drop whole pixel rows with two lookups instead of testing the mask at each
  // pixel.
  for (int r = 0; r < logoMask.rows; ++r) rowHasLogo[r] = cv::countNonZero(logoMask.row(r)) > 0;
  const GridColumns cols = gridColumns(plane.cols, logoMap.cols);
  // The bands write separate rows and share only tables that are complete by now, so they need no
  // lock.
  runInSixBands(plane.rows, [&](int r0, int r1) {
    body(plane, logo, alpha, logoMask, logoMap, rowHasLogo, cols, k, r0, r1);
  });
}

// The subclasses differ only in the layout of the logo planes. Frame planes must come in the same
// order, since they are paired by index and a plane with another channel count is skipped.
void LogoCPUBGR::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kBGR);
}
void LogoCPUNV12::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kNV12);
}
void LogoCPUYUV420P::setLogoImage(cv::InputArray image, float angle) {
  setLogoPicture(image, angle, LogoLayout::kYUV420P);
}

}  // namespace vlm
