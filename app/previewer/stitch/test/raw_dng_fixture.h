// A small Bayer DNG written through the DNG layer, with the 2 x 2 colour-filter pattern given
// (plane colours 0 red, 1 green, 2 blue).
#pragma once

#include <array>
#include <string>

#include <opencv2/core.hpp>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_image_writer.h"
#include "platform/dng/dng_stream.h"

namespace stitch_test {

// Fills a negative in memory and writes it to path. The pattern is given row by row, so the
// default {0, 1, 1, 2} is red, green over green, blue.
inline void WriteRawDng(const std::string& path, const cv::Mat& bayer,
                        std::array<uint8_t, 4> pattern = {0, 1, 1, 2}) {
  dng_host host;
  dng_negative n;
  dng_mosaic_info mosaic;
  mosaic.fCFAPatternSize = dng_point(2, 2);
  mosaic.fCFAPattern[0][0] = pattern[0];
  mosaic.fCFAPattern[0][1] = pattern[1];
  mosaic.fCFAPattern[1][0] = pattern[2];
  mosaic.fCFAPattern[1][1] = pattern[3];
  n.SetMosaicInfo(mosaic);
  const dng_rect area(0, 0, bayer.rows, bayer.cols);
  auto image = host.Make_dng_image(area, 1, ttShort);
  // No row step is passed, so bayer must be a single-channel 16-bit matrix whose rows follow each
  // other without gaps.
  dng_pixel_buffer buffer(area, 0, 1, ttShort, pcInterleaved, bayer.data);
  image->Put(buffer);
  n.SetStage1Image(image);
  // PreviewerEx tests compare these levels, and the neutral set below, with what a load reads
  // back, so change both sides together.
  n.SetBlackLevel(64, 0);
  n.SetWhiteLevel(4095, 0);
  n.fMake = "Velmora";
  n.fModel = "Ostra2";
  n.fUniqueCameraModel = "Velmora Ostra2";
  n.fColorMatrix1 = {0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6};
  n.fCalibrationIlluminant1 = 21;
  n.fAsShotNeutral = {0.5, 1.0, 0.25};
  n.FindNewRawImageDigest(host);
  // The stream is opened for writing and closed explicitly before the function returns, because
  // callers load the file right afterwards.
  dng_file_stream stream(path, true);
  dng_image_writer().WriteDNG(host, stream, n, nullptr, 0x01040000, true);
  stream.Close();
}

}  // namespace stitch_test
