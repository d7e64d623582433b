// Decides whether the file clips of a track may share decoders: fed the clips' URLs in
// track order, it stays positive only while they all read the same source (the same URL, or
// playlists whose first segments have the same file name). Used on the engine thread.
#pragma once

#include <memory>
#include <string>

namespace vlm {

class EmPlaylist;

class ShareDecoderChecker {
 public:
  // The answer after this URL; false for good once any URL breaks it.
  bool Add(const std::string& url);

  bool canShare = true;
  std::string firstUrl;
  int count = 0;
  int firstEmuJsonType = 0;
  std::shared_ptr<EmPlaylist> firstPlaylist;
};

}  // namespace vlm
