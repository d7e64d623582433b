#include "RenderModel/SphereRotateController.h"

#include <cmath>

namespace zelrender {

SphereRotateController::SphereRotateController(SphereRotationModel* model) : model_(model) {}

SphereRotateController::~SphereRotateController() = default;

void SphereRotateController::OnInputEvent(const Oryol::InputEvent& event) {
  if (activated_) HandleInput(event);
}

// Pan events carry their points as the first touch (the mouse sends its drags so too).
glm::vec2 SphereRotateController::Normalised(const Oryol::Vec2f& at) const {
  return {(at.x - interactionRect_.x) / interactionRect_.z,
          (at.y - interactionRect_.y) / interactionRect_.w};
}

void SphereRotateController::HandleInput(const Oryol::InputEvent& event) {
  switch (event.Type) {
    case Oryol::InputEvent::PanBegin:
      dragState_.reset();
      // Nothing to measure a drag against yet: a division by zero would put NaN into the
      // model's rotation and into the saved XML.
      if (interactionRect_.z == 0.0f || interactionRect_.w == 0.0f) return;
      // The pan is recognised a step after the press: measure from where it was pressed.
      dragState_ = std::make_unique<DragState>(
          DragState{model_->GetSphereRotation(), Normalised(event.TouchStartPosition[0])});
      return;
    case Oryol::InputEvent::PanMove: {
      if (!dragState_) return;
      const glm::vec2 p = Normalised(event.TouchPosition[0]);
      const float a = -2.0f * 3.1415927f * (p.x - dragState_->startPoint.x);
      const float b = -3.1415927f * (p.y - dragState_->startPoint.y);
      // Column-major: Ry rows (cos a, 0, sin a), (0, 1, 0), (-sin a, 0, cos a); Rx rows
      // (1, 0, 0), (0, cos b, -sin b), (0, sin b, cos b).
      glm::mat4 ry(1.0f), rx(1.0f);
      ry[0] = glm::vec4(std::cos(a), 0.0f, -std::sin(a), 0.0f);
      ry[2] = glm::vec4(std::sin(a), 0.0f, std::cos(a), 0.0f);
      rx[1] = glm::vec4(0.0f, std::cos(b), std::sin(b), 0.0f);
      rx[2] = glm::vec4(0.0f, -std::sin(b), std::cos(b), 0.0f);
      model_->SetSphereRotation(ry * rx * dragState_->startRotation);
      return;
    }
    case Oryol::InputEvent::PanEnd:
      dragState_.reset();
      if (subscriber_) {
        SphereRotateEvent report;
        report.type = event.Type;
        report.rotation = model_->GetSphereRotation();
        subscriber_(report);
      }
      return;
    default:
      return;
  }
}

}  // namespace zelrender
