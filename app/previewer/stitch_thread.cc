/*
 * Runs one preview stitch on a worker thread against a deep copy of the job's record, then merges
 * what the driver wrote into the host's record. The constructor makes two copies: the driver
 * writes to one, while the other stays as it was, so takeBackResults can tell, field by field,
 * whether the GUI has edited the host meanwhile. run fills the result, images and refusal, which
 * are therefore read only after the thread has finished. The rest keeps a process-wide list of raw
 * preview files in order of creation and deletes the ones a newer shown preview has replaced.
 */
#include "previewer/stitch_thread.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include <QFile>

#include "kerfabase/logging/llog.h"
#include "previewer/utilities.h"
#include "stitch/input_limits.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_error_code.h"

namespace {

// Guards DriverSeam, which a test sets on its own thread while run reads it on the worker.
std::mutex& DriverMutex() {
  static std::mutex m;
  return m;
}

StitchThread::Driver& DriverSeam() {
  static StitchThread::Driver driver;
  return driver;
}

// A group of the thread's own, of the same dynamic type.
std::shared_ptr<SourceFileGroup> CloneGroup(const std::shared_ptr<SourceFileGroup>& group) {
  // A null slot stays null, so the copied vector keeps its indexes and takeGroups can match groups
  // by position.
  if (!group) return nullptr;
  // The derived type is tried first, because copying through the base class would slice off the
  // fields of VideoFileGroup.
  if (auto video = std::dynamic_pointer_cast<VideoFileGroup>(group)) {
    return std::make_shared<VideoFileGroup>(*video);
  }
  return std::make_shared<SourceFileGroup>(*group);
}

std::vector<std::shared_ptr<SourceFileGroup>> CloneGroups(
    const std::vector<std::shared_ptr<SourceFileGroup>>& groups) {
  std::vector<std::shared_ptr<SourceFileGroup>> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(CloneGroup(g));
  return out;
}

// A copy that shares no mutable object with `from`; the strategy is replaced, never changed in
// place, by the driver, so sharing it is safe.
StitchParam DeepCopy(const StitchParam& from) {
  StitchParam to(from);
  to.input.fileGroups = CloneGroups(from.input.fileGroups);
  to.input.rawFileGroups = CloneGroups(from.input.rawFileGroups);
  // Copying the record copies only the pointer, so the gyro object itself is duplicated here.
  if (from.gyro.gyroData) {
    to.gyro.gyroData = std::make_shared<vlm::ostra::GyroData>(*from.gyro.gyroData);
  }
  return to;
}

// host := done, unless the GUI changed host since `before` was copied from it.
template <typename T>
void TakeBack(T& host, const T& before, const T& done) {
  // With 5 copied at the start and 9 from the driver, a host still at 5 becomes 9, while a host
  // edited to 7 stays 7.
  if (host == before) host = done;
}

// Only size and file list decide whether a group was left alone; a difference in any other field
// does not count as an edit.
bool SameGroup(const SourceFileGroup& a, const SourceFileGroup& b) {
  return a.width == b.width && a.height == b.height && a.files == b.files;
}

}  // namespace

StitchThread::StitchThread(const StitchParam& parameters, QObject* parent)
    : QThread(parent), parameters_(DeepCopy(parameters)), original_(DeepCopy(parameters)) {}

StitchThread::~StitchThread() = default;

void StitchThread::setDriverForTesting(Driver driver) {
  std::lock_guard<std::mutex> lock(DriverMutex());
  DriverSeam() = std::move(driver);
}

void StitchThread::run() {
  LLOG(I) << "start run";
  Driver driver;
  {
    // The lock covers only the copying of the function, so a long stitch never holds up
    // setDriverForTesting.
    std::lock_guard<std::mutex> lock(DriverMutex());
    driver = DriverSeam();
  }
  try {
    result_ = driver ? driver(parameters_, preview_, rotation_)
                     : PreviewerEx::singleton()->GetPreviewImage(parameters_, preview_, rotation_);
  } catch (const std::exception& e) {
    // An exception leaving a QThread's run would end the process, so both handlers turn it into a
    // result code.
    LLOG(E) << "stitch failed: " << e.what();
    result_ = kUnknownError;
  } catch (...) {
    LLOG(E) << "stitch failed";
    result_ = kUnknownError;
  }
  // Reached after a normal return and after either handler, so failed stitches report their
  // refusal too.
  refusal_ = input_limits::takeRefusal();
  LLOG(I) << "stop run";
}

void StitchThread::takeBackResults(StitchParam& host) const {
  const BlendParam& before = original_.blend;
  const BlendParam& done = parameters_.blend;
  TakeBack(host.blend.panoOffset, before.panoOffset, done.panoOffset);
  TakeBack(host.blend.stereoLeftOffset, before.stereoLeftOffset, done.stereoLeftOffset);
  TakeBack(host.blend.stereoRightOffset, before.stereoRightOffset, done.stereoRightOffset);
  TakeBack(host.blend.originalOffset, before.originalOffset, done.originalOffset);
  TakeBack(host.blend.captureTime, before.captureTime, done.captureTime);
  // Only the driver writes the raw development parameters.
  host.blend.hasDngParams = done.hasDngParams;
  host.blend.dngParams = done.dngParams;
  TakeBack(host.strategy, original_.strategy, parameters_.strategy);
  TakeBack(host.output.fpsNum, original_.output.fpsNum, parameters_.output.fpsNum);
  TakeBack(host.output.fpsDen, original_.output.fpsDen, parameters_.output.fpsDen);
  TakeBack(host.output.dst, original_.output.dst, parameters_.output.dst);
  TakeBack(host.preference.profile, original_.preference.profile, parameters_.preference.profile);

  // Groups the GUI left alone (same count, same files) get the driver's facts.
  auto takeGroups = [](std::vector<std::shared_ptr<SourceFileGroup>>& hostGroups,
                       const std::vector<std::shared_ptr<SourceFileGroup>>& beforeGroups,
                       const std::vector<std::shared_ptr<SourceFileGroup>>& doneGroups) {
    // Groups are paired by index, so a differing count leaves the host's whole list as it is.
    if (hostGroups.size() != beforeGroups.size() || doneGroups.size() != beforeGroups.size()) {
      return;
    }
    for (size_t i = 0; i < hostGroups.size(); ++i) {
      if (!hostGroups[i] || !beforeGroups[i] || !doneGroups[i]) continue;
      if (!SameGroup(*hostGroups[i], *beforeGroups[i])) continue;
      // Cloned once more, so the host's later edits do not reach into parameters_.
      hostGroups[i] = CloneGroup(doneGroups[i]);
    }
  };
  takeGroups(host.input.fileGroups, original_.input.fileGroups, parameters_.input.fileGroups);
  takeGroups(host.input.rawFileGroups, original_.input.rawFileGroups,
             parameters_.input.rawFileGroups);
}

namespace previewer {
namespace {

std::vector<std::string>& MadeFiles() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

std::string newRawPreviewPath() {
  const QString name = Utilities::getTempFileName(".dng");
  if (name.isEmpty()) {
    LLOG(E) << "Failed to create a temporary file for the raw preview";
    return std::string();
  }
  const std::string path = name.toLocal8Bit().toStdString();
  // The path is later looked up byte for byte, so callers must hand back exactly the string
  // returned here.
  MadeFiles().push_back(path);
  return path;
}

void rawPreviewShown(const std::string& path) {
  std::vector<std::string>& made = MadeFiles();
  const auto shown = std::find(made.begin(), made.end(), path);
  if (shown == made.end()) return;
  // Files made after it belong to stitches still to come.
  for (auto it = made.begin(); it != shown; ++it) {
    QFile::remove(QString::fromLocal8Bit(it->c_str()));
  }
  // With a, b and c made and b shown, a is deleted and the list becomes b, c; b itself goes once c
  // is shown.
  made.erase(made.begin(), shown);
}

void rawPreviewFailed(const std::string& path) {
  std::vector<std::string>& made = MadeFiles();
  const auto failed = std::find(made.begin(), made.end(), path);
  if (failed == made.end()) return;
  QFile::remove(QString::fromLocal8Bit(failed->c_str()));
  made.erase(failed);
}

}  // namespace previewer
