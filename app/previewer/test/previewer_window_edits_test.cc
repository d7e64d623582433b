// The user's edits in the window: drags with undo and revert, the projection, the grid line,
// the zenith switch, the stitch effect, the lens combination, the logo and the colours.
#include <QAction>
#include <QPushButton>
#include <QTest>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "modal_answerer.h"
#include "previewer/rotation_adjustment_command.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/logo_panel.h"
#include "previewer/widgets/preset_panel.h"
#include "previewer/widgets/renderer_container.h"
#include "previewer/widgets/rendering_widget.h"
#include "previewer/widgets/stitch_effect_panel.h"
#include "previewer_window_test_support.h"

namespace {

using namespace previewer_test;

// Applies edits to a shown PreviewerWindow and checks what each one leaves behind: the model's
// rotation, the undo stack, the modified mark, the shared StitchParam and the number of driver
// calls. The fixture's open() has to come first, as it installs the job, builds the window and
// waits for the first stitch, so that later counts start from a settled value. Edits arrive as
// button clicks, triggered actions, emitted panel signals or direct calls of the window's
// handlers. Tests that turn the sphere also need flatModel(), which waits for the render model.
glm::mat4 Yaw(float degrees) {
  return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 1, 0));
}

bool Near(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // glm indexes the column first, then the row. The tolerance absorbs the rounding of float
      // rotations.
      if (std::abs(a[c][r] - b[c][r]) > 1e-5f) return false;
    }
  }
  return true;
}

// A shown window over a panorama job whose flat model exists, the first stitch done.
class EditsTest : public testing::Test {
 protected:
  void open(const std::string& xml = JobXml()) {
    WindowJob(xml);
    window_ = std::make_unique<PreviewerWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(WaitStitchDone(*window_));
  }
  // Waits up to 20 s for the view to have a model. The result is nullptr on a timeout and also
  // when the model is of another type, so callers assert on it before use.
  zelrender::PlaneStitchingRenderModel* flatModel() {
    if (!QTest::qWaitFor([&] { return window_->renderView()->renderModel() != nullptr; }, 20000)) {
      return nullptr;
    }
    return dynamic_cast<zelrender::PlaneStitchingRenderModel*>(
        window_->renderView()->renderModel().get());
  }
  // What a drag ending does: the model turned, then the report.
  void drag(zelrender::PlaneStitchingRenderModel* model, const glm::mat4& to) {
    model->SetSphereRotation(to);
    window_->onSphereModelRotated(to);
  }
  // Finds the action by the projection number kept in its data; nullptr when no action carries
  // that mode.
  QAction* action(int mode) {
    for (QAction* a : window_->panoActions()) {
      if (a->data().toInt() == mode) return a;
    }
    return nullptr;
  }
  // Returns how many driver calls the edit caused, as the difference before and after. The edit
  // has to start its stitch before it returns, because only a thread that exists by then is waited
  // for.
  int stitchesAfter(const std::function<void()>& edit) {
    const int before = driver_.calls.load();
    edit();
    if (window_->stitchThread() != nullptr) WaitStitchDone(*window_);
    return driver_.calls.load() - before;
  }

  // Declared before the window so that it is destroyed after it; the window never outlives the
  // driver it stitches with.
  FakeDriver driver_;
  std::unique_ptr<PreviewerWindow> window_;
};

TEST_F(EditsTest, TwoDragsUndoneInTurnThenRevert) {
  open();
  auto* model = flatModel();
  ASSERT_NE(model, nullptr);
  const PreviewerWindowForm& f = window_->form();
  drag(model, Yaw(30));
  drag(model, Yaw(60));
  EXPECT_TRUE(f.undoButton->isVisible());
  EXPECT_TRUE(f.revertChangesButton->isVisible());
  EXPECT_TRUE(window_->isModified());
  // One command per drag, each holding the rotation to go back to: the identity for the first, 30
  // degrees for the second.
  EXPECT_EQ(window_->undoStack().count(), 2);

  f.undoButton->click();
  EXPECT_TRUE(Near(model->GetSphereRotation(), Yaw(30)));
  EXPECT_TRUE(Near(window_->storedRotation(), Yaw(60)));  // undo leaves it
  EXPECT_TRUE(f.undoButton->isVisible());

  f.undoButton->click();
  // Nothing left to undo: the revert puts the identity and hides both buttons.
  EXPECT_TRUE(Near(model->GetSphereRotation(), glm::mat4(1.0f)));
  EXPECT_TRUE(Near(window_->storedRotation(), glm::mat4(1.0f)));
  // QUndoStack's count() includes commands that were undone, so 0 shows that the stack was cleared
  // and not merely stepped back.
  EXPECT_EQ(window_->undoStack().count(), 0);
  EXPECT_FALSE(f.undoButton->isVisible());
  EXPECT_FALSE(f.revertChangesButton->isVisible());
}

// Undo turns the model back to 30 degrees but leaves the stored rotation at 60. The next drag
// records the stored value, so undoing the drag to 90 leads to 60, not to the 30 seen before it.
TEST_F(EditsTest, DragAfterUndoRecordsTheStoredRotation) {
  open();
  auto* model = flatModel();
  ASSERT_NE(model, nullptr);
  drag(model, Yaw(30));
  drag(model, Yaw(60));
  window_->onUndoChangesClicked();
  drag(model, Yaw(90));
  // index() is where the next command would go, so the last applied one sits just below it. The
  // cast is unchecked and relies on the stack holding rotation commands.
  auto* top = static_cast<const RotationAdjustmentCommand*>(
      window_->undoStack().command(window_->undoStack().index() - 1));
  EXPECT_TRUE(Near(top->rotation(), Yaw(60)));
  window_->onUndoChangesClicked();
  EXPECT_TRUE(Near(model->GetSphereRotation(), Yaw(60)));
}

TEST_F(EditsTest, RevertButtonResetsRotationAndHistory) {
  open();
  auto* model = flatModel();
  ASSERT_NE(model, nullptr);
  drag(model, Yaw(45));
  window_->form().revertChangesButton->click();
  EXPECT_TRUE(Near(model->GetSphereRotation(), glm::mat4(1.0f)));
  EXPECT_EQ(window_->undoStack().count(), 0);
  // A cleared QUndoStack counts as clean, while one with an applied drag would not.
  EXPECT_TRUE(window_->undoStack().isClean());
  EXPECT_FALSE(window_->form().undoButton->isVisible());
}

TEST_F(EditsTest, ReminderShownBeforeEveryDragWhileAsked) {
  open();
  // Switched on after open(), so that both reports below have to pass the dialog.
  GlobalSettings::singleton()->setDragSphereNoMoreRemind(false);
  ModalAnswerer answerer("OK");
  QList<int> stackAtDialog;
  // Runs while the dialog is up and notes the stack's size at that moment. Commands pushed before
  // the dialog would give 1 and 2 instead of 0 and 1.
  answerer.setPrepare([&](QWidget*) { stackAtDialog << window_->undoStack().count(); });
  window_->onSphereModelRotated(Yaw(10));
  window_->onSphereModelRotated(Yaw(20));
  ASSERT_EQ(answerer.answered().size(), 2);
  EXPECT_EQ(stackAtDialog, QList<int>({0, 1}));  // the command comes after the dialog
  EXPECT_EQ(window_->undoStack().count(), 2);
}

TEST_F(EditsTest, ProjectionChangeClearsHistoryNotTheModifiedMark) {
  open();
  auto* model = flatModel();
  ASSERT_NE(model, nullptr);
  drag(model, Yaw(45));
  // The drag has set the mark. Clearing it here lets the final check show that changing the
  // projection does not set it again.
  window_->setModified(false);

  action(Flat)->trigger();  // already active: nothing
  EXPECT_EQ(window_->undoStack().count(), 1);
  EXPECT_TRUE(window_->form().undoButton->isVisible());

  action(TinyPlanet)->trigger();
  EXPECT_EQ(window_->panoMode(), TinyPlanet);
  EXPECT_EQ(window_->renderView()->panoMode(), TinyPlanet);
  EXPECT_EQ(window_->undoStack().count(), 0);
  // The rotation goes back to the identity along with the history, so no turn remains that could
  // not be undone.
  EXPECT_TRUE(Near(model->GetSphereRotation(), glm::mat4(1.0f)));
  EXPECT_FALSE(window_->form().undoButton->isVisible());
  EXPECT_FALSE(window_->form().revertChangesButton->isVisible());
  EXPECT_FALSE(window_->isModified());

  // The active icon follows the mode; the button shows the plain one.
  const QRgb active = QImage(":/images/tinyplanet_active").pixel(8, 8);
  // A single pixel identifies each picture, so pictures told apart this way must differ at (8, 8).
  EXPECT_EQ(action(TinyPlanet)->icon().pixmap(16, 16).toImage().pixel(8, 8), active);
  EXPECT_EQ(action(Flat)->icon().pixmap(16, 16).toImage().pixel(8, 8),
            QImage(":/images/flat").pixel(8, 8));
  EXPECT_EQ(window_->form().panoModeButton->icon().pixmap(16, 16).toImage().pixel(8, 8),
            QImage(":/images/tinyplanet").pixel(8, 8));
}

TEST_F(EditsTest, GridLineFollowsTheFlatView) {
  open();
  const PreviewerWindowForm& f = window_->form();
  f.dragButton->click();
  EXPECT_TRUE(window_->gridlineFlag());
  EXPECT_TRUE(window_->renderView()->gridlineEnabled());
  EXPECT_EQ(f.dragButton->icon().pixmap(16, 16).toImage().pixel(8, 8),
            QImage(":/images/previewer_grid_enable").pixel(8, 8));
  // The grid is only an aid on the screen, so switching it does not count as a change to the job.
  EXPECT_FALSE(window_->isModified());

  // Leaving the flat view hides the grid and its button, but the user's choice is kept: returning
  // to Flat shows both again without another click.
  action(TinyPlanet)->trigger();
  EXPECT_FALSE(window_->renderView()->gridlineEnabled());
  EXPECT_FALSE(f.dragButton->isVisible());
  action(Flat)->trigger();
  EXPECT_TRUE(window_->renderView()->gridlineEnabled());
  EXPECT_TRUE(f.dragButton->isVisible());

  f.dragButton->click();
  EXPECT_FALSE(window_->renderView()->gridlineEnabled());
  EXPECT_EQ(f.dragButton->icon().pixmap(16, 16).toImage().pixel(8, 8),
            QImage(":/images/previewer_grid_disable").pixel(8, 8));
}

TEST_F(EditsTest, ZenithSwitchStitchesWithoutModifying) {
  open();
  StitchParam& param = CommandlineParser::singleton()->param;
  // The starting value is read rather than assumed, so the test holds for either default of the
  // switch.
  const bool before = param.blend.useTopFixer;
  EXPECT_EQ(stitchesAfter([&] { window_->form().topfixerButton->click(); }), 1);
  EXPECT_NE(param.blend.useTopFixer, before);
  EXPECT_EQ(window_->form().topfixerButton->icon().pixmap(16, 16).toImage().pixel(8, 8),
            QImage(param.blend.useTopFixer ? ":/images/switchon" : ":/images/switchoff")
                .pixel(8, 8));
  EXPECT_FALSE(window_->isModified());
}

TEST_F(EditsTest, StitchEffectModifiesAndStitches) {
  open();
  // Tracking is turned on first; otherwise the last check could pass without the effect change
  // having turned it off.
  window_->renderView()->enableMouseTracking(true);
  // The signal is emitted directly, so this covers the window's reaction and not the panel's own
  // controls.
  EXPECT_EQ(stitchesAfter([&] { emit window_->stitchEffectPanel()->stitchEffectChanged(); }), 1);
  EXPECT_TRUE(window_->isModified());
  EXPECT_FALSE(window_->renderView()->renderingWidget()->hasMouseTracking());
}

TEST_F(EditsTest, LogoAndColourRerunThePassAndModify) {
  open();
  // Signals from three panels that must behave alike: the job becomes modified, yet the driver is
  // not called.
  struct Case {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"logo", [&] { emit window_->logoPanel()->logoChanged(); }},
      {"colour", [&] { emit window_->colorPanel()->colorAdjustmentChanged(); }},
      {"preset", [&] { emit window_->presetPanel()->presetChanged(ColorAdjustmentSettings()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset in each round, or the mark left by the previous edit would satisfy the check.
    window_->setModified(false);
    EXPECT_EQ(stitchesAfter(c.edit), 0);
    EXPECT_TRUE(window_->isModified());
  }
}

// A job with six lenses, its file list matching lensCount, so that lens numbers 1 to 6 are valid.
// blendMode picks the layout under test.
std::string SixLensJob(const char* blendMode) {
  std::string files;
  for (int i = 0; i < 6; ++i) files += "<file src=\"/d/" + std::to_string(i) + ".jpg\"/>";
  return std::string("<stitchParam><input type=\"image\" lensCount=\"6\"><imageGroup "
                     "type=\"jpeg\">") +
         files + "</imageGroup></input><blend mode=\"" + blendMode +
         "\"><offset><pano>OFFSET</pano></offset></blend><output dst=\"/out/p.jpg\"/>"
         "</stitchParam>";
}

TEST_F(EditsTest, Vr180LensPairSelectsOneLensPerEye) {
  open(SixLensJob("vr180"));
  StitchParam& param = CommandlineParser::singleton()->param;
  // Lens numbers start at 1 and the selections at index 0: "2,3" sets left index 1 and right index
  // 2.
  EXPECT_EQ(stitchesAfter([&] { window_->onLensCombinationChanged("2,3"); }), 1);
  EXPECT_EQ(param.blend.leftEyeSelection, std::vector<bool>({false, true, false, false, false, false}));
  EXPECT_EQ(param.blend.rightEyeSelection, std::vector<bool>({false, false, true, false, false, false}));
  EXPECT_TRUE(window_->isModified());
  window_->setModified(false);
  // Choosing the same pair again is no change: no stitch, and the mark stays clear.
  EXPECT_EQ(stitchesAfter([&] { window_->onLensCombinationChanged("2,3"); }), 0);
  EXPECT_FALSE(window_->isModified());
  // Numbers outside the lenses select nothing and read nothing out of range.
  EXPECT_EQ(stitchesAfter([&] { window_->onLensCombinationChanged("9,"); }), 1);
  // The earlier choice of lens 2 is gone: 9 lies beyond the six lenses, so all six entries are
  // false.
  EXPECT_EQ(param.blend.leftEyeSelection, std::vector<bool>(6, false));
}

// The yaw depends on the first lens n of the combination and equals (n + 1) times 60 degrees in
// radians: lens 1 gives 120 degrees or 2.0943952, lens 4 gives 300 or 5.2359877. It is not wrapped
// at a full turn, so lens 6 gives 420 degrees or 7.3303828.
TEST_F(EditsTest, FourLensVr180YawByFirstLens) {
  open(SixLensJob("vr180_4lens"));
  StitchParam& param = CommandlineParser::singleton()->param;
  // The order of the rows matters, as each starts from the yaw the one before it left. The
  // repeated "4,5,6,1" stitches nothing, and "x,1", whose first entry is no number, keeps the yaw
  // of lens 6.
  struct Case {
    const char* combination;
    float yaw;
    int stitches;
  } cases[] = {
      {"4,5,6,1", 5.2359877f, 1}, {"4,5,6,1", 5.2359877f, 0}, {"1,2,3,4", 2.0943952f, 1},
      {"6,1,2,3", 7.3303828f, 1}, {"x,1", 7.3303828f, 0},     {"2,3,4,5", 3.1415927f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combination);
    EXPECT_EQ(stitchesAfter([&] { window_->onLensCombinationChanged(c.combination); }),
              c.stitches);
    EXPECT_FLOAT_EQ(param.blend.vr180Yaw, c.yaw);
  }
}

// The default job is a panorama with two lenses, where neither the eye selection nor the yaw case
// applies; the change still stitches once and marks the job modified.
TEST_F(EditsTest, OtherLayoutsStitchOnAnyCombination) {
  open();
  EXPECT_EQ(stitchesAfter([&] { window_->onLensCombinationChanged("1,2"); }), 1);
  EXPECT_TRUE(window_->isModified());
}

}  // namespace
