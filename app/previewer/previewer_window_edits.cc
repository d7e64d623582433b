// The user's edits in the window: sphere drags with undo and revert, the projection, the grid
// line, the zenith switch, the stitch effect, the lens combination, the logo and the colours.
#include <QAction>
#include <QPushButton>
#include <QStringList>
#include <QtGlobal>

#include "previewer/commandline_parser.h"
#include "previewer/global_settings.h"
#include "previewer/previewer_window.h"
#include "previewer/rotation_adjustment_command.h"
#include "previewer/utilities.h"
#include "previewer/widgets/custom_dialog.h"
#include "previewer/widgets/renderer_container.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"

namespace {

// Hands out a reference, so an edit made through it changes the shared parameters that
// startStitchingThread() later gives to the stitch thread.
StitchParam& Param() { return CommandlineParser::singleton()->param; }

void SetPlaneRotation(const std::shared_ptr<zelrender::RenderModel>& model,
                      const glm::mat4& rotation) {
  // The cast yields null for an empty pointer or another kind of model, and the rotation is then
  // dropped silently.
  if (auto* plane = dynamic_cast<zelrender::PlaneStitchingRenderModel*>(model.get())) {
    plane->SetSphereRotation(rotation);
  }
}

// The yaw of a four-lens VR180 combination by its first lens; none for other texts.
bool Vr180FourLensYaw(const QString& firstLens, float* yaw) {
  // Radians in steps of 60 degrees: lens n maps to (n + 1) * 60, so "1" is 120 and "6" is 420,
  // which is not wrapped back to 60.
  static const struct {
    const char* lens;
    float yaw;
  } kYaws[] = {{"1", 2.0943952f}, {"2", 3.1415927f}, {"3", 4.1887903f},
               {"4", 5.2359877f}, {"5", 6.2831855f}, {"6", 7.3303828f}};
  for (const auto& entry : kYaws) {
    if (firstLens == QLatin1String(entry.lens)) {
      *yaw = entry.yaw;
      return true;
    }
  }
  // On false, *yaw is left as it was; onLensCombinationChanged relies on this.
  return false;
}

}  // namespace

void PreviewerWindow::onSphereModelRotated(const glm::mat4& rotation) {
  if (!GlobalSettings::singleton()->dragShpereNoMoreRemid()) {
    CustomDialog dialog(":/images/info",
                        tr("If you are shooting videos/photos for google street view,please don't "
                           "click gyroscopic stabilization or drag to change the image's central "
                           "view."),
                        this);
    dialog.exec();
  }
  // Must come before the next line, while storedRotation_ still holds the rotation from before
  // this drag. The stack takes ownership of the command.
  undoStack_.push(new RotationAdjustmentCommand(renderView_->renderModel(), storedRotation_));
  storedRotation_ = rotation;
  form_.revertChangesButton->show();
  form_.undoButton->show();
  modified_ = true;
}

void PreviewerWindow::onUndoChangesClicked() {
  if (undoStack_.canUndo()) undoStack_.undo();
}

// Also reached through onUndoStateChanged, so it may run again on an already reverted window; each
// step sets a fixed state, which makes the repeat harmless.
void PreviewerWindow::onRevertChangesClicked() {
  SetPlaneRotation(renderView_->renderModel(), glm::mat4(1.0f));
  storedRotation_ = glm::mat4(1.0f);
  undoStack_.clear();
  undoStack_.setClean();
  form_.undoButton->hide();
  form_.revertChangesButton->hide();
}

// Undoing the last remaining drag ends in a full revert, which also hides both buttons.
void PreviewerWindow::onUndoStateChanged(bool canUndo) {
  if (!canUndo) onRevertChangesClicked();
}

void PreviewerWindow::onPanoModeChanged() {
  auto* action = qobject_cast<QAction*>(sender());
  if (action == nullptr || !panoActions_.contains(action)) return;
  const int mode = action->data().toInt();
  // Leaves before the undo stack is cleared, so choosing the current projection again keeps the
  // drag history.
  if (mode == panoMode_) return;
  panoMode_ = mode;
  updatePanoActionIcons();
  renderView_->updatePanoMode(static_cast<PanoMode>(mode));
  undoStack_.clear();
  form_.revertChangesButton->hide();
  form_.undoButton->hide();
  if (mode == Flat) {
    if (gridline_) renderView_->enableGridline(true);
    form_.dragButton->show();
  } else {
    // gridline_ keeps the user's choice while the view hides the grid, so returning to Flat can
    // bring it back.
    if (gridline_) renderView_->enableGridline(false);
    form_.dragButton->hide();
  }
  // The colour pass takes panoMode_ as an input, so the frame on screen has to be rebuilt for the
  // new mode.
  if (Utilities::isStereo() && !Utilities::isSeperateStereo()) rerunColorPass();
}

void PreviewerWindow::onDragAnglesClicked() {
  const bool on = !renderView_->gridlineEnabled();
  gridline_ = on;
  renderView_->enableGridline(on);
  form_.dragButton->setIcon(
      QIcon(on ? ":/images/previewer_grid_enable" : ":/images/previewer_grid_disable"));
}

void PreviewerWindow::onZenithOptimizationClicked() {
  bool& flag = Param().blend.useTopFixer;
  flag = !flag;
  form_.topfixerButton->setIcon(QIcon(flag ? ":/images/switchon" : ":/images/switchoff"));
  startStitchingThread();
}

void PreviewerWindow::onStitchEffectChanged() {
  modified_ = true;
  renderView_->enableMouseTracking(false);
  startStitchingThread();
}

void PreviewerWindow::onLensCombinationChanged(const QString& combination) {
  StitchParam& param = Param();
  const QStringList parts = combination.split(",");
  if (param.blend.mode == 6) {
    // A missing or non-numeric part becomes 0, hence index -1, which matches no lens. "1,2" sets
    // left[0] and right[1] only.
    const int a = parts.value(0).toInt();
    const int b = parts.value(1).toInt();
    auto selected = [](const std::vector<bool>& eye, int index) {
      return index >= 0 && index < static_cast<int>(eye.size()) && eye[index];
    };
    if (selected(param.blend.leftEyeSelection, a - 1) &&
        selected(param.blend.rightEyeSelection, b - 1)) {
      return;
    }
    // A negative count would turn into a huge size in assign().
    const int count = std::max(0, param.input.lensCount);
    param.blend.leftEyeSelection.assign(count, false);
    param.blend.rightEyeSelection.assign(count, false);
    for (int i = 0; i < count; ++i) {
      param.blend.leftEyeSelection[i] = (i == a - 1);
      param.blend.rightEyeSelection[i] = (i == b - 1);
    }
  } else if (param.blend.mode == 7) {
    // Starts from the current yaw, so an unknown first lens compares equal below and returns
    // without a new stitch.
    float yaw = param.blend.vr180Yaw;
    Vr180FourLensYaw(parts.value(0), &yaw);
    if (qFuzzyCompare(yaw, param.blend.vr180Yaw)) return;
    param.blend.vr180Yaw = yaw;
  }
  modified_ = true;
  startStitchingThread();
}

void PreviewerWindow::onLogoChanged() {
  modified_ = true;
  rerunColorPass();
}

void PreviewerWindow::onColorAdjustmentChanged() {
  rerunColorPass();
  modified_ = true;
}

void PreviewerWindow::rerunColorPass() {
  // Nothing to recolour until a stitch has delivered its first frame.
  if (renderView_->originalFrame.empty()) return;
  // Copies of a cv::Mat share pixels; the clone keeps the pass from altering originalFrame, where
  // the next rerun starts.
  postColorProcess(renderView_->originalFrame.clone());
}
