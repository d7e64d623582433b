// Sanitizer settings of the previewer's Qt test programs on the xcb platform.
#include "vlm_test/qt_sanitizer_defaults.h"
