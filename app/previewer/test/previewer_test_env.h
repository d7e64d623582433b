// Each test process gets its own HOME (and so its own Documents folder): CTest runs the cases
// of one program as parallel processes.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vlm_test/test_support.h"

namespace previewer_test {

inline const std::string& Home() {
  static vlm_test::TempDir home("previewer_home");
  static const bool set = [] {
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    return true;
  }();
  (void)set;
  return home.path();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What xmllint prints for an XPath expression over a file, without the final newline.
inline std::string XPath(const std::string& file, const std::string& expr) {
  std::string out;
  vlm_test::RunProgram({"/usr/bin/xmllint", "--xpath", expr, file}, &out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A one-second video made by FFmpeg at test time in the given pixel format; empty on failure.
inline std::string MakeVideo(const vlm_test::TempDir& dir, const char* pixFmt) {
  const std::string path = dir / (std::string(pixFmt) + ".mkv");
  const int rc = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10", "-t", "1", "-pix_fmt", pixFmt,
                                       "-c:v", "ffv1", path});
  return rc == 0 ? path : std::string();
}

// A job the stitch-parameter reader accepts; `blendMode`, `logo` and the hardware flag vary.
inline std::string JobXml(const std::string& blendMode = "pano", const std::string& logo = "",
                          const char* inputType = "image") {
  return std::string("<stitchParam><input type=\"") + inputType +
         "\" lensCount=\"2\"><imageGroup type=\"jpeg\"><file src=\"/d/a.jpg\"/>"
         "<file src=\"/d/b.jpg\"/></imageGroup></input>"
         "<preference><encode useHardware=\"1\"/></preference>"
         "<blend mode=\"" + blendMode + "\"><offset><pano>OFFSET</pano></offset></blend>"
         "<output dst=\"/out/pano.jpg\"/>" +
         (logo.empty() ? std::string() : "<logo src=\"" + logo + "\"/>") + "</stitchParam>";
}

}  // namespace previewer_test
