/*
 * Runs a render loop on its own thread: it takes frame groups from a source, hands them to the
 * scene renderer with the root model, and draws and commits the result. Other threads steer it
 * through closures posted to the loop, with loopMutex_ and loopCond_ telling them whether the loop
 * can still run one. OnInit creates the graphics context, the first enabled OnRunning initialises
 * renderer, source and model, and OnCleanup releases what belongs to the context before discarding
 * it. StopAndReset blocks until the source and model are released, even if the loop has already
 * ended.
 */
#include "Renderer/HybridRender.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <glm/vec4.hpp>

#include "Gfx/Gfx.h"
#include "Gfx/GfxEvent.h"
#include "Gfx/GfxSetup.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "RenderModel/CompositeRenderModel.h"
#include "RenderModel/RenderModel.h"
#include "Renderer/RenderCapturer.h"
#include "Renderer/SceneRenderer.h"
#include "Source/Sequence/Source.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr std::chrono::nanoseconds kSlowFrame{71000000};

// The last frame's records of a model and its sub-models: their textures are this context's.
void DropFrameRecords(RenderModel& model) {
  // Empties the records but passes the model's current index and time back in, so its position is
  // kept.
  model.UpdateMediaTexturesWithoutClone({}, model.GetCurrentMediaTextureIdxTimed());
  // Recurses, so composites nested inside composites are emptied as well; empty sub-model slots
  // are skipped.
  if (CompositeRenderModel* composite = model.ToCompositeRenderModel()) {
    for (const SubModelSetup& sub : composite->GetSetup()) {
      if (sub.renderModel) DropFrameRecords(*sub.renderModel);
    }
  }
}

}  // namespace

// The unnamed bool is ignored; this form runs without the player loop.
HybridRender::HybridRender(Oryol::PlatformData* platformData, bool, bool enableMsaa)
    : HybridRender(platformData, enableMsaa, false, 0) {}

HybridRender::HybridRender(Oryol::PlatformData* platformData)
    : HybridRender(platformData, false, true, 0) {}

// The unnamed int carries no value and only tells this overload from the public-style one taking
// two bools. The empty notifier lets Notify be called before SetNotifier.
HybridRender::HybridRender(Oryol::PlatformData* platformData, bool msaa, bool playerLoop, int)
    : App(platformData, false),
      notifier([](NotifyType, int, int, const State&) {}),
      sceneRenderer(std::make_unique<SceneRenderer>()),
      enableMsaa(msaa),
      playerLoop_(playerLoop) {
  StartMainLoop();
  Pause();
}

// The source holds a listener obtained from sceneRenderer, so sceneRenderer is released after it.
HybridRender::~HybridRender() {
  capturer.reset();
  rootModel.reset();
  source.reset();
  sceneRenderer.reset();
}

void HybridRender::SetNotifier(Notifier n) { notifier = std::move(n); }

void HybridRender::SetOnRenderCallback(RenderCallback callback) {
  onRenderCallback = std::move(callback);
}

void HybridRender::Notify(NotifyType type) { notifier(type, 0, 0, State()); }

// The check and the post share one lock, so no closure is queued once loopFinished_ is set. False
// means it will not run; true means it was queued, though the loop may still end before reaching
// it. A closure that throws ends the loop, so waiters are woken before the exception goes on.
bool HybridRender::PostToRenderThread(Oryol::Closure closure) {
  std::lock_guard<std::mutex> lock(loopMutex_);
  if (loopFinished_) return false;
  core()->Post([this, closure = std::move(closure)] {
    try {
      closure();
    } catch (...) {
      MarkLoopFinished();
      throw;
    }
  });
  return true;
}

void HybridRender::MarkLoopFinished() {
  {
    // Set under the lock so that a StopAndReset between testing its condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(loopMutex_);
    loopFinished_ = true;
  }
  loopCond_.notify_all();
}

void HybridRender::Start() {
  LLOG(I) << "Start render: " << this;
  // renderState changes at once on the calling thread, while renderEnabled changes later, when the
  // loop runs the closure.
  renderState = Started;
  PostToRenderThread([this] {
    renderEnabled = true;
    remBlocker(Oryol::AppState::Running);
  });
}

void HybridRender::Pause() {
  LLOG(I) << "Pause render: " << this;
  // Pausing a stopped render must not turn Stopped into Paused, because SetRootRenderModel accepts
  // calls from other threads only while Stopped.
  if (renderState != Started) return;
  renderState = Paused;
  PostToRenderThread([this] {
    renderEnabled = false;
    addBlocker(Oryol::AppState::Running);
  });
}

void HybridRender::ResetOnRenderThread() {
  ReleaseRootModel();
  if (source) {
    source->Destroy();
    Notify(SOURCE_DESTROYED);
  }
  sceneRenderer->Destroy();
  addBlocker(Oryol::AppState::Running);
  renderEnabled = false;
  source.reset();
}

void HybridRender::ResetAfterLoop() {
  // No render thread is left to release them on: the source's queue is aborted so that a
  // producer waiting in it returns, and nothing is notified.
  std::shared_ptr<Source> oldSource = std::move(source);
  std::shared_ptr<RenderModel> oldModel = std::move(rootModel);
  renderEnabled = false;
  if (oldSource) oldSource->Destroy();
}

// Call it from a thread other than the render thread: it waits for a closure that the render
// thread has to run.
void HybridRender::StopAndReset() {
  LLOG(I) << "Stop and reset render: " << this << "...";
  // Either the closure or, once the loop has finished without running it, this thread does
  // the reset; never both.
  struct Ticket {
    bool claimed = false;
    bool done = false;
  };
  // Shared ownership, because a closure the loop never ran can outlive this call and still refer
  // to the ticket.
  auto ticket = std::make_shared<Ticket>();
  PostToRenderThread([this, ticket] {
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      if (ticket->claimed) return;
      ticket->claimed = true;
    }
    ResetOnRenderThread();
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      ticket->done = true;
    }
    loopCond_.notify_all();
  });
  bool resetHere = false;
  {
    std::unique_lock<std::mutex> lock(loopMutex_);
    // Ends when the closure has finished the reset, or when the loop ended before the closure
    // claimed it. If the loop has finished but the ticket is claimed, the wait goes on until done
    // is set.
    loopCond_.wait(lock, [&] { return ticket->done || (loopFinished_ && !ticket->claimed); });
    if (!ticket->done) {
      // Claimed under the same lock as the test, so a closure that runs late sees it and returns
      // without resetting.
      ticket->claimed = true;
      resetHere = true;
    }
  }
  if (resetHere) ResetAfterLoop();
  renderState = Stopped;
  LLOG(I) << "Stop and reset render: " << this << "complete. ";
}

void HybridRender::Quit() {
  // Comes before App::Quit so that the loop is still there to run the reset closure with its
  // context.
  StopAndReset();
  App::Quit();
}

// Holds back initialisation, and with it the window and context, until the closure posted by Start
// has run.
bool HybridRender::readyForInit() {
  if (!renderEnabled) return false;
  return App::readyForInit();
}

void HybridRender::SetupGraphics(const Oryol::GfxSetup& setup) { gfx()->Setup(setup); }

Oryol::AppState::Code HybridRender::OnInit() {
  pthread_setname_np(pthread_self(), "HybridRender");
  const Oryol::String title(windowTitle.c_str());
  const Oryol::GfxSetup setup = enableMsaa
                                    ? Oryol::GfxSetup::WindowMSAA4(windowWidth, windowHeight, title)
                                    : Oryol::GfxSetup::Window(windowWidth, windowHeight, title);
  if (enableMsaa) LLOG(I) << this << " set HybridRender enableMsaa: " << 1 << " default: " << 0;
  SetupGraphics(setup);
  // Nothing after this point can work without a context, so the loop goes straight to Destroy.
  if (!gfx()->IsValid()) {
    Notify(RENDER_INIT_FAILED);
    return Oryol::AppState::Destroy;
  }
  input_.Setup(AppContext(), Oryol::InputSetup());
  dispatcher = Oryol::InteractionDispatcher::WindowInputDispatcher(AppContext());
  if (interactionEnabled) dispatcher.Activate();
  gfx()->Subscribe([this](const Oryol::GfxEvent& event) {
    // Size changes before the first running frame are ignored; InitRootModel then reads the size
    // current at that time.
    if (event.type != Oryol::GfxEvent::DisplayModified || !initialized || !rootModel) return;
    rootModel->UpdateInteractionArea(dispatcher, 0.0f, 0.0f,
                                     float(event.displayAttrs.FramebufferWidth),
                                     float(event.displayAttrs.FramebufferHeight), 0);
  });
  shaderCacher.appContext = AppContext();
  shaderCacher.Create();
  core()->AssignMark("Init");
  Notify(RENDER_INITED);
  return Oryol::AppState::Running;
}

// Without a source the renderer gets a null group, which replaces the one it held. handedOver_
// forces a draw in this frame even when drawOnlyOnChange_ is set.
void HybridRender::HandOverPresentingGroup() {
  sceneRenderer->UpdateTextureGroup(
      rootModel.get(), source ? source->GetPresentingFrameGroup() : nullptr);
  textureGroupDirty = false;
  handedOver_ = true;
}

Oryol::AppState::Code HybridRender::OnRunning() {
  if (!renderEnabled) return Oryol::AppState::Running;
  const auto t0 = frameClock_();
  handedOver_ = false;
  gfx()->BeginFrame();
  if (!dispatcher.IsActivated()) dispatcher.Activate();
  // The renderer comes first, because InitSource asks it about picture reduction and takes its
  // queue listener.
  if (!initialized) {
    sceneRenderer->Init(AppContext(), nullptr);
    if (source) InitSource();
    InitRootModel();
    textureGroupDirty = false;
    initialized = true;
  }

  bool newGroup = false;
  if (source) {
    if (source->PrepareAndCheckUpdate()) {
      source->Update();
      newGroup = true;
      if (rootModel) HandOverPresentingGroup();
    } else if (textureGroupDirty && rootModel) {
      HandOverPresentingGroup();
    }
  }
  if (onRenderCallback) onRenderCallback();
  // The callback may have replaced the model or the source.
  if (rootModel && textureGroupDirty) HandOverPresentingGroup();

  if (!source || !source->GetPresentingFrameGroup()) {
    // This path returns before CommitFrame, so outside the player loop the garbage is collected
    // here.
    if (!playerLoop_) gfx()->GarbageCollect();
    return Oryol::AppState::Running;
  }

  std::lock_guard<std::mutex> lock(renderMutex);
  if (capturer && !capturer->Inited()) capturer->Init(AppContext());
  const Oryol::DisplayAttrs& attrs = gfx()->DisplayAttrs();
  const glm::vec4 viewport(0.0f, 0.0f, float(attrs.FramebufferWidth),
                           float(attrs.FramebufferHeight));
  // Skips drawing when nothing was handed over and the size is unchanged. After a 1280x720 draw,
  // an idle frame at 1280x720 returns here, while one at 1920x1080 is drawn again. A capturer
  // always gets its frame.
  if (drawOnlyOnChange_ && !handedOver_ && !capturer && attrs.FramebufferWidth == drawnWidth_ &&
      attrs.FramebufferHeight == drawnHeight_) {
    return Oryol::AppState::Running;
  }
  if (capturer) {
    capturer->OnRender(viewport, sceneRenderer.get(), rootModel);
    // A capturer that is no longer valid is dropped after its draw, and the next frame goes
    // through sceneRenderer directly.
    if (!capturer->IsValid()) capturer.reset();
  } else {
    sceneRenderer->Render(viewport, rootModel.get());
  }
  gfx()->CommitFrame();
  drawnWidth_ = attrs.FramebufferWidth;
  drawnHeight_ = attrs.FramebufferHeight;
  // Covers source update, callback and drawing, as t0 is taken before them: 80 ms is logged, 70 ms
  // is not.
  const auto cost = frameClock_() - t0;
  if (cost >= kSlowFrame) {
    LLOG(W) << "render slow, cost: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(cost).count() << " ms";
  }
  // renderMutex is still held here, so a notifier must not lock it.
  if (newGroup && !playerLoop_) Notify(FRAME_UPDATED);
  return Oryol::AppState::Running;
}

Oryol::AppState::Code HybridRender::OnCleanup() {
  Notify(RENDER_CLEANUP);
  // Must precede the Gfx's Discard, as the textures in the records belong to this context.
  ReleaseDrawnModels();
  dispatcher.DeActivate();
  // Its passes, reader and display model are resources of this context.
  capturer.reset();
  shaderCacher.Destroy();
  input_.Discard();
  gfx()->Discard();
  return App::OnCleanup();
}

Oryol::AppState::Code HybridRender::OnDestroy() {
  const Oryol::AppState::Code next = App::OnDestroy();
  // Marked after the base class has finished, so a waiting StopAndReset takes over the reset only
  // once the loop's own teardown is over.
  MarkLoopFinished();
  return next;
}

void HybridRender::onFrame() {
  try {
    App::onFrame();
  } catch (...) {
    MarkLoopFinished();
    throw;
  }
}

void HybridRender::InitRootModel() {
  if (!rootModel) return;
  rootModel->Init(AppContext());
  // The list holds weak pointers, so it keeps no model alive; expired entries are removed here to
  // stop it growing with every model change.
  const auto gone = [](const std::weak_ptr<RenderModel>& m) { return m.expired(); };
  drawnModels_.erase(std::remove_if(drawnModels_.begin(), drawnModels_.end(), gone),
                     drawnModels_.end());
  drawnModels_.push_back(rootModel);
  rootModel->EnableInteraction(dispatcher);
  const Oryol::DisplayAttrs& attrs = gfx()->DisplayAttrs();
  rootModel->UpdateInteractionArea(dispatcher, 0.0f, 0.0f, float(attrs.FramebufferWidth),
                                   float(attrs.FramebufferHeight), 0);
}

void HybridRender::ReleaseDrawnModels() {
  // The engine's resources of the models go with the Gfx's Discard below; their destructors
  // then leave the engine alone, whenever and wherever they run.
  for (const std::weak_ptr<RenderModel>& drawn : drawnModels_) {
    // Models replaced earlier but still owned elsewhere are reached too; those already destroyed
    // fail to lock and are skipped.
    if (std::shared_ptr<RenderModel> model = drawn.lock()) DropFrameRecords(*model);
  }
  drawnModels_.clear();
}

void HybridRender::ReleaseRootModel() {
  if (!rootModel) return;
  // Off the render thread the dispatcher is left alone and no notification is sent; the model is
  // just released.
  if (IsInsideRenderThread()) {
    rootModel->DisableInteraction(dispatcher);
    Notify(MODEL_DESTROYED);
  }
  rootModel.reset();
}

void HybridRender::InitSource() {
  source->appContext = AppContext();
  // A picture the renderer shrinks on the CPU is never read at full size on the GPU.
  source->SetDeferredUploads(sceneRenderer->ReducesLargePictures());
  source->Init();
  source->SetFrameQueuedListener(sceneRenderer->FrameQueuedListener());
  Notify(SOURCE_INITED);
}

void HybridRender::SetSource(std::shared_ptr<Source> newSource) {
  if (newSource) newSource->SetAttached(true);
  // Off the render thread, or before the first running frame, the source is only stored and
  // OnRunning initialises it with the rest.
  const bool live = IsInsideRenderThread() && initialized;
  if (live && source) {
    source->Destroy();
    Notify(SOURCE_DESTROYED);
  }
  source = std::move(newSource);
  if (live) {
    if (source) InitSource();
    // Set for a null source as well, so that the next hand-over clears the old group from the
    // renderer.
    textureGroupDirty = true;
  }
}

void HybridRender::SetRootRenderModel(std::shared_ptr<RenderModel> model) {
  const bool onRenderThread = IsInsideRenderThread();
  // A refused call leaves the current model in place and drops the new one.
  if (renderState != Stopped && !onRenderThread) {
    LLOG(E) << "can't set render model in non-render thread after started";
    return;
  }
  ReleaseRootModel();
  rootModel = std::move(model);
  if (onRenderThread && initialized) {
    InitRootModel();
    textureGroupDirty = true;
  }
}

}  // namespace zelrender
