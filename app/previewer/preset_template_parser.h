// The colour presets file ("template.xml"): a root element (any name on reading, "templates"
// on writing) with one "template" element per preset. GUI thread.
#pragma once

#include <QString>
#include <QVector>

#include "color_adjustment_settings.h"

class PresetTemplateParser {
 public:
  explicit PresetTemplateParser(const QString& path);

  // Appends the file's presets; false when the file is missing, unreadable or not XML.
  bool parse();
  // Replaces the file by `presets`, through a temporary file renamed over it: a failure logs
  // an error and leaves the old file. False on failure.
  bool save();

  QVector<ColorAdjustmentSettings> presets;

 private:
  QString path_;
};
