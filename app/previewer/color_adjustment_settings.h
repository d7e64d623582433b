// One colour preset: a name, the preset panel's identifier and the eight colour values, in the
// order of `ColorAdjustmentType`. Passed by value in signals.
#pragma once

#include <QMetaType>
#include <QString>

enum ColorAdjustmentType {
  Temperature = 0,
  Tint = 1,
  Brightness = 2,
  Contrast = 3,
  Saturation = 4,
  Highlight = 5,
  Shadow = 6,
  Sharpness = 7,
};

struct ColorAdjustmentSettings {
  QString name;
  QString symbol;
  int temperature = 0;
  int tint = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  int highlight = 0;
  int shadow = 0;
  int sharpness = 0;
};

Q_DECLARE_METATYPE(ColorAdjustmentSettings)
