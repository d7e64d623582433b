/*
 * Checks which lens combinations the panel offers in each blend mode and how picking one changes
 * its text, its picture and its signal. The job and the language are set first, then the panel is
 * built and initialised, and only then are its widgets looked up. Pictures are resources named by
 * the combination's key and a language code, such as "34_en", and are compared pixel by pixel with
 * the one the panel holds. The last two tests check the pictures themselves and the painting of a
 * focused row.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "panel_test_support.h"
#include "previewer/widgets/delegates.h"
#include "previewer/widgets/lens_selection_panel.h"

namespace {

using namespace previewer_test;

// This and Shown convert to one common format, because QImage treats images of different formats
// as unequal even when their colours agree.
QImage Resource(const QString& name) {
  return QImage(":/lens/" + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Returns the pixmap the label holds, not what it paints, so a label smaller than its picture
// still compares equal to the full resource.
QImage Shown(QLabel* label) {
  return label->pixmap(Qt::ReturnByValue)
      .toImage()
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct Case {
  const char* what;
  const char* blendMode;
  int language;
  // The lens digits written together as one number, stored in each row under Qt::UserRole: 12 is
  // "1,2" and 6123 is "6,1,2,3".
  QList<int> keys;
  QStringList texts;
  QString initialText;
  QString initialPicture;
  QString code;
};

// The lenses form a ring, so each mode has six combinations and the later ones wrap from 6 back to
// 1. The initial choice is the third row with two lenses and the second row with four.
const Case kCases[] = {
    {"vr180, English",
     "vr180",
     0,
     {12, 23, 34, 45, 56, 61},
     {"1,2", "2,3", "3,4", "4,5", "5,6", "6,1"},
     "3,4",
     "34_en",
     "en"},
    {"vr180, Chinese",
     "vr180",
     1,
     {12, 23, 34, 45, 56, 61},
     {"1,2", "2,3", "3,4", "4,5", "5,6", "6,1"},
     "3,4",
     "34_zh",
     "zh"},
    {"vr180_4lens, English",
     "vr180_4lens",
     0,
     {1234, 2345, 3456, 4561, 5612, 6123},
     {"1,2,3,4", "2,3,4,5", "3,4,5,6", "4,5,6,1", "5,6,1,2", "6,1,2,3"},
     "2,3,4,5",
     "2345_en",
     "en"},
    {"vr180_4lens, Chinese",
     "vr180_4lens",
     1,
     {1234, 2345, 3456, 4561, 5612, 6123},
     {"1,2,3,4", "2,3,4,5", "3,4,5,6", "4,5,6,1", "5,6,1,2", "6,1,2,3"},
     "2,3,4,5",
     "2345_zh",
     "zh"},
};

TEST(LensSelectionPanel, CombinationsPicturesAndAChoicePerModeAndLanguage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FreshJob(JobXml(c.blendMode));
    CommandlineParser::singleton()->language = c.language;
    LensSelectionPanel panel;
    panel.init();
    ShowAtColumnWidth(&panel);
    EXPECT_EQ(panel.objectName(), "lensSelectionPanel");
    auto* box = panel.findChild<QComboBox*>();
    auto* list = panel.findChild<QListWidget*>("combinationListWidget");
    // Limited to direct children of the body, because the rows of the list hold QLabels as well.
    auto* picture = Body(&panel)->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(box && list && picture);
    EXPECT_EQ(box->view(), list);
    EXPECT_EQ(box->model(), list->model());

    QList<int> keys;
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
      QListWidgetItem* item = list->item(row);
      keys << item->data(Qt::UserRole).toInt();
      // The row's text sits in a label placed on the item, so the item's own text stays empty. The
      // box's current text therefore has to be put into its line edit, which is where an editable
      // combo box reads it from.
      EXPECT_TRUE(item->text().isEmpty());
      auto* label = qobject_cast<QLabel*>(list->itemWidget(item));
      texts << (label != nullptr ? label->text() : QString());
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(box->currentText(), c.initialText);
    const QImage initial = Resource(c.initialPicture);
    // The picture is 480 by 452 while the label may be at most 230 by 220, so the label has to
    // scale it down for display.
    ASSERT_EQ(initial.size(), QSize(480, 452));
    EXPECT_EQ(Shown(picture), initial);
    EXPECT_LE(picture->width(), 230);
    EXPECT_LE(picture->height(), 220);

    // A click on the text opens the list; typing changes nothing.
    QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    EXPECT_TRUE(list->isVisible());
    QTest::keyClicks(box->lineEdit(), "9,9");
    EXPECT_EQ(box->currentText(), c.initialText);
    EXPECT_TRUE(box->lineEdit()->isReadOnly());

    // Pressing the last row ("6,1" or "6,1,2,3") takes it at once.
    QSignalSpy chosen(&panel, &LensSelectionPanel::lensCombinationChanged);
    QListWidgetItem* last = list->item(list->count() - 1);
    // visualItemRect gives viewport coordinates, so the mouse events below go to the viewport and
    // not to the list.
    const QPoint at = list->visualItemRect(last).center();
    // Press and release are sent apart to show that the press alone takes the choice and closes
    // the popup.
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(list->isVisible()) << "the popup closes";
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toString(), c.texts.last());
    EXPECT_EQ(box->currentText(), c.texts.last());
    EXPECT_EQ(Shown(picture), Resource(QString("%1_%2").arg(c.keys.last()).arg(c.code)));

    // The same combination again is taken again.
    Q_EMIT list->itemPressed(last);
    // Emitted by hand because the popup is closed by now. The count goes from 1 to 2, so an
    // unchanged choice is still reported.
    EXPECT_EQ(chosen.size(), 2);
  }
}

// Each picture: the combination's lenses yellow, the others grey, English and Chinese apart.
TEST(LensSelectionPanel, PicturesMarkTheirCombination) {
  WidgetApp();
  const QImage pair = Resource("61_en");
  const QImage four = Resource("2345_en");
  ASSERT_FALSE(pair.isNull() || four.isNull());
  EXPECT_NE(Resource("61_en"), Resource("61_zh"));
  EXPECT_NE(Resource("12_en"), Resource("23_en"));
  // Lens 1 lower right, 2 right, 4 upper left: yellow where chosen.
  auto yellow = [](const QImage& image, QPoint p) {
    const QColor c = image.pixelColor(p);
    return c.red() > 200 && c.green() > 170 && c.blue() < 60;
  };
  const QPoint lens1(300, 329), lens2(358, 226), lens4(181, 123), lens6(181, 329);
  // Each sample lies 20 pixels to the right of its point, so lens 1 is read at (320, 329). The
  // pair 61 must colour lenses 1 and 6 but not 2; the four 2345 must colour 2 and 4 but not 1.
  EXPECT_TRUE(yellow(pair, lens1 + QPoint(20, 0)));
  EXPECT_TRUE(yellow(pair, lens6 + QPoint(20, 0)));
  EXPECT_FALSE(yellow(pair, lens2 + QPoint(20, 0)));
  EXPECT_TRUE(yellow(four, lens2 + QPoint(20, 0)));
  EXPECT_TRUE(yellow(four, lens4 + QPoint(20, 0)));
  EXPECT_FALSE(yellow(four, lens1 + QPoint(20, 0)));
}

TEST(LensSelectionPanel, FocusedRowShowsNoFocusFrame) {
  FreshJob(JobXml("vr180"));
  LensSelectionPanel panel;
  panel.init();
  auto* list = panel.findChild<QListWidget*>("combinationListWidget");
  ASSERT_NE(list, nullptr);
  auto* delegate = qobject_cast<FootageDelegate*>(list->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  // A view does not own its delegate, so the panel as parent is what deletes it.
  EXPECT_EQ(delegate->parent(), &panel);
  auto draw = [&](bool focused) {
    QImage image(200, 24, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; without the fill the two drawings could differ by chance.
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = image.rect();
    option.state |= QStyle::State_Selected | QStyle::State_Active;
    if (focused) option.state |= QStyle::State_HasFocus;
    delegate->paint(&painter, option, list->model()->index(0, 0));
    return image;
  };
  // The two drawings differ in State_HasFocus alone, so equal images mean that focus adds nothing
  // to the row.
  EXPECT_EQ(draw(true), draw(false));
}

}  // namespace
