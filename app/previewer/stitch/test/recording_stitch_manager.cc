/*
 * Defines StitchManager members that turn each call into one line of text in a shared ManagerLog.
 * getOffset also answers from that log, by throwing with throwCode or by writing result. The log
 * lives as long as the process and nothing here clears it, so a test must reset what it does not
 * want to inherit.
 */
#include "recording_stitch_manager.h"

#include <sstream>

#include "multilens_stitcher/Stitcher/StitchManager.h"

namespace recording {

ManagerLog& Manager() {
  static ManagerLog log;
  return log;
}

namespace {

// Writes the values in brackets with spaces between: 1 and 2 give "[1 2]", and an empty vector
// gives "[]".
template <typename T>
std::string List(const std::vector<T>& values) {
  std::ostringstream os;
  for (size_t i = 0; i < values.size(); ++i) os << (i ? " " : "") << values[i];
  return "[" + os.str() + "]";
}

}  // namespace
}  // namespace recording

namespace vlm {

void StitchManager::initParams(std::vector<float>& x, std::vector<float>& y,
                               std::vector<float>& r, std::vector<int>& widths,
                               std::vector<int>& heights, std::vector<vlm::Lens::LENSTYPE>& types,
                               vlm::Lens::LENSVER version, vlm::PANOTYPE panoType,
                               vlm::PLATFORM platform) {
  using recording::List;
  std::ostringstream os;
  os << "initParams(" << List(x) << List(y) << List(r) << List(widths) << List(heights)
     << List(types) << "," << version << "," << int(panoType) << "," << int(platform) << ")";
  recording::Manager().calls.push_back(os.str());
}

void StitchManager::initParams(const std::string& offset, std::vector<int>& widths,
                               std::vector<int>& heights) {
  using recording::List;
  recording::Manager().calls.push_back("initParams(" + offset + "," + List(widths) +
                                       List(heights) + ")");
}

void StitchManager::setFixedOption(bool a, bool b, bool c) {
  recording::Manager().calls.push_back("setFixedOption(" + std::to_string(a) +
                                       std::to_string(b) + std::to_string(c) + ")");
}

// Only the first image is described, by size, type and the sum of its first channel, which shows a
// change in content without storing pixels. An empty vector gives "addImage(0)".
void StitchManager::addImage(std::vector<cv::Mat>& images) {
  std::ostringstream os;
  os << "addImage(" << images.size();
  if (!images.empty()) {
    os << "," << images[0].cols << "x" << images[0].rows << ",t" << images[0].type() << ",s"
       << cv::sum(images[0])[0];
  }
  os << ")";
  recording::Manager().calls.push_back(os.str());
}

int StitchManager::getOffset(std::string& text, vlm::OFFSETTYPE type) {
  // The incoming text is recorded before it is overwritten below.
  recording::Manager().calls.push_back("getOffset(" + text + "," + std::to_string(int(type)) +
                                       ")");
  if (recording::Manager().throwCode != 0) {
    // The output is changed before the throw, so a caller that keeps the text after a failure can
    // be caught by this value.
    text = "PARTIAL";
    throw cv::Exception(recording::Manager().throwCode, "bad offset", "getOffset", __FILE__,
                        __LINE__);
  }
  text = recording::Manager().result;
  return 0;
}

}  // namespace vlm
