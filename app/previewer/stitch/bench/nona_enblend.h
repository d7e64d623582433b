// Hugin's command-line stitch of a project: nona remaps every image into "<prefix>NNNN.tif",
// enblend blends those into one panorama.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vlm_test/test_support.h"

namespace nona_enblend {

// The name nona gives the remap of image `index`.
inline std::string RemapName(const std::string& prefix, int index) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.tif", index);
  return prefix + name;
}

// Empty on success, else what failed with the tool's output.
inline std::string Remap(const std::string& project, const std::string& prefix) {
  std::string log;
  if (vlm_test::RunProgram({"/usr/bin/nona", "-o", prefix, project}, &log) != 0) {
    return "nona failed: " + log;
  }
  return "";
}

// enblend's `options` go before the images.
inline std::string Blend(const std::vector<std::string>& remaps, const std::string& panorama,
                         const std::vector<std::string>& options = {}) {
  std::string log;
  std::vector<std::string> args = {"/usr/bin/enblend", "-o", panorama};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), remaps.begin(), remaps.end());
  if (vlm_test::RunProgram(args, &log) != 0) return "enblend failed: " + log;
  return "";
}

inline std::string Stitch(const std::string& project, const std::string& prefix,
                          const std::string& panorama, int images) {
  std::string error = Remap(project, prefix);
  if (!error.empty()) return error;
  std::vector<std::string> remaps;
  for (int i = 0; i < images; ++i) remaps.push_back(RemapName(prefix, i));
  return Blend(remaps, panorama);
}

}  // namespace nona_enblend
