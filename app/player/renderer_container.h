// The player's render view and the owner of its playback engine. It runs the render loop with
// a sample source and a flat model, builds one engine per playlist (one file clip per url) on
// Qt's global pool, feeds every presented sample group into the sample source, polls the play
// position every 33 ms and turns the engine's notifications into signals.
//
// Threads: the GUI thread (constructor, timer, public operations, uninit); the pool (first
// set-up, rebuilds); the engine's threads (notifications, presented groups); the render thread
// (the loop's notifier). One mutex guards the engine pointer, the urls, the track
// configurations, the clip time table, the sample source and model pointers and the pending
// playlist; readers take shared_ptr copies and call the engine outside it. A playlist arriving
// while a set-up or rebuild runs is kept (the latest one) and applied when that task ends.
#pragma once

#include <QFuture>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vlm {
class Previewer2;
struct RenderTrackConfig;
}  // namespace vlm

namespace zelrender {
class HybridRender;
class RenderModel;
class SequenceSource;
}  // namespace zelrender

class CudaContext;
class RenderingWidget;

class RendererContainer : public QWidget {
  Q_OBJECT

 public:
  // Where one playlist entry lies on the timeline, in ms.
  struct ClipTimeEntry {
    int64_t start = 0;
    int64_t end = 0;
    std::string url;
  };
  using ClipTimeTable = std::vector<ClipTimeEntry>;

  // The poll interval of the play position.
  static constexpr int kPollIntervalMs = 33;

  RendererContainer(const std::vector<std::string>& files, QWidget* parent = nullptr);
  ~RendererContainer() override;

  // GUI thread. Starts the first set-up on the pool.
  void init();
  // GUI thread. Waits for the set-up and rebuild tasks, releases the engine and tears the
  // render loop down; afterwards every operation does nothing.
  void uninit();

  bool isPlaying();
  // Sum of the playlist's video durations in ms, from the clip table of the current engine.
  long long totalDuration();
  void startPlay(long long position);
  void startPlay();
  void stopPlay();
  void seekToBegin();
  void seekPlay(long long position);
  void updatePlaylist(const std::vector<std::string>& urls);
  // The url (UTF-8) of the clip under the play position, or empty.
  QString getCurrentFile();

  // The url of the first entry with start <= position <= end, or empty: a boundary belongs to
  // the earlier clip.
  static std::string fileAt(const ClipTimeTable& table, int64_t positionMs);
  // The running total of the durations in ms, truncated after each addition.
  static int64_t addDuration(int64_t totalMs, double durationS);

  RenderingWidget* renderingWidget() const { return renderingWidget_; }

 signals:
  void timeChanged(long long position);
  void prepareStarted();
  void prepareFinished();
  void prepareFailed(int code);
  void playingCompleted();
  void playingError(int code, QString description);
  void seekFinished();

 public slots:
  void onTimeout();

 protected:
  // Pool thread.
  void setupRender();
  void setupPreviwer();
  // Fills the clip time table for the current urls and returns the engine's project.
  std::vector<std::shared_ptr<vlm::RenderTrackConfig>> createMediaClips();
  void destroyRender();
  // Pool thread, during the render set-up: the source the presented groups are put into.
  virtual std::shared_ptr<zelrender::SequenceSource> createSampleSource();

  std::shared_ptr<vlm::Previewer2> engine();
  ClipTimeTable clipTimeTable();
  std::vector<std::string> urls();

 private:
  // Pool thread: release the engine and build one for the urls until no playlist is pending.
  void rebuildLoop();
  void attachRendererOnGuiThread(const std::shared_ptr<zelrender::HybridRender>& render);
  void releaseEngine();

  QTimer* pollTimer_ = nullptr;
  RenderingWidget* renderingWidget_ = nullptr;

  std::mutex mutex_;
  std::shared_ptr<zelrender::HybridRender> render_;
  std::shared_ptr<zelrender::SequenceSource> sampleSource_;
  std::shared_ptr<zelrender::RenderModel> renderModel_;
  std::shared_ptr<vlm::Previewer2> engine_;
  std::shared_ptr<CudaContext> cudaContext_;
  std::vector<std::string> urls_;
  std::vector<std::shared_ptr<vlm::RenderTrackConfig>> trackConfigs_;
  ClipTimeTable clipTimeTable_;
  // FFmpeg's code for the first clip of the playlist that could not be read, 0 when none;
  // read by the engine's notifier, which must not wait for mutex_.
  std::atomic<int> unreadClipError_{0};
  std::optional<std::vector<std::string>> pendingUrls_;
  // A set-up or rebuild task runs (or is about to).
  bool busy_ = false;
  // uninit has begun: no task may create an engine any more.
  bool closing_ = false;
  bool tornDown_ = false;
  bool initStarted_ = false;

  QFuture<void> initFuture_;
  QFuture<void> rebuildFuture_;
};
