/*
 * Builds a synthetic ring of six fisheye lenses and derives test data with known answers from it:
 * displaced copies, rendered images, exact point matches and an error measure. A rig is made
 * first, and the other functions read it without changing it. They all share one convention, that
 * a record's rotation takes a ray from the rig frame to the lens frame, so rendering, which goes
 * from pixel to texture, uses the transpose. Randomness comes from generators seeded by the
 * caller, and no state is kept between calls.
 */
#include "auto_calib_rig.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

namespace auto_calib_rig {

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Matx33f RotationOfVector(const cv::Vec3f& v) {
  cv::Matx33f R;
  cv::Rodrigues(v, R);
  return R;
}

void SetRotation(tagExtrincParams<float>& record, const cv::Matx33f& R) {
  cv::Vec3f v;
  cv::Rodrigues(R, v);
  record.setAxisAngle(&v[0]);
}

// Three independent normal values have no preferred direction, so after scaling to length 1 the
// axis is uniform on the sphere. MakeCorrespondences relies on this to spread its viewing
// directions.
cv::Vec3f RandomAxis(std::mt19937& rng) {
  std::normal_distribution<float> n(0, 1);
  cv::Vec3f a(n(rng), n(rng), n(rng));
  return a / cv::norm(a);
}

tagExtrincParams<float> Record(const cv::Matx33f& R) {
  tagExtrincParams<float> record(0, 0, 0, 0, 0);
  SetRotation(record, R);
  return record;
}

// An equirectangular texture of random shapes, latitude from +90 (row 0) to -90 degrees.
cv::Mat MakeTexture(uint32_t seed) {
  std::mt19937 rng(seed);
  cv::Mat texture(1024, 2048, CV_8UC3, cv::Scalar(90, 110, 100));
  std::uniform_int_distribution<int> x(0, texture.cols - 1);
  std::uniform_int_distribution<int> y(0, texture.rows - 1);
  std::uniform_int_distribution<int> size(3, 28);
  std::uniform_int_distribution<int> colour(0, 255);
  for (int k = 0; k < 6000; ++k) {
    const cv::Scalar c(colour(rng), colour(rng), colour(rng));
    const cv::Point p(x(rng), y(rng));
    // Circles and rectangles alternate, 3000 of each, and later shapes cover earlier ones.
    if (k % 2 == 0) {
      cv::circle(texture, p, size(rng), c, cv::FILLED, cv::LINE_AA);
    } else {
      cv::rectangle(texture, p, p + cv::Point(size(rng), size(rng)), c, cv::FILLED);
    }
  }
  // Softens the rectangles' edges, which are drawn without anti-aliasing, before the texture is
  // resampled.
  cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0.8);
  return texture;
}

}  // namespace

cv::Matx33f Rotation(const tagExtrincParams<float>& record) {
  cv::Matx33f R;
  record.getRotation(R.val);
  return R;
}

Rig MakeTruthRig(uint32_t seed, double tiltDegrees, cv::Size size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  Rig rig;
  rig.size = size;
  for (int k = 0; k < 6; ++k) {
    tagFisheyeIntrincParams<float> lens(rig.lensType, rig.lensVersion);
    // The centre is off the image centre by up to 3 pixels per axis and the radius off its nominal
    // value by up to 2: at a width of 1000 it lies between 478 and 482.
    lens.cx = size.width * 0.5f + 3 * unit(rng);
    lens.cy = size.height * 0.5f + 3 * unit(rng);
    lens.radius = size.width * 0.48f + 2 * unit(rng);
    rig.intrinsics.push_back(lens);
    const cv::Matx33f ring = RotationOfVector(cv::Vec3f(static_cast<float>(k * kPi / 3), 0, 0));
    const float tilt = static_cast<float>(tiltDegrees * kPi / 180) * unit(rng);
    // The ring turn of k * 60 degrees about x acts first and the small tilt second, so the tilt is
    // made in the lens's own frame.
    const cv::Matx33f R = RotationOfVector(RandomAxis(rng) * tilt) * ring;
    rig.extrinsics.push_back(Record(R));
  }
  return rig;
}

Rig Perturb(const Rig& rig, uint32_t seed, double centrePixels, double rotationDegrees) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  Rig out = rig;
  for (int k = 0; k < 6; ++k) {
    out.intrinsics[k].cx += static_cast<float>(centrePixels) * unit(rng);
    out.intrinsics[k].cy += static_cast<float>(centrePixels) * unit(rng);
    const float angle = static_cast<float>(rotationDegrees * kPi / 180) * unit(rng);
    // The extra turn is multiplied onto the rotation of the untouched input, so each lens ends at
    // most rotationDegrees away from it. The radii are copied as they are.
    SetRotation(out.extrinsics[k],
                RotationOfVector(RandomAxis(rng) * angle) * Rotation(rig.extrinsics[k]));
  }
  return out;
}

std::vector<cv::Mat> RenderLensImages(const Rig& rig, uint32_t seed) {
  const cv::Mat texture = MakeTexture(seed);
  std::vector<cv::Mat> images;
  for (int k = 0; k < 6; ++k) {
    FisheyeCamera<float> camera(rig.intrinsics[k]);
    const cv::Matx33f Rt = Rotation(rig.extrinsics[k]).t();  // lens ray -> rig ray
    // -1 marks pixels without a ray. The loop skips them, and the mask after the remap finds them
    // by this value.
    cv::Mat mapX(rig.size, CV_32F, cv::Scalar(-1));
    cv::Mat mapY(rig.size, CV_32F, cv::Scalar(-1));
    for (int r = 0; r < rig.size.height; ++r) {
      for (int c = 0; c < rig.size.width; ++c) {
        cv::Point3f ray;
        if (camera.toRay(cv::Point2f(static_cast<float>(c), static_cast<float>(r)), ray) != 0) {
          continue;
        }
        const cv::Vec3f d = Rt * cv::Vec3f(ray.x, ray.y, ray.z);
        const double lon = std::atan2(d[1], d[0]);
        // Rounding can push the z of a unit ray slightly past 1, where asin would return NaN.
        const double lat = std::asin(std::max(-1.0f, std::min(1.0f, d[2])));
        // Longitude 0 falls on column 1024 of 2048 and latitude 0 on row 511.5 of the 1024 rows.
        mapX.at<float>(r, c) = static_cast<float>((lon + kPi) / (2 * kPi) * texture.cols);
        mapY.at<float>(r, c) = static_cast<float>((kPi / 2 - lat) / kPi * (texture.rows - 1));
      }
    }
    cv::Mat image;
    // Wrapping joins the left and right edges of the texture, so there is no seam at longitude 180
    // degrees. It would also fetch colours for the -1 entries, which is why those are blacked out
    // afterwards.
    cv::remap(texture, image, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    image.setTo(cv::Scalar::all(0), mapX < 0);
    images.push_back(image);
  }
  return images;
}

void MakeCorrespondences(const Rig& rig, int perPair, uint32_t seed,
                         std::vector<std::vector<cv::Point2f>>& points,
                         std::vector<std::vector<cv::DMatch>>& matches) {
  std::mt19937 rng(seed);
  points.assign(6, {});
  matches.assign(6, {});
  std::vector<FisheyeCamera<float>> cameras;
  for (const auto& lens : rig.intrinsics) cameras.emplace_back(lens);
  const double limit = std::cos(95.0 * kPi / 180);  // keep 5 degrees inside the 200 degree lens
  for (int i = 0; i < 6; ++i) {
    for (int j = i + 1; j < 6; ++j) {
      // Lenses three places apart face opposite ways and share only a narrow band at their rims,
      // so they get no matches.
      if (j - i == 3) continue;
      const cv::Matx33f Ri = Rotation(rig.extrinsics[i]);
      const cv::Matx33f Rj = Rotation(rig.extrinsics[j]);
      int made = 0;
      // The cap ends the search when two lenses hardly overlap; such a pair then gets fewer than
      // perPair matches.
      for (int tries = 0; made < perPair && tries < 100000; ++tries) {
        const cv::Vec3f d = RandomAxis(rng);
        const cv::Vec3f a = Ri * d;
        const cv::Vec3f b = Rj * d;
        // The z component is the cosine of the incidence angle, so smaller than the limit means
        // further out than 95 degrees.
        if (a[2] < limit || b[2] < limit) continue;
        cv::Point2f pa;
        cv::Point2f pb;
        cameras[i].projection(cv::Point3f(a[0], a[1], a[2]), pa);
        cameras[j].projection(cv::Point3f(b[0], b[1], b[2]), pb);
        if (pa.x < 0 || pb.x < 0) continue;
        // The sizes are read before the points are appended, so they are the indices the two
        // points are about to get. Matches are stored only with the lower lens, and the list of
        // lens 5 stays empty.
        matches[i].emplace_back(static_cast<int>(points[i].size()),
                                static_cast<int>(points[j].size()), j, 0.0f);
        points[i].push_back(pa);
        points[j].push_back(pb);
        ++made;
      }
    }
  }
}

std::string OffsetText(const Rig& rig) {
  std::string text;
  toString<float>(text, rig.intrinsics, rig.extrinsics, rig.size);
  return text;
}

// Returns the largest angle in degrees between the two rings, each taken relative to its own lens
// 0. A rotation G common to all lenses cancels, since (E G)(E0 G)^T = E E0^T. Both lists need at
// least one entry.
double RelativeRotationError(const std::vector<tagExtrincParams<float>>& estimate,
                             const std::vector<tagExtrincParams<float>>& truth) {
  const cv::Matx33f e0 = Rotation(estimate[0]);
  const cv::Matx33f t0 = Rotation(truth[0]);
  double worst = 0;
  for (size_t k = 1; k < estimate.size() && k < truth.size(); ++k) {
    const cv::Matx33f relE = Rotation(estimate[k]) * e0.t();
    const cv::Matx33f relT = Rotation(truth[k]) * t0.t();
    cv::Vec3f v;
    cv::Rodrigues(cv::Matx33f(relE * relT.t()), v);
    worst = std::max(worst, cv::norm(v) * 180 / kPi);
  }
  return worst;
}

}  // namespace auto_calib_rig
