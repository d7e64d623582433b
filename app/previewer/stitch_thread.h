// One preview stitch on a worker thread. The thread works on its own copy of the job's record,
// made at construction on the GUI thread, so the GUI may keep editing the record while the
// driver runs; once the thread has finished, the window takes back what the driver wrote.
#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "stitch/stitch_param.h"

class StitchThread : public QThread {
  Q_OBJECT

 public:
  // The preview driver's call: 0 or a StitchErrorCode, the preview and its 3 x 3 rotation.
  using Driver = std::function<int(StitchParam& parameters, cv::Mat& preview, cv::Mat& rotation)>;

  // Copies `parameters` (file groups and gyro data included, nothing shared with the caller).
  explicit StitchThread(const StitchParam& parameters, QObject* parent = nullptr);
  ~StitchThread() override;

  // Read on the GUI thread after the finished signal.
  const cv::Mat& preview() const { return preview_; }
  const cv::Mat& rotation() const { return rotation_; }
  int result() const { return result_; }
  // Why an outside size was refused during the stitch (names the limit); empty otherwise.
  const std::string& refusal() const { return refusal_; }
  // The thread's copy, as the driver left it.
  const StitchParam& parameters() const { return parameters_; }
  StitchParam& parameters() { return parameters_; }

  // Writes into `host` the fields the driver fills: the offsets, the strategy, the source facts
  // (file groups, frame rate, profile, capture time, DNG parameters) and "dst". A field that the
  // GUI changed in `host` since the copy was made keeps the GUI's value.
  void takeBackResults(StitchParam& host) const;

  // Replaces the driver call of run for the whole process (tests); an empty function restores
  // the driver.
  static void setDriverForTesting(Driver driver);

 protected:
  void run() override;

 private:
  StitchParam parameters_;  // what the driver works on
  StitchParam original_;    // the record as copied, to tell the GUI's later edits apart
  cv::Mat preview_;
  cv::Mat rotation_;
  int result_ = 0;
  std::string refusal_;
};

// The preview DNG files of a raw job. Each stitch gets a new exclusive temporary file; once
// the next preview is shown, the earlier files go. Only files made here are ever removed.
// GUI thread.
namespace previewer {

// A new temporary ".dng" file, recorded as ours, in the local 8-bit encoding; empty when none
// could be created.
std::string newRawPreviewPath();
// The preview at `path` is on screen: removes the files newRawPreviewPath made before it (the
// shown one stays, the output XML may name it). A path not made here changes nothing.
void rawPreviewShown(const std::string& path);
// The stitch that was to write `path` failed: removes that file when it is ours.
void rawPreviewFailed(const std::string& path);

}  // namespace previewer
