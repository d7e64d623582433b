// Lens photos read from disk as the stitch needs them: 8-bit BGR, as OpenCV's reader gives in
// colour mode, with the size checked from the file's header before any pixel is decoded and
// a damaged or cut-short file reported instead of passing as whole.
#pragma once

#include <string>

#include <opencv2/core.hpp>

// The image at `path`, or an empty image when nothing decodes. An image whose header gives
// more pixels than one image may have is not decoded: `refusal` then receives the reason and
// the image is empty. A JPEG or PNG that decodes only in part is logged at level W with the
// file and the decoder's complaint.
cv::Mat readLensImage(const std::string& path, std::string* refusal);
