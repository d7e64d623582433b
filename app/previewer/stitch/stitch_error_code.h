// The preview's result codes and the texts the GUI shows after "Stitch thread failed: ".
#pragma once

enum StitchErrorCode : int {
  kStitchOk = 0,
  kInvalidInputParams = 1000,
  kInvalidCommandLineArguments = 1001,
  kInsufficientMemory = 1002,
  kFailedToOpenSourceFile = 1003,
  kCheckboardImagesNotEnough = 1004,
  kInvalidIntrinsicParams = 1005,
  kUndescribedError = 1006,
  kFailedToWriteToDisk = 1007,
  kImageIsEmpty = 1008,
  kMatchingPointNotEnough = 1009,
  kInvalidDepthMapParams = 1010,
  kInvalidExtrinsicParams = 1011,
  kFailedToInitStitcher = 1012,
  kInvalidPreviewSource = 1013,
  kInsufficientDiskSpace = 1014,
  kFailedOnFrameBlending = 1015,
  kUnknownError = 1016,
};

// The GUI text of `code`; empty for 0, 1006 and codes outside 1000-1016.
const char* StitchErrorText(int code);
