// The preview stitch cycle of the window: one stitch thread at a time, the loading overlay,
// the failure box and the colour pass of each new preview.
#include <QApplication>
#include <QMutexLocker>
#include <QShowEvent>

#include "kerfabase/logging/llog.h"
#include "previewer/color_pass.h"
#include "previewer/commandline_parser.h"
#include "previewer/previewer_window.h"
#include "previewer/stitch_thread.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/custom_message_box.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/waiting_spinner_widget.h"
#include "stitch/stitch_error_code.h"

namespace {
StitchParam& Param() { return CommandlineParser::singleton()->param; }
bool IsRawJob() { return Param().input.type == 5; }
// Only the first show of the process stitches: set by any window, never by a later one.
bool firstShowSeen = false;
}  // namespace

void PreviewerWindow::forgetFirstShowForTesting() { firstShowSeen = false; }

void PreviewerWindow::startStitchingThread() {
  LLOG(I) << "begin stitching thread";
  QMutexLocker lock(&stitchMutex_);
  if (stitchThread_ != nullptr) {
    if (stitchThread_->isRunning()) return;
    disconnect(stitchThread_, &QThread::finished, this, &PreviewerWindow::onStitchFinished);
    disconnect(stitchThread_, &QThread::started, this, &PreviewerWindow::onStitchStarted);
    delete stitchThread_;
    stitchThread_ = nullptr;
  }
  StitchParam& param = Param();
  if (IsRawJob()) {
    // Each raw preview goes to a new file of ours, never to the host's destination.
    const std::string path = previewer::newRawPreviewPath();
    if (path.empty()) return;
    param.output.dst = path;
  }
  stitchThread_ = new StitchThread(param);
  connect(stitchThread_, &QThread::finished, this, &PreviewerWindow::onStitchFinished,
          Qt::QueuedConnection);
  connect(stitchThread_, &QThread::started, this, &PreviewerWindow::onStitchStarted,
          Qt::QueuedConnection);
  stitchThread_->start(QThread::InheritPriority);
  LLOG(I) << "start stitching thread";
}

void PreviewerWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShowSeen) return;
  firstShowSeen = true;
  startStitchingThread();
}

void PreviewerWindow::onStitchStarted() {
  LLOG(I) << "onStitchStarted()";
  showLoadingWidget();
}

void PreviewerWindow::showLoadingWidget() {
  if (overlay_ == nullptr) {
    overlay_ = new SemiTransparentOverlay(this);
    overlay_->resize(size());
  }
  overlay_->showOverlay();
}

void PreviewerWindow::onStitchFinished() {
  LLOG(I) << "onStitchFinished";
  if (overlay_ != nullptr) overlay_->hideOverlay();
  StitchThread* thread = stitchThread_;
  if (thread == nullptr) return;
  if (thread->result() != 0) {
    // The preview file of a failed stitch is nobody's: it goes before the program ends.
    if (IsRawJob()) previewer::rawPreviewFailed(thread->parameters().output.dst);
    QString text = tr("Stitch thread failed: %1").arg(StitchErrorText(thread->result()));
    if (!thread->refusal().empty()) text += "\n" + QString::fromLocal8Bit(thread->refusal().c_str());
    LLOG(E) << text.toStdString();
    CustomMessageBox::critical(this, text, QMessageBox::Ok, QMessageBox::NoButton,
                               QMessageBox::NoButton);
    QCoreApplication::exit(0);
    return;
  }
  thread->takeBackResults(Param());
  previewRotation_ = thread->rotation().clone();
  cv::Mat frame = thread->preview().clone();
  if (frame.rows < 1 || frame.cols < 1) return;
  renderView_->setOriginalFrame(frame);
  postColorProcess(frame);
}

void PreviewerWindow::postColorProcess(cv::Mat frame) {
  const StitchParam& param = Param();
  previewer::ColorPassOutput out;
  bool shown = false;
  try {
    shown = previewer::postColorProcess(frame, param, previewRotation_, panoMode_, &out);
  } catch (const std::exception& e) {
    // A slot must not throw; the previous frame stays on screen.
    LLOG(E) << "colour pass failed: " << e.what();
    return;
  }
  if (!shown) return;
  if (!out.histogram.empty()) colorPanel_->updateHistogram(out.histogram);
  renderView_->updateFrame(out.frame);
  if (IsRawJob()) previewer::rawPreviewShown(param.output.dst);
}

void PreviewerWindow::addLogo(cv::Mat& frame) {
  previewer::addLogo(frame, Param(), previewRotation_);
}
