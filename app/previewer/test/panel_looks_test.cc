/*
 * Checks how the side panels look under the global style sheet and how they read under the Chinese
 * catalog. The first test puts each panel in a host 240 pixels wide, grabs the host as an image
 * and compares single pixels at points given relative to a widget inside the panel. The second
 * installs the translator, builds the panels afterwards and searches their labels for the expected
 * texts. Both make the panels through small factory functions, so a table can list them before any
 * exists.
 */
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "previewer/utilities.h"
#include "previewer/widgets/color_adjustment_panel.h"
#include "previewer/widgets/lens_selection_panel.h"
#include "previewer/widgets/logo_panel.h"
#include "previewer/widgets/preset_panel.h"
#include "previewer/widgets/stitch_effect_panel.h"

namespace {

using namespace previewer_test;

// Returns an empty string if the resource cannot be opened; the test asserts on that first, so a
// missing sheet stops it at once and does not show up as many wrong colours.
QString GlobalStyleSheet() {
  QFile file(":/style/global");
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares red, green and blue one by one and ignores alpha. With the default tolerance a channel
// of 0x3B, which is 59, accepts 57 to 61.
bool Near(const QColor& got, const QColor& expected, int tolerance = 2) {
  return std::abs(got.red() - expected.red()) <= tolerance &&
         std::abs(got.green() - expected.green()) <= tolerance &&
         std::abs(got.blue() - expected.blue()) <= tolerance;
}

// Each panel in a host that carries ":/style/global", 240 wide as in the side column; colours
// read back from a grab of the host at points of named widgets.
TEST(PanelLooks, StyleSheetColoursAtNamedWidgets) {
  FreshJob(JobXml("vr180", "/no/logo.png"));
  QDir().mkpath(Utilities::dataFolder());
  const QString sheet = GlobalStyleSheet();
  ASSERT_FALSE(sheet.isEmpty());
  struct Probe {
    const char* what;
    // A function and not a pointer, because the table is filled before the panel is made.
    std::function<QWidget*(QWidget* panel)> target;
    QPoint at;  // negative: from the right or bottom edge
    QColor expected;
  };
  auto header = [](QWidget* panel) {
    // value(0) gives null for an empty list where indexing would not be allowed, so a panel
    // without a header fails the null check in the loop.
    return panel->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).value(0);
  };
  auto body = [](QWidget* panel) { return Body(panel); };
  auto named = [](const char* name) {
    // The name is captured by value, since the parameter is gone by the time the inner function
    // runs.
    return [=](QWidget* panel) { return panel->findChild<QWidget*>(name); };
  };
  const std::vector<Probe> common = {
      {"header", header, {120, 16}, QColor(0x3B, 0x3B, 0x3B)},
      {"header top border", header, {120, 0}, QColor(0x1A, 0x1A, 0x1A)}};
  // Two pixels in from the left and two up from the bottom: in a body 100 high this is the point
  // (2, 98).
  const Probe bodyProbe = {"body", body, {2, -2}, QColor(45, 45, 45)};
  struct Panel {
    const char* name;
    std::function<CollapseContainerWidget*()> make;
    std::vector<Probe> extra;
  };
  const Panel panels[] = {
      {"stitch effect", [] { return new StitchEffectPanel; }, {bodyProbe}},
      {"lens selection", [] { return new LensSelectionPanel; }, {bodyProbe}},
      {"logo",
       [] { return new LogoPanel; },
       {bodyProbe,
        {"#logoReplace", named("logoReplace"), {20, 10}, QColor(0x33, 0x33, 0x33)},
        {"#logoReplace border", named("logoReplace"), {0, 10}, QColor(0x1A, 0x1A, 0x1A)},
        {"#logoToggler", named("logoToggler"), {-2, 2}, QColor(45, 45, 45)}}},
      {"colour adjustment",
       [] { return new ColorAdjustmentPanel; },
       {bodyProbe,
        {"#saveColorAdjustment", named("saveColorAdjustment"), {6, 12}, QColor(0x33, 0x33, 0x33)},
        {"histogram",
         [](QWidget* p) { return p->findChild<HistogramWidget*>(); },
         {120, 50},
         QColor(0, 0, 0)}}},
      {"preset",
       [] { return new PresetPanel; },
       {{"selected row",
         [](QWidget* p) { return p->findChild<QListWidget*>("presetListWidget")->viewport(); },
         {-10, 12},
         QColor(54, 54, 54)}}},
  };
  for (const Panel& entry : panels) {
    SCOPED_TRACE(entry.name);
    QWidget host;
    host.setStyleSheet(sheet);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    CollapseContainerWidget* panel = entry.make();
    panel->init();
    // From here on the host is the panel's parent, so an assertion that leaves the test early
    // still deletes the panel along with the host.
    layout->addWidget(panel);
    // The side column is 240 wide whatever the panels would like.
    host.setFixedWidth(240);
    host.resize(240, std::max(200, host.sizeHint().height()));
    host.show();
    // Waits until the window is on screen, so that layout and style have been applied before the
    // grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(panel->width(), 240);
    // One grab serves all probes of the panel. Widget coordinates are used directly as pixels,
    // which needs a device pixel ratio of 1.
    const QImage image = host.grab().toImage();
    std::vector<Probe> probes = common;
    probes.insert(probes.end(), entry.extra.begin(), entry.extra.end());
    for (const Probe& probe : probes) {
      SCOPED_TRACE(probe.what);
      QWidget* target = probe.target(panel);
      ASSERT_NE(target, nullptr);
      const QPoint local(probe.at.x() < 0 ? target->width() + probe.at.x() : probe.at.x(),
                         probe.at.y() < 0 ? target->height() + probe.at.y() : probe.at.y());
      // The probe is relative to its widget while the image covers the whole host, so the point is
      // mapped before it is used.
      const QPoint p = target->mapTo(&host, local);
      ASSERT_TRUE(image.rect().contains(p));
      const QColor got = image.pixelColor(p);
      EXPECT_TRUE(Near(got, probe.expected)) << got.name().toStdString();
    }
    // Looked up by name, so this part runs for the preset panel and is skipped for the others.
    if (auto* list = panel->findChild<QListWidget*>("presetListWidget")) {
      // The selected row's text is drawn in rgb(255, 210, 0).
      const QRect row = list->visualItemRect(list->currentItem());
      ASSERT_EQ(row.height(), 24 + 1) << "24 px and the bottom border";
      int yellow = 0;
      for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
          const QPoint p = list->viewport()->mapTo(&host, QPoint(x, y));
          // The edges of letters are blended with the background, so a wider tolerance of 12 is
          // used and more than three matching pixels are enough.
          if (Near(image.pixelColor(p), QColor(255, 210, 0), 12)) ++yellow;
        }
      }
      EXPECT_GT(yellow, 3);
    }
    // Deleting a child takes it out of its parent, so the host does not delete it again when it
    // goes out of scope.
    delete panel;
  }
}

// The program's Chinese catalog covers the panels: titles and a text of each body.
TEST(PanelLooks, ChineseCatalogTranslatesThePanels) {
  FreshJob(JobXml("vr180", "/no/logo.png"));
  QTranslator chinese;
  ASSERT_TRUE(chinese.load(QString(PREVIEWER_TRANSLATIONS) + "/previewer_zh.qm"));
  // Has to come before the panels are made, because a text is translated when it is fetched and a
  // label keeps what it was given.
  QCoreApplication::installTranslator(&chinese);
  struct Case {
    std::function<CollapseContainerWidget*()> make;
    QString title;
    QString bodyText;
  };
  // Lens selection and preset give no body text, so for them the title alone is checked.
  const Case cases[] = {
      {[] { return new StitchEffectPanel; }, QString::fromUtf8("拼接效果"),
       QString::fromUtf8("光流范围")},
      {[] { return new LensSelectionPanel; }, QString::fromUtf8("镜头选择"), QString()},
      {[] { return new LogoPanel; }, QString::fromUtf8("Logo 设置"), QString::fromUtf8("缩放")},
      {[] { return new ColorAdjustmentPanel; }, QString::fromUtf8("色彩调整"),
       QString::fromUtf8("高光")},
      {[] { return new PresetPanel; }, QString::fromUtf8("预设"), QString()},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CollapseContainerWidget> panel(c.make());
    panel->init();
    SCOPED_TRACE(panel->objectName().toStdString());
    QStringList texts;
    // The panel's title is searched for among all its labels, together with those of the body; if
    // a text is missing, the joined list is printed to show what was there.
    for (QLabel* label : panel->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(c.title)) << texts.join('|').toStdString();
    if (!c.bodyText.isEmpty()) {
      EXPECT_TRUE(texts.contains(c.bodyText)) << texts.join('|').toStdString();
    }
  }
  // Puts later tests in this process back on the untranslated texts. The loop above uses EXPECT
  // only, so this line is reached even when a text is missing.
  QCoreApplication::removeTranslator(&chinese);
}

}  // namespace
