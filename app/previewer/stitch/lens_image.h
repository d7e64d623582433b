// Lens photos read from disk as the stitch needs them: 8-bit BGR, as OpenCV's reader gives in
// colour mode, with the size checked from the file's header before any pixel is decoded and
// a damaged or cut-short file reported instead of passing as whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

// The image at `path`, or an empty image when nothing decodes. An image whose header gives
// more pixels than one image may have is not decoded: `refusal` then receives the reason and
// the image is empty. A JPEG or PNG that decodes only in part is logged at level W with the
// file and the decoder's complaint.
cv::Mat readLensImage(const std::string& path, std::string* refusal);

// Lens photos decoded once for as long as their files stay as they were: the same path with
// the same device, inode, size and change times gives back the picture decoded before (its
// warning logged again), anything else is read anew. Failures are not kept. The pictures are
// shared, so their holders must not write into them. Safe to call from several threads.
class LensImageCache {
 public:
  LensImageCache() = default;
  LensImageCache(const LensImageCache&) = delete;
  LensImageCache& operator=(const LensImageCache&) = delete;
  // Waits for the decodes started ahead.
  ~LensImageCache();

  cv::Mat read(const std::string& path, std::string* refusal);
  // Called on a decoding thread with each picture that a decode ahead kept.
  using Decoded = std::function<void(const std::string& path, const cv::Mat& image)>;
  // Starts decoding every one of `paths` not kept already, each on a thread of its own, so that
  // the pictures decode side by side with whatever the caller does next. A read() of one of
  // them waits for that decode (not for `then`) and answers from what it kept; a picture it
  // could not keep is read anew by read(). Nothing is logged here: the reads log as they always
  // do. A read from a worker-pool task should come after awaitDecodes(): a decoding thread may
  // use the pool itself.
  void prefetch(const std::vector<std::string>& paths, Decoded then = nullptr);
  // Waits for every decode started ahead, and for its `then`.
  void settle();
  // Waits for every decode started ahead, not for its `then`: reads of those pictures wait for
  // nothing after it.
  void awaitDecodes();
  // Drops every picture whose path is not among `paths` (after the decodes started ahead).
  void keepOnly(const std::vector<std::string>& paths);
  size_t size() const;

 private:
  struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t bytes = 0, modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp& o) const {
      return device == o.device && inode == o.inode && bytes == o.bytes &&
             modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
  };
  struct Entry {
    FileStamp stamp;
    cv::Mat image;
    std::string warning;
  };
  static bool stampOf(const std::string& path, FileStamp& stamp);
  void decodeAhead(const std::string& path, const FileStamp& before, const Decoded& then);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::string, Entry> entries_;
  // Paths being decoded ahead, and the threads doing it.
  std::set<std::string> pending_;
  std::vector<std::thread> workers_;
};
