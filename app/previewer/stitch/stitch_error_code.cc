/*
 * Maps a result code to its GUI text by using its distance from the first error code as a table
 * index.
 */
#include "stitch/stitch_error_code.h"

const char* StitchErrorText(int code) {
  // Entries follow the enum's order without gaps: 1003 picks index 3. The empty entry keeps the
  // place of 1006, so later texts stay aligned.
  static const char* const kTexts[] = {
      "Invalid input params",         "Invalid command line arguments",
      "Insufficient memory",          "Failed to open source file",
      "Checkboard images not enough", "Invalid intrinsic params",
      "",                             "Failed to write to disk",
      "Image is empty",               "Matching point isn't enough",
      "Invalid depth map params",     "Invalid extrinsic params",
      "Failed to init stitcher library", "Invalid preview source",
      "Insufficient disk space",      "Failed on frame blending",
      "Unknown error",
  };
  if (code < kInvalidInputParams || code > kUnknownError) return "";
  return kTexts[code - kInvalidInputParams];
}
