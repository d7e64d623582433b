/*
 * Answers questions about the current job from the command-line parser's singleton and builds the
 * paths of log and temporary files. Nothing is cached here, so the answers follow later changes to
 * the job. The colour check may have to fetch a video frame, while the layout questions only
 * compare the blend mode.
 */
#include "utilities.h"

#include <QDate>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "commandline_parser.h"
#include "stitch/frame_converter.h"

namespace {
int BlendMode() { return CommandlineParser::singleton()->param.blend.mode; }
}  // namespace

bool Utilities::isPano() { return BlendMode() == 0; }
bool Utilities::isVR180() { return BlendMode() == 6 || BlendMode() == 7; }
// Decided by exclusion: every mode except 0, 6 and 7 counts, so mode 5 is both stereo and separate
// stereo.
bool Utilities::isStereo() { return BlendMode() != 0 && !isVR180(); }
bool Utilities::isSeperateStereo() { return BlendMode() == 5; }

QString Utilities::dataFolder() {
  QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
  const QString first = documents.isEmpty() ? QString() : documents.first();
  return first + "/velmora/velmorastitcher";
}

QString Utilities::getLogPath() { return getLogPath(QDate::currentDate()); }

QString Utilities::getLogPath(const QDate& date) {
  return dataFolder() + "/log/previewer_" + date.toString("yyyy_MM_dd") + ".log";
}

// The first file of the first group speaks for the whole job. When there is no group, file or
// frame to look at, the answer is false and adjustment stays available.
bool Utilities::colorAdjustmentDisabled() {
  const StitchParam& param = CommandlineParser::singleton()->param;
  if (param.input.type == 5) return true;
  if (param.input.type != 1) return false;
  if (param.input.fileGroups.empty()) return false;
  auto group = std::dynamic_pointer_cast<VideoFileGroup>(param.input.fileGroups.front());
  if (!group || group->files.empty()) return false;
  std::shared_ptr<AVFrame> frame = MediaUtil::captureFrame(group->files.front(), param.blend.captureTime);
  if (!frame) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Only the first component is examined: a 10-bit YUV format gives true, an 8-bit one false, and
  // an unknown format false.
  return desc != nullptr && desc->comp[0].depth > 8;
}

QString Utilities::getTempFileName(const QString& suffix) {
  // Created exclusively and kept: a name handed out while its file is gone could be taken by
  // another process before the driver writes there.
  QTemporaryFile file(QDir::tempPath() + "/XXXXXX" + suffix);
  file.setAutoRemove(false);
  if (!file.open()) return QString();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return file.fileName();
}
