/*
 * Drives the colour adjustment panel through its real widgets and checks that sliders, number
 * boxes, the job's values, the undo stack and the emitted signals agree. Most tests use the
 * fixture, whose Build installs a fresh job in the CommandlineParser singleton, creates and shows
 * the panel and then looks up its controls by position. JobRows reads the job back in the same row
 * order, so one expected vector serves for job, sliders and boxes. Jobs for which the panel has no
 * controls are tested without the fixture, and the last test compares the drawn histogram pixel by
 * pixel with a picture whose colours encode their position.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QUndoStack>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/icon_button.h"
#include "previewer/widgets/number_boxes.h"

namespace {

using namespace previewer_test;

// Rows on screen: brightness, contrast, specular, shadow, saturation, temperature, tone,
// sharpness.
enum RowIndex {
  // These values index the sliders, the boxes and the vector from JobRows alike, so their order
  // must follow the panel's rows from top to bottom.
  kBrightness,
  kContrast,
  kSpecular,
  kShadow,
  kSaturation,
  kTemperature,
  kTone,
  kSharpness
};

// All eight values differ, in sign or size, so a row wired to the wrong attribute shows up. The
// highlight attribute belongs to the specular row and tint to the tone row.
const char kColor[] =
    "<color brightness=\"5\" contrast=\"-3\" highlight=\"7\" shadow=\"-9\" saturation=\"11\" "
    "tempture=\"-13\" tint=\"15\" sharpness=\"17\"/>";

// The job's values in row order.
std::vector<int> JobRows() {
  const ColorParam& c = CommandlineParser::singleton()->param.color;
  return {c.brightness, c.contrast, c.highlight, c.shadow,
          c.saturation, c.tempture, c.tint,      c.sharpness};
}

// The pointers belong to the panel's widget tree and are valid only as long as that panel lives;
// Build looks them up again for each new panel.
struct Controls {
  QList<QSlider*> sliders;
  QList<IntegerSpinBox*> boxes;
  IconButton* undo = nullptr;
  IconButton* revert = nullptr;

  std::vector<int> sliderValues() const {
    std::vector<int> v;
    for (QSlider* s : sliders) v.push_back(s->value());
    return v;
  }
  std::vector<int> boxValues() const {
    std::vector<int> v;
    for (IntegerSpinBox* b : boxes) v.push_back(b->currentValue());
    return v;
  }
};

Controls Find(ColorAdjustmentPanel& panel) {
  Controls c;
  QFrame* body = Body(&panel);
  // Only direct children count, which leaves out widgets nested inside the number boxes. They come
  // in the order of the body's child list, and that order is what ties an index to a row.
  c.sliders = body->findChildren<QSlider*>(QString(), Qt::FindDirectChildrenOnly);
  c.boxes = body->findChildren<IntegerSpinBox*>(QString(), Qt::FindDirectChildrenOnly);
  const auto buttons = body->findChildren<IconButton*>(QString(), Qt::FindDirectChildrenOnly);
  // With any other number of buttons both pointers stay null, which Build reports through its
  // check of undo.
  if (buttons.size() == 2) {
    c.undo = buttons[0];
    c.revert = buttons[1];
  }
  return c;
}

class ColorPanel : public testing::Test {
 protected:
  // The job must be in place before the panel is made, since the controls start from it. A second
  // call in the same test replaces the earlier panel and its controls.
  void Build(const std::string& xml = JobXmlWith(kColor)) {
    FreshJob(xml);
    panel_ = std::make_unique<ColorAdjustmentPanel>();
    panel_->init();
    ShowAtColumnWidth(panel_.get());
    controls_ = Find(*panel_);
    ASSERT_EQ(controls_.sliders.size(), 8);
    ASSERT_EQ(controls_.boxes.size(), 8);
    ASSERT_NE(controls_.undo, nullptr);
  }
  std::unique_ptr<ColorAdjustmentPanel> panel_;
  Controls controls_;
};

TEST_F(ColorPanel, ControlsStartFromTheJob) {
  Build();
  // In row order, so highlight's 7 stands third and tint's 15 seventh.
  const std::vector<int> expected = {5, -3, 7, -9, 11, -13, 15, 17};
  EXPECT_EQ(controls_.sliderValues(), expected);
  EXPECT_EQ(controls_.boxValues(), expected);
  for (QSlider* s : controls_.sliders) {
    EXPECT_EQ(s->minimum(), -100);
    EXPECT_EQ(s->maximum(), 100);
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
  }
  EXPECT_EQ(controls_.undo->look(), IconButton::Disabled);
  EXPECT_EQ(controls_.revert->look(), IconButton::Normal);
  auto* save = panel_->findChild<QPushButton*>("saveColorAdjustment");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->size(), QSize(60, 24));
  auto* view = panel_->findChild<HistogramWidget*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->height(), 100);
}

TEST_F(ColorPanel, SliderDragPushesAStepPerValueAndUndoWalksBack) {
  Build(JobXml());
  QSlider* contrast = controls_.sliders[kContrast];
  // Records each value the drag reports; the list later serves as the expected history for the
  // undo loop.
  QSignalSpy reported(contrast, &QSlider::valueChanged);
  QSignalSpy changed(panel_.get(), &ColorAdjustmentPanel::colorAdjustmentChanged);
  DragRightTo(contrast, 20);
  ASSERT_GE(contrast->value(), 20);
  // More than one report is required, otherwise a single jump would pass without testing the
  // stepwise history.
  ASSERT_GT(reported.size(), 1);
  EXPECT_EQ(panel_->undoStack()->count(), reported.size()) << "one command per reported value";
  EXPECT_EQ(changed.size(), reported.size());
  EXPECT_EQ(JobRows()[kContrast], contrast->value());
  EXPECT_EQ(controls_.boxes[kContrast]->currentValue(), contrast->value());
  EXPECT_EQ(controls_.undo->look(), IconButton::Normal);

  changed.clear();
  const int steps = reported.size();
  for (int i = steps - 1; i >= 0; --i) {
    QTest::mouseClick(controls_.undo, Qt::LeftButton);
    // Undoing command i must bring back the value reported just before it, or the job's starting 0
    // for the first command. Reports of 4, 12 and 20 would thus be undone to 12, 4 and 0.
    const int before = i == 0 ? 0 : reported[i - 1][0].toInt();
    ASSERT_EQ(JobRows()[kContrast], before) << "undo " << steps - i;
    ASSERT_EQ(contrast->value(), before);
    ASSERT_EQ(controls_.boxes[kContrast]->currentValue(), before);
  }
  EXPECT_EQ(changed.size(), steps) << "one announcement per undo";
  EXPECT_FALSE(panel_->undoStack()->canUndo());
  EXPECT_EQ(controls_.undo->look(), IconButton::Disabled);
  // Compares all eight rows, so a drag or undo that touched a neighbouring row would fail here.
  EXPECT_EQ(JobRows(), std::vector<int>(8, 0));
}

TEST_F(ColorPanel, TypedValueAndFocusLossEachPushOneCommand) {
  Build(JobXml());
  QSpinBox* field = controls_.boxes[kBrightness]->findChild<QSpinBox*>();
  QSpinBox* other = controls_.boxes[kShadow]->findChild<QSpinBox*>();
  panel_->activateWindow();
  // Focus changes reach the widgets only in an active window, so the steps below depend on this
  // wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));

  // Leaving a box untouched still finishes an edit: an equal command, the undo look normal.
  other->setFocus();
  QApplication::processEvents();
  // Gaining the focus pushes nothing; the command counted further down comes from the shadow box
  // losing it.
  ASSERT_EQ(panel_->undoStack()->count(), 0);
  ASSERT_EQ(controls_.undo->look(), IconButton::Disabled);
  field->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(panel_->undoStack()->count(), 1);
  EXPECT_EQ(JobRows()[kShadow], 0);
  EXPECT_EQ(controls_.undo->look(), IconButton::Normal);

  QSignalSpy changed(panel_.get(), &ColorAdjustmentPanel::colorAdjustmentChanged);
  // With the old text selected, the typed digits replace it instead of being added to it.
  field->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(field->findChild<QLineEdit*>(), "35");
  EXPECT_EQ(panel_->undoStack()->count(), 1) << "typing alone pushes nothing";
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(panel_->undoStack()->count(), 2);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(JobRows()[kBrightness], 35);
  EXPECT_EQ(controls_.sliders[kBrightness]->value(), 35);

  // The box keeps to its range: the third digit of 250 is refused.
  field->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(field->findChild<QLineEdit*>(), "250");
  QTest::keyClick(field, Qt::Key_Return);
  // 2 and 25 are accepted, but 250 lies above the maximum of 100, so its last digit is dropped and
  // Return commits 25.
  EXPECT_EQ(JobRows()[kBrightness], 25);
  EXPECT_EQ(panel_->undoStack()->count(), 3);

  // The click takes the focus from the box, which so finishes its edit once more: the first
  // undo takes back that equal command.
  QTest::mouseClick(controls_.undo, Qt::LeftButton);
  EXPECT_EQ(JobRows()[kBrightness], 25);
  QTest::mouseClick(controls_.undo, Qt::LeftButton);
  EXPECT_EQ(JobRows()[kBrightness], 35);
  // The stack held four commands: the untouched shadow edit, 35, 25 and the repeated 25. This
  // third undo takes back the 35 and leaves only the shadow command.
  QTest::mouseClick(controls_.undo, Qt::LeftButton);
  EXPECT_EQ(JobRows()[kBrightness], 0);
  EXPECT_EQ(controls_.sliders[kBrightness]->value(), 0);
  EXPECT_EQ(controls_.boxes[kBrightness]->currentValue(), 0);
}

TEST_F(ColorPanel, RevertZeroesAllThenResetsThePreset) {
  Build();
  // Setting the value in code pushes a command just as a user's edit does, which gives revert a
  // history to empty.
  controls_.sliders[kTone]->setValue(40);
  ASSERT_EQ(panel_->undoStack()->count(), 1);
  QStringList order;
  // Both handlers append to one list, so the comparison below checks the order of the signals and
  // that each fires exactly once.
  QObject::connect(panel_.get(), &ColorAdjustmentPanel::colorAdjustmentChanged,
                   [&] { order << "colorAdjustmentChanged"; });
  QObject::connect(panel_.get(), &ColorAdjustmentPanel::resetPreset,
                   [&] { order << "resetPreset"; });
  QTest::mouseClick(controls_.revert, Qt::LeftButton);
  EXPECT_EQ(order, (QStringList{"colorAdjustmentChanged", "resetPreset"}));
  EXPECT_EQ(JobRows(), std::vector<int>(8, 0));
  EXPECT_EQ(controls_.sliderValues(), std::vector<int>(8, 0));
  EXPECT_EQ(controls_.boxValues(), std::vector<int>(8, 0));
  // Revert is not an undoable step itself: the stack is empty afterwards, not one command longer.
  EXPECT_EQ(panel_->undoStack()->count(), 0);
  EXPECT_EQ(controls_.undo->look(), IconButton::Disabled);
}

TEST_F(ColorPanel, PresetChoiceSetsEverythingAndEmptiesTheHistory) {
  Build();
  // Leaves one command on the stack and a saturation of -40, so the test can see the preset clear
  // the first and overwrite the second with 3.
  controls_.sliders[kSaturation]->setValue(-40);
  ColorAdjustmentSettings preset;
  preset.name = "warm";
  preset.temperature = 30;
  preset.tint = -5;
  preset.brightness = 1;
  preset.contrast = 2;
  preset.saturation = 3;
  preset.highlight = 4;
  preset.shadow = 6;
  preset.sharpness = 100;
  QSignalSpy changed(panel_.get(), &ColorAdjustmentPanel::colorAdjustmentChanged);
  panel_->onPresetChanged(preset);
  // Row order, not the order of the assignments above: shadow's 6 stands fourth, temperature's 30
  // sixth and tint's -5 seventh.
  const std::vector<int> expected = {1, 2, 4, 6, 3, 30, -5, 100};
  EXPECT_EQ(JobRows(), expected);
  EXPECT_EQ(controls_.sliderValues(), expected);
  EXPECT_EQ(controls_.boxValues(), expected);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(panel_->undoStack()->count(), 0);

  QSignalSpy saved(panel_.get(), &ColorAdjustmentPanel::savePresetSettings);
  QTest::mouseClick(panel_->findChild<QPushButton*>("saveColorAdjustment"), Qt::LeftButton);
  ASSERT_EQ(saved.size(), 1);
  const auto got = saved[0][0].value<ColorAdjustmentSettings>();
  // What is sent for saving carries the current values but no name or symbol, even though they
  // came from a named preset.
  EXPECT_TRUE(got.name.isEmpty() && got.symbol.isEmpty());
  EXPECT_EQ(got.temperature, 30);
  EXPECT_EQ(got.sharpness, 100);
  EXPECT_EQ(got.highlight, 4);
}

TEST_F(ColorPanel, OutOfEnumerationAdjustStoresNothingButAnnounces) {
  Build();
  QSignalSpy changed(panel_.get(), &ColorAdjustmentPanel::colorAdjustmentChanged);
  const std::vector<int> before = JobRows();
  // A type of 8 must leave all eight job values untouched, yet the change signal still goes out
  // once.
  panel_->adjustColor(static_cast<ColorAdjustmentType>(8), 50);
  EXPECT_EQ(JobRows(), before);
  EXPECT_EQ(changed.size(), 1);
}

TEST_F(ColorPanel, EditsReachTheOutputOnlyWithAColorElement) {
  vlm_test::TempDir dir;
  struct Case {
    const char* what;
    std::string xml;
    const char* count;
  };
  // An edit made in a job without a color element changes the values in memory, but the dumped
  // file still has no such element. The counts are strings because they are compared with XPath's
  // text result.
  const Case cases[] = {{"no color element", JobXml(), "0"},
                        {"color element", JobXmlWith(kColor), "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.xml);
    controls_.sliders[kContrast]->setValue(42);
    const std::string out = dir / "out.xml";
    ASSERT_TRUE(CommandlineParser::singleton()->param.DumpXml(out));
    EXPECT_EQ(XPath(out, "count(//color)"), c.count);
    if (std::string(c.count) == "1") {
      EXPECT_EQ(XPath(out, "string(//color/@contrast)"), "42");
    }
  }
}

// Does without the fixture because Build insists on eight sliders, and these panels have none.
TEST(ColorPanelWithoutAdjustment, RawAndTenBitJobsKeepAnEmptyBody) {
  vlm_test::TempDir dir;
  const std::string video10 = MakeVideo(dir, "yuv420p10le");
  ASSERT_FALSE(video10.empty());
  struct Case {
    const char* what;
    int type;
    std::string file;
  };
  const Case cases[] = {{"raw", 5, ""}, {"10-bit video", 1, video10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The job keeps its color element, so the values 5 and 17 can be recognised later although no
    // control displays them.
    StitchParam& param = FreshJob(JobXmlWith(kColor));
    // The job is altered before the panel exists, because its type and files decide whether the
    // body gets any controls.
    param.input.type = c.type;
    param.input.fileGroups.clear();
    if (!c.file.empty()) {
      auto group = std::make_shared<VideoFileGroup>();
      group->files = {c.file, c.file};
      param.input.fileGroups = {group};
    }
    testing::internal::CaptureStdout();
    ColorAdjustmentPanel panel;
    panel.init();
    testing::internal::GetCapturedStdout();
    QFrame* body = Body(&panel);
    EXPECT_EQ(body->layout(), nullptr);
    EXPECT_TRUE(body->children().isEmpty());
    EXPECT_EQ(panel.findChild<HistogramWidget*>(), nullptr);
    QSignalSpy changed(&panel, &ColorAdjustmentPanel::colorAdjustmentChanged);
    // There is no histogram view to draw on, so this call must simply pass without effect.
    panel.updateHistogram(cv::Mat(128, 256, CV_8UC3, cv::Scalar(1, 2, 3)));
    // The controls' values without controls: the job's own.
    const ColorAdjustmentSettings now = panel.getCurrentSettings();
    EXPECT_EQ(now.brightness, 5);
    EXPECT_EQ(now.sharpness, 17);
    // Revert must work on the job itself here: all rows go to zero and the signal is sent once,
    // with no slider to pass the change on.
    panel.onRevertChanges();
    EXPECT_EQ(JobRows(), std::vector<int>(8, 0));
    EXPECT_EQ(changed.size(), 1);
  }
}

// Column c of the picture has red c, row r green r; blue marks the picture as drawn.
cv::Mat Ramp(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r) {
    // Columns up to 255 and rows up to 127 fit in a byte, so with the sizes used below each
    // pixel's red and green name its exact source position.
    for (int c = 0; c < cols; ++c) m.at<cv::Vec3b>(r, c) = cv::Vec3b(c, r, 200);
  }
  return m;
}

TEST_F(ColorPanel, HistogramStretchedByNearestPixelsWhateverTheRowAlignment) {
  Build();
  auto* view = panel_->findChild<HistogramWidget*>();
  ASSERT_NE(view, nullptr);
  // A row of 256 pixels takes 768 bytes, a multiple of four; one of 255 takes 765 and is not.
  // QImage assumes rows aligned to four bytes unless told the step, so the second width would come
  // out skewed if the step were ignored.
  for (int cols : {256, 255}) {
    SCOPED_TRACE(cols);
    const cv::Mat picture = Ramp(cols, 128);
    // Confirms that the rows are packed without padding, as the 255 case is meant to have them.
    ASSERT_EQ(picture.step[0], static_cast<size_t>(cols) * 3);
    panel_->updateHistogram(picture);
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.size(), view->size());
    ASSERT_EQ(shown.height(), 100);
    const int w = shown.width();
    const int h = shown.height();
    int misplaced = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const QColor p = shown.pixelColor(x, y);
        const int column = x * cols / w;  // nearest source pixel, give or take one
        // The 128 rows are squeezed into a height of 100, so shown row 50 comes from source row
        // 64.
        const int row = y * 128 / h;
        // Red and green may be off by one for rounding. Blue is the same in the whole picture, so
        // any other value means the pixel was not drawn from it.
        if (p.blue() != 200 || std::abs(p.red() - column) > 1 || std::abs(p.green() - row) > 1) {
          ++misplaced;
        }
      }
    }
    EXPECT_EQ(misplaced, 0) << "every shown pixel comes from its own column and row";
  }
  // Pictures of another kind are not read as 8-bit RGB.
  const QImage before = view->grab().toImage();
  // A single-channel picture and an empty one must both leave the last drawn histogram on screen.
  panel_->updateHistogram(cv::Mat(128, 256, CV_8UC1, cv::Scalar(9)));
  panel_->updateHistogram(cv::Mat());
  EXPECT_EQ(view->grab().toImage(), before);
}

}  // namespace
