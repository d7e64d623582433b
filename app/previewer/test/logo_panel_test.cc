/*
 * Checks that the logo panel keeps three things in step: the zoom controls, the preview and the
 * logo stored in the job. Build loads a job, makes the panel and returns a Logo with its widgets;
 * a test then clicks, types or drags and compares the widgets, the job and the number of
 * logoChanged signals. The job stores an angle and the controls show a zoom, where zoom 100 stands
 * for an angle of 30, so the angle is the zoom times 0.3. The job belongs to the CommandlineParser
 * singleton, so each Build replaces the job that earlier Logos read.
 */
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "modal_answerer.h"
#include "panel_test_support.h"
#include "previewer/widgets/logo_panel.h"
#include "previewer/widgets/number_boxes.h"

namespace {

using namespace previewer_test;

// Two small pictures of different colours, made by the test.
struct Pictures {
  Pictures() {
    QImage a(8, 8, QImage::Format_RGB32);
    a.fill(Qt::red);
    a.save(QString::fromStdString(first));
    a.fill(Qt::blue);
    a.save(QString::fromStdString(second));
  }
  // Has to stay above the two paths: members are initialised in the order they are declared, and
  // both paths are built from dir before the constructor's body saves the pictures.
  vlm_test::TempDir dir;
  std::string first = dir / "first.png";
  std::string second = dir / "second.png";
};

// The raw pointers refer to children of the panel and live as long as it does. Returning a Logo by
// value keeps them valid, since the panel itself stays where it is on the heap. The spy is
// declared last and so is destroyed before the panel it watches.
struct Logo {
  std::unique_ptr<LogoPanel> panel;
  QCheckBox* toggler = nullptr;
  QLabel* preview = nullptr;
  IntegerSpinBox* box = nullptr;
  QSlider* slider = nullptr;
  QPushButton* replace = nullptr;
  QPushButton* restore = nullptr;
  std::unique_ptr<QSignalSpy> changed;

  LogoParam& job() const { return CommandlineParser::singleton()->param.logo; }
  bool controlsEnabled() const {
    return slider->isEnabled() && box->isEnabled() && replace->isEnabled() && restore->isEnabled();
  }
  // Not the opposite of controlsEnabled: with some controls on and others off, both are false, so
  // a test has to ask for the state it means.
  bool controlsDisabled() const {
    return !slider->isEnabled() && !box->isEnabled() && !replace->isEnabled() &&
           !restore->isEnabled();
  }
  QImage shown() const { return preview->pixmap(Qt::ReturnByValue).toImage(); }
};

Logo Build(const std::string& xml, const std::string& defaultLogo = std::string()) {
  FreshJob(xml);
  // Set before the panel is made, so that the panel finds the path when it is initialised.
  CommandlineParser::singleton()->defaultLogoPath = QString::fromStdString(defaultLogo);
  Logo l;
  l.panel = std::make_unique<LogoPanel>();
  l.panel->init();
  ShowAtColumnWidth(l.panel.get());
  l.toggler = l.panel->findChild<QCheckBox*>("logoToggler");
  // The preview is found by its place, as a label directly in the body, because it is not looked
  // up by name like the toggler and the buttons.
  l.preview = Body(l.panel.get())->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  l.box = l.panel->findChild<IntegerSpinBox*>();
  l.slider = l.panel->findChild<QSlider*>();
  l.replace = l.panel->findChild<QPushButton*>("logoReplace");
  l.restore = l.panel->findChild<QPushButton*>("logoRestore");
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a Logo.
  EXPECT_TRUE(l.toggler && l.preview && l.box && l.slider && l.replace && l.restore);
  // Attached once the panel is set up and shown, so the tests count only what their own actions
  // emit.
  l.changed = std::make_unique<QSignalSpy>(l.panel.get(), &LogoPanel::logoChanged);
  return l;
}

std::string LogoElement(const std::string& src, const char* angle) {
  return "<logo src=\"" + src + "\" angle=\"" + angle + "\"/>";
}

TEST(LogoPanel, ZoomOfTheStoredAngle) {
  Pictures pics;
  struct Case {
    const char* angle;
    int zoom;
  };
  // The zoom is the angle divided by 0.3, rounded and kept at 1 or more: 15 gives 50, 0.5 gives
  // 1.67 and so 2, and 0.1 gives 0.33, which is raised to 1.
  const Case cases[] = {{"15", 50}, {"30", 100}, {"0.1", 1}, {"60", 200}, {"0.5", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    Logo l = Build(JobXmlWith(LogoElement(pics.first, c.angle)));
    const float stored = l.job().angle;
    EXPECT_EQ(l.box->currentValue(), c.zoom);
    EXPECT_EQ(l.slider->value(), c.zoom);
    EXPECT_EQ(l.job().angle, stored) << "the clamp leaves the job alone";
    EXPECT_TRUE(l.toggler->isChecked());
    EXPECT_TRUE(l.controlsEnabled());
    // The file is converted to the format of the shown image, as QImage compares formats too.
    EXPECT_EQ(l.shown(),
              QImage(QString::fromStdString(pics.first)).convertToFormat(l.shown().format()));
    EXPECT_EQ(l.changed->size(), 0);
  }
}

TEST(LogoPanel, WithoutALogoElementTheDefaultPictureAndNothingEnabled) {
  Pictures pics;
  Logo l = Build(JobXml(), pics.second);
  EXPECT_FALSE(l.toggler->isChecked());
  EXPECT_TRUE(l.controlsDisabled());
  // With no logo in the job the controls still show the default zoom of 100, though they are
  // disabled.
  EXPECT_EQ(l.box->currentValue(), 100);
  EXPECT_EQ(l.shown().pixelColor(0, 0), QColor(Qt::blue));
  Logo none = Build(JobXml());
  EXPECT_TRUE(none.shown().isNull()) << "no default picture given";
}

TEST(LogoPanel, TypedZoomAppliesAtOnce) {
  Pictures pics;
  Logo l = Build(JobXmlWith(LogoElement(pics.first, "30")));
  auto* field = l.box->findChild<QSpinBox*>();
  field->setFocus();
  // Selecting the old value makes the typed digits replace it instead of being added to it.
  field->selectAll();
  QTest::keyClicks(field, "150");
  // Nothing is emitted while digits are typed, so the partial values 1 and 15 never reach the job;
  // Return applies 150, which is 150 * 0.3 = 45.
  EXPECT_EQ(l.changed->size(), 0);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(l.changed->size(), 1);
  EXPECT_EQ(l.job().angle, 45.0f);
  EXPECT_EQ(l.slider->value(), 150);
}

TEST(LogoPanel, SliderAppliesOnReleaseAndKeysMoveTheBoxOnly) {
  Pictures pics;
  Logo l = Build(JobXmlWith(LogoElement(pics.first, "30")));
  // The button is left down, and the returned point is where the release below has to happen.
  const QPoint end = DragRightTo(l.slider, 150, /*release=*/false);
  // A drag moves in whole pixels and may pass 150, so the later checks use the slider's actual
  // value and not 150.
  EXPECT_GE(l.slider->value(), 150);
  EXPECT_EQ(l.box->currentValue(), l.slider->value()) << "the box follows the drag";
  EXPECT_EQ(l.changed->size(), 0);
  EXPECT_EQ(l.job().angle, 30.0f);
  QTest::mouseRelease(l.slider, Qt::LeftButton, Qt::NoModifier, end);
  EXPECT_EQ(l.changed->size(), 1);
  EXPECT_EQ(l.job().angle, static_cast<float>(l.slider->value()) * 0.3f);

  const float before = l.job().angle;
  const int value = l.slider->value();
  l.slider->setFocus();
  // A key press has no release of the mouse after it, so the value moves by one in both controls
  // while the job and the signal count stay as they were.
  QTest::keyClick(l.slider, Qt::Key_Right);
  EXPECT_EQ(l.slider->value(), value + 1);
  EXPECT_EQ(l.box->currentValue(), value + 1);
  EXPECT_EQ(l.changed->size(), 1);
  EXPECT_EQ(l.job().angle, before);
}

TEST(LogoPanel, RestoreDefault) {
  Pictures pics;
  {
    SCOPED_TRACE("defaults in place");
    Logo l = Build(JobXmlWith(LogoElement(pics.first, "30")), pics.first);
    // Changed behind the panel's back, so the controls still show 100. Had restore compared the
    // angle, 29 against 30 would have counted as a change and emitted a signal.
    l.job().angle = 29.0f;  // zoom 100 shown, not what restore compares
    QTest::mouseClick(l.restore, Qt::LeftButton);
    EXPECT_EQ(l.changed->size(), 0);
    EXPECT_EQ(l.job().angle, 29.0f);
  }
  struct Case {
    const char* what;
    const char* angle;
    std::string src;
  };
  // Each case has one thing away from its default: zoom 50 with the default picture, or zoom 100
  // with the other picture. Either is enough for a restore, and it emits a single signal.
  const Case cases[] = {{"zoom off", "15", pics.first}, {"picture off", "30", pics.second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Logo l = Build(JobXmlWith(LogoElement(c.src, c.angle)), pics.first);
    QTest::mouseClick(l.restore, Qt::LeftButton);
    EXPECT_EQ(l.changed->size(), 1);
    EXPECT_EQ(l.job().angle, 30.0f);
    EXPECT_EQ(l.job().src, pics.first);
    EXPECT_EQ(l.box->currentValue(), 100);
    EXPECT_EQ(l.slider->value(), 100);
    EXPECT_EQ(l.shown().pixelColor(0, 0), QColor(Qt::red));
  }
}

TEST(LogoPanel, SwitchOffAndOnKeepsThePicture) {
  Pictures pics;
  vlm_test::TempDir out;
  // The job's picture differs from the default one, so getting it back after the switch shows that
  // the panel remembered it and did not fall back on the default.
  Logo l = Build(JobXmlWith(LogoElement(pics.second, "15")), pics.first);
  QTest::mouseClick(l.toggler, Qt::LeftButton);
  ASSERT_FALSE(l.toggler->isChecked());
  EXPECT_EQ(l.changed->size(), 1);
  EXPECT_TRUE(l.job().src.empty());
  EXPECT_TRUE(l.job().isDefault);
  EXPECT_TRUE(l.controlsDisabled());
  // Writes the job out to show that a switched-off logo leaves no element at all in the saved
  // document.
  ASSERT_TRUE(CommandlineParser::singleton()->param.DumpXml(out / "off.xml"));
  EXPECT_EQ(XPath(out / "off.xml", "count(//logo)"), "0");

  QTest::mouseClick(l.toggler, Qt::LeftButton);
  EXPECT_EQ(l.changed->size(), 2);
  EXPECT_EQ(l.job().src, pics.second);
  EXPECT_FALSE(l.job().isDefault);
  EXPECT_TRUE(l.controlsEnabled());
  EXPECT_EQ(l.job().angle, 15.0f) << "the switch leaves the size";
  ASSERT_TRUE(CommandlineParser::singleton()->param.DumpXml(out / "on.xml"));
  EXPECT_EQ(XPath(out / "on.xml", "string(//logo/@src)"), pics.second);
}

TEST(LogoPanel, ChooseLogoThroughTheFileDialog) {
  Pictures pics;
  Logo l = Build(JobXmlWith(LogoElement(pics.first, "15")));
  struct Case {
    const char* what;
    std::string choose;  // empty: cancel
    int emitted;
    std::string src;
  };
  // The cases share one panel and run in this order: the second chooses the picture still shown
  // after the cancel, and the third leaves the second picture for the check after the loop.
  const Case cases[] = {{"cancelled", "", 0, pics.first},
                        {"the shown picture", pics.first, 0, pics.first},
                        {"another picture", pics.second, 1, pics.second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString title;
    QFileDialog::Options options;
    QStringList filters;
    // The texts are compared whole, so the button's mnemonic mark has to be part of "&Open".
    previewer_test::ModalAnswerer answerer(c.choose.empty() ? "Cancel" : "&Open");
    // Runs after the dialog has been recorded and before its button is pressed, which is the
    // moment to read its options and select a file.
    answerer.setPrepare([&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(files, nullptr);
      title = files->windowTitle();
      options = files->options();
      filters = files->nameFilters();
      if (!c.choose.empty()) files->selectFile(QString::fromStdString(c.choose));
    });
    // Cleared so that the count below belongs to this case alone.
    l.changed->clear();
    // The click does not return until the dialog closes, so the answerer and its prepare step have
    // to be in place by now.
    QTest::mouseClick(l.replace, Qt::LeftButton);
    ASSERT_EQ(answerer.answered().size(), 1);
    EXPECT_EQ(title, "Select Logo Image");
    EXPECT_TRUE(options.testFlag(QFileDialog::DontResolveSymlinks));
    EXPECT_TRUE(options.testFlag(QFileDialog::DontUseCustomDirectoryIcons));
    EXPECT_EQ(filters, QStringList{"Images (*.png *.jpg)"});
    EXPECT_EQ(l.changed->size(), c.emitted);
    EXPECT_EQ(l.job().src, c.src);
    EXPECT_EQ(l.job().angle, 15.0f);
  }
  EXPECT_EQ(l.shown().pixelColor(0, 0), QColor(Qt::blue));
}

}  // namespace
