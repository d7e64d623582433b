// The previewer's interactive preview: a widget holding the engine's GL view, the render loop
// behind it and the frame source it feeds. Preview images handed over by the main window become
// video frames for the renderer; a projection request rebuilds the root render model on the
// render thread at its next frame; drags of the flat view are reported through
// `sphereModelRotated` (emitted on the render thread).
//
// Threads: the GUI thread constructs, hands over frames, switches projections and destroys; the
// set-up runs once on Qt's global thread pool; the render thread runs the per-frame callback,
// the notifier and the drag report. The render loop, the source, the root model, the latest
// frame and the projection request are shared between them under one mutex.
#pragma once

#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <glm/mat4x4.hpp>
#include <opencv2/core.hpp>

struct AVFrame;

namespace zelrender {
class HybridRender;
class RenderModel;
class SequenceSource;
}  // namespace zelrender

class RenderingWidget;

// The projection the window asks for; the values are the data of the projection menu actions.
enum PanoMode : int32_t {
  CrystalBall = 0,
  TinyPlanet = 1,
  NaturalView = 2,
  Flat = 3,
  Default = 4,
};

class RendererContainer : public QWidget {
  Q_OBJECT

 public:
  // Builds the view and starts the render set-up on Qt's global thread pool.
  explicit RendererContainer(QWidget* parent = nullptr);
  ~RendererContainer() override;

  // Pool thread, once (the constructor starts it).
  void setupRender();
  // A new model for the current projection, or none (flat view of a job that is neither a
  // panorama nor stereo nor VR180).
  std::shared_ptr<zelrender::RenderModel> createRenderModel();
  // Render thread: replaces the root model and applies the projection's view mode.
  void updateRenderModel();
  // Applied at the next frame of the render loop; of several requests the last wins.
  void updatePanoMode(PanoMode mode);

  // Shows an image whose channels are already in red, green, blue order: CV_16UC3 goes as
  // RGB48LE, anything else 8-bit three-channel as RGB24. Other types are refused (W record).
  void updateFrame(const cv::Mat& image);
  // Shows a video frame; before the set-up has made the source the latest one is kept and
  // handed over once it exists.
  void updateFrame(std::shared_ptr<AVFrame>& frame);
  // Keeps a deep copy as `originalFrame`.
  void setOriginalFrame(const cv::Mat& image);

  // The flat view's sphere rotation; the identity in sphere modes and without a model.
  glm::mat4 getSphereRotation();
  // The root model on screen (empty before the set-up and after cleanup).
  std::shared_ptr<zelrender::RenderModel> renderModel() const;
  PanoMode panoMode() const;
  // The frame last queued for the renderer, or kept until the source exists.
  std::shared_ptr<AVFrame> lastQueuedFrame() const;

  void enableGridline(bool enable);
  bool gridlineEnabled() const;
  void enableMouseTracking(bool enable);
  RenderingWidget* renderingWidget() const { return renderWidget; }

  // Stops the render loop and the source; disconnects `sphereModelRotated` first so that a
  // drag ending meanwhile cannot hold the render thread on the GUI thread. The destructor
  // calls it; further calls do nothing.
  void destroyRender();

  // The gyro quaternion of the job as a rotation; a zero or non-finite one gives the identity
  // (W record), any other is normalised first.
  static glm::mat4 rotationFromQuaternion(double x, double y, double z, double w);

  // The unadjusted preview the window's colour passes start from (GUI thread only).
  cv::Mat originalFrame;

 signals:
  // Render thread: the flat view's sphere rotation after a drag ended.
  void sphereModelRotated(glm::mat4 rotation);

 private:
  // What a new model needs of the job, read on the GUI thread (the job record is the GUI's).
  struct JobLayout {
    bool pano = false;
    bool stereoOrVR180 = false;
    glm::mat4 rotation{1.0f};
  };
  static JobLayout readJobLayout();
  std::shared_ptr<zelrender::RenderModel> createRenderModel(PanoMode mode,
                                                            const JobLayout& layout);
  // Called by the rotate controller on the render thread.
  void onDragEnded(const glm::mat4& rotation);
  void putFrame(const std::shared_ptr<AVFrame>& frame);
  void setupRenderLoop(const std::shared_ptr<zelrender::HybridRender>& r);

  RenderingWidget* renderWidget = nullptr;

  mutable std::mutex mutex_;
  int placeholderWidth = 0;
  std::shared_ptr<zelrender::HybridRender> render;
  std::shared_ptr<zelrender::SequenceSource> source;
  std::shared_ptr<zelrender::RenderModel> renderModel_;
  bool panoModeChanged = false;
  // renderModel_ waits to become the loop's root at its first frame.
  bool rootPending_ = false;
  PanoMode panoMode_ = Flat;
  JobLayout layout_;
  cv::Mat currentFrame;
  // The latest frame that arrived before the source existed.
  std::shared_ptr<AVFrame> pendingFrame_;
  std::shared_ptr<AVFrame> lastFrame_;
  bool destroyed_ = false;
  bool setupDone_ = false;
  std::condition_variable setupCond_;

  // Drag reports: none starts after closing_; destroyRender waits for a running one.
  std::atomic<bool> closing_{false};
  int emitting_ = 0;
  std::condition_variable emitCond_;
};
