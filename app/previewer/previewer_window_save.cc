// Time selection, the reference time, saving the job and closing the window.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStringList>
#include <glm/gtc/quaternion.hpp>

#include "kerfabase/logging/llog.h"
#include "previewer/commandline_parser.h"
#include "previewer/previewer_window.h"
#include "previewer/stitch_thread.h"
#include "previewer/widgets/custom_message_box.h"
#include "previewer/widgets/preset_panel.h"
#include "previewer/widgets/renderer_container.h"

namespace {

StitchParam& Param() { return CommandlineParser::singleton()->param; }

// How long a closing window waits for a running stitch before the process ends without it.
constexpr unsigned long kStitchCloseWaitMs = 10000;

}  // namespace

void PreviewerWindow::onTimeSelectionChanged(int value) {
  form_.currentFrameTime->setText(shortTimeStr(value));
  form_.currentFrameTimeCode->setText(timeCodeStr(value));
  StitchParam& param = Param();
  param.blend.captureTime = value;
  param.blend.previewTime = value;
}

void PreviewerWindow::onSetReferenceTimeClicked() {
  const qint64 t = timeCodeStr2Ms(form_.currentFrameTimeCode->text());
  StitchParam& param = Param();
  param.blend.captureTime = t;
  param.blend.previewTime = t;
  referenceTime_ = t;
  form_.currentReferenceTimeCode->setText(form_.currentFrameTimeCode->text());
}

qint64 PreviewerWindow::timeCodeStr2Ms(const QString& text) {
  if (text.size() < 3) return 0;
  const QStringList parts = text.split(":");
  const int h = parts.value(0).toInt();
  const int m = parts.value(1).toInt();
  const float s = parts.value(2).toFloat();
  const float ms = (static_cast<float>(3600 * h) + (s + static_cast<float>(60 * m))) * 1000.0f;
  // Bounded before the conversion: a float beyond int64 has no defined integer.
  if (!(ms > -9.2e18f && ms < 9.2e18f)) return 0;
  return static_cast<qint64>(ms);
}

glm::dvec4 PreviewerWindow::rotationQuaternion(const glm::mat4& rotation) {
  const glm::quat q = glm::quat_cast(glm::mat3(rotation));
  return glm::dvec4(q.x, q.y, q.z, q.w);
}

bool PreviewerWindow::saveChanges() {
  StitchParam& param = Param();
  param.blend.captureTime = referenceTime_;
  param.blend.previewTime = referenceTime_;
  const glm::dvec4 q = rotationQuaternion(renderView_->getSphereRotation());
  param.gyro.diffQuatX = q.x;
  param.gyro.diffQuatY = q.y;
  param.gyro.diffQuatZ = q.z;
  param.gyro.diffQuatW = q.w;
  CommandlineParser* parser = CommandlineParser::singleton();
  if (parser->save()) return true;
  const QString path = QString::fromLocal8Bit(parser->savePath.c_str());
  LLOG(E) << "failed to write the output XML " << parser->savePath;
  CustomMessageBox::critical(this, tr("Failed to save the stitching parameters to %1").arg(path),
                             QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
  return false;
}

void PreviewerWindow::onSaveAndApplyClicked() {
  // A failed write keeps the window open with its edits, so nothing is lost.
  if (!saveChanges()) return;
  modified_ = false;
  QApplication::closeAllWindows();
}

void PreviewerWindow::closeEvent(QCloseEvent* event) {
  if (modified_) {
    const QMessageBox::StandardButton answer = CustomMessageBox::warning(
        this, tr("Notice"), tr("Current stitching is not saved, confirm to cancel and quit?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
        QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) {
      event->ignore();
      return;
    }
    if (answer == QMessageBox::Save && !saveChanges()) {
      event->ignore();
      return;
    }
  }
  presetPanel_->serializePresets();

  if (stitchThread_ != nullptr && stitchThread_->isRunning()) {
    disconnect(stitchThread_, &QThread::finished, this, &PreviewerWindow::onStitchFinished);
    // Killing the thread could leave FFmpeg, TBB or OpenCL locks held and hang the teardown;
    // a stitch that will not end in time is left behind by ending the process here, once the
    // presets and the output XML are on disk.
    if (!stitchThread_->wait(kStitchCloseWaitMs)) {
      LLOG(W) << "stitch still running at close, leaving without it";
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      _exit(0);
    }
  }
  disconnectRenderView();
  event->accept();
}
