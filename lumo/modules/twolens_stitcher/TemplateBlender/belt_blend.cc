// The belt blend of TemplateBlenderImpl: a belt image blended elsewhere is laid into the
// panorama where the belt mask says so; every other pixel takes one lens's fisheye sample.
#include <algorithm>
#include <cmath>
#include <exception>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"
#include "twolens_stitcher/TemplateBlender/blend_kernels.h"

// lvl is pasted onto LOG_LEVEL_, so it must be the bare suffix, such as E or I.
#define BELT_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

using namespace blend_detail;

// A Mat passed here is shared, not copied, so the caller must leave its pixels unchanged while
// belt blends use it. The same holds for the mask.
void TemplateBlenderImpl::setBelt2SphereMap(cv::InputArray map) {
  beltToSphereMap = map.getMat();
}

void TemplateBlenderImpl::setBeltMaskInSphere(cv::InputArray mask) {
  beltMaskInSphere = mask.getMat();
}

void TemplateBlenderImpl::setBeltVerticalFov(float a, float b) {
  beltVerticalFov[0] = a;
  beltVerticalFov[1] = b;
  // The default limits of -200 and 200 would pass the range test in beltReady, so this flag is
  // what tells a set range from an unset one.
  beltVerticalFovSet_ = true;
}

// Checks everything the two render passes index or divide by, before a pixel is written; the first
// condition that fails names the missing part in the record.
bool TemplateBlenderImpl::beltReady(const std::vector<cv::Mat>& lenses, const cv::Mat& belt,
                                    const cv::Mat& out) const {
  const char* missing = nullptr;
  const int W = mapWidth, H = mapHeight;
  if (beltToSphereMap.type() != CV_32FC2 || beltToSphereMap.dims != 2 ||
      beltToSphereMap.rows < 2 || beltToSphereMap.cols < 1) {
    missing = "no belt-to-sphere map set";
  } else if (beltMaskInSphere.type() != CV_8UC1 ||
             beltMaskInSphere.rows < beltToSphereMap.rows ||
             beltMaskInSphere.cols < beltToSphereMap.cols) {
    missing = "no belt mask of the belt map's size set";
  } else if (!beltVerticalFovSet_ || !(beltVerticalFov[1] > beltVerticalFov[0])) {
    // The negated comparison also refuses NaN limits, and an empty range that would make the
    // division by d fail.
    missing = "no belt vertical field of view set";
  } else if (out.type() != CV_8UC3 || out.rows < 2 || out.cols < 1) {
    // Two rows are needed because both passes divide by out.rows - 1.
    missing = "an output of 8-bit BGR with at least 2 rows";
  } else if (belt.type() != CV_8UC3 || belt.empty()) {
    missing = "an 8-bit BGR belt image";
  } else if (lenses.size() < 2 || lenses[0].type() != CV_8UC3 || lenses[1].type() != CV_8UC3 ||
             lenses[0].empty() || lenses[1].empty()) {
    missing = "two 8-bit BGR lens images";
  } else if (mapROI.size() < 2 || fisheye2SphereMap.type() != CV_32FC2 ||
             fisheye2SphereMap.cols != W || fisheye2SphereMap.rows < 2 * H ||
             alphaIndexMap.type() != CV_8UC1 || alphaIndexMap.cols != W ||
             alphaIndexMap.rows != H) {
    missing = "maps of an initialised blender";
  }
  if (missing) {
    BELT_LOG(E, "blendImageAI") << "lumo: belt blend needs " << missing << "; output untouched";
    return false;
  }
  return true;
}

int TemplateBlenderImpl::blendImageAIImplRenderBelt(const cv::Mat& belt, cv::Mat& out,
                                                    cv::Mat& done) {
  // A done mask that already fits is kept with its marks; any other is replaced by zeros.
  if (done.size() != out.size() || done.type() != CV_8UC1) {
    done = cv::Mat::zeros(out.size(), CV_8UC1);
  }
  const cv::Mat& map = beltToSphereMap;
  // Columns scale by full widths, while rows scale by last index so that the top and bottom rows
  // of map and output coincide. With 100 map rows and 1000 output rows, row 999 lands on map row
  // 99.
  const float sx = static_cast<float>(map.cols) / static_cast<float>(out.cols);
  const float sy = static_cast<float>(map.rows - 1) / static_cast<float>(out.rows - 1);
  const float d = beltVerticalFov[1] - beltVerticalFov[0];
  const float k = static_cast<float>(belt.rows) / d;
  // The terms in d cancel, leaving 360 degrees in belt rows. With 800 belt rows and limits of -200
  // and 200, d is 400, k is 2 and the period is 760 - 40 = 720.
  const float period = (d / 2.0f + 180.0f) * k - (d / 2.0f - 180.0f) * k;
  const cv::Point2f invalid(0, 0), periods(0, period),
      halves(static_cast<float>(belt.cols), static_cast<float>(belt.rows / 2));
  const float bw = static_cast<float>(belt.cols - 1), bh = static_cast<float>(belt.rows - 1);
  kerfa::ParallelRows(0, out.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
      uchar* dn = done.ptr<uchar>(r);
      const float ys = static_cast<float>(r) * sy;
      // The mask is read at map coordinates, so of a mask larger than the map only the top left
      // part counts. The clamp guards against rounding at the last row.
      const int my = std::min(static_cast<int>(ys), beltMaskInSphere.rows - 1);
      const uchar* mask = beltMaskInSphere.ptr<uchar>(my);
      for (int x = 0; x < out.cols; ++x) {
        const float xs = static_cast<float>(x) * sx;
        const int mx = std::min(static_cast<int>(xs), beltMaskInSphere.cols - 1);
        if (mask[mx] == 0) continue;
        // Starts outside the belt, so a sample that leaves p untouched fails the range test below.
        cv::Point2f p(-1, -1);
        bilinearMapSample(map, cv::Point2f(xs, ys), p, invalid, periods, halves, true, false,
                          false, true);
        // Written as a negated test so that NaN is refused too. The pixel stays unmarked, and the
        // lens pass handles it even though the belt mask is set there.
        if (!(p.x >= 0.0f && p.x <= bw && p.y >= 0.0f && p.y <= bh)) continue;
        Transform::slerp00(belt, cv::Vec2f(p.x, p.y), o[x], 3);
        // Marked only once the colour is written. Each row belongs to one worker, so neither out
        // nor done needs a lock.
        dn[x] = 255;
      }
    }
  });
  return 0;
}

int TemplateBlenderImpl::blendImageAIImplRenderPano(const std::vector<cv::Mat>& lenses,
                                                    const cv::Mat& done, cv::Mat& out) {
  if (lenses.empty()) return 0;
  const int W = mapWidth, H = mapHeight;
  // Scales output pixels to the grid of the maps, so the panorama may differ from it in size: a
  // map width of 1024 and an output width of 2048 give 0.5, and output column 10 reads map column
  // 5.
  const float sx = static_cast<float>(W) / static_cast<float>(out.cols);
  const float sy = static_cast<float>(H - 1) / static_cast<float>(out.rows - 1);
  const Plane index(alphaIndexMap);
  const Plane maps[2] = {Plane(fisheye2SphereMap(mapROI[0])), Plane(fisheye2SphereMap(mapROI[1]))};
  const Plane images[2] = {Plane(lenses[0]), Plane(lenses[1])};
  kerfa::ParallelRows(0, out.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec3b* o = out.ptr<cv::Vec3b>(r);
      const uchar* dn = done.ptr<uchar>(r);
      for (int x = 0; x < out.cols; ++x) {
        if (dn[x]) continue;
        Cell cell{};
        // A pixel without a valid cell keeps what the output held before the call.
        if (!panoCell(static_cast<float>(x) * sx, static_cast<float>(r) * sy, W, H, cell)) continue;
        const uchar bits = lensBits(index, cell);
        // Lens 1 is written after lens 0 and replaces it: bits of 3 end with lens 1, bits of 1
        // keep lens 0, and bits of 0 leave the pixel as it was.
        for (int l = 0; l < 2; ++l) {
          if (!(bits & (1u << l))) continue;
          float m[2], s[3];
          sampleFloat<2>(maps[l], cell, m);
          sampleFisheye<uchar, 3>(images[l], m[0], m[1], s);
          // The casts drop the fraction, so 127.9 is stored as 127.
          o[x] = cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]),
                           static_cast<uchar>(s[2]));
        }
      }
    }
  });
  return 0;
}

// The belt pass must run first, since its done mask tells the lens pass which pixels to leave
// alone. The mask starts empty on every call, so no marks carry over between frames.
int TemplateBlenderImpl::blendImageAIImpl(const std::vector<cv::Mat>& lenses, const cv::Mat& belt,
                                          cv::Mat& out) {
  if (!beltReady(lenses, belt, out)) return -1;
  cv::Mat done;
  blendImageAIImplRenderBelt(belt, out, done);
  blendImageAIImplRenderPano(lenses, done, out);
  return 0;
}

// The try covers the whole body, so an exception from unpacking the arrays also ends as a record
// and -1.
int TemplateBlenderImpl::blendImageAI(cv::InputArray first, cv::InputArray second,
                                      cv::InputArray belt, cv::InputOutputArray out) try {
  const cv::Mat beltImage = belt.getMat();
  if (first.kind() == cv::_InputArray::MAT && out.kind() == cv::_InputArray::MAT) {
    // This header shares the caller's pixels and the passes write without reallocating, so the
    // result appears in the caller's image.
    cv::Mat output = out.getMat();
    return blendImageAIImpl({first.getMat(), second.getMat()}, beltImage, output);
  }
  if (first.kind() == cv::_InputArray::STD_VECTOR_MAT &&
      second.kind() == cv::_InputArray::STD_VECTOR_MAT &&
      out.kind() == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> a, b, o;
    first.getMatVector(a);
    second.getMatVector(b);
    out.getMatVector(o);
    // Surplus second images or outputs are accepted and ignored; the first list sets the number of
    // blends.
    if (b.size() < a.size() || o.size() < a.size()) {
      BELT_LOG(E, "blendImageAI") << "lumo: " << a.size() << " first lens images, " << b.size()
                                  << " second, " << o.size() << " outputs";
      return -1;
    }
    int result = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // The same belt image serves every pair. A refused pair does not stop the loop: if the
      // second of three is refused, the first and third are still blended and the result is -1.
      if (blendImageAIImpl({a[i], b[i]}, beltImage, o[i]) != 0) result = -1;
    }
    return result;
  }
  BELT_LOG(I, "blendImageAI") << "blendImageAI" << "wrong input!";
  return -1;
} catch (const std::exception& e) {
  BELT_LOG(E, "blendImageAI") << "lumo: belt blend failed: " << e.what();
  return -1;
}

}  // namespace stitcher
}  // namespace vlm
