// The identity of a media asset's source: its URL, whether reading it goes over the network,
// and a short description for logs and comparisons. A playlist is read once, at construction,
// to describe it by its size and first segment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EmPlaylist.h"

namespace vlm {

class AUri {
 public:
  // Time-out of each connect and read when the playlist itself is remote.
  static constexpr int kPlaylistFetchTimeoutMs = 5000;

  // `option` is not stored (it starts at 0; see SetOption). A remote playlist is fetched with
  // a short time-out; `canceller` lets another thread end that fetch early.
  AUri(const std::string& url, int64_t option,
       std::shared_ptr<FetchCanceller> canceller = nullptr);
  virtual ~AUri() = default;

  virtual bool IsEqual(const AUri* other) const;
  virtual bool IsEqual(const std::shared_ptr<AUri>& other) const;
  virtual bool IsValid() const;
  virtual bool IsRemote() const;
  virtual int64_t GetOption() const;
  virtual const std::string& GetUrl() const;
  virtual const std::string& GetDesc() const;
  virtual AUri& SetOption(int64_t value);

 private:
  std::string url_;
  std::string description_;
  bool remote_ = false;
  int64_t option_ = 0;
};

}  // namespace vlm
