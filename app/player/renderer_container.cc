#include "renderer_container.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "Core/App/AppContext.h"
#include "Core/Memory.h"
#include "Gfx/GfxSetup.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/RenderModelType.h"
#include "Renderer/HybridRender.h"
#include "Renderer/SceneRenderer.h"
#include "Source/Asset.h"
#include "Source/Sequence/SequenceSource.h"
#include "Source/VideoAsset/VideoAsset.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "cuda_context.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/PreviewerSourceBuilder.h"
#include "logging/llog.h"
#include "playback/Previewer2.h"
#include "rendering_widget.h"

namespace {

constexpr int64_t kMediaNetworkId = std::numeric_limits<int32_t>::min();

// A media time in whole ms, truncated toward zero; what is not a finite time becomes 0.
int64_t ToWholeMs(double ms) {
  if (!std::isfinite(ms)) return 0;
  constexpr double kLimit = 9.0e18;
  if (ms >= kLimit) return static_cast<int64_t>(kLimit);
  if (ms <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(ms);
}

// The engine's frames come as planar YUV: the renderer turns them into RGB before the flat
// model samples its single texture. The flat model takes no input, so a tick without a new
// frame or a new window size has nothing new to show. A picture many times the window's size is
// shrunk to it before the conversion, so the conversion is not drawn at the camera's resolution.
// The window has no depth buffer: the flat model's single quad, drawn over a clear, passes any
// depth test, and llvmpipe would clear, test and write a depth value for every pixel.
class PlayerRender : public zelrender::HybridRender {
 public:
  explicit PlayerRender(Oryol::PlatformData* platformData) : HybridRender(platformData) {
    GetSceneRenderer()->SetConvertSubPlaneTextures(true);
    GetSceneRenderer()->SetReduceLargePictures(true);
    SetDrawOnlyOnChange(true);
  }

 protected:
  void SetupGraphics(const Oryol::GfxSetup& setup) override {
    Oryol::GfxSetup window = setup;
    window.DepthFormat = Oryol::PixelFormat::None;
    HybridRender::SetupGraphics(window);
  }
};

}  // namespace

RendererContainer::RendererContainer(const std::vector<std::string>& files, QWidget* parent)
    : QWidget(parent) {
  pollTimer_ = new QTimer(this);
  cudaContext_ = std::make_shared<CudaContext>();
  urls_ = files;

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  renderingWidget_ = new RenderingWidget(this);
  layout->addWidget(renderingWidget_);

  pollTimer_->setSingleShot(false);
  pollTimer_->setInterval(kPollIntervalMs);
  pollTimer_->start();
  connect(pollTimer_, &QTimer::timeout, this, &RendererContainer::onTimeout);
}

RendererContainer::~RendererContainer() {
  pollTimer_->stop();
  // An engine that was never released would abort in its destructor.
  uninit();
}

void RendererContainer::init() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || initStarted_) return;
    initStarted_ = true;
    busy_ = true;
  }
  initFuture_ = QtConcurrent::run([this] {
    try {
      setupRender();
    } catch (const std::exception& e) {
      LLOG(E) << "render set-up failed: " << e.what();
    }
    rebuildLoop();
  });
}

void RendererContainer::uninit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tornDown_) return;
    tornDown_ = true;
    closing_ = true;
    pendingUrls_.reset();
  }
  // A task still running could otherwise create an engine after the release below.
  initFuture_.waitForFinished();
  rebuildFuture_.waitForFinished();
  releaseEngine();
  destroyRender();
}

void RendererContainer::releaseEngine() {
  std::shared_ptr<vlm::Previewer2> engine;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine = std::move(engine_);
    engine_.reset();
  }
  if (engine) engine->Release();
}

void RendererContainer::rebuildLoop() {
  for (;;) {
    try {
      releaseEngine();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
          busy_ = false;
          return;
        }
      }
      setupPreviwer();
    } catch (const std::exception& e) {
      LLOG(E) << "player set-up failed: " << e.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingUrls_ && !closing_) {
      urls_ = std::move(*pendingUrls_);
      pendingUrls_.reset();
      continue;
    }
    busy_ = false;
    return;
  }
}

void RendererContainer::attachRendererOnGuiThread(
    const std::shared_ptr<zelrender::HybridRender>& render) {
  // The widget belongs to the GUI thread; attaching from the pool would race with its GL set-up.
  std::weak_ptr<zelrender::HybridRender> weak = render;
  QMetaObject::invokeMethod(
      this,
      [this, weak] {
        std::shared_ptr<zelrender::HybridRender> current;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (closing_) return;
          current = render_;
        }
        if (current && current == weak.lock()) renderingWidget_->setRenderer(current.get());
      },
      Qt::QueuedConnection);
}

void RendererContainer::setupRender() {
  auto render = std::make_shared<PlayerRender>(Oryol::Memory::New<Oryol::PlatformData>());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    render_ = render;
  }
  attachRendererOnGuiThread(render);
  render->SetNotifier([this](zelrender::HybridRender::NotifyType type, int, int,
                             const zelrender::HybridRender::State&) {
    if (type != zelrender::HybridRender::RENDER_CLEANUP) return;
    std::lock_guard<std::mutex> lock(mutex_);
    renderModel_.reset();
    sampleSource_.reset();
  });
  render->SetOnRenderCallback([] {});

  zelrender::RenderModelType type(zelrender::RenderModelType::PLANE);
  type.SetContentMode(zelrender::RenderModelType::ASPECT_FIT);
  auto model = std::make_shared<zelrender::PlaneRenderModel>(type);
  render->SetRootRenderModel(model);
  std::shared_ptr<zelrender::SequenceSource> source = createSampleSource();
  render->SetSource(source);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    renderModel_ = model;
    sampleSource_ = source;
  }
  render->Start();
}

std::shared_ptr<zelrender::SequenceSource> RendererContainer::createSampleSource() {
  return std::make_shared<zelrender::SequenceSource>(true);
}

void RendererContainer::setupPreviwer() {
  auto engine = std::make_shared<vlm::Previewer2>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = engine;
  }
  engine->SetNotifier([this](vlm::Previewer2*, vlm::PreviewerNotifyType type, int value, int,
                             const std::string&, const std::string& description, const vlm::any&) {
    switch (type) {
      case vlm::PreviewerNotifyType::PREPARE:
        if (value == 0) {
          emit prepareFinished();
          LLOG(I) << "Succeed to prepare player";
        } else {
          // The engine answers -2 for a playlist left without clips; a clip that could not be
          // read says why.
          const int unread = unreadClipError_.load();
          emit prepareFailed(value == -2 && unread != 0 ? unread : value);
          LLOG(E) << "Faield to prepare player";
        }
        break;
      case vlm::PreviewerNotifyType::COMPLETE:
        emit playingCompleted();
        break;
      case vlm::PreviewerNotifyType::SEEK:
        emit seekFinished();
        break;
      case vlm::PreviewerNotifyType::FAIL:
        LLOG(E) << "player error occurred";
        emit playingError(value, QString::fromUtf8(description.data(),
                                                   static_cast<int>(description.size())));
        break;
      default:
        break;
    }
  });

  std::vector<std::shared_ptr<vlm::RenderTrackConfig>> configs = createMediaClips();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trackConfigs_ = configs;
  }
  engine->SetSource(configs);

  // The handler keeps the source alive itself: the render thread may drop the container's
  // reference while a group is being put.
  std::shared_ptr<zelrender::SequenceSource> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = sampleSource_;
  }
  engine->SetVideoRender([source](const std::shared_ptr<vlm::VideoSampleGroup>& group) {
    if (source) source->PutSample(group);
  });

  vlm::PreviewerOptions options;
  options[vlm::PreviewerOptionKey::kEnableVideoHWAccel] = false;
  options[vlm::PreviewerOptionKey::kDecoderThreads] = 0;
  options[static_cast<vlm::PreviewerOptionKey>(6)] = 0;
  engine->SetOptions(options);
  engine->SetVolume(0.5);
  engine->SetPlayRate(1.0);
  // Before the prepare: its answer comes from another thread and must reach the window after
  // this, or the spinner would start after the prepare had finished and never stop.
  emit prepareStarted();
  engine->PrepareAsync(0.0);
}

int64_t RendererContainer::addDuration(int64_t totalMs, double durationS) {
  const double sum = static_cast<double>(totalMs) + durationS * 1000.0;
  if (!std::isfinite(sum) || durationS <= 0) return totalMs;
  return ToWholeMs(sum);
}

std::vector<std::shared_ptr<vlm::RenderTrackConfig>> RendererContainer::createMediaClips() {
  const std::vector<std::string> playlist = urls();
  ClipTimeTable table;
  int unreadError = 0;
  if (playlist.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    clipTimeTable_.clear();
    unreadClipError_ = 0;
    return {};
  }
  vlm::PreviewerSourceBuilder builder;
  const bool single = playlist.size() == 1;
  int64_t start = 0;
  for (const std::string& url : playlist) {
    zelrender::VideoAsset asset(url, kMediaNetworkId);
    if (!asset.Parse(zelrender::MediaMetadata)) {
      if (unreadError == 0) unreadError = asset.ContainerError();
      continue;
    }
    const double durationS = asset.VideoDurationS();
    zelrender::AssetInfo info;
    asset.GetAssetInfo(info);
    const bool hasAudio = info.hasAudioTrack.value_or(false);
    const std::vector<std::string> group = single ? playlist : std::vector<std::string>{url};
    builder.AddFileClip(group, hasAudio, 0, durationS * 1000, durationS * 1000, 0, {}, 1.0, 1.0,
                        1000, 1000, false, {}, 0.8f, 2.0f, 0, 0, 0, 0);
    if (single) builder.SetOriginAudioDisable(!hasAudio);
    const int64_t end = addDuration(start, durationS);
    table.push_back({start, end, url});
    start = end;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clipTimeTable_ = table;
    unreadClipError_ = unreadError;
  }
  return builder.Build();
}

void RendererContainer::destroyRender() {
  renderingWidget_->removeRenderer();
  std::shared_ptr<zelrender::HybridRender> render;
  std::shared_ptr<zelrender::SequenceSource> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    render = std::move(render_);
    render_.reset();
  }
  if (render) {
    render->Quit();
    render.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = std::move(sampleSource_);
    sampleSource_.reset();
    renderModel_.reset();
  }
  if (source) source->Destroy();
}

std::shared_ptr<vlm::Previewer2> RendererContainer::engine() {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_;
}

RendererContainer::ClipTimeTable RendererContainer::clipTimeTable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clipTimeTable_;
}

std::vector<std::string> RendererContainer::urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return urls_;
}

bool RendererContainer::isPlaying() {
  const auto e = engine();
  return e && e->IsPlaying();
}

long long RendererContainer::totalDuration() {
  int64_t total = 0;
  for (const ClipTimeEntry& entry : clipTimeTable()) total += entry.end - entry.start;
  return total;
}

void RendererContainer::startPlay(long long position) {
  if (const auto e = engine()) {
    e->Seek(static_cast<double>(position));
    e->Play();
  }
}

void RendererContainer::startPlay() {
  if (const auto e = engine()) e->Play();
}

void RendererContainer::stopPlay() {
  if (const auto e = engine()) e->Pause();
}

void RendererContainer::seekToBegin() { startPlay(0); }

void RendererContainer::seekPlay(long long position) {
  if (const auto e = engine()) {
    if (e->IsPlaying()) e->Pause();
    e->Seek(static_cast<double>(position));
  }
}

void RendererContainer::updatePlaylist(const std::vector<std::string>& newUrls) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    if (!initStarted_) {
      // The first set-up will build this one.
      urls_ = newUrls;
      return;
    }
    if (busy_) {
      // The host has no reply channel: keep the latest and apply it when the task ends.
      pendingUrls_ = newUrls;
      return;
    }
    busy_ = true;
  }
  if (const auto e = engine()) {
    if (e->IsPlaying()) e->Pause();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_ = newUrls;
  }
  rebuildFuture_ = QtConcurrent::run([this] { rebuildLoop(); });
}

std::string RendererContainer::fileAt(const ClipTimeTable& table, int64_t positionMs) {
  for (const ClipTimeEntry& entry : table) {
    if (entry.start <= positionMs && positionMs <= entry.end) return entry.url;
  }
  return {};
}

QString RendererContainer::getCurrentFile() {
  const auto e = engine();
  if (!e) return {};
  const std::string url = fileAt(clipTimeTable(), ToWholeMs(e->GetPlayPosition().positionMs));
  return QString::fromStdString(url);
}

void RendererContainer::onTimeout() {
  const auto e = engine();
  if (!e || !e->IsPlaying()) return;
  emit timeChanged(static_cast<long long>(ToWholeMs(e->GetPlayPosition().positionMs)));
}
