// zelrender::SphereRotateController: drag rotation of a 360-degree picture shown flat. A drag
// across the whole interaction rectangle turns the sphere once about its vertical axis, over
// its whole height half a turn about the horizontal axis; the rotation is written into the
// model while the drag runs and the final one goes to one subscriber at pan end. Render thread
// (the engine posts input there); no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>

#include "Engine/Control/InteractionArea.h"

namespace zelrender {

// What the controller needs of its render model (the plane-stitching model implements it).
class SphereRotationModel {
 public:
  virtual ~SphereRotationModel() = default;
  virtual glm::mat4 GetSphereRotation() = 0;
  virtual void SetSphereRotation(const glm::mat4& rotation) = 0;
};

struct SphereRotateEvent {
  int32_t type = 0;               // the input event type that ended the drag (14, pan end)
  glm::mat4 rotation{1.0f};       // the model's sphere rotation after the drag
};

class SphereRotateController : public Oryol::InteractionArea {
 public:
  using Subscriber = std::function<void(const SphereRotateEvent&)>;

  // The model is not owned.
  explicit SphereRotateController(SphereRotationModel* model);
  ~SphereRotateController() override;

  void OnInputEvent(const Oryol::InputEvent& event) override;
  void Activate() override { activated_ = true; }
  void DeActivate() override { activated_ = false; }
  bool IsActivated() override { return activated_; }
  void OnFrame() override {}

  void SubscribeUserEvents(const Subscriber& subscriber) { subscriber_ = subscriber; }
  // x, y, width, height in the coordinates of the input events.
  void updateInteractionArea(const glm::vec4& rect) { interactionRect_ = rect; }
  // Pan start, move and end; other events are ignored. Every move applies the whole offset
  // since pan start to the start rotation. Against a rectangle of zero width or height a drag
  // changes nothing; its pan end still reports.
  void HandleInput(const Oryol::InputEvent& event);

 private:
  struct DragState {
    glm::mat4 startRotation;
    glm::vec2 startPoint;
  };
  glm::vec2 Normalised(const Oryol::Vec2f& at) const;

  SphereRotationModel* model_;
  bool activated_ = true;
  Subscriber subscriber_;
  glm::vec4 interactionRect_{0.0f};
  std::unique_ptr<DragState> dragState_;
};

}  // namespace zelrender
