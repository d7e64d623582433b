// Job documents and captured output for the stitch-parameter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stitch/stitch_param.h"

namespace stitch_test {

// A minimal valid job, every part replaceable.
struct Job {
  std::string inputAttrs = R"(type="image" lensCount="2")";
  std::string inputBody =
      R"(<imageGroup type="jpeg"><file src="/d/a.jpg"/><file src="/d/b.jpg"/></imageGroup>)";
  std::string blendAttrs;
  std::string blendBody = "<offset><pano>OFFSET</pano></offset>";
  std::string middle;  // root children between blend and output (gyro)
  std::string outputAttrs = R"(dst="/out/pano.mp4")";
  std::string outputBody;
  std::string tail;  // root children after output (color, logo, depthMap, gps)
  std::string before;  // root children before blend (preference)

  std::string Text() const {
    return "<stitchParam><input " + inputAttrs + ">" + inputBody + "</input>" + before +
           "<blend " + blendAttrs + ">" + blendBody + "</blend>" + middle + "<output " +
           outputAttrs + ">" + outputBody + "</output>" + tail + "</stitchParam>";
  }
};

// What one parse printed: standard output (V and I records, plain lines) and standard error
// (W and E records).
struct Parsed {
  bool ok = false;
  std::string out;
  std::string err;
};

inline Parsed ParseInto(StitchParam& param, const std::string& text,
                        const std::string& path = "job.xml") {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Parsed p;
  p.ok = param.parseXmlText(text, path);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// True when `needles` appear in `text` in this order.
inline bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (const std::string& n : needles) {
    const size_t found = text.find(n, at);
    if (found == std::string::npos) return false;
    at = found + n.size();
  }
  return true;
}

}  // namespace stitch_test
