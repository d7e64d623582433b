/*
 * Paints a synthetic 360-degree picture and samples it back. One mapping between angles and pixels
 * is shared: the painters use Grid, colourAt works the same formulas from a direction, and
 * asPanorama shrinks the picture on that map, so a change to one must be made in the others.
 * drawScene runs land, skyline and grid in that order, passing one random generator through the
 * first two. renderLenses hands colourAt to the ring renderer as its sampler.
 */
#include "job_scene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "template_blender_rig.h"

namespace job_scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Column and row of an azimuth and a latitude, in degrees.
struct Grid {
  // Azimuth grows to the left and wraps, so columns divide by width; latitude includes both poles,
  // so rows divide by height - 1. With width 4096, azimuth 90 falls on column 3072.
  int width, height;
  double column(double azimuth) const {
    // Azimuth 0 gives width itself, which fmod folds to column 0; azimuths above 360 come out
    // negative and get width added.
    double c = (1.0 - azimuth / 360.0) * width;
    c = std::fmod(c, width);
    return c < 0 ? c + width : c;
  }
  double row(double latitude) const { return (90.0 - latitude) / 180.0 * (height - 1); }
  double azimuth(int c) const {
    const double a = 360.0 - c * 360.0 / width;
    return a >= 360.0 ? a - 360.0 : a;
  }
  double latitude(int r) const { return 90.0 - r * 180.0 / (height - 1); }
  cv::Point at(double azimuth, double latitude) const {
    return cv::Point(static_cast<int>(std::lround(column(azimuth))),
                     static_cast<int>(std::lround(row(latitude))));
  }
};

cv::Vec3f Mix(const cv::Vec3f& a, const cv::Vec3f& b, double t) {
  return a * static_cast<float>(1 - t) + b * static_cast<float>(t);
}

// Smooth values in [0, 1] over the whole picture, from a coarse random field.
cv::Mat Smooth(cv::RNG& rng, int cols, int rows, const cv::Size& size) {
  cv::Mat coarse(rows, cols, CV_32F);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat out;
  cv::resize(coarse, out, size, 0, 0, cv::INTER_CUBIC);
  return out;
}

// Sky, ground and the regions, pixel by pixel.
void PaintLand(cv::Mat& img, const Grid& g, cv::RNG& rng) {
  // The order of draws from rng is part of the picture: one more draw here alters everything
  // painted after it, buildings included.
  const cv::Mat clouds = Smooth(rng, 40, 20, img.size());
  const cv::Mat soil = Smooth(rng, 90, 45, img.size());
  cv::Mat grain(img.size(), CV_32F);
  rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
  const cv::Vec3f zenith(150, 80, 25), horizonSky(225, 200, 170), cloud(240, 240, 236);
  const cv::Vec3f dirt(70, 100, 135), field(45, 140, 75), lake(140, 95, 35), road(85, 85, 90),
      moss(40, 85, 45);
  for (int r = 0; r < img.rows; ++r) {
    const double lat = g.latitude(r);
    for (int c = 0; c < img.cols; ++c) {
      const double lon = g.azimuth(c);
      cv::Vec3f v;
      float grainAmp;
      if (lat > 0) {
        v = Mix(horizonSky, zenith, std::pow(lat / 90.0, 0.6));
        // Noise up to 0.55 leaves clear sky and 0.8 or more gives full cloud; the next line thins
        // clouds out over the lowest 8 degrees.
        const double k = std::clamp((clouds.at<float>(r, c) - 0.55) * 4.0, 0.0, 1.0);
        v = Mix(v, cloud, k * std::min(1.0, lat / 8.0));
        grainAmp = 3;
      } else {
        const double s = soil.at<float>(r, c);
        v = dirt * static_cast<float>(0.75 + 0.5 * s);
        grainAmp = 14;
        // Azimuths between the regions, such as 90 to 100 or 170 to 190, keep the dirt colour, as
        // does the lake's sector from latitude -28 down.
        if (lon < 90) {
          // Crop rows: stripes of one and a half degrees, darker furrows between.
          const double stripe = 0.5 + 0.5 * std::sin(lon * 2 * kPi / 1.5);
          v = field * static_cast<float>(0.7 + 0.3 * stripe + 0.2 * (s - 0.5));
        } else if (lon > 100 && lon < 170 && lat > -28) {
          const double ripple = std::sin((lat * 3.0 + std::sin(lon * 0.7) * 0.6) * 2 * kPi);
          v = lake * static_cast<float>(0.9 + 0.1 * ripple + 0.3 * (-lat / 28.0));
          grainAmp = 5;
        } else if (lon > 190 && lon < 260) {
          v = road * static_cast<float>(0.85 + 0.3 * s);
        } else if (lon > 270 && lon < 350) {
          v = moss * static_cast<float>(0.7 + 0.6 * s);
        }
      }
      v += cv::Vec3f::all(grainAmp * grain.at<float>(r, c));
      for (int k = 0; k < 3; ++k) img.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uchar>(v[k]);
    }
  }
}

// A filled polygon of (azimuth, latitude) corners.
void Fill(cv::Mat& img, const Grid& g, const std::vector<cv::Point2d>& corners,
          const cv::Scalar& colour) {
  // Each corner is wrapped on its own, so a polygon crossing azimuth 0 would stretch over the
  // whole picture. The skyline stays clear of that: buildings end below 265 degrees and trees
  // below 351.
  std::vector<cv::Point> points;
  for (const cv::Point2d& p : corners) points.push_back(g.at(p.x, p.y));
  cv::fillPoly(img, std::vector<std::vector<cv::Point>>{points}, colour, cv::LINE_AA);
}

// The town's skyline with lit and dark windows, and the forest's trees.
void PaintSkyline(cv::Mat& img, const Grid& g, cv::RNG& rng) {
  for (double lon = 192; lon < 258;) {
    const double w = rng.uniform(2.5, 7.0), h = rng.uniform(3.0, 16.0);
    const int grey = rng.uniform(95, 175);
    Fill(img, g, {{lon + w, 0}, {lon, 0}, {lon, h}, {lon + w, h}},
         cv::Scalar(grey, grey, grey + 8));
    for (double y = 1.0; y + 0.6 < h; y += 1.2) {
      for (double x = lon + 0.4; x + 0.5 < lon + w; x += 0.9) {
        const bool lit = rng.uniform(0, 4) == 0;
        Fill(img, g, {{x + 0.5, y}, {x, y}, {x, y + 0.6}, {x + 0.5, y + 0.6}},
             lit ? cv::Scalar(90, 200, 240) : cv::Scalar(60, 55, 50));
      }
    }
    lon += w + rng.uniform(0.3, 1.5);
  }
  for (double lon = 272; lon < 348;) {
    const double w = rng.uniform(1.2, 3.0), h = rng.uniform(2.0, 9.0);
    const int green = rng.uniform(70, 120);
    Fill(img, g, {{lon + w, -0.5}, {lon, -0.5}, {lon + w / 2, h}},
         cv::Scalar(35, green, 30));
    // Advancing by less than a tree's width makes neighbours overlap into a closed wood.
    lon += w * rng.uniform(0.4, 0.9);
  }
}

// Meridians every 30 degrees, parallels at 30 and 60 degrees, the horizon, and their labels.
void PaintGrid(cv::Mat& img, const Grid& g) {
  const int line = std::max(1, img.cols / 1400);
  const cv::Scalar light(235, 235, 235), dark(30, 30, 30);
  for (int lon = 0; lon < 360; lon += 30) {
    const int x = static_cast<int>(std::lround(g.column(lon)));
    cv::line(img, {x, 0}, {x, img.rows - 1}, light, line);
  }
  for (int lat : {-60, -30, 30, 60}) {
    const int y = static_cast<int>(std::lround(g.row(lat)));
    cv::line(img, {0, y}, {img.cols - 1, y}, light, line);
  }
  const int y0 = static_cast<int>(std::lround(g.row(0)));
  cv::line(img, {0, y0}, {img.cols - 1, y0}, dark, 2 * line);

  const double scale = img.cols / 2600.0;
  const auto label = [&](const std::string& text, cv::Point at) {
    // The wide dark stroke goes first as an outline, so the light text stays legible on sky and
    // ground alike.
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, dark, 3 * line + 2, cv::LINE_AA);
    cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, light, line + 1, cv::LINE_AA);
  };
  for (int lon = 0; lon < 360; lon += 30) {
    for (double lat : {20.0, -40.0}) {
      label(std::to_string(lon), g.at(lon + 1.2, lat));
    }
  }
  for (int lat : {-60, -30, 30, 60}) {
    for (int lon : {15, 135, 255}) {
      label((lat > 0 ? "+" : "") + std::to_string(lat), g.at(lon, lat + 1.5));
    }
  }
}

}  // namespace

cv::Mat drawScene(int width) {
  const Grid g{width, width / 2};
  cv::Mat img(g.height, g.width, CV_8UC3);
  cv::RNG rng(0x5CE4E);
  // PaintLand must come first: img starts uninitialised and this call writes every pixel. The grid
  // goes last so that nothing covers it.
  PaintLand(img, g, rng);
  PaintSkyline(img, g, rng);
  PaintGrid(img, g);
  return img;
}

cv::Vec3f colourAt(const cv::Mat& scene, const cv::Vec3f& d) {
  const double len = std::sqrt(d.dot(d));
  // Rounding can push the ratio just past 1, where acos returns NaN. d may have any length but
  // zero.
  const double z = std::clamp(d[2] / len, -1.0, 1.0);
  const double theta = std::acos(z);
  double phi = std::atan2(d[1], d[0]);
  if (phi < 0) phi += 2 * kPi;
  const int w = scene.cols, h = scene.rows;
  double c = (1.0 - phi / (2 * kPi)) * w;
  // In a 4096 x 2048 scene, direction (0, 1, 0) gives column 3072 and row 1023.5, an even blend of
  // rows 1023 and 1024.
  const double r = std::clamp(theta * (h - 1) / kPi, 0.0, h - 1.0);
  c = std::fmod(c, w);
  if (c < 0) c += w;
  // The right neighbour wraps over the seam, while the lower one stops at the last row, the pole.
  const int c0 = static_cast<int>(c) % w, c1 = (c0 + 1) % w;
  const int r0 = std::min(static_cast<int>(r), h - 1), r1 = std::min(r0 + 1, h - 1);
  const float fc = static_cast<float>(c - std::floor(c)), fr = static_cast<float>(r - r0);
  const auto px = [&](int y, int x) { return cv::Vec3f(scene.at<cv::Vec3b>(y, x)); };
  return (px(r0, c0) * (1 - fc) + px(r0, c1) * fc) * (1 - fr) +
         (px(r1, c0) * (1 - fc) + px(r1, c1) * fc) * fr;
}

cv::Mat asPanorama(const cv::Mat& scene, int width, int height) {
  // A scene at least as large as the output leaves no output pixel without samples, and height > 1
  // keeps scene.rows - 1 from being a zero divisor.
  CV_Assert(scene.type() == CV_8UC3 && scene.cols >= width && scene.rows >= height && height > 1);
  cv::Mat sum = cv::Mat::zeros(height, width, CV_32FC3), count = cv::Mat::zeros(height, width, CV_32F);
  for (int r = 0; r < scene.rows; ++r) {
    const int y = static_cast<int>(std::lround(r * (height - 1.0) / (scene.rows - 1)));
    for (int c = 0; c < scene.cols; ++c) {
      // Column 4094 of 4096 rounds to 800 in an 800-wide output and wraps to 0, its nearest column
      // across the seam.
      const int x = static_cast<int>(std::lround(c * static_cast<double>(width) / scene.cols)) % width;
      sum.at<cv::Vec3f>(y, x) += cv::Vec3f(scene.at<cv::Vec3b>(r, c));
      count.at<float>(y, x) += 1;
    }
  }
  cv::Mat out(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3f v = sum.at<cv::Vec3f>(y, x) / std::max(1.0f, count.at<float>(y, x));
      for (int k = 0; k < 3; ++k) out.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(v[k]);
    }
  }
  return out;
}

std::vector<cv::Mat> renderLenses(const cv::Mat& scene) {
  return tb_test::renderRing(tb_test::RingLayout{}, scene.cols,
                             [&scene](const cv::Vec3f& d) { return colourAt(scene, d); });
}

// Uses the same default RingLayout as renderLenses; if only one of them changed, the offset would
// no longer describe the frames.
std::string ringOffset() { return tb_test::ringOffset(tb_test::RingLayout{}); }

}  // namespace job_scene
