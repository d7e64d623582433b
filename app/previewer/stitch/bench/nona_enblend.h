// Hugin's command-line stitch of a project: nona remaps every image into "<prefix>NNNN.tif",
// enblend blends those into one panorama.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace nona_enblend {

// Empty on success, else what failed with the tool's output.
inline std::string Stitch(const std::string& project, const std::string& prefix,
                          const std::string& panorama, int images) {
  std::string log;
  if (vlm_test::RunProgram({"/usr/bin/nona", "-o", prefix, project}, &log) != 0) {
    return "nona failed: " + log;
  }
  std::vector<std::string> args = {"/usr/bin/enblend", "-o", panorama};
  for (int i = 0; i < images; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "%04d.tif", i);
    args.push_back(prefix + name);
  }
  if (vlm_test::RunProgram(args, &log) != 0) return "enblend failed: " + log;
  return "";
}

}  // namespace nona_enblend
