// Writes the neutral map images of the colour filters into the folder given as the only
// argument ("FilterAssets" beside the programs). They are stand-ins for artwork: each one
// leaves the colour it is read for unchanged where its program allows that.
//   identity curve      256 x 1, every channel equal to the column (maps read at row 0.5)
//   three-band map      256 x 3, three identity rows (read at rows 1/6, 1/2 and 5/6)
//   linear 2-D map      1 x 256, every channel equal to v (vignettes, overlays and soft-light
//                       maps read at (d, channel), (blowout, channel), (metal, channel) or
//                       (luma, channel): the channel comes back whatever u is)
//   grey picture        8 x 8, 128 everywhere (the blowout and metal pictures read at texcoord)
// The neutral maps are as small as their content allows, which keeps the looks' many reads
// in the rasteriser's texture cache.
//   identity lookup     512 x 512, the 64-level colour cube in 8 x 8 tiles of 64 x 64: tile
//                       k = column + 8 row holds blue k / 63, red runs along u, green along v
// Every picture is made with row 0 at v = 0 and stored bottom-up, because the asset loader
// turns the file upside down.
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

enum class Kind { Curve, ThreeBand, Linear2D, Grey, Lookup };

struct Asset {
  const char* name;
  Kind kind;
  int side;  // grey pictures only
};

const Asset kAssets[] = {
    {"lookup_corvenna.png", Kind::Lookup, 0},
    // three-band maps
    {"1977map.png", Kind::ThreeBand, 0},
    {"amaroMap.png", Kind::ThreeBand, 0},
    {"hefeMap.png", Kind::ThreeBand, 0},
    {"hudsonMap.png", Kind::ThreeBand, 0},
    {"inkwellMap.png", Kind::ThreeBand, 0},
    {"lomoMap.png", Kind::ThreeBand, 0},
    {"nashvilleMap.png", Kind::ThreeBand, 0},
    {"riseMap.png", Kind::ThreeBand, 0},
    {"sierraMap.png", Kind::ThreeBand, 0},
    {"sutroCurves.png", Kind::ThreeBand, 0},
    {"toasterCurves.png", Kind::ThreeBand, 0},
    {"toasterColorShift.png", Kind::ThreeBand, 0},
    {"valenciaMap.png", Kind::ThreeBand, 0},
    {"waldenMap.png", Kind::ThreeBand, 0},
    {"xproMap.png", Kind::ThreeBand, 0},
    // curves read at row 0.5
    {"brannanProcess.png", Kind::Curve, 0},
    {"brannanBlowout.png", Kind::Curve, 0},
    {"brannanContrast.png", Kind::Curve, 0},
    {"brannanLuma.png", Kind::Curve, 0},
    {"brannanScreen.png", Kind::Curve, 0},
    {"earlyBirdCurves.png", Kind::Curve, 0},
    {"earlybirdOverlayMap.png", Kind::Curve, 0},
    {"earlybirdBlowout.png", Kind::Curve, 0},
    {"earlybirdMap.png", Kind::Curve, 0},
    {"kelvinMap.png", Kind::Curve, 0},
    {"hefeGradientMap.png", Kind::Curve, 0},
    // two-dimensional maps that hand back their row
    {"overlayMap.png", Kind::Linear2D, 0},
    {"vignetteMap.png", Kind::Linear2D, 0},
    {"hefeSoftLight.png", Kind::Linear2D, 0},
    {"softLight.png", Kind::Linear2D, 0},
    {"toasterSoftLight.png", Kind::Linear2D, 0},
    {"toasterOverlayMapWarm.png", Kind::Linear2D, 0},
    {"valenciaGradientMap.png", Kind::Linear2D, 0},
    // pictures read at texcoord
    {"blackboard1024.png", Kind::Grey, 8},
    {"hudsonBackground.png", Kind::Grey, 8},
    {"sierraVignette.png", Kind::Grey, 8},
    {"hefeMetal.png", Kind::Grey, 8},
    {"sutroMetal.png", Kind::Grey, 8},
    {"toasterMetal.png", Kind::Grey, 8},
};

// RGBA, row 0 at v = 0.
cv::Mat Make(const Asset& a) {
  switch (a.kind) {
    case Kind::Curve:
    case Kind::ThreeBand: {
      cv::Mat m(a.kind == Kind::Curve ? 1 : 3, 256, CV_8UC4);
      for (int y = 0; y < m.rows; y++) {
        for (int x = 0; x < 256; x++) m.at<cv::Vec4b>(y, x) = cv::Vec4b(x, x, x, 255);
      }
      return m;
    }
    case Kind::Linear2D: {
      cv::Mat m(256, 1, CV_8UC4);
      for (int y = 0; y < 256; y++) m.at<cv::Vec4b>(y, 0) = cv::Vec4b(y, y, y, 255);
      return m;
    }
    case Kind::Grey:
      return cv::Mat(a.side, a.side, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    case Kind::Lookup: {
      cv::Mat m(512, 512, CV_8UC4);
      for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
          const int k = (x / 64) + 8 * (y / 64);
          auto level = [](int i) { return uchar((i * 255 + 31) / 63); };
          m.at<cv::Vec4b>(y, x) = cv::Vec4b(level(x % 64), level(y % 64), level(k), 255);
        }
      }
      return m;
    }
  }
  return cv::Mat();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  for (const Asset& a : kAssets) {
    cv::Mat rgba = Make(a), bgra, stored;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    cv::flip(bgra, stored, 0);
    const std::string path = (dir / a.name).string();
    const std::string tmp = path + ".tmp.png";
    if (!cv::imwrite(tmp, stored)) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      std::fprintf(stderr, "cannot rename to %s: %s\n", path.c_str(), ec.message().c_str());
      return 1;
    }
  }
  return 0;
}
