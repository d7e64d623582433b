// The render library's render loop: an engine application whose render thread, once started,
// takes frame groups from a source, turns them into textures through the scene renderer and
// draws the root render model into the Qt widget once per tick (60 per second).
//
// A window constructs it (the render thread starts at once and waits for Init), attaches it to
// the engine widget, sets notifier, callback, source and root model, and calls Start; closing
// the view removes it from the widget and calls Quit. Everything that touches GL runs on the
// render thread; window threads only post work to it. The player's loop is the one-argument
// constructor: it sends no FRAME_UPDATED and collects no garbage on ticks without a frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/App/App.h"
#include "Engine/Control/InteractionDispatcher.h"
#include "Input/Input.h"
#include "RenderModel/ShaderCacher.h"

namespace Oryol {
class GfxSetup;
}

namespace zelrender {

class HybridRenderCapturer;
class RenderModel;
class SceneRenderer;
class Source;

class HybridRender : public Oryol::App {
 public:
  enum NotifyType : int {
    RENDER_INITED = 1,
    RENDER_CLEANUP = 2,
    RENDER_INIT_FAILED = 3,
    SOURCE_INITED = 10,
    SOURCE_DESTROYED = 12,
    MODEL_DESTROYED = 21,
    FRAME_UPDATED = 22,
  };
  enum RenderState : int { Stopped = 1, Started = 2, Paused = 3 };
  // Carries nothing; receivers must not read it.
  struct State {};

  // Called on the render thread with (type, 0, 0, state).
  using Notifier = std::function<void(NotifyType, int, int, const State&)>;
  using RenderCallback = std::function<void()>;

  // The previewer's loop; the first bool has no effect.
  HybridRender(Oryol::PlatformData* platformData, bool unused, bool enableMsaa);
  // The player's loop: plain window set-up, no FRAME_UPDATED, no garbage collection on ticks
  // without a presenting group.
  explicit HybridRender(Oryol::PlatformData* platformData);
  // Quit must have run.
  ~HybridRender() override;

  // Before Start.
  void SetNotifier(Notifier notifier);
  // Before Start, for a picture that only a new group, a new model or source, or a new
  // framebuffer size changes: other ticks draw nothing and the shown frame stays.
  void SetDrawOnlyOnChange(bool on) { drawOnlyOnChange_ = on; }
  void SetOnRenderCallback(RenderCallback callback);
  // Before Start from any thread, afterwards on the render thread (a posted closure or the
  // per-frame callback) only.
  void SetSource(std::shared_ptr<Source> newSource);
  // When stopped, or on the render thread; otherwise an E record and the model stays.
  void SetRootRenderModel(std::shared_ptr<RenderModel> model);

  // Window threads. Start and Pause return at once; StopAndReset waits for the render thread
  // (or returns at once when that has already finished); Quit also joins it.
  void Start();
  void Pause();
  void StopAndReset();
  void Quit() override;

  int GetRenderState() const { return renderState.load(); }
  bool IsPlayerLoop() const { return playerLoop_; }

  Oryol::AppState::Code OnInit() override;
  Oryol::AppState::Code OnRunning() override;
  Oryol::AppState::Code OnCleanup() override;
  Oryol::AppState::Code OnDestroy() override;
  // The application's step; a throw ends the render thread's loop, which StopAndReset then
  // stops waiting for.
  void onFrame() override;
  bool readyForInit() override;

 protected:
  using FrameClock = std::chrono::steady_clock::time_point (*)();

  // The graphics set-up of OnInit; tests make it fail.
  virtual void SetupGraphics(const Oryol::GfxSetup& setup);
  // For the embedding program's renderer options, before Start.
  SceneRenderer* GetSceneRenderer() const { return sceneRenderer.get(); }

  // Measures the frame for the slow-frame warning; tests replace it before Start.
  FrameClock frameClock_ = &std::chrono::steady_clock::now;
  // Nothing in the programs installs one; when held (render thread) it draws each frame.
  std::unique_ptr<HybridRenderCapturer> capturer;

 private:
  HybridRender(Oryol::PlatformData* platformData, bool enableMsaa, bool playerLoop, int);

  void Notify(NotifyType type);
  // Render thread, a source set: gives it the render context and the renderer's upload mode
  // and queue listener, then initialises it.
  void InitSource();
  void InitRootModel();
  void ReleaseRootModel();
  // Cleanup, while the context is current: what the models drawn here and still held
  // elsewhere keep of the last frame goes now, not on whichever thread lets go of them later.
  void ReleaseDrawnModels();
  void HandOverPresentingGroup();
  // Posts to the render thread unless its loop has finished; false then.
  bool PostToRenderThread(Oryol::Closure closure);
  void MarkLoopFinished();
  void ResetOnRenderThread();
  // After the loop has finished: drops the source and the model on the calling thread.
  void ResetAfterLoop();

  Notifier notifier;
  RenderCallback onRenderCallback;
  std::mutex renderMutex;
  int windowWidth = 800;
  int windowHeight = 600;
  std::string windowTitle;
  std::atomic<int> renderState{Stopped};
  bool renderEnabled = false;
  bool initialized = false;
  std::shared_ptr<Source> source;
  std::unique_ptr<SceneRenderer> sceneRenderer;
  std::shared_ptr<RenderModel> rootModel;
  // Render thread: every model initialised as the root, so that those still held by the
  // window at cleanup can be released.
  std::vector<std::weak_ptr<RenderModel>> drawnModels_;
  Oryol::InteractionDispatcher dispatcher;
  bool interactionEnabled = true;
  bool textureGroupDirty = false;
  ShaderCacher shaderCacher;
  bool enableMsaa = false;

  bool playerLoop_ = false;
  bool drawOnlyOnChange_ = false;
  // Render thread: whether this tick handed a group to the model, and the framebuffer size of
  // the last frame committed (0 x 0 before the first).
  bool handedOver_ = false;
  int drawnWidth_ = 0;
  int drawnHeight_ = 0;
  Oryol::Input input_;
  // The render thread's loop ends after OnDestroy; nothing may be posted after that.
  std::mutex loopMutex_;
  std::condition_variable loopCond_;
  bool loopFinished_ = false;
};

}  // namespace zelrender
