// Routes the engine's input events to interaction areas: broadcasts (keys, pan cancel) go to
// every area, the rest to the top-most rectangle area under the event's point, or to the
// default areas when none is hit. Ticks every area once per loop iteration. Render thread.
#pragma once

#include <vector>

#include <glm/vec4.hpp>

#include "Engine/Control/InteractionArea.h"

namespace Oryol {

class AppContext;

class InteractionDispatcher : public InteractionArea {
 public:
  struct AreaInfo {
    InteractionArea* area = nullptr;
    glm::vec4 rect{0.0f};
    int zOrder = 0;
  };

  // Invalid until assigned from a constructed one.
  InteractionDispatcher() = default;
  // With window input it subscribes to the context's input and its core's pre-run loop while
  // active. Active at once when the context's input is set up.
  InteractionDispatcher(bool windowInput, AppContext* ctx);
  static InteractionDispatcher WindowInputDispatcher(AppContext* ctx);
  InteractionDispatcher(InteractionDispatcher&& other) noexcept;
  InteractionDispatcher& operator=(InteractionDispatcher&& other) noexcept;
  InteractionDispatcher(const InteractionDispatcher&) = delete;
  InteractionDispatcher& operator=(const InteractionDispatcher&) = delete;
  ~InteractionDispatcher() override;

  // Areas are not owned: remove one before destroying it.
  void AddDefaultInteractionArea(InteractionArea* area);
  // rect is (x, y, width, height) in event coordinates.
  void AddInteractionArea(InteractionArea* area, const glm::vec4& rect, int zOrder);
  void RemoveInteractionArea(InteractionArea* area);
  void AdjustInteractionArea(InteractionArea* area, const glm::vec4& rect, int zOrder);

  void OnInputEvent(const InputEvent& event) override;
  void Activate() override;
  void DeActivate() override;
  bool IsActivated() override { return activated_; }
  void OnFrame() override;

  bool IsValid() const { return valid_; }
  const std::vector<AreaInfo>& Areas() const { return areas_; }
  const std::vector<InteractionArea*>& DefaultAreas() const { return defaultAreas_; }

 private:
  bool IsRepeatedArea(InteractionArea* area) const;
  void subscribe();
  void unsubscribe(bool warn);
  void broadcast(const InputEvent& event);

  bool valid_ = false;
  bool activated_ = false;
  bool windowInput_ = false;
  int inputSubscription_ = -1;
  int frameCallback_ = 0;
  std::vector<InteractionArea*> defaultAreas_;
  std::vector<AreaInfo> areas_;
  AppContext* appContext = nullptr;
};

}  // namespace Oryol
