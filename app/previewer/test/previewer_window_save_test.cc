// Time selection, the reference time, saving the job and the window's close: the question and
// its answers, the presets, the output XML and a stitch still running at close.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "modal_answerer.h"
#include "previewer/utilities.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer_window_test_support.h"

namespace {

using namespace previewer_test;

// Drives a real window over a fake stitch driver and judges it by what it leaves on disk: the
// output XML in the test's temporary folder and the presets file in the data folder. The fixture
// sets the job, shows the window, waits for the first stitch and then deletes the presets file, so
// a file found later was written by the action under test. Values are read back from the XML by
// XPath, and modal boxes are answered by a ModalAnswerer that must exist before the box opens. The
// last two tests hold the stitch, so that the window is closed while it is running.
std::string PresetsFile() { return (Utilities::dataFolder() + "/template.xml").toStdString(); }

// Members are destroyed in reverse order: the window goes first, then the driver, and the
// temporary folder last. Keep this order when adding members.
class SaveTest : public testing::Test {
 protected:
  // Has to return void, because the ASSERT macros leave the function by a plain return.
  void open(const std::string& xml = JobXml()) {
    out_ = dir_ / "out.xml";
    WindowJob(xml, out_);
    window_ = std::make_unique<PreviewerWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(WaitStitchDone(*window_));
    // Clears a file left by an earlier test. Removing a file that does not exist is not an error.
    std::filesystem::remove(PresetsFile());
  }
  // An attribute of the written XML as a number.
  double saved(const std::string& element, const std::string& attribute) {
    // For "blend/capture" and "time" the query is string(/stitchParam/blend/capture/@time), which
    // gives an empty text when the attribute is absent.
    const std::string text =
        XPath(out_, "string(/stitchParam/" + element + "/@" + attribute + ")");
    // NaN fails each comparison the tests make, so a missing attribute shows up as a failed check
    // and not as an exception from stod.
    return text.empty() ? std::nan("") : std::stod(text);
  }

  vlm_test::TempDir dir_;
  std::string out_;
  FakeDriver driver_;
  std::unique_ptr<PreviewerWindow> window_;
};

// Uses two slider positions to tell the times apart: 65370 is made the reference, then the slider
// moves on to 900. The job's captureTime follows the slider to 900, but saving puts the reference
// back into both job times and the XML.
TEST_F(SaveTest, ReferenceTimeIsWhatSavingWrites) {
  open();
  const PreviewerWindowForm& f = window_->form();
  StitchParam& param = CommandlineParser::singleton()->param;
  // 65370 ms is 1 min, 5 s and 370 ms, hence 00:01:05.37 in the long form and 00:01:05 in the
  // short one.
  window_->onTimeSelectionChanged(65370);
  EXPECT_EQ(f.currentFrameTimeCode->text(), "00:01:05.37");
  EXPECT_EQ(f.currentFrameTime->text(), "00:01:05");
  EXPECT_EQ(param.blend.previewTime, 65370);
  f.setReferenceFrameButton->click();
  EXPECT_EQ(window_->referenceTime(), 65370);
  EXPECT_EQ(f.currentReferenceTimeCode->text(), "00:01:05.37");
  EXPECT_FALSE(window_->isModified());
  window_->onTimeSelectionChanged(900);
  EXPECT_EQ(param.blend.captureTime, 900);
  // The one call is the stitch that open() waited for.
  EXPECT_EQ(driver_.calls.load(), 1);  // moving the slider stitches nothing by itself

  ASSERT_TRUE(window_->saveChanges());
  EXPECT_EQ(param.blend.captureTime, 65370);
  EXPECT_EQ(param.blend.previewTime, 65370);
  // The XML holds seconds: 65370 / 1000 = 65.37.
  EXPECT_DOUBLE_EQ(saved("blend/capture", "time"), 65.37);
}

TEST_F(SaveTest, SphereRotationSavedAsQuaternion) {
  open();
  ASSERT_TRUE(window_->saveChanges());
  EXPECT_DOUBLE_EQ(saved("gyro/angle", "diff_quatx"), 0);
  EXPECT_DOUBLE_EQ(saved("gyro/angle", "diff_quaty"), 0);
  EXPECT_DOUBLE_EQ(saved("gyro/angle", "diff_quatz"), 0);
  EXPECT_DOUBLE_EQ(saved("gyro/angle", "diff_quatw"), 1);

  // The render model may appear some time after the window is shown, so it is waited for before it
  // is used.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->renderView()->renderModel() != nullptr; },
                              20000));
  auto* model = dynamic_cast<zelrender::PlaneStitchingRenderModel*>(
      window_->renderView()->renderModel().get());
  ASSERT_NE(model, nullptr);
  model->SetSphereRotation(
      glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0, 1, 0)));
  // The rotation is set on the model but read from the view, so the test saves only once the view
  // reports a matrix other than the identity.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window_->renderView()->getSphereRotation() != glm::mat4(1.0f); }, 10000));
  ASSERT_TRUE(window_->saveChanges());
  const double w = saved("gyro/angle", "diff_quatw");
  const double y = saved("gyro/angle", "diff_quaty");
  // A quaternion and its negative are the same rotation, so the signs are left open here. For -90
  // degrees w is cos(-45) = 0.7071 and y is sin(-45) = -0.7071. Their product is -0.5 with either
  // overall sign, while +90 degrees would give +0.5.
  EXPECT_NEAR(std::abs(w), std::sqrt(0.5), 1e-4);
  EXPECT_NEAR(std::abs(y), std::sqrt(0.5), 1e-4);
  EXPECT_LT(w * y, 0);  // a turn of -90 degrees about y
  EXPECT_NEAR(saved("gyro/angle", "diff_quatx"), 0, 1e-4);
  EXPECT_NEAR(saved("gyro/angle", "diff_quatz"), 0, 1e-4);
}

TEST_F(SaveTest, SaveAndApplyWritesAndClosesWithoutAsking) {
  open();
  window_->setModified(true);
  ModalAnswerer answerer;
  window_->form().saveAndApplyButton->click();
  EXPECT_TRUE(answerer.answered().isEmpty());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->isModified());
  EXPECT_TRUE(std::filesystem::exists(out_));
  EXPECT_TRUE(std::filesystem::exists(PresetsFile()));
}

TEST_F(SaveTest, FailedOutputXmlKeepsTheWindowOpenAndModified) {
  open();
  // The parent folder does not exist, which makes writing the XML fail.
  const std::string missing = dir_ / "missing/folder/out.xml";
  CommandlineParser::singleton()->savePath = missing;
  window_->setModified(true);
  // The first button of each box: OK of the failure box, Save of the close question.
  ModalAnswerer answerer;
  struct Case {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"Save And Apply", [&] { window_->form().saveAndApplyButton->click(); }},
      {"close, Save", [&] { window_->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saving by the button raises one box, and closing raises two, the question and then the
    // failure. The check therefore asks only for growth and looks at the last box.
    const int before = answerer.answered().size();
    c.action();
    ASSERT_GT(answerer.answered().size(), before);
    EXPECT_TRUE(answerer.answered().back().text.contains(QString::fromStdString(missing)))
        << answerer.answered().back().text.toStdString();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->isModified());
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

struct CloseCase {
  // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  bool modified;
  const char* answer;  // null: no question expected
  bool closes;
  bool xmlWritten;
  bool presetsWritten;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

// SaveTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CloseQuestion : public SaveTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestion, AnswersDecideWhatIsWritten) {
  const CloseCase& c = GetParam();
  open();
  window_->setModified(c.modified);
  ModalAnswerer answerer(c.answer != nullptr ? c.answer : "");
  // QWidget::close() returns false when the window refuses the close event, as it must after
  // Cancel.
  const bool closed = window_->close();
  EXPECT_EQ(closed, c.closes);
  EXPECT_EQ(window_->isVisible(), !c.closes);
  if (c.answer == nullptr) {
    EXPECT_TRUE(answerer.answered().isEmpty());
  } else {
    ASSERT_EQ(answerer.answered().size(), 1);
    const AnsweredDialog& box = answerer.answered().front();
    EXPECT_EQ(box.title, "Notice");
    EXPECT_EQ(box.text, "Current stitching is not saved, confirm to cancel and quit?");
    EXPECT_EQ(box.buttons, QStringList({"Save and Quit", "Cancel", "Quit"}));
    EXPECT_TRUE(box.escapeButtonSet);
  }
  EXPECT_EQ(std::filesystem::exists(out_), c.xmlWritten);
  EXPECT_EQ(std::filesystem::exists(PresetsFile()), c.presetsWritten);
}

// The presets are written whenever the window closes, even on "Quit", while the XML is written
// only on "Save and Quit". Cancel writes neither.
INSTANTIATE_TEST_SUITE_P(
    Answers, CloseQuestion,
    testing::Values(CloseCase{"unmodified", false, nullptr, true, false, true},
                    CloseCase{"Cancel", true, "Cancel", false, false, false},
                    CloseCase{"Save", true, "Save and Quit", true, true, true},
                    CloseCase{"Discard", true, "Quit", true, false, true}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.what); });

TEST(PreviewerWindowClose, StitchEndingWithinTheBoundLetsTheWindowClose) {
  vlm_test::TempDir dir;
  WindowJob(JobXml(), dir / "out.xml");
  FakeDriver driver;
  // Held before the window exists, so that its first stitch is bound to block. waitEntered() then
  // confirms that the stitch is running before the close begins.
  driver.hold();
  PreviewerWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(driver.waitEntered());
  std::filesystem::remove(PresetsFile());
  // The stitch ends while the close waits for it: the presets are written just before.
  std::thread releaser([&] {
    // Waits at least 10 s in steps of 1 ms for the presets and then releases in any case, so that
    // join() cannot hang on this loop.
    for (int i = 0; i < 10000 && !std::filesystem::exists(PresetsFile()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    driver.release();
  });
  // Blocks this thread while it waits for the stitch, which is why the release comes from another
  // one.
  EXPECT_TRUE(window.close());
  releaser.join();
  EXPECT_TRUE(window.stitchThread()->isFinished());
  EXPECT_FALSE(window.isVisible());
}

// A stitch that does not end within the bound: the process leaves with status 0 once the
// presets are written, instead of killing the thread.
TEST(PreviewerWindowCloseDeathTest, StitchThatNeverEndsLeavesWithStatusZero) {
  // Forked before this process has an application or threads; the child shares the HOME.
  Home();
  EXPECT_EXIT(
      {
        WindowJob(JobXml());
        static FakeDriver driver;  // never released: the thread outlives the process
        driver.hold();
        auto* window = new PreviewerWindow;
        window->show();
        if (!driver.waitEntered()) std::exit(3);
        std::filesystem::remove(PresetsFile());
        window->close();
        std::exit(4);  // not reached
      },
      testing::ExitedWithCode(0), "stitch still running at close");
  // The child wrote the file on disk under the shared HOME, so the parent can see it after the
  // child has exited.
  EXPECT_TRUE(std::filesystem::exists(PresetsFile()));
}

}  // namespace
