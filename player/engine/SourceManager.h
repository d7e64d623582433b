// Where the readers of a playback project find the file source of a clip part. The engine owns
// the sources; readers hold the plain pointers it hands out for as long as the project plays.
#pragma once

#include <string>

namespace vlm {

class FileSource;

class SourceManager {
 public:
  virtual ~SourceManager() = default;

  // The source of part `part` of clip `clipIndex` of the track named `trackName`. An unknown
  // track ("track not found: ") or a clip that is not a file clip ("this clip is not a file
  // clip: ") is a check failure: callers ask only for the file clips of their own tracks.
  virtual FileSource* GetSource(const std::string& trackName, int clipIndex, int part) = 0;
};

}  // namespace vlm
