/*
 * Works out once, in the constructor, whether a source is remote and how to describe it; the
 * accessors then return the stored results. A playlist is parsed for this and its reader dropped
 * afterwards.
 */
#include "UriConfig.h"

#include "iosource/CommonDef.h"
#include "kerfabase/string_util.h"
#include "kerfabase/url.h"
#include "logging/llog.h"

namespace vlm {

AUri::AUri(const std::string& url, int64_t /*option*/, std::shared_ptr<FetchCanceller> canceller)
    : url_(url) {
  remote_ = kerfa::StringStartsWithIgnoreCase(url, "http://") ||
            kerfa::StringStartsWithIgnoreCase(url, "https://");
  if (CheckEmuJsonType(url) == 0) {
    if (remote_ && url.find('?') != std::string::npos) description_ = kerfa::Uri(url).BaseUrl();
  } else {
    if (remote_) {
      LLOG(W) << "!! EmPlaylist should be local file. otherwise parser maybe slow. url: "
              << UrlForLog(url);
    }
    EmuJsonDeserializer reader;
    reader.SetFetchTimeoutMs(kPlaylistFetchTimeoutMs);
    reader.SetCanceller(std::move(canceller));
    if (reader.Deserialize(url)) {
      // A failed parse doesn't fail construction: the URL stays, and remote_ keeps the answer from
      // the URL's own prefix.
      LLOG(E) << "parse json failed, uri: " << UrlForLog(url);
    } else if (reader.playlist && reader.playlist->SegmentCount() > 0) {
      const EmSegment& first = reader.playlist->GetSegment(0);
      description_ = "EmuJson[size:" + std::to_string(reader.playlist->SegmentCount()) +
                     ";first:" + first.url + "]";
      // The first segment overrides the prefix test, so a local playlist whose first segment is
      // remote counts as remote.
      remote_ = first.is_remote;
    }
  }
  // Reached by plain URLs without a shortened form, failed parses and empty playlists.
  if (description_.empty()) description_ = url_;
}

bool AUri::IsEqual(const AUri* other) const {
  // An empty URL equals nothing, not even another empty one.
  return other != nullptr && !other->url_.empty() && other->url_ == url_;
}

bool AUri::IsEqual(const std::shared_ptr<AUri>& other) const { return IsEqual(other.get()); }
bool AUri::IsValid() const { return !url_.empty(); }
bool AUri::IsRemote() const { return remote_; }
int64_t AUri::GetOption() const { return option_; }
const std::string& AUri::GetUrl() const { return url_; }
const std::string& AUri::GetDesc() const { return description_; }

AUri& AUri::SetOption(int64_t value) {
  option_ = value;
  return *this;
}

}  // namespace vlm
