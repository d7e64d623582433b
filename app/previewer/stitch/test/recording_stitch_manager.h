// Recording stand-in of the calibration facade for the wrapper tests.
#pragma once

#include <string>
#include <vector>

namespace recording {

struct ManagerLog {
  std::vector<std::string> calls;
  int throwCode = 0;        // non-zero: getOffset raises a cv::Exception with it
  std::string result = "";  // what getOffset writes
};

ManagerLog& Manager();

}  // namespace recording
