// Where the readers of a playback project find the file source of a clip part. The engine's
// implementation is vlm::PreviewerSourceManager (engine/reading); tests give their own.
// Readers hold the plain pointers it hands out for as long as the project plays.
#pragma once

#include <memory>
#include <string>

namespace vlm {

class FileSource;
class Interrupter;

class SourceManager {
 public:
  virtual ~SourceManager() = default;

  // The source of part `part` of clip `clipIndex` of the track named `trackName`. An unknown
  // track ("track not found: ") or a clip that is not a file clip ("this clip is not a file
  // clip: ") is a check failure: callers ask only for the file clips of their own tracks.
  virtual FileSource* GetSource(const std::string& trackName, int clipIndex, int part) = 0;

  // The interrupter shared by every reader of the project; null when the manager keeps none.
  virtual std::shared_ptr<Interrupter> GetInterrupter() { return nullptr; }
};

}  // namespace vlm
