// What the side-panel tests share: a fresh job in the command-line parser, the panel shown at
// the side column's width, and mouse drags of a slider's handle.
#pragma once

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <string>

#include <gtest/gtest.h>

#include "previewer/commandline_parser.h"
#include "previewer_test_env.h"
#include "widget_test_app.h"

namespace previewer_test {

// Replaces the job by `xml` (language English, no default logo).
inline StitchParam& FreshJob(const std::string& xml = JobXml()) {
  WidgetApp();
  CommandlineParser* parser = CommandlineParser::singleton();
  parser->param = StitchParam();
  parser->language = 0;
  parser->defaultLogoPath.clear();
  EXPECT_TRUE(parser->param.parseXmlText(xml, "job.xml"));
  return parser->param;
}

// `JobXml` with extra elements before the end of the root.
inline std::string JobXmlWith(const std::string& elements, const std::string& blendMode = "pano") {
  std::string xml = JobXml(blendMode);
  xml.insert(xml.rfind("</stitchParam>"), elements);
  return xml;
}

inline QFrame* Body(QWidget* panel) { return panel->findChild<QFrame*>("bodyContentContainer"); }

// Shows the panel at the side column's width and waits for it.
inline void ShowAtColumnWidth(QWidget* panel) {
  panel->resize(240, panel->sizeHint().height());
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
}

inline QPoint HandleCentre(QSlider* slider) {
  QStyleOptionSlider opt;
  opt.initFrom(slider);
  opt.orientation = slider->orientation();
  opt.minimum = slider->minimum();
  opt.maximum = slider->maximum();
  opt.sliderPosition = slider->sliderPosition();
  opt.sliderValue = slider->value();
  opt.singleStep = slider->singleStep();
  opt.pageStep = slider->pageStep();
  opt.subControls = QStyle::SC_All;
  return slider->style()
      ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider)
      .center();
}

// Presses the handle and moves right one pixel at a time, the button held, until the slider
// reaches `target` (or its end); `release` lets the button go there. Returns the last point.
inline QPoint DragRightTo(QSlider* slider, int target, bool release = true) {
  QPoint at = HandleCentre(slider);
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
  while (slider->value() < target && at.x() < slider->width()) {
    at.rx() += 1;
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
  }
  if (release) QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
  return at;
}

}  // namespace previewer_test
