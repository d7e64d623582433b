// One headless preview of a synthetic six-lens photo job: the lens images (the job scene seen
// through a ring of 220-degree fisheyes), the job XML, the preview through the driver, the
// panorama as a PNG and its PSNR against the scene. Usage: preview_job [folder]; without a
// folder a temporary one is made.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "job_scene/job_scene.h"

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char pattern[] = "/tmp/preview_job.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
  }

  const cv::Mat scene = job_scene::drawScene();
  std::string files;
  const std::vector<cv::Mat> lenses = job_scene::renderLenses(scene);
  for (size_t i = 0; i < lenses.size(); ++i) {
    const std::string path = folder + "/lens" + std::to_string(i) + ".png";
    if (!cv::imwrite(path, lenses[i])) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    files += "<file src=\"" + path + "\"/>";
  }
  const std::string job = folder + "/job.xml";
  std::ofstream(job) << "<stitchParam><input type=\"image\" lensCount=\"6\">"
                     << "<imageGroup type=\"jpeg\">" << files << "</imageGroup></input>"
                     << "<blend useOpticalFlow=\"0\"><offset><pano>" << job_scene::ringOffset()
                     << "</pano></offset></blend>"
                     << "<output dst=\"" << folder << "/pano.jpg\" width=\"800\" height=\"400\"/>"
                     << "</stitchParam>";

  StitchParam param;
  if (!param.parseXml(job)) return 1;
  cv::Mat preview, rotation;
  const int code = PreviewerEx::singleton()->GetPreviewImage(param, preview, rotation);
  if (code != 0) {
    std::fprintf(stderr, "Stitch thread failed: %s (%d)\n", StitchErrorText(code), code);
    return 1;
  }
  const std::string out = folder + "/preview.png";
  if (!cv::imwrite(out, preview)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("preview %dx%d written to %s\n", preview.cols, preview.rows, out.c_str());
  if (preview.type() == CV_8UC3) {
    const cv::Mat expected = job_scene::asPanorama(scene, preview.cols, preview.rows);
    std::printf("PSNR against the scene: %.2f dB\n", cv::PSNR(preview, expected));
  }
  return 0;
}
