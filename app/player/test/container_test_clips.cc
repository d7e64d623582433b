/*
 * Builds one ffmpeg command line that generates a clip from filter sources: a colour input for
 * each segment, then a sine tone when sound is wanted. A concat filter joins the colours in order,
 * and the exit status of the run decides the result.
 */
#include "container_test_clips.h"

#include <stdlib.h>

#include <sstream>

#include "vlm_test/test_support.h"

namespace container_test {

// The engines of these tests play into openal-soft's null device.
static const bool kNullAudio = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

bool MakeClip(const std::string& path, const std::vector<std::string>& colours,
              const std::vector<double>& seconds, bool audio, int width, int height) {
  if (colours.empty() || colours.size() != seconds.size()) return false;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  double total = 0;
  for (size_t i = 0; i < colours.size(); ++i) {
    std::ostringstream source;
    source << "color=c=" << colours[i] << ":s=" << width << "x" << height << ":r=20:d="
           << seconds[i];
    argv.insert(argv.end(), {"-f", "lavfi", "-i", source.str()});
    total += seconds[i];
  }
  if (audio) {
    std::ostringstream tone;
    tone << "sine=f=440:r=48000:d=" << total;
    argv.insert(argv.end(), {"-f", "lavfi", "-i", tone.str()});
  }
  std::ostringstream graph;
  // ffmpeg numbers inputs in the order they were added, so the tone comes after the colours: two
  // colours give [0:v][1:v]concat=n=2 here and 2:a as the audio map below.
  for (size_t i = 0; i < colours.size(); ++i) graph << "[" << i << ":v]";
  graph << "concat=n=" << colours.size() << ":v=1:a=0,format=yuv420p[v]";
  argv.insert(argv.end(), {"-filter_complex", graph.str(), "-map", "[v]"});
  if (audio) {
    argv.insert(argv.end(),
                {"-map", std::to_string(colours.size()) + ":a", "-c:a", "aac", "-b:a", "64k"});
  }
  // At 20 frames per second, -g 20 keeps keyframes at most one second apart.
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-t",
                           std::to_string(total), path});
  return vlm_test::RunProgram(argv) == 0;
}

}  // namespace container_test
