#include "previewer/widgets/renderer_container.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include <glm/gtc/quaternion.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "Core/App/AppContext.h"
#include "Core/Memory.h"
#include "RenderModel/CameraController.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "RenderModel/RenderModelType.h"
#include "RenderModel/SphereRotateController.h"
#include "RenderModel/SphereViewMode.h"
#include "Renderer/HybridRender.h"
#include "Source/Sequence/SequenceSource.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "av_toolbox/frame_util.h"
#include "kerfabase/logging/llog.h"
#include "previewer/commandline_parser.h"
#include "previewer/utilities.h"
#include "previewer/widgets/rendering_widget.h"

namespace {

constexpr int32_t kDragEnded = 14;

zelrender::SphereViewMode TinyPlanetMode() {
  zelrender::SphereViewMode mode(-1.5707964f, 2.3911011f, 1.0f, -1.5707964f, 0.87266463f, 0.01f,
                                 1.5707964f, 2.6179938f, 1.0f, true);
  mode.SetType(zelrender::SphereViewMode::Type::TinyPlanet);
  return mode;
}

zelrender::SphereViewMode ViewModeOf(PanoMode mode) {
  switch (mode) {
    case CrystalBall:
      return zelrender::SphereViewMode::MagicBall(true);
    case TinyPlanet:
      return TinyPlanetMode();
    case NaturalView:
      return zelrender::SphereViewMode::Perspective(true);
    default:
      return zelrender::SphereViewMode::Fisheye(true);
  }
}

std::shared_ptr<vlm::VideoSampleGroup> GroupOf(const std::shared_ptr<AVFrame>& frame) {
  auto group = std::make_shared<vlm::VideoSampleGroup>();
  group->samples.push_back(std::make_shared<vlm::MediaSample>(frame));
  return group;
}

// The image's bytes row by row into a new frame (its pitch may exceed the row's bytes).
std::shared_ptr<AVFrame> FrameOf(const cv::Mat& image) {
  const AVPixelFormat format = image.type() == CV_16UC3 ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24;
  std::shared_ptr<AVFrame> frame = vlm::NewAVFrame(image.cols, image.rows, format, 32);
  if (!frame || !frame->data[0]) return nullptr;
  const size_t rowBytes = size_t(image.cols) * image.elemSize();
  for (int y = 0; y < image.rows; ++y) {
    std::memcpy(frame->data[0] + size_t(y) * size_t(frame->linesize[0]), image.ptr(y), rowBytes);
  }
  return frame;
}

}  // namespace

RendererContainer::RendererContainer(QWidget* parent) : QWidget(parent) {
  // The drag report crosses threads by a queued connection.
  qRegisterMetaType<glm::mat4>("glm::mat4");
  auto* layout = new QHBoxLayout(this);
  renderWidget = new RenderingWidget();
  layout->addWidget(renderWidget);
  // The job record belongs to the GUI thread: take what the set-up and the models need here.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    placeholderWidth = CommandlineParser::singleton()->param.output.width;
    layout_ = readJobLayout();
  }
  QtConcurrent::run([this] {
    try {
      setupRender();
    } catch (const std::exception& e) {
      LLOG(E) << "render set-up failed: " << e.what();
    } catch (...) {
      LLOG(E) << "render set-up failed";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    setupDone_ = true;
    setupCond_.notify_all();
  });
}

RendererContainer::~RendererContainer() {
  destroyRender();
  std::lock_guard<std::mutex> lock(mutex_);
  currentFrame.release();
  pendingFrame_.reset();
  renderModel_.reset();
}

RendererContainer::JobLayout RendererContainer::readJobLayout() {
  JobLayout layout;
  layout.pano = Utilities::isPano();
  layout.stereoOrVR180 = Utilities::isStereo() || Utilities::isVR180();
  const GyroParam& gyro = CommandlineParser::singleton()->param.gyro;
  layout.rotation = rotationFromQuaternion(gyro.diffQuatX, gyro.diffQuatY, gyro.diffQuatZ,
                                           gyro.diffQuatW);
  return layout;
}

glm::mat4 RendererContainer::rotationFromQuaternion(double x, double y, double z, double w) {
  const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w);
  const double scale =
      finite ? std::max({std::fabs(x), std::fabs(y), std::fabs(z), std::fabs(w)}) : 0.0;
  if (scale == 0.0) {
    LLOG(W) << "unusable gyro quaternion (" << x << ", " << y << ", " << z << ", " << w
            << "), using the identity";
    return glm::mat4(1.0f);
  }
  // Scaled first so that neither tiny nor huge components over- or underflow.
  x /= scale, y /= scale, z /= scale, w /= scale;
  const double norm = std::sqrt(x * x + y * y + z * z + w * w);
  const glm::quat q(float(w / norm), float(x / norm), float(y / norm), float(z / norm));
  return glm::mat4_cast(q);
}

void RendererContainer::setupRender() {
  auto r = std::make_shared<zelrender::HybridRender>(Oryol::Memory::New<Oryol::PlatformData>(),
                                                     false, false);
  // The loop's thread runs from construction: it must be quit on every way out.
  try {
    setupRenderLoop(r);
  } catch (...) {
    bool started;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started = render == r;
    }
    if (!started) r->Quit();
    throw;
  }
}

void RendererContainer::setupRenderLoop(const std::shared_ptr<zelrender::HybridRender>& r) {
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = destroyed_;
  }
  if (gone) {
    r->Quit();
    return;
  }
  r->SetNotifier([this](zelrender::HybridRender::NotifyType type, int, int,
                        const zelrender::HybridRender::State&) {
    if (type != zelrender::HybridRender::RENDER_CLEANUP) return;
    std::shared_ptr<zelrender::SequenceSource> s;
    std::shared_ptr<zelrender::RenderModel> m;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = std::move(source);
      m = std::move(renderModel_);
    }
  });
  zelrender::HybridRender* loop = r.get();
  r->SetOnRenderCallback([this, loop] {
    std::shared_ptr<zelrender::RenderModel> first;
    bool changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rootPending_) first = renderModel_;
      rootPending_ = false;
      changed = panoModeChanged;
    }
    // A projection asked for meanwhile replaces the first model anyway.
    if (changed) {
      updateRenderModel();
    } else if (first) {
      loop->SetRootRenderModel(first);
    }
  });

  // The first model becomes the loop's root at its first frame: a loop that never got its view
  // would otherwise release a model it never set up when it is quit.
  std::shared_ptr<zelrender::RenderModel> model = createRenderModel();
  auto s = std::make_shared<zelrender::SequenceSource>(true);
  r->SetSource(s);

  std::shared_ptr<AVFrame> first;
  cv::Mat placeholder;
  int width;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first = std::move(pendingFrame_);
    width = placeholderWidth;
  }
  if (!first) {
    // Black, as wide as the output and half as high, until the first preview.
    const int w = std::max(width, 2);
    placeholder = cv::Mat::zeros(w / 2, w, CV_8UC3);
    first = FrameOf(placeholder);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = destroyed_;
    if (!gone) {
      // A frame handed over meanwhile is newer than the one taken above.
      if (pendingFrame_) first = std::move(pendingFrame_), placeholder.release();
      render = r;
      source = s;
      renderModel_ = model;
      rootPending_ = model != nullptr;
      if (!placeholder.empty()) currentFrame = placeholder;
      if (first) {
        s->PutSample(GroupOf(first));
        lastFrame_ = first;
      }
    }
  }
  if (gone) {
    // Quit outside the lock: the loop's cleanup notification takes it.
    r->Quit();
    s->Destroy();
    return;
  }
  // The widget is the GUI thread's: attach there, unless the view is gone by then. Posted only
  // now that the loop is published: an idle GUI thread may run it at once.
  std::weak_ptr<zelrender::HybridRender> weak = r;
  QMetaObject::invokeMethod(
      this,
      [this, weak] {
        std::shared_ptr<zelrender::HybridRender> attach;
        {
          // Under the mutex the set-up thread took after making the loop: ThreadSanitizer does
          // not see the hand-over through Qt's event queue, and reported this first look at the
          // loop as a race with its making.
          std::lock_guard<std::mutex> lock(mutex_);
          attach = weak.lock();
          if (!attach || destroyed_ || attach != render) return;
        }
        // Outside the lock: the bridge may wait for the render thread. destroyRender runs on
        // this thread, so the loop stays attached-to-be until then.
        renderWidget->setRenderer(attach.get());
      },
      Qt::QueuedConnection);
  r->Start();
}

std::shared_ptr<zelrender::RenderModel> RendererContainer::createRenderModel() {
  PanoMode mode;
  JobLayout layout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = panoMode_;
    layout = layout_;
  }
  return createRenderModel(mode, layout);
}

std::shared_ptr<zelrender::RenderModel> RendererContainer::createRenderModel(
    PanoMode mode, const JobLayout& layout) {
  using zelrender::RenderModelType;
  if (mode != Flat) {
    return std::make_shared<zelrender::SphereRenderModel>(
        RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR));
  }
  if (layout.stereoOrVR180) {
    return std::make_shared<zelrender::PlaneRenderModel>(RenderModelType(RenderModelType::PLANE));
  }
  if (!layout.pano) return nullptr;
  RenderModelType type(RenderModelType::PLANE_EQUIRECTANGULAR);
  type.SetPreferDynamicVertex(false);
  auto plane = std::make_shared<zelrender::PlaneStitchingRenderModel>(type);
  plane->ActivateInteraction();
  plane->SetSphereRotation(layout.rotation);
  plane->GetRotateController()->SubscribeUserEvents([this](const zelrender::SphereRotateEvent& e) {
    if (e.type == kDragEnded) onDragEnded(e.rotation);
  });
  return plane;
}

void RendererContainer::onDragEnded(const glm::mat4& rotation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    ++emitting_;
  }
  // The window's connection is blocking: this returns once its handler has.
  emit sphereModelRotated(rotation);
  std::lock_guard<std::mutex> lock(mutex_);
  --emitting_;
  emitCond_.notify_all();
}

void RendererContainer::updateRenderModel() {
  LLOG(I) << "update render model";
  PanoMode mode;
  JobLayout layout;
  std::shared_ptr<zelrender::HybridRender> r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = panoMode_;
    layout = layout_;
    r = render;
    // Cleared before building, so that a request arriving meanwhile waits for the next frame.
    panoModeChanged = false;
  }
  std::shared_ptr<zelrender::RenderModel> model = createRenderModel(mode, layout);
  if (r) r->SetRootRenderModel(model);
  if (auto sphere = std::dynamic_pointer_cast<zelrender::SphereRenderModel>(model)) {
    auto controller =
        std::dynamic_pointer_cast<zelrender::CameraController>(sphere->GetCameraController());
    if (controller) {
      controller->SetViewMode(ViewModeOf(mode), false);
      controller->SetRoll(0.0f);
    }
  }
  // Published once its view mode is set.
  std::shared_ptr<zelrender::RenderModel> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(renderModel_);
    renderModel_ = model;
  }
  // Released here, on the render thread, unless someone else still holds it.
  previous.reset();
  LLOG(I) << "update render model finished";
}

void RendererContainer::updatePanoMode(PanoMode mode) {
  JobLayout layout = readJobLayout();
  std::lock_guard<std::mutex> lock(mutex_);
  panoMode_ = mode;
  layout_ = layout;
  panoModeChanged = true;
}

PanoMode RendererContainer::panoMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return panoMode_;
}

void RendererContainer::updateFrame(const cv::Mat& image) {
  if (image.empty() || (image.type() != CV_8UC3 && image.type() != CV_16UC3)) {
    LLOG(W) << "not shown: an image of type " << image.type() << " and size " << image.cols
            << " x " << image.rows;
    return;
  }
  std::shared_ptr<AVFrame> frame = FrameOf(image);
  if (!frame) {
    LLOG(E) << "cannot allocate a frame of " << image.cols << " x " << image.rows;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (currentFrame.data != image.data || currentFrame.size != image.size) currentFrame = image;
  }
  putFrame(frame);
}

void RendererContainer::updateFrame(std::shared_ptr<AVFrame>& frame) {
  if (!frame) return;
  putFrame(frame);
}

void RendererContainer::putFrame(const std::shared_ptr<AVFrame>& frame) {
  std::shared_ptr<vlm::VideoSampleGroup> group = GroupOf(frame);
  std::lock_guard<std::mutex> lock(mutex_);
  if (destroyed_) return;
  // Under the lock, so that frames reach the queue in the order they were handed over.
  if (source) {
    source->PutSample(group);
  } else {
    pendingFrame_ = frame;
  }
  lastFrame_ = frame;
}

std::shared_ptr<AVFrame> RendererContainer::lastQueuedFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFrame_;
}

void RendererContainer::setOriginalFrame(const cv::Mat& image) {
  originalFrame.release();
  originalFrame = image.clone();
}

glm::mat4 RendererContainer::getSphereRotation() {
  auto plane = std::dynamic_pointer_cast<zelrender::PlaneStitchingRenderModel>(renderModel());
  return plane ? plane->GetSphereRotation() : glm::mat4(1.0f);
}

std::shared_ptr<zelrender::RenderModel> RendererContainer::renderModel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderModel_;
}

void RendererContainer::enableGridline(bool enable) {
  renderWidget->gridline = enable;
  renderWidget->update();
}

bool RendererContainer::gridlineEnabled() const { return renderWidget->gridline; }

void RendererContainer::enableMouseTracking(bool enable) {
  renderWidget->setAttribute(Qt::WA_MouseTracking, enable);
}

void RendererContainer::destroyRender() {
  // No drag report may wait for the GUI thread while it joins the render thread.
  disconnect(this, &RendererContainer::sphereModelRotated, nullptr, nullptr);
  std::shared_ptr<zelrender::HybridRender> r;
  std::shared_ptr<zelrender::SequenceSource> s;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (destroyed_) return;
    closing_ = true;
    // The set-up never waits for this thread, so this wait ends.
    setupCond_.wait(lock, [this] { return setupDone_; });
    destroyed_ = true;
    r = std::move(render);
    s = std::move(source);
    pendingFrame_.reset();
  }
  renderWidget->removeRenderer();
  {
    // A report posted before the disconnection waits for the GUI thread to take it.
    std::unique_lock<std::mutex> lock(mutex_);
    while (emitting_ > 0) {
      lock.unlock();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
      lock.lock();
      emitCond_.wait_for(lock, std::chrono::milliseconds(5), [this] { return emitting_ == 0; });
    }
  }
  if (r) r->Quit();
  if (s) s->Destroy();
}
