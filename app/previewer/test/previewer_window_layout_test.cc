// The window as each kind of job builds it: the widgets shown, the panels placed, the columns,
// the projection menu, the time codes of video jobs and full screen.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/lens_selection_panel.h"
#include "previewer/widgets/logo_panel.h"
#include "previewer/widgets/preset_panel.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/stitch_effect_panel.h"
#include "previewer/widgets/waiting_spinner_widget.h"
#include "previewer_window_test_support.h"

namespace {

using namespace previewer_test;

// A one-second MPEG-4 clip, whose container records the stream's duration.
std::string MakeMp4(const vlm_test::TempDir& dir) {
  // The file goes into the test's temporary folder, so it lives no longer than the dir passed in.
  // -y makes ffmpeg overwrite an existing clip instead of asking.
  const std::string path = dir / "clip.mp4";
  const int rc = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4",
                                       path});
  // An empty string stands for a failed ffmpeg run. Callers assert on it before they build a job,
  // so that no job is made over an empty path.
  return rc == 0 ? path : std::string();
}

// An icon's picture and a compiled-in one, whole, for comparison.
QImage IconPicture(const QIcon& icon) {
  // Both helpers convert to ARGB32, so two equal pictures do not differ by pixel format alone.
  // QIcon shrinks a picture to the size asked for but does not enlarge it, so the comparison works
  // for resources that fit in 16 x 16 as they are.
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage ResourcePicture(const char* name) {
  return QImage(name).convertToFormat(QImage::Format_ARGB32);
}

// The panel expected in the left column besides the stitch effect panel, which every job has
// there. With kNone the test requires both the logo and the lens panel to have another parent.
enum class Left { kLogo, kLens, kNone };

// One row holds both the input that builds the job and the look expected of the window, so a new
// kind of job needs only a new row in kJobs.
struct JobCase {
  // Also the source of the test's name, so it must stay unique after each character other than a
  // letter or digit has become an underscore.
  const char* what;
  // Read only when videoPixFmt is null. The video rows get their XML from VideoJobXml, which is
  // not passed this value.
  const char* inputType;
  const char* blendMode;
  const char* videoPixFmt;  // non-null: a video job over an FFmpeg-made clip
  // Covers the slider and both time containers, and selects which check of the button bar runs at
  // the end of the test.
  bool timeWidgets;
  bool dragButton;
  bool zenith;
  Left left;
  const char* unsupported;  // null: the colour and preset panels are placed
};

// Stereo jobs lose only the drag button, while the vr180 jobs lose the zenith controls too and
// have the lens panel in place of the logo panel. The raw and 10-bit rows both replace the colour
// and preset panels by a text, but only raw also goes without the logo panel.
const JobCase kJobs[] = {
    {"photo", "image", "pano", nullptr, false, true, true, Left::kLogo, nullptr},
    {"video", "video", "pano", "yuv420p", true, true, true, Left::kLogo, nullptr},
    {"raw", "raw", "pano", nullptr, false, true, true, Left::kNone,
     "Color adjustment is not supported for DNG file"},
    {"stereo 1", "image", "stereo_top_left", nullptr, false, false, true, Left::kLogo, nullptr},
    {"stereo 5", "image", "stereo_seperate", nullptr, false, false, true, Left::kLogo, nullptr},
    {"vr180 6", "image", "vr180", nullptr, false, false, false, Left::kLens, nullptr},
    {"vr180 7", "image", "vr180_4lens", nullptr, false, false, false, Left::kLens, nullptr},
    {"10-bit video", "video", "pano", "yuv420p10le", true, true, true, Left::kLogo,
     "Color adjustment is not supported for 10bit videos"},
};

// GoogleTest finds this overload by argument type and prints the row's label in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.what; }

class WindowPerJob : public testing::TestWithParam<JobCase> {};

// Builds the job from the row, shows the window, waits for its stitch to finish and then compares
// the form with the row. The window has to be shown first, because isVisible() is false for every
// child of a hidden window.
TEST_P(WindowPerJob, WidgetsPanelsAndColumns) {
  const JobCase& c = GetParam();
  vlm_test::TempDir dir;
  std::string xml;
  if (c.videoPixFmt != nullptr) {
    const std::string clip = MakeVideo(dir, c.videoPixFmt);
    ASSERT_FALSE(clip.empty());
    xml = VideoJobXml(clip, c.blendMode);
  } else {
    xml = JobXml(c.blendMode, "", c.inputType);
  }
  // The job has to be in place before the constructor runs, since the window chooses its widgets
  // and panels from it.
  WindowJob(xml);
  // Declared before the window and so destroyed after it, which keeps the driver alive for as long
  // as the window exists.
  FakeDriver driver;
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(WaitStitchDone(window));
  const PreviewerWindowForm& f = window.form();

  EXPECT_EQ(window.windowTitle(), "Preview");
  EXPECT_EQ(window.minimumWidth(), 1293);
  EXPECT_EQ(f.timeContainer->isVisible(), c.timeWidgets);
  EXPECT_EQ(f.timeSelectionSlider->isVisible(), c.timeWidgets);
  EXPECT_EQ(f.timecodesContainer->isVisible(), c.timeWidgets);
  EXPECT_EQ(f.dragButton->isVisible(), c.dragButton);
  EXPECT_EQ(f.zenithContainer->isVisible(), c.zenith);
  // Undo and revert are expected to stay hidden for every kind of job, even once the first stitch
  // is done.
  EXPECT_FALSE(f.undoButton->isVisible());
  EXPECT_FALSE(f.revertChangesButton->isVisible());
  EXPECT_TRUE(f.panoModeButton->isVisible());
  EXPECT_TRUE(f.fullscreenButton->isVisible());

  EXPECT_EQ(window.stitchEffectPanel()->parentWidget(), f.leftContainer);
  // Comparing two booleans checks presence and absence at once: in a kLens row the logo panel must
  // not be a child of the left column, and in a kLogo row the same holds for the lens panel.
  EXPECT_EQ(window.logoPanel()->parentWidget() == f.leftContainer, c.left == Left::kLogo);
  EXPECT_EQ(window.lensSelectionPanel()->parentWidget() == f.leftContainer, c.left == Left::kLens);
  if (c.unsupported == nullptr) {
    EXPECT_EQ(window.unsupportedLabel(), nullptr);
    EXPECT_EQ(window.colorPanel()->parentWidget(), f.rightPanelsContainer);
    EXPECT_EQ(window.presetPanel()->parentWidget(), f.rightPanelsContainer);
  } else {
    // Fatal, because the next lines dereference the label.
    ASSERT_NE(window.unsupportedLabel(), nullptr);
    EXPECT_EQ(window.unsupportedLabel()->text(), c.unsupported);
    EXPECT_TRUE(window.unsupportedLabel()->isVisible());
    // The colour panel object exists even when it is not supported. It just has a different parent
    // and stays hidden.
    EXPECT_NE(window.colorPanel()->parentWidget(), f.rightPanelsContainer);
    EXPECT_FALSE(window.colorPanel()->isVisible());
  }

  // Three columns at the window's initial width.
  EXPECT_EQ(window.width(), 1293);
  // The columns meet without gaps: 240 + 813 = 1053 is where the right one starts, and 1053 + 240
  // = 1293 is the window's width. A change to one width has to be carried through the others.
  EXPECT_EQ(f.leftContainer->geometry().x(), 0);
  EXPECT_EQ(f.leftContainer->width(), 240);
  EXPECT_EQ(f.renderContainer->geometry().x(), 240);
  EXPECT_EQ(f.renderContainer->width(), 813);
  EXPECT_EQ(f.rightContainer->geometry().x(), 1053);
  EXPECT_EQ(f.rightContainer->width(), 240);
  EXPECT_EQ(window.renderView()->parentWidget(), f.renderContainer);

  // Without time widgets the buttons sit at the right end of the bar.
  if (!c.timeWidgets) {
    // QRect::right() is x + width - 1, so a button flush with the end of a bar of width W gives W
    // - 1. The bound W - 10 leaves at most 9 px free to its right.
    EXPECT_GE(f.fullscreenButton->geometry().right(), f.operationContainer->width() - 10);
    EXPECT_GT(f.panoModeButton->x(), 400);
  } else {
    EXPECT_LT(f.timeSelectionSlider->x(), 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, WindowPerJob, testing::ValuesIn(kJobs),
                         [](const testing::TestParamInfo<JobCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "10-bit video" becomes "10_bit_video".
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             // isalnum is undefined for negative values other than EOF, which a
                             // plain char can hold, hence the cast.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Runs on a window that is never shown, as texts, tool tips and icons can be read without it.
TEST(PreviewerWindowForm, TextsAndButtons) {
  WindowJob(JobXml());
  PreviewerWindow window;
  const PreviewerWindowForm& f = window.form();
  // The casts in the loop decide whether text is compared with a label or a button. The tool tip
  // is compared for each row, so an empty one means that the widget must have none.
  struct Text {
    QWidget* widget;
    QString text;
    QString toolTip;
  } texts[] = {
      {f.zenithOptimizationLabel, "Zenith Optimization:", ""},
      {f.topfixerButton, "", "switch on/off zenith optimization"},
      {f.undoButton, "", "undo changes"},
      {f.revertChangesButton, "", "revert changes"},
      {f.dragButton, "", "Drag frames to adjust rotation angles"},
      {f.panoModeButton, "", "Panoramic projection modes"},
      {f.fullscreenButton, "", "Enter/quit Fullscreen"},
      {f.currentFrameTimeLabel, "Current Frame:", ""},
      {f.currentReferenceTimeLabel, "Current Reference Frame:", ""},
      {f.setReferenceFrameButton, "Set As Reference Frame", ""},
      {f.saveAndApplyButton, "Save And Apply", ""},
      {f.slash, "/", ""},
      {f.currentFrameTimeCode, "00:00:00.00", ""},
      {f.currentFrameTime, "00:00:00", ""},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.widget->objectName().toStdString());
    if (auto* label = qobject_cast<QLabel*>(t.widget)) {
      EXPECT_EQ(label->text(), t.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(t.widget)) {
      EXPECT_EQ(button->text(), t.text);
    }
    EXPECT_EQ(t.widget->toolTip(), t.toolTip);
  }
  // The pictures of a freshly built window: zenith optimization off, grid lines off, flat
  // projection and not in full screen.
  struct Icon {
    QPushButton* button;
    const char* picture;
  } icons[] = {{f.topfixerButton, ":/images/switchoff"}, {f.undoButton, ":/images/undo_big"},
               {f.revertChangesButton, ":/images/revert_big"},
               {f.dragButton, ":/images/gridlineoff"}, {f.panoModeButton, ":/images/flat"},
               {f.fullscreenButton, ":/images/fullscreen"}};
  for (const Icon& i : icons) {
    SCOPED_TRACE(i.button->objectName().toStdString());
    EXPECT_EQ(IconPicture(i.button->icon()), ResourcePicture(i.picture));
    // This is the size the button draws its icon at. It is independent of the 16 x 16 used for the
    // comparison above.
    EXPECT_EQ(i.button->iconSize(), QSize(24, 24));
    EXPECT_TRUE(i.button->isFlat());
    EXPECT_EQ(i.button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(i.button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  }
  EXPECT_EQ(f.setReferenceFrameButton->geometry(), QRect(40, 30, 184, 32));
  // Looked up as QObject rather than QWidget, so that a layout can be found by its object name as
  // well.
  for (const char* name : {"centralwidget", "operationContainer", "controlBarLayout",
                           "timeControlsContainer", "verticalline1", "verticalline2",
                           "verticalline3", "tipContentLabel", "saveAndReplyButtonContainer"}) {
    EXPECT_NE(window.findChild<QObject*>(name), nullptr) << name;
  }
}

TEST(PreviewerWindowForm, TopFixerSwitchShowsTheJobsFlag) {
  WindowJob(JobXml());
  // Set after WindowJob and before the constructor, so the switch has to take its first picture
  // from the job's flag. The test above expects the off picture for the unchanged job.
  CommandlineParser::singleton()->param.blend.useTopFixer = true;
  PreviewerWindow window;
  EXPECT_EQ(IconPicture(window.form().topfixerButton->icon()), ResourcePicture(":/images/switchon"));
}

// The same five actions come in two orders: the one of panoActions() and the one the menu shows.
// The number in each action's data belongs to the action and not to its place in either list, for
// example 4 for "Default", first in one and last in the other.
TEST(PreviewerWindowMenu, ProjectionActionsOrderAndIcons) {
  WindowJob(JobXml());
  PreviewerWindow window;
  QStringList listed;
  QList<int> values;
  for (QAction* a : window.panoActions()) {
    listed << a->text();
    values << a->data().toInt();
  }
  EXPECT_EQ(listed, QStringList({"Default", "Flat", "Natural View", "Crystall Ball", "Tiny Planet"}));
  EXPECT_EQ(values, QList<int>({4, 3, 2, 0, 1}));
  QStringList shown;
  for (QAction* a : window.panoModeMenu()->actions()) shown << a->text();
  EXPECT_EQ(shown, QStringList({"Natural View", "Flat", "Crystall Ball", "Tiny Planet", "Default"}));
  EXPECT_EQ(window.form().panoModeButton->menu(), window.panoModeMenu());
  // The indices follow panoActions(), not the menu: 1 is "Flat", the current mode with its active
  // picture, and 3 is "Crystall Ball", whereas entry 3 of the menu is "Tiny Planet".
  EXPECT_EQ(IconPicture(window.panoActions()[1]->icon()), ResourcePicture(":/images/flat_active"));
  EXPECT_EQ(IconPicture(window.panoActions()[3]->icon()), ResourcePicture(":/images/crystalball"));
}

TEST(PreviewerWindowMenu, OpensCentredAboveTheButton) {
  WindowJob(JobXml());
  FakeDriver driver;
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QMenu* menu = window.panoModeMenu();
  QPushButton* button = window.form().panoModeButton;
  // Cursor near the left edge: the menu fits and is moved above the button, centred on it.
  QCursor::setPos(10, 10);
  // Stands for the bottom left corner of the button, where Qt would open the menu downwards.
  const QPoint at(500, 600);
  menu->popup(at);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  // Worked out only after the menu is exposed, when its size is settled. With a button of 40 x 30
  // and a menu of 140 x 150, x is 500 + (40 - 140) / 2 = 450 and y is 600 - 150 - 30 = 420.
  const QPoint expected(at.x() + (button->width() - menu->width()) / 2,
                        at.y() - menu->height() - button->height());
  EXPECT_EQ(menu->pos(), expected);
  menu->hide();
}

TEST(PreviewerWindowTimes, VideoJobTimeCodesAndSliderRange) {
  vlm_test::TempDir dir;
  const std::string clip = MakeMp4(dir);
  ASSERT_FALSE(clip.empty());
  // Two groups of one-second clips and a capture time of 0.5 s.
  std::string xml = VideoJobXml(clip);
  // Both files of a group are the same clip. The slider's maximum of 2000 below shows that a group
  // counts once, 1000 ms for each of the two groups, and not once per file.
  const std::string group = "<videoGroup><file src=\"" + clip + "\"/><file src=\"" + clip +
                            "\"/></videoGroup>";
  // Inserted just before the closing tag. If the tag were not found, insert would throw
  // std::out_of_range and the test would fail.
  xml.insert(xml.find("</input>"), group);
  xml.insert(xml.find("</blend>"), "<capture time=\"0.5\"/>");
  WindowJob(xml);
  PreviewerWindow window;
  const PreviewerWindowForm& f = window.form();
  // The job gives seconds and the window keeps milliseconds, so 0.5 becomes 500, which is the
  // start value of the slider and of both time codes.
  EXPECT_EQ(window.referenceTime(), 500);
  EXPECT_EQ(f.currentReferenceTimeCode->text(), "00:00:00.50");
  EXPECT_EQ(f.currentFrameTimeCode->text(), "00:00:00.50");
  EXPECT_EQ(f.currentFrameTimeCode->font().pointSize(), 26);
  // The short form drops the fraction, so 500 ms reads as zero here while the time code shows .50.
  EXPECT_EQ(f.currentFrameTime->text(), "00:00:00");
  EXPECT_EQ(f.timeSelectionSlider->minimum(), 0);
  EXPECT_EQ(f.timeSelectionSlider->maximum(), 2000);
  EXPECT_EQ(f.timeSelectionSlider->value(), 500);
  EXPECT_EQ(f.videoDurationTime->text(), "00:00:02");
}

TEST(PreviewerWindowTimes, UnreadableClipAddsNothing) {
  vlm_test::TempDir dir;
  const std::string clip = MakeMp4(dir);
  ASSERT_FALSE(clip.empty());
  std::string xml = VideoJobXml(clip);
  // A text file under a video name: it exists but cannot be opened as a clip. Its group adds 0 to
  // the 1000 ms of the readable one.
  const std::string broken = dir / "broken.mkv";
  WriteFile(broken, "not a video");
  xml.insert(xml.find("</input>"), "<videoGroup><file src=\"" + broken + "\"/><file src=\"" +
                                       broken + "\"/></videoGroup>");
  WindowJob(xml);
  PreviewerWindow window;
  EXPECT_EQ(window.form().timeSelectionSlider->maximum(), 1000);
}

TEST(PreviewerWindowTimes, ContainerWithoutStreamDurationAddsNothing) {
  vlm_test::TempDir dir;
  const std::string mkv = MakeVideo(dir, "yuv420p");  // Matroska keeps no stream duration
  ASSERT_FALSE(mkv.empty());
  WindowJob(VideoJobXml(mkv));
  PreviewerWindow window;
  // The clip itself is playable, but the length is taken from the stream's duration, so the slider
  // has no range and the total time reads zero.
  EXPECT_EQ(window.form().timeSelectionSlider->maximum(), 0);
  EXPECT_EQ(window.form().videoDurationTime->text(), "00:00:00");
}

TEST(PreviewerWindowFullScreen, ToggleAndEscape) {
  vlm_test::TempDir dir;
  const std::string clip = MakeVideo(dir, "yuv420p");
  ASSERT_FALSE(clip.empty());
  // A video job, because only there is the time container visible beforehand, so that hiding and
  // restoring it can be seen.
  WindowJob(VideoJobXml(clip));
  FakeDriver driver;
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(WaitStitchDone(window));
  const PreviewerWindowForm& f = window.form();

  // Escape outside full screen does nothing.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_TRUE(f.leftContainer->isVisible());

  f.fullscreenButton->click();
  // The window system changes the state in its own time, so the test polls for up to five seconds
  // instead of checking at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }, 5000));
  EXPECT_FALSE(f.leftContainer->isVisible());
  EXPECT_FALSE(f.rightContainer->isVisible());
  EXPECT_FALSE(f.timeContainer->isVisible());
  EXPECT_EQ(IconPicture(f.fullscreenButton->icon()), ResourcePicture(":/images/restore"));
  // Fatal, because the overlay is dereferenced at the end of the test.
  ASSERT_NE(window.overlay(), nullptr);  // made by the first stitch

  // A release without a press is enough to leave full screen, so the window has to react to the
  // release of the key.
  QTest::keyRelease(&window, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isFullScreen(); }, 5000));
  EXPECT_TRUE(f.leftContainer->isVisible());
  EXPECT_TRUE(f.rightContainer->isVisible());
  EXPECT_TRUE(f.timeContainer->isVisible());
  EXPECT_EQ(IconPicture(f.fullscreenButton->icon()), ResourcePicture(":/images/fullscreen"));
  // The overlay has to follow the window back to its normal size. The resize may arrive after the
  // state change, so this is polled too.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.overlay()->size() == window.size(); }, 5000));
}

}  // namespace
