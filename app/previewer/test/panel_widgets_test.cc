/*
 * Drives the side panels' building blocks with real and synthetic Qt events and checks what they
 * draw and emit: the collapsible container, the picture button, the two number boxes and the item
 * delegates. The tests call WidgetApp() before they make a widget, and where focus or exposure
 * matters they wait for the window first. Looks are judged by pixels, against the picture
 * resources or against a second drawing of the same thing. Emissions are counted exactly, so a
 * surplus signal fails as surely as a missing one.
 */
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "previewer/widgets/base_widget.h"
#include "previewer/widgets/delegates.h"
#include "previewer/widgets/icon_button.h"
#include "previewer/widgets/number_boxes.h"
#include "widget_test_app.h"

namespace {

using previewer_test::WidgetApp;

// QIcon has no equality operator, so icons are rendered at one fixed size and compared as images.
QImage IconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// Logs the two init hooks in the order they are called and opens the inherited button and body
// frame to the test.
class TestPanel : public CollapseContainerWidget {
 public:
  TestPanel() : CollapseContainerWidget("Title") {}
  QStringList calls;
  QPushButton* button() const { return collapseButton_; }
  QFrame* body() const { return bodyFrame_; }

 protected:
  void initHeaderButton(QHBoxLayout* layout) override {
    calls << "header";
    layout->insertWidget(1, new QPushButton("extra"));
  }
  void initContentBody(QFrame* frame) override {
    calls << "body";
    // Constructing the layout on the frame installs it there, so the frame owns it and nothing is
    // deleted here.
    new QVBoxLayout(frame);
  }
};

TEST(CollapseContainerWidget, InitOrderAndTheCollapseToggle) {
  WidgetApp();
  TestPanel panel;
  // While the base constructor runs, a virtual call cannot reach these overrides, so the hooks
  // need the separate init() after construction.
  EXPECT_TRUE(panel.calls.isEmpty()) << "the constructor does not call init";
  panel.init();
  EXPECT_EQ(panel.calls, (QStringList{"header", "body"}));
  EXPECT_EQ(panel.body()->objectName(), "bodyContentContainer");
  EXPECT_EQ(panel.button()->size(), QSize(16, 16));
  const QImage down = IconImage(QIcon(":/images/arrow_down"));
  const QImage up = IconImage(QIcon(":/images/arrow_up"));
  // If a picture were missing, or both were the same, the icon checks below would pass whatever
  // the button showed.
  ASSERT_FALSE(down.isNull() || up.isNull()) << "pictures compiled in";
  ASSERT_NE(down, up);
  EXPECT_EQ(IconImage(panel.button()->icon()), down);
  // The body starts open with the down arrow, so the first click hides it and turns the arrow up.
  // Two full rounds show that the toggle comes back to its start.
  const std::pair<bool, const QImage*> steps[] = {{true, &up}, {false, &down}, {true, &up},
                                                  {false, &down}};
  for (const auto& [hidden, icon] : steps) {
    QTest::mouseClick(panel.button(), Qt::LeftButton);
    // isHidden() reads the body's own hide flag. isVisible() would be false at every step, because
    // this panel is never shown.
    EXPECT_EQ(panel.body()->isHidden(), hidden);
    EXPECT_EQ(IconImage(panel.button()->icon()), *icon);
  }
}

// A panel whose body holds a number box reporting to the panel.
class BoxPanel : public CollapseContainerWidget {
 public:
  explicit BoxPanel(int* reports) : CollapseContainerWidget("Boxes"), reports_(reports) {}
  IntegerSpinBox* box = nullptr;

 protected:
  void initHeaderButton(QHBoxLayout*) override {}
  void initContentBody(QFrame* frame) override {
    box = new IntegerSpinBox(frame);
    (new QVBoxLayout(frame))->addWidget(box);
    // The connection lasts until the panel's QObject part is destroyed, which comes after ~QWidget
    // has deleted the children. A signal from the dying box could therefore still run this lambda,
    // and the destruction test counts such calls.
    connect(box, &IntegerSpinBox::valueChanged, this, [this] { ++*reports_; });
  }

 private:
  // Borrowed from the test, which still reads the counter after the panel is deleted.
  int* reports_;
};

TEST(CollapseContainerWidget, FocusedBoxDoesNotReportToAPanelBeingDestroyed) {
  WidgetApp();
  int reports = 0;
  auto* panel = new BoxPanel(&reports);
  panel->init();
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
  auto* field = panel->box->findChild<QSpinBox*>();
  field->setFocus();
  QApplication::processEvents();
  // Without the focus there would be no edit to finish during the delete, and a count of 0 would
  // prove nothing.
  ASSERT_TRUE(field->hasFocus());
  delete panel;  // the field loses the focus, and so finishes its edit, as it goes
  EXPECT_EQ(reports, 0);
}

// The colour drawn in the middle of the button.
QColor Drawn(IconButton& b) {
  // grab() paints the widget on the spot, so a changed look is seen without waiting for a repaint.
  const QImage image = b.grab().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}
QColor Picture(const QString& path) { return QImage(path).pixelColor(8, 8); }

// The look and the enabled state are separate at first: a fresh button draws the disabled picture
// but still clicks. Hover and press pictures appear only after disableButton(false), while
// disableButton(true) disables the widget as well.
TEST(IconButton, LookTableDrawnFromThePictures) {
  WidgetApp();
  QWidget window;
  auto* b = new IconButton("Undo", ":/images/undo_big", &window);
  b->resize(24, 24);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy clicked(b, &QPushButton::clicked);

  EXPECT_EQ(b->look(), IconButton::Disabled);
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_bigd")) << "a fresh button draws d";
  EXPECT_TRUE(b->isEnabled());
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(clicked.size(), 1) << "and still clicks";
  EXPECT_EQ(b->look(), IconButton::Disabled) << "no press look";
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(b->look(), IconButton::Disabled) << "no hover look";

  b->disableButton(false);
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_big"));
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_bigh"));
  QTest::mousePress(b, Qt::LeftButton);
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_bigp"));
  QTest::mouseRelease(b, Qt::LeftButton);
  // No leave event was sent after the last enter, yet the release gives the normal picture and not
  // the hover one.
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_big")) << "release returns to normal";
  EXPECT_EQ(clicked.size(), 2);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &enter);
  QApplication::sendEvent(b, &leave);
  EXPECT_EQ(b->look(), IconButton::Normal);

  b->disableButton(true);
  EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(Drawn(*b), Picture(":/images/undo_bigd"));
  // If the two pictures agreed at the sampled pixel, the checks above could not tell normal from
  // disabled.
  EXPECT_NE(Picture(":/images/undo_bigd"), Picture(":/images/undo_big"));
}

// valueChanged reports what the user does, not that the number differs. The running count is 0
// after the setters, 2 after the clicks, 3 after Return and 4 after the focus loss.
TEST(IntegerSpinBox, EveryClickAndFinishedEditEmitsSettersNever) {
  WidgetApp();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* box = new IntegerSpinBox;
  auto* other = new QLineEdit;
  layout->addWidget(box);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy emitted(box, &IntegerSpinBox::valueChanged);
  auto buttons = box->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // The roles rest on the order in which findChildren() lists the buttons. Were it reversed, the
  // first click from 100 would give 99 and the emission checks would fail.
  QPushButton* plus = buttons[0];
  QPushButton* minus = buttons[1];
  auto* field = box->findChild<QSpinBox*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(box->sizeHint(), QSize(48, 16));

  box->setValue(100);
  box->setValueBlocked(-3);
  EXPECT_EQ(emitted.size(), 0);
  EXPECT_EQ(box->currentValue(), -3);
  box->setValue(100);
  QTest::mouseClick(plus, Qt::LeftButton);
  QTest::mouseClick(minus, Qt::LeftButton);
  ASSERT_EQ(emitted.size(), 2);
  EXPECT_EQ(emitted[0][0].toInt(), 100) << "at the maximum, still emitted";
  EXPECT_EQ(emitted[1][0].toInt(), 99);

  field->setFocus();
  QTest::keyClicks(field->findChild<QLineEdit*>(), "5");
  EXPECT_EQ(emitted.size(), 2) << "typing alone emits nothing";
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(emitted.size(), 3);
  // Nothing was typed since Return, so this emission stands for the finished edit and not for a
  // new number.
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(emitted.size(), 4) << "focus loss finishes the edit";
}

TEST(DoubleSpinBox, OneDecimalFromZeroAndEveryClickEmits) {
  WidgetApp();
  DoubleSpinBox box;
  auto* field = box.findChild<QDoubleSpinBox*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->decimals(), 1);
  EXPECT_EQ(field->value(), 0.0);
  EXPECT_EQ(field->maximum(), 100.0);
  EXPECT_EQ(field->text(), "0.0");
  QSignalSpy emitted(&box, &DoubleSpinBox::valueChanged);
  box.setValue(50.5);
  EXPECT_EQ(emitted.size(), 0);
  auto buttons = box.findChildren<QPushButton*>();
  QTest::mouseClick(buttons[1], Qt::LeftButton);  // minus
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  ASSERT_EQ(emitted.size(), 2);
  // Two clicks from 50.5 give 49.5 and then 48.5: the step is 1 and the decimal is kept.
  EXPECT_DOUBLE_EQ(emitted[1][0].toDouble(), 48.5);
}

// A focused item drawn by the delegate, and the same item without focus.
std::pair<QImage, QImage> DrawFocused(QStyledItemDelegate& delegate, QListView& view) {
  QStyleOptionViewItem option;
  option.initFrom(&view);
  option.rect = QRect(0, 0, 120, 24);
  // The view is not shown yet when this runs, so the active state is set by hand and not taken
  // from its window.
  option.state |= QStyle::State_Enabled | QStyle::State_Active;
  option.features |= QStyleOptionViewItem::HasDisplay;
  const QModelIndex index = view.model()->index(0, 0);
  auto draw = [&](QStyle::State extra) {
    QImage image(120, 24, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. The same white ground under both drawings leaves the
    // focus state as the only source of a difference.
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem o(option);
    o.state |= extra;
    delegate.paint(&painter, o, index);
    return image;
  };
  // Some styles draw the focus frame only when State_KeyboardFocusChange is set too, so both flags
  // are passed.
  return {draw(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange), draw({})};
}

TEST(FootageDelegate, NoFocusFrameAndEditFinishedAfterTheCommit) {
  WidgetApp();
  QStandardItemModel model;
  model.appendRow(new QStandardItem("old"));
  QListView view;
  view.setModel(&model);

  AbstractNoFocusDelegate plain;
  const auto [plainFocused, plainNot] = DrawFocused(plain, view);
  // This is the control: if the style drew no focus frame at all, the equality checked below would
  // mean nothing.
  EXPECT_NE(plainFocused, plainNot) << "the plain delegate draws the focus frame";
  FootageDelegate footage;
  const auto [footageFocused, footageNot] = DrawFocused(footage, view);
  EXPECT_EQ(footageFocused, footageNot) << "no focus frame";

  view.setItemDelegate(&footage);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QString readAtSignal;
  bool editorAlive = false;
  // Becomes null by itself when the view deletes the editor, which lets the handler see whether
  // the editor still exists.
  QPointer<QLineEdit> editor;
  QObject::connect(&footage, &FootageDelegate::editFinished, [&](const QModelIndex& index) {
    // Read inside the handler to fix the order: a signal sent before the commit would read "old"
    // here and fail the comparison below.
    readAtSignal = index.data().toString();
    editorAlive = !editor.isNull();
  });
  const QModelIndex index = model.index(0, 0);
  view.edit(index);
  editor = view.findChild<QLineEdit*>();
  ASSERT_FALSE(editor.isNull());
  editor->setText("new");
  QTest::keyClick(editor, Qt::Key_Return);
  // Qt queues the commit that Return starts, so the signal can come after keyClick() has returned.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !readAtSignal.isEmpty(); }, 5000));
  EXPECT_EQ(readAtSignal, "new");
  EXPECT_TRUE(editorAlive) << "announced before the editor goes";
}

}  // namespace
