// The image poses of a Hugin project as the quality bench reads them back after autooptimiser.
#pragma once

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <string>
#include <vector>

namespace hugin_project {

// Every image line's yaw, pitch and roll (degrees), in image order; an angle the line leaves
// out is 0. The image's file name, the line's last field, may hold anything and is not read.
inline std::vector<cv::Vec3d> ImageAngles(std::istream& pto) {
  std::vector<cv::Vec3d> angles;
  std::string line;
  while (std::getline(pto, line)) {
    if (line.size() < 2 || line[0] != 'i' || line[1] != ' ') continue;
    const size_t name = line.find(" n\"");
    if (name != std::string::npos) line.resize(name);
    cv::Vec3d a(0, 0, 0);
    size_t at = 2;
    while (at < line.size()) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      const std::string token = line.substr(at, end - at);
      at = end + 1;
      if (token.size() < 2) continue;
      const int k = token[0] == 'y' ? 0 : token[0] == 'p' ? 1 : token[0] == 'r' ? 2 : -1;
      const char c = token[1];
      // "y=0" links the angle to another image's: not what this bench writes.
      if (k < 0 || !(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')) {
        continue;
      }
      a[k] = std::strtod(token.c_str() + 1, nullptr);
    }
    angles.push_back(a);
  }
  return angles;
}

// An image's rotation from its camera to our panorama's directions (x towards longitude 0, z up,
// longitude atan2(-y, x)) for its yaw, pitch and roll in degrees: the camera's view axis, -x,
// goes to longitude 180 + yaw at latitude pitch, and roll turns the camera about that axis. The
// camera's own axes are not Hugin's; poses are compared relative to one another, where that
// fixed turn drops out.
inline cv::Matx33d CameraRotation(const cv::Vec3d& ypr) {
  constexpr double kDegree = 3.14159265358979323846 / 180;
  const double y = -ypr[0] * kDegree, p = ypr[1] * kDegree, r = -ypr[2] * kDegree;
  const cv::Matx33d Rz(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
  const cv::Matx33d Ry(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
  const cv::Matx33d Rx(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r));
  return Rz * Ry * Rx;
}

}  // namespace hugin_project
