/*
 * Keeps a running yes-or-no answer over a series of URLs: the first accepted URL becomes the
 * reference for the later ones, and once canShare is false each further call returns early without
 * parsing its URL.
 */
#include "ShareDecoderChecker.h"

#include "av_toolbox/EmPlaylist.h"
#include "iosource/CommonDef.h"
#include "logging/llog.h"

namespace vlm {

bool ShareDecoderChecker::Add(const std::string& url) {
  count += 1;
  if (!canShare || url.empty()) {
    canShare = false;
    return false;
  }
  const int type = CheckEmuJsonType(url);
  std::shared_ptr<EmPlaylist> playlist;
  if (type != 0) {
    EmuJsonDeserializer reader;
    std::shared_ptr<Error> error = reader.Deserialize(url);
    if (error != nullptr || reader.playlist == nullptr) {
      LLOG(E) << "emu json parse failed. url: " << UrlForLog(url)
              << " error: " << (error != nullptr ? error->desc : std::string());
      canShare = false;
      return false;
    }
    playlist = reader.playlist;
  }
  if (firstUrl.empty()) {
    firstUrl = url;
    firstEmuJsonType = type;
    firstPlaylist = playlist;
    return true;
  }
  // A plain URL has no playlist, so type is tested before the two playlists are compared.
  if (firstEmuJsonType != 0) {
    canShare = canShare && type != 0 && firstPlaylist != nullptr &&
               firstPlaylist->IsFirstFilenameEqual(playlist);
  } else {
    canShare = canShare && url == firstUrl;
  }
  return canShare;
}

}  // namespace vlm
