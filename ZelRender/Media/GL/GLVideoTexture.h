// The hand-over point between the decoders and the render thread. Producers queue presentation
// steps (sample groups); once per frame the render thread turns the step at the head into
// texture frames through the texture loaders, wraps them as media textures and makes it the
// presenting group. It bounds the steps in flight (FIFO blocks the producer, MAILBOX replaces a
// waiting step), shows a step that repeats the one on screen without uploading it, and recycles
// the texture frames of former steps once the GPU has finished with them.
//
// Threads: QueueFrame/AddFrame and AbortQueue from any thread; everything else on the render
// thread with its GL context current.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace Oryol {
class AppContext;
}
namespace vlm {
struct MediaSample;
struct VideoSampleGroup;
}  // namespace vlm
namespace kerfa {
class Job;
class JobWeaver;
}  // namespace kerfa

namespace zelrender {

class MediaTextureGroup;
class TextureFrame;
class TextureLoader;

// The asynchronous uploads of one queued step; none is submitted today, so every upload runs
// on the render thread.
class SampleFuture {
 public:
  SampleFuture() = default;
  // Requests cancellation of every job.
  ~SampleFuture();
  SampleFuture(const SampleFuture&) = delete;
  SampleFuture& operator=(const SampleFuture&) = delete;

  // Waits for every job; when any reported false, the group's samples drop their GPU-friendly
  // frames.
  void Wait();
  void CancelAll();

  std::shared_ptr<MediaTextureGroup> sampleGroup;
  std::list<std::shared_ptr<kerfa::Job>> jobs;
};

class GLVideoTexture {
 public:
  enum class FrameLoadingState : int32_t { PENDING = 0, LOADING = 1, LOADED = 2 };
  enum class QueueMode : int32_t { MAILBOX = 0, FIFO = 1 };

  GLVideoTexture(bool unused, uint64_t capacity);
  virtual ~GLVideoTexture();
  GLVideoTexture(const GLVideoTexture&) = delete;
  GLVideoTexture& operator=(const GLVideoTexture&) = delete;

  // Final: wakes blocked producers, and every later group is refused.
  void AbortQueue();
  void SetQueueMode(QueueMode mode);
  // Planar YUV frames are uploaded when their textures are first read, not when they are
  // loaded. Before Init.
  void SetDeferUploads(bool defer) { deferUploads_ = defer; }
  // Told of each group as it is queued, on the thread that queues it, outside the queue's lock.
  void SetQueuedListener(std::function<void(const std::shared_ptr<MediaTextureGroup>&)> listener);
  void Init(Oryol::AppContext* context);

  // Producer side; FIFO may block until the render thread takes a step or the queue aborts.
  void QueueFrame(const std::shared_ptr<vlm::VideoSampleGroup>& group);
  void AddFrame(const std::shared_ptr<MediaTextureGroup>& group);
  bool AllSampleAreLimitedHwBufferInQueue() const;

  // Render thread: makes the textures of pending head entries; true when a loaded step waits.
  // `errorCode` gets the validation code of a dropped step (0 otherwise).
  bool PrepareAndCheckUpdate(int32_t* errorCode = nullptr);
  // Pops the loaded head step and makes it the presenting group (a fatal check without one).
  std::shared_ptr<MediaTextureGroup> Update();

  std::vector<std::shared_ptr<TextureFrame>> LoadSampleGroup(const vlm::VideoSampleGroup& group);
  std::vector<std::shared_ptr<TextureFrame>> LoadFrames(
      const std::vector<std::shared_ptr<vlm::MediaSample>>& samples);
  // 0 valid, 1 empty list, 2 null frame, 3 null native texture, 4 size <= 0, 5 native id 0.
  int32_t CheckCurrTextureFramesNativeValid(
      const std::vector<std::shared_ptr<TextureFrame>>& frames);
  void Gc();
  void Deinit();

  // For the owner's diagnostics and the tests.
  size_t QueueSize() const;
  size_t RetiredCount() const;

 protected:
  // Appends the loaders in the order they are tried.
  virtual void InitTextureLoaders(Oryol::AppContext* context);

  std::vector<std::shared_ptr<TextureLoader>> loaders_;

 private:
  using Entry = std::tuple<std::shared_ptr<MediaTextureGroup>, std::shared_ptr<SampleFuture>,
                           FrameLoadingState>;
  struct RetiredFrame {
    std::shared_ptr<TextureFrame> frame;
    bool consumed = false;
    bool releasePending = false;
  };

  bool IsSameSample(const vlm::MediaSample& a, const vlm::MediaSample& b) const;
  bool IsRepeatGroup(const MediaTextureGroup& group) const;
  void AbortLocked();
  void Warn(const char* text);

  bool aborted_ = false;
  QueueMode queueMode_ = QueueMode::MAILBOX;
  std::list<Entry> queue_;
  mutable std::mutex queueMutex_;
  std::function<void(const std::shared_ptr<MediaTextureGroup>&)> queuedListener_;
  bool deferUploads_ = false;
  std::condition_variable queueCond_;
  uint64_t capacity_;
  std::atomic<bool> hasPresenting_{false};
  std::shared_ptr<MediaTextureGroup> presenting_;
  bool reused_ = false;
  int32_t warningCount_ = 0;
  mutable std::mutex retiredMutex_;
  std::list<RetiredFrame> retired_;
  std::unique_ptr<kerfa::JobWeaver> uploadWeaver_;
  Oryol::AppContext* appContext_ = nullptr;
};

}  // namespace zelrender
