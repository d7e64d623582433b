/*
 * Drives a stitch effect panel through its child widgets and checks the blend values in the
 * command-line parser's singleton, what the boxes show, and how often `stitchEffectChanged` fires.
 * `Build` makes a fresh job from XML, initialises and shows the panel, and attaches the spy last,
 * so signals sent during setup are not counted. The job is shared by the whole process, so a case
 * has to go through `Build` before it reads or edits anything.
 */
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "previewer/widgets/number_boxes.h"
#include "previewer/widgets/stitch_effect_panel.h"

namespace {

using namespace previewer_test;

// Inserts the attributes right after the mode, giving for example `<blend mode="pano"
// useOpticalFlow="1"`. The default job must contain that exact tag text: otherwise `find` returns
// npos and `replace` throws.
std::string BlendJob(const std::string& attributes) {
  std::string xml = JobXml();
  const std::string tag = "<blend mode=\"pano\"";
  xml.replace(xml.find(tag), tag.size(), tag + " " + attributes);
  return xml;
}

// The raw pointers are children of `panel` and live only as long as it does. Members are destroyed
// in reverse order, so the spy goes before the panel it watches.
struct Effect {
  std::unique_ptr<StitchEffectPanel> panel;
  IntegerSpinBox* range = nullptr;
  DoubleSpinBox* angle = nullptr;
  QPushButton* restore = nullptr;
  std::unique_ptr<QSignalSpy> changed;

  BlendParam& blend() const { return CommandlineParser::singleton()->param.blend; }
  QSpinBox* rangeField() const { return range->findChild<QSpinBox*>(); }
  QDoubleSpinBox* angleField() const { return angle->findChild<QDoubleSpinBox*>(); }
  QPushButton* rangePlus() const { return range->findChildren<QPushButton*>()[0]; }
};

Effect Build(const std::string& xml = JobXml()) {
  FreshJob(xml);
  Effect e;
  e.panel = std::make_unique<StitchEffectPanel>();
  e.panel->init();
  ShowAtColumnWidth(e.panel.get());
  e.range = e.panel->findChild<IntegerSpinBox*>();
  e.angle = e.panel->findChild<DoubleSpinBox*>();
  e.restore = e.panel->findChild<QPushButton*>("stitchEffectRestoreDefault");
  // EXPECT, because the ASSERT macros can only be used in functions that return void.
  EXPECT_TRUE(e.range && e.angle && e.restore);
  e.changed = std::make_unique<QSignalSpy>(e.panel.get(), &StitchEffectPanel::stitchEffectChanged);
  return e;
}

// Selecting everything first makes the typed text replace the old value instead of being added to
// it; Return then commits the edit.
void TypeAndEnter(QAbstractSpinBox* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

TEST(StitchEffectPanel, RangeBoxReportsOnlyRealChanges) {
  Effect e = Build();
  EXPECT_EQ(e.panel->objectName(), "stitchEffectPanel");
  EXPECT_EQ(e.rangeField()->minimum(), 10);
  EXPECT_EQ(e.rangeField()->maximum(), 20);
  ASSERT_EQ(e.rangeField()->value(), 20);
  // The box already stands at its maximum of 20, so the plus button has nowhere to go and must
  // stay silent. From 15 the same click gives 16 and a second signal.
  QTest::mouseClick(e.rangePlus(), Qt::LeftButton);
  EXPECT_EQ(e.changed->size(), 0) << "20 reported again";
  TypeAndEnter(e.rangeField(), "15");
  EXPECT_EQ(e.changed->size(), 1);
  EXPECT_EQ(e.blend().opticalBlendAngle, 15.0f);
  QTest::mouseClick(e.rangePlus(), Qt::LeftButton);
  EXPECT_EQ(e.changed->size(), 2);
  EXPECT_EQ(e.blend().opticalBlendAngle, 16.0f);
}

// Widened to double, 0.3f is about 0.3000000119, so an exact comparison with the typed 0.3 would
// see a change. 2.5 is exact in both types.
TEST(StitchEffectPanel, TemplateAngleComparedInTheFuzzySense) {
  Effect e = Build(BlendJob("templateBlendAngle=\"0.3\""));
  ASSERT_EQ(e.blend().templateBlendAngle, 0.3f);
  EXPECT_EQ(e.angleField()->minimum(), 0.1);
  EXPECT_EQ(e.angleField()->maximum(), 20.0);
  EXPECT_EQ(e.angleField()->singleStep(), 0.1);
  EXPECT_EQ(e.angleField()->text(), "0.3");
  // The float 0.3 comes back as the double 0.3: equal, so no stitch.
  TypeAndEnter(e.angleField(), "0.3");
  EXPECT_EQ(e.changed->size(), 0);
  EXPECT_EQ(e.blend().templateBlendAngle, 0.3f);
  TypeAndEnter(e.angleField(), "2.5");
  EXPECT_EQ(e.changed->size(), 1);
  EXPECT_EQ(e.blend().templateBlendAngle, 2.5f);
}

TEST(StitchEffectPanel, RowsByOpticalFlow) {
  struct Case {
    const char* what;
    std::string xml;
    bool rangeShown;
  };
  const Case cases[] = {{"optical flow", BlendJob("useOpticalFlow=\"1\""), true},
                        {"template only", BlendJob("useOpticalFlow=\"0\""), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effect e = Build(c.xml);
    auto* form = Body(e.panel.get())->findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    // `rowCount` also counts hidden rows, so expecting 1 means the range row is left out of the
    // form, although `Build` still finds its box under the panel.
    EXPECT_EQ(form->rowCount(), c.rangeShown ? 2 : 1);
    EXPECT_EQ(e.range->isVisible(), c.rangeShown);
    QStringList shown;
    for (QLabel* label : Body(e.panel.get())->findChildren<QLabel*>()) {
      if (label->isVisible()) shown << label->text();
    }
    EXPECT_EQ(shown, c.rangeShown ? QStringList({"OpticalFlow Range", "Template"})
                                  : QStringList({"Template"}));
    EXPECT_TRUE(e.restore->isVisible());
  }
}

TEST(StitchEffectPanel, RestoreEmitsOnceEvenAtTheDefaults) {
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case cases[] = {
      {"at the defaults", JobXml()},
      {"elsewhere", BlendJob("templateBlendAngle=\"3\" opticalBlendAngle=\"12\"")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Effect e = Build(c.xml);
    QTest::mouseClick(e.restore, Qt::LeftButton);
    // One signal is expected whether no value moves or both do (3 to 0.5 and 12 to 20).
    EXPECT_EQ(e.changed->size(), 1);
    EXPECT_EQ(e.blend().templateBlendAngle, 0.5f);
    EXPECT_EQ(e.blend().opticalBlendAngle, 20.0f);
    EXPECT_EQ(e.rangeField()->value(), 20);
    EXPECT_EQ(e.angleField()->value(), 0.5);
  }
}

// Showing 12 for a stored 12.7 must not write the 12 back to the job: only an edit may change it.
TEST(StitchEffectPanel, FractionalRangeShownTruncatedAndKept) {
  Effect e = Build(BlendJob("opticalBlendAngle=\"12.7\""));
  EXPECT_EQ(e.rangeField()->text(), "12");
  EXPECT_EQ(e.blend().opticalBlendAngle, 12.7f);
  EXPECT_EQ(e.changed->size(), 0);
}

}  // namespace
