/*
 * On undo, writes the stored rotation into the model if it is a plane-stitching one; the command
 * shares ownership, so the model lives at least as long.
 */
#include "previewer/rotation_adjustment_command.h"

#include <utility>

#include "RenderModel/Models/PlaneStitchingRenderModel.h"

RotationAdjustmentCommand::RotationAdjustmentCommand(
    std::shared_ptr<zelrender::RenderModel> model, const glm::mat4& rotation,
    QUndoCommand* parent)
    : QUndoCommand(parent), model_(std::move(model)), rotation_(rotation) {}

void RotationAdjustmentCommand::undo() {
  if (auto* plane = dynamic_cast<zelrender::PlaneStitchingRenderModel*>(model_.get())) {
    plane->SetSphereRotation(rotation_);
  }
}
