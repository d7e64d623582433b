// Prints the PSNR of an equirectangular panorama of the bundled job against the job scene, both
// brought to 800 x 400 on the stitcher's sphere map (for panoramas of other stitchers, such as
// nona and enblend's in examples/previewer_job/hugin_compare.sh):
//   panorama_psnr <panorama>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "job_scene/job_scene.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <panorama>\n", argv[0]);
    return 2;
  }
  const cv::Mat panorama = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (panorama.empty() || panorama.cols < 800 || panorama.rows < 400) {
    std::fprintf(stderr, "%s: not a panorama of at least 800 x 400\n", argv[1]);
    return 1;
  }
  const cv::Mat expected = job_scene::asPanorama(job_scene::drawScene(), 800, 400);
  std::printf("%.2f\n", cv::PSNR(job_scene::asPanorama(panorama, 800, 400), expected));
  return 0;
}
