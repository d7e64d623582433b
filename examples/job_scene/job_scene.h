// The scene the sample jobs are rendered from: an equirectangular picture with a labelled grid
// of meridians and parallels, a horizon, fine texture and a few photographic-like regions
// (sky and clouds, a field, a lake, a town, a forest), so that a misplaced seam or a wrong lens
// angle shows in the stitched panorama. Rows and columns follow the stitcher's sphere map:
// row r is the polar angle r * pi / (rows - 1) from +z, column c the azimuth 2 pi (1 - c / cols).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace job_scene {

// The picture (CV_8UC3, BGR), `width` x `width` / 2; the same pixels on every run.
cv::Mat drawScene(int width = 4096);

// The scene's colour (BGR, 0..255) in the unit direction `d`, bilinear, wrapping in azimuth.
cv::Vec3f colourAt(const cv::Mat& scene, const cv::Vec3f& d);

// The scene as a panorama of `width` x `height` on the same sphere map: each output pixel the
// mean of the scene pixels nearest to it (the scene must be the larger).
cv::Mat asPanorama(const cv::Mat& scene, int width, int height);

// The six 512 x 512 lens frames of the bundled job's ring (220-degree fisheyes, one every 60
// degrees, looking out horizontally), seeing `scene`.
std::vector<cv::Mat> renderLenses(const cv::Mat& scene);

// The ring's lens offset, as the job's XML carries it.
std::string ringOffset();

}  // namespace job_scene
