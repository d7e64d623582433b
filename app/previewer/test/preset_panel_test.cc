/*
 * Tests the preset panel through its list, inline editor, context menu and slots, and through the
 * template file it reads and writes. Build() prepares the job and the file, then makes and shows
 * the panel, and the helpers act on the result as a user would. The list rows and the panel's
 * records must stay in step, so several tests compare the two after a change. The job in the
 * command-line parser and the data folder outlive a single test, so Build() sets both anew. Saved
 * files are read back with XPath.
 */
#include <QContextMenuEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "previewer/utilities.h"
#include "previewer/widgets/preset_panel.h"

namespace {

using namespace previewer_test;

std::string TemplatePath() { return (Utilities::dataFolder() + "/template.xml").toStdString(); }

// A template file of presets "name:t,ti,b,c,sa,h,sh,sp"; none: no file at all.
void WriteTemplates(const QStringList& presets) {
  QDir().mkpath(Utilities::dataFolder());
  // Removed before the early return, so that an empty list really leaves no file, even when an
  // earlier test wrote one.
  QFile::remove(QString::fromStdString(TemplatePath()));
  if (presets.isEmpty()) return;
  std::string xml = "<templates>\n";
  for (const QString& p : presets) {
    const QStringList parts = p.split(':');
    // A bare name such as "default" gets eight zeros, while "mild:1,1,1,1,1,1,1,1" splits into the
    // name and its values. A list given by hand must hold all eight, because v[0] to v[7] are read
    // without a check.
    const QStringList v = parts.value(1, "0,0,0,0,0,0,0,0").split(',');
    // The presets written here share the symbol "template_1", which differs from the generated
    // ones and so shows later whether an update keeps it.
    xml += "    <template name=\"" + parts[0].toStdString() + "\" symbol=\"template_1\"" +
           " tempture=\"" + v[0].toStdString() + "\" tint=\"" + v[1].toStdString() +
           "\" brightness=\"" + v[2].toStdString() + "\" contrast=\"" + v[3].toStdString() +
           "\" saturation=\"" + v[4].toStdString() + "\" highlight=\"" + v[5].toStdString() +
           "\" shadow=\"" + v[6].toStdString() + "\" sharpness=\"" + v[7].toStdString() + "\"/>\n";
  }
  WriteFile(TemplatePath(), xml + "</templates>\n");
}

// The job's colour values in the record's order: t, ti, b, c, sa, h, sh, sp.
void SetJobColor(const std::vector<int>& v) {
  // Writes into the shared job itself, so it can also be used after a panel is built, as the
  // serialization test does. The vector must hold eight values.
  ColorParam& c = CommandlineParser::singleton()->param.color;
  c.tempture = v[0];
  c.tint = v[1];
  c.brightness = v[2];
  c.contrast = v[3];
  c.saturation = v[4];
  c.highlight = v[5];
  c.shadow = v[6];
  c.sharpness = v[7];
}

// Uses the same order as SetJobColor(), so a job vector can be compared with a record directly.
// Name and symbol are left out.
std::vector<int> Values(const ColorAdjustmentSettings& s) {
  return {s.temperature, s.tint,      s.brightness, s.contrast,
          s.saturation,  s.highlight, s.shadow,     s.sharpness};
}

// A panel under test with its list and a spy on presetChanged. The list belongs to the panel and
// is valid only as long as it is. Members are destroyed in reverse order, so the spy goes before
// the panel it watches.
struct Presets {
  std::unique_ptr<PresetPanel> panel;
  QListWidget* list = nullptr;
  std::unique_ptr<QSignalSpy> changed;

  QStringList rows() const {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
  }
  // Names in the order of the panel's own records, for comparison with rows().
  QStringList records() const {
    QStringList names;
    for (const ColorAdjustmentSettings& s : panel->presets()) names << s.name;
    return names;
  }
  // An empty string means that no row is selected.
  QString selected() const {
    const auto items = list->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text();
  }
  QListWidgetItem* row(const QString& name) const {
    const auto found = list->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
  }
  // True while the inline editor is open on the row.
  bool editing(const QString& name) const {
    QListWidgetItem* item = row(name);
    // The view hands out an open editor as the row's index widget, so a null result means that the
    // row is not being edited.
    return item != nullptr && list->indexWidget(list->model()->index(list->row(item), 0));
  }
  void press(const QString& name) const {
    QListWidgetItem* item = row(name);
    ASSERT_NE(item, nullptr);
    // Mouse events of an item view go to its viewport, and visualItemRect() is in viewport
    // coordinates too. The row must be in view for the click to reach it.
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(item).center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                        list->visualItemRect(item).center());
  }
};

// The order matters. FreshJob() replaces the whole job, so the colours must be set after it, and
// both the job and the file must be ready before the panel is made. The spy comes last, so signals
// sent during the start are not counted.
Presets Build(const QStringList& file, const std::vector<int>& job = std::vector<int>(8, 0)) {
  FreshJob();
  SetJobColor(job);
  WriteTemplates(file);
  Presets p;
  p.panel = std::make_unique<PresetPanel>();
  p.panel->init();
  ShowAtColumnWidth(p.panel.get());
  p.list = p.panel->findChild<QListWidget*>("presetListWidget");
  EXPECT_NE(p.list, nullptr);
  p.changed = std::make_unique<QSignalSpy>(p.panel.get(), &PresetPanel::presetChanged);
  return p;
}

// Renames `name` through the inline editor, as the user does.
void RenameInEditor(const Presets& p, const QString& name, const QString& typed) {
  QListWidgetItem* item = p.row(name);
  ASSERT_NE(item, nullptr);
  p.list->editItem(item);
  // The view makes its inline editor a child of the viewport, so it is looked for there.
  auto* editor = p.list->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(typed);
  QTest::keyClick(editor, Qt::Key_Return);
  // Return only queues the commit. Without this turn of the event loop the caller would read the
  // row before the rename.
  QApplication::processEvents();
}

TEST(PresetPanel, FirstRunMakesOneSelectedDefault) {
  const std::vector<int> job = {1, 2, 3, 4, 5, 6, 7, 8};
  Presets p = Build({}, job);
  EXPECT_EQ(p.rows(), QStringList{"default"});
  EXPECT_EQ(p.selected(), "default");
  ASSERT_EQ(p.panel->presets().size(), 1);
  const ColorAdjustmentSettings& first = p.panel->presets()[0];
  EXPECT_TRUE(QRegularExpression("^template_\\d{14}$").match(first.symbol).hasMatch())
      << first.symbol.toStdString();
  // The values are distinct, so two fields swapped on the way from the job to the record would
  // show.
  EXPECT_EQ(Values(first), job) << "the default record holds the job's values";
  QListWidgetItem* item = p.row("default");
  EXPECT_EQ(item->toolTip(), "default");
  EXPECT_EQ(item->data(PresetPanel::kNameRole).toString(), "default");
  EXPECT_FALSE(item->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(p.panel->activePresetName(), "default");
  p.press("default");
  ASSERT_EQ(p.changed->size(), 1);
  // Pressing "default" sends the job's values kept in its record, not the zeros that are saved for
  // it.
  EXPECT_EQ(Values((*p.changed)[0][0].value<ColorAdjustmentSettings>()), job);

  // Written even though no data folder existed yet: "default" with all values 0.
  ASSERT_TRUE(QDir(Utilities::dataFolder()).removeRecursively());
  ASSERT_TRUE(p.panel->serializePresets());
  EXPECT_EQ(XPath(TemplatePath(), "count(/templates/template)"), "1");
  EXPECT_EQ(XPath(TemplatePath(), "string(/templates/template/@name)"), "default");
  // The record in memory holds 1 to 8, yet the file gets eight zeros. Name and symbol are the two
  // attributes this count leaves out.
  EXPECT_EQ(XPath(TemplatePath(), "count(/templates/template/@*[. = '0'])"), "8");
}

TEST(PresetPanel, StartSelectionByTheJobsValues) {
  struct Case {
    const char* what;
    QStringList file;
    std::vector<int> job;
    QString selected;
  };
  // Sharpness 100 in the job matches the 30 of "b", but 99 equals neither 30 nor the 0 of
  // "default", so the second case falls back to "default" by name. In the last case there is no
  // such row to fall back to, and nothing is selected.
  const Case cases[] = {
      {"sharpness 100 matches any sharpness",
       {"default", "b:1,1,1,1,1,1,1,30"},
       {1, 1, 1, 1, 1, 1, 1, 100},
       "b"},
      {"other sharpness must be equal",
       {"default", "b:1,1,1,1,1,1,1,30"},
       {1, 1, 1, 1, 1, 1, 1, 99},
       "default"},
      {"first match wins",
       {"a:0,0,0,0,0,0,2,0", "b:0,0,0,0,0,0,2,0", "default"},
       {0, 0, 0, 0, 0, 0, 2, 0},
       "a"},
      {"no default, no match", {"a:5,0,0,0,0,0,0,0"}, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Presets p = Build(c.file, c.job);
    EXPECT_EQ(p.selected(), c.selected);
  }
}

// With "new1" and "new3" taken, the first free name is "new2". It goes in at row 1, below
// "default", and not next to its neighbours by number.
TEST(PresetPanel, AddGivesTheFirstFreeNameAtRowOneInTheEditor) {
  Presets p = Build({"default", "new1", "new3"});
  QSignalSpy clicked(p.panel.get(), &PresetPanel::addPresetClicked);
  // The add button sits in the header between the stretch and the collapse button.
  auto* header = p.panel->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).value(0);
  ASSERT_NE(header, nullptr);
  auto* layout = qobject_cast<QHBoxLayout*>(header->layout());
  ASSERT_NE(layout, nullptr);
  auto* add = qobject_cast<QPushButton*>(layout->itemAt(2)->widget());
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip(), "Add new preset");
  EXPECT_EQ(add->size(), QSize(16, 16));
  // The click only announces the wish. The row appears when onAddPreset() is called with the
  // settings, which is why just one new row is found below.
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(clicked.size(), 1);

  ColorAdjustmentSettings s;
  s.tint = 12;
  s.sharpness = -4;
  p.panel->onAddPreset(s);
  EXPECT_EQ(p.rows(), (QStringList{"default", "new2", "new1", "new3"}));
  EXPECT_EQ(p.records(), p.rows());
  EXPECT_EQ(p.selected(), "new2");
  EXPECT_TRUE(p.editing("new2"));
  const ColorAdjustmentSettings& added = p.panel->presets()[1];
  EXPECT_EQ(added.tint, 12);
  EXPECT_EQ(added.sharpness, -4);
  EXPECT_TRUE(added.symbol.startsWith("template_"));
  // Selected and active are different things: the new row is selected and being edited, but the
  // active preset stays "default".
  EXPECT_EQ(p.panel->activePresetName(), "default");
}

TEST(PresetPanel, RenameThroughTheEditor) {
  struct Case {
    const char* what;
    QString typed;
    QString result;
  };
  // A refused name is replaced by the first free "new" name, not by the old one. With "default",
  // "new2" and "new3" present that is "new1". Typing the row's own name back is no clash, so
  // "new3" stays.
  const Case cases[] = {{"a new name", "sunny", "sunny"},
                        {"another preset's name", "new2", "new1"},
                        {"default", "default", "new1"},
                        {"empty", "", "new1"},
                        {"unchanged", "new3", "new3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Presets p = Build({"default", "new2", "new3"});
    RenameInEditor(p, "new3", c.typed);
    QListWidgetItem* item = p.list->item(2);
    EXPECT_EQ(item->text(), c.result);
    EXPECT_EQ(item->toolTip(), c.result);
    // The name is held in the text, the tooltip, this role and the record, and a rename has to
    // change all four.
    EXPECT_EQ(item->data(PresetPanel::kNameRole).toString(), c.result);
    EXPECT_EQ(p.records(), p.rows());
  }
}

// Sends a context-menu event to the list's viewport at `at`; returns the menu's actions, or
// nothing when no menu came up. `choose` is triggered when given.
QStringList ContextMenuAt(const Presets& p, QPoint at, const QString& choose = QString()) {
  // Filled from the timer while sendEvent() is still running: the menu is expected to hold the
  // call in its own event loop until it is closed. If no menu opens, sendEvent() returns without
  // that wait and the list stays empty.
  QStringList seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* a : menu->actions()) seen << a->text();
    for (QAction* a : menu->actions()) {
      if (a->text() == choose) a->trigger();
    }
    // Without this the menu's event loop would go on and sendEvent() would not return.
    menu->close();
  });
  poll.start(10);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, p.list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(p.list->viewport(), &event);
  return seen;
}

TEST(PresetPanel, ContextMenuOnlyOnOtherPresets) {
  Presets p = Build({"default", "new1", "new2"});
  const QPoint onDefault = p.list->visualItemRect(p.row("default")).center();
  const QRect last = p.list->visualItemRect(p.row("new2"));
  EXPECT_TRUE(ContextMenuAt(p, onDefault).isEmpty());
  // This point lies ten pixels below the last row, on the empty part of the list.
  EXPECT_TRUE(ContextMenuAt(p, QPoint(last.center().x(), last.bottom() + 10)).isEmpty());
  EXPECT_EQ(ContextMenuAt(p, last.center()), (QStringList{"Delete", "Rename"}));

  // Delete from the menu: the selected preset goes, "default" is selected and zeros are sent.
  p.list->setCurrentItem(p.row("new1"));
  ContextMenuAt(p, p.list->visualItemRect(p.row("new1")).center(), "Delete");
  EXPECT_EQ(p.rows(), (QStringList{"default", "new2"}));
  EXPECT_EQ(p.records(), p.rows());
  EXPECT_EQ(p.selected(), "default");
  // Selecting the row in code sent no signal, so the single emission belongs to the deletion.
  ASSERT_EQ(p.changed->size(), 1);
  const auto zeros = (*p.changed)[0][0].value<ColorAdjustmentSettings>();
  EXPECT_EQ(Values(zeros), std::vector<int>(8, 0));
  // The zeros are sent as bare values, not as the record of "default", so they carry no name.
  EXPECT_TRUE(zeros.name.isEmpty());

  // "default" itself is never deleted.
  p.panel->onDeletePreset();
  // "default" is selected after the deletion, so the direct call meets it and must change neither
  // the rows nor the signal count.
  EXPECT_EQ(p.rows(), (QStringList{"default", "new2"}));
  EXPECT_EQ(p.changed->size(), 1);

  // Rename from the menu opens the editor on the selected row.
  p.list->setCurrentItem(p.row("new2"));
  ContextMenuAt(p, p.list->visualItemRect(p.row("new2")).center(), "Rename");
  EXPECT_TRUE(p.editing("new2"));
}

// The active preset decides what a save does, and a press on a row makes that row active.
TEST(PresetPanel, SavesAddWhileDefaultIsActiveElseUpdate) {
  Presets p = Build({"default", "mild:1,1,1,1,1,1,1,1"});
  ColorAdjustmentSettings s;
  s.contrast = 33;
  p.panel->onSavePresetSettings(s);
  p.panel->onSavePresetSettings(s);
  // The first save puts "new1" at row 1. "default" is still active, so the second save adds "new2"
  // at row 1 and pushes "new1" down.
  EXPECT_EQ(p.rows(), (QStringList{"default", "new2", "new1", "mild"}));
  EXPECT_EQ(p.panel->presets()[1].contrast, 33);
  EXPECT_EQ(p.panel->presets()[2].contrast, 33);

  p.press("mild");
  EXPECT_EQ(p.panel->activePresetName(), "mild");
  s.contrast = -20;
  p.panel->onSavePresetSettings(s);
  EXPECT_EQ(p.rows().size(), 4);
  EXPECT_EQ(p.panel->presets()[3].contrast, -20);
  EXPECT_EQ(p.panel->presets()[3].name, "mild");
  // The settings passed in were given no name or symbol, so the update must take over the values
  // only and leave the record's identity alone.
  EXPECT_EQ(p.panel->presets()[3].symbol, "template_1");

  p.panel->onResetPreset();  // "mild" is selected
  EXPECT_EQ(Values(p.panel->presets()[3]), std::vector<int>(8, 0));
  EXPECT_EQ(p.panel->presets()[3].name, "mild");
}

// Three rules meet in one file: "default" is written as zeros although it was loaded with fives,
// the active preset takes the job's present values, and any other preset keeps its own.
TEST(PresetPanel, SerializedFileHoldsZeroDefaultAndTheActiveJobValues) {
  Presets p = Build({"default:5,5,5,5,5,5,5,5", "mild:1,1,1,1,1,1,1,1", "keep:2,2,2,2,2,2,2,2"});
  p.press("mild");
  // Changed after the press, so the values can only come from the job at the time of writing.
  // Their different sizes and signs would show swapped attributes.
  SetJobColor({-10, 20, -30, 40, -50, 60, -70, 80});
  ASSERT_TRUE(p.panel->serializePresets());
  const std::string file = TemplatePath();
  EXPECT_EQ(XPath(file, "count(/templates/template)"), "3");
  // Of the ten attributes of "default" eight are "0", which leaves two.
  EXPECT_EQ(XPath(file, "count(/templates/template[@name='default']/@*[. != '0'])"), "2")
      << "name and symbol only";
  const char* mild = "/templates/template[@name='mild']";
  const std::pair<const char*, const char*> expected[] = {
      {"tempture", "-10"},   {"tint", "20"},      {"brightness", "-30"}, {"contrast", "40"},
      {"saturation", "-50"}, {"highlight", "60"}, {"shadow", "-70"},     {"sharpness", "80"}};
  for (const auto& [attribute, value] : expected) {
    EXPECT_EQ(XPath(file, std::string("string(") + mild + "/@" + attribute + ")"), value)
        << attribute;
  }
  EXPECT_EQ(XPath(file, "string(/templates/template[@name='keep']/@tint)"), "2");
}

}  // namespace
