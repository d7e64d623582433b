// One sphere drag of the flat view on the main window's undo stack: undoing it puts back the
// sphere rotation from before the drag. GUI thread.
#pragma once

#include <memory>

#include <QUndoCommand>
#include <glm/glm.hpp>

namespace zelrender {
class RenderModel;
}

class RotationAdjustmentCommand : public QUndoCommand {
 public:
  RotationAdjustmentCommand(std::shared_ptr<zelrender::RenderModel> model,
                            const glm::mat4& rotation, QUndoCommand* parent = nullptr);

  // The sphere already has the new rotation when the command is pushed.
  void redo() override {}
  // Only a plane-stitching model has a sphere rotation to put back.
  void undo() override;

  const glm::mat4& rotation() const { return rotation_; }

 private:
  std::shared_ptr<zelrender::RenderModel> model_;
  glm::mat4 rotation_;
};
