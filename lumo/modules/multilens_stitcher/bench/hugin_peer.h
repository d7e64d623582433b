// Hugin's command-line calibration (pto_gen, cpfind, autooptimiser) as the peer of the
// calibration benchmarks, and the optical axes read back from its optimised project.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace hugin_peer {

constexpr double kPi = 3.14159265358979323846;

inline double AngleDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
  const double c = a.dot(b) / (cv::norm(a) * cv::norm(b));
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / kPi;
}

// Yaw and pitch (degrees) of every "i" line of a Hugin project, as optical axes.
inline std::vector<cv::Vec3d> HuginAxes(const std::string& pto) {
  std::ifstream in(pto);
  std::vector<cv::Vec3d> axes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("i ", 0) != 0) continue;
    double yaw = 0, pitch = 0;
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      if (w.size() > 1 && w[0] == 'y' && w[1] != '=') yaw = std::atof(w.c_str() + 1);
      if (w.size() > 1 && w[0] == 'p' && w[1] != '=') pitch = std::atof(w.c_str() + 1);
    }
    const double y = yaw * kPi / 180, p = pitch * kPi / 180;
    axes.emplace_back(std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y));
  }
  return axes;
}

// The six lens images as "lens<k>.png" in dir; their paths.
inline std::vector<std::string> WriteLensImages(const vlm_test::TempDir& dir,
                                                const std::vector<cv::Mat>& images) {
  std::vector<std::string> files;
  for (int k = 0; k < 6; ++k) {
    files.push_back(dir / ("lens" + std::to_string(k) + ".png"));
    cv::imwrite(files.back(), images[k]);
  }
  return files;
}

// One run of the pipeline into dir/"opt.pto"; how many of the tools failed.
inline int RunPipeline(const vlm_test::TempDir& dir, const std::vector<std::string>& files,
                       double hfov, const std::string& cores) {
  std::vector<std::string> gen = {"/usr/bin/pto_gen", "-p", "2", "-f", std::to_string(hfov),
                                  "-o", dir / "start.pto"};
  gen.insert(gen.end(), files.begin(), files.end());
  int failures = vlm_test::RunProgram(gen) != 0;
  failures +=
      vlm_test::RunProgram({"/usr/bin/cpfind", cores, "-o", dir / "cp.pto", dir / "start.pto"}) !=
      0;
  failures += vlm_test::RunProgram({"/usr/bin/autooptimiser", "-a", "-o", dir / "opt.pto",
                                    dir / "cp.pto"}) != 0;
  return failures;
}

// Hugin's project of a ring of circular fisheyes (f2) of `fov` degrees and `frame` pixels, lens i
// looking out at yaw 360 i / n (Hugin's yaw grows to the right), remapped by nona into an
// out_w × out_h equirectangular panorama.
inline void WriteFisheyeRingProject(const std::string& path, int out_w, int out_h, int frame,
                                    int fov, const std::vector<std::string>& images) {
  std::ofstream pto(path);
  pto << "p f2 w" << out_w << " h" << out_h << " v360 n\"TIFF_m c:NONE r:CROP\"\n";
  pto << "m i0\n";
  for (size_t i = 0; i < images.size(); ++i) {
    const double yaw = 360.0 * static_cast<double>(i) / static_cast<double>(images.size());
    pto << "i w" << frame << " h" << frame << " f2 v" << fov << " y" << (yaw > 180 ? yaw - 360 : yaw)
        << " p0 r0 n\"" << images[i] << "\"\n";
  }
}

}  // namespace hugin_peer
