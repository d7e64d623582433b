// Writes the bundled six-lens job's lens pictures, lens0.jpg ... lens5.jpg, rendered from the
// job scene, and the scene itself as scene.jpg (2048 x 1024), into the folder given:
//   make_previewer_job examples/previewer_job
// Run by hand when the scene changes; the pictures are kept in the tree.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "job_scene/job_scene.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const cv::Mat scene = job_scene::drawScene();
  const std::vector<int> jpeg = {cv::IMWRITE_JPEG_QUALITY, 90};
  const std::vector<cv::Mat> lenses = job_scene::renderLenses(scene);
  for (size_t i = 0; i < lenses.size(); ++i) {
    const std::string path = folder + "/lens" + std::to_string(i) + ".jpg";
    if (!cv::imwrite(path, lenses[i], jpeg)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  cv::Mat small;
  cv::resize(scene, small, cv::Size(2048, 1024), 0, 0, cv::INTER_AREA);
  if (!cv::imwrite(folder + "/scene.jpg", small, jpeg)) {
    std::fprintf(stderr, "cannot write %s/scene.jpg\n", folder.c_str());
    return 1;
  }
  std::printf("offset %s\n", job_scene::ringOffset().c_str());
  return 0;
}
