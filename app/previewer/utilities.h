// Small questions about the job of the run (the command-line parser's parameters) and where
// the previewer keeps its files.
#pragma once

#include <QDate>
#include <QString>

class Utilities {
 public:
  // Layouts by the blend mode: 0 pano; 1, 2 and 5 stereo (5 with the eyes shown apart);
  // 6 and 7 VR180.
  static bool isPano();
  static bool isStereo();
  static bool isSeperateStereo();
  static bool isVR180();

  // Documents + "/velmora/velmorastitcher/log/previewer_<yyyy_MM_dd>.log" for today; the
  // folder is not created.
  static QString getLogPath();
  static QString getLogPath(const QDate& date);
  // Documents + "/velmora/velmorastitcher".
  static QString dataFolder();

  // True for raw jobs and for videos whose frame at the capture time has more than 8 bits
  // per component (the colour panel works on 8-bit pictures only).
  static bool colorAdjustmentDisabled();

  // Creates a new file of mode 0600 in the temporary folder, named by six random characters and
  // `suffix`, and keeps it for the caller; empty when no file could be created.
  static QString getTempFileName(const QString& suffix);
};
