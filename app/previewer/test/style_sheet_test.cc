/*
 * Checks the application's style sheet by rendering it: each table row builds one widget under a
 * fresh host, shows it, grabs the whole window and compares one pixel with the expected colour.
 * Rows for message boxes also set the shared `box` pointer, because such a box is a window of its
 * own that the loop must show, measure and delete separately. `WidgetApp` has to run first, since
 * it creates the application and initialises the resources the sheet is read from.
 */
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

#include "widget_test_app.h"

namespace {

QString GlobalStyleSheet() {
  QFile file(":/style/global");
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// Colours of ":/style/global" read back from grabs. `at` is inside the target; a negative
// coordinate counts from its right or bottom edge. Translucent fills are seen over the
// window's rgb(35, 35, 35).
TEST(GlobalStyleSheet, ColoursReadBackFromGrabs) {
  previewer_test::WidgetApp();
  const QString sheet = GlobalStyleSheet();
  ASSERT_FALSE(sheet.isEmpty());

  // Rules written as `#name` match the object name, so it is set before the loop shows and grabs
  // the widget. Returning QWidget* lets the lambdas fit the table's function type.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(name);
    return w;
  };
  // Hover is left out: only a real pointer on the shared display marks a widget hovered.
  auto button = [&](const char* name, bool down) {
    // Captured by value: the returned function runs after `button` has returned, when references
    // to `name` and `down` would dangle.
    return [=](QWidget* host) {
      auto* b = new QPushButton(host);
      named(b, name);
      // Gives the pressed look without any mouse event.
      b->setDown(down);
      return static_cast<QWidget*>(b);
    };
  };
  auto frame = [&](const char* name) {
    return [=](QWidget* host) { return named(new QFrame(host), name); };
  };
  QMessageBox* box = nullptr;  // a window of its own, parented to the host for the sheet
  struct Case {
    const char* what;
    std::function<QWidget*(QWidget*)> make;
    QPoint at;
    QColor expected;
  };
  const Case cases[] = {
      {"plain widget", [](QWidget* host) { return new QWidget(host); }, {20, 10},
       QColor(35, 35, 35)},
      {"#leftContainer", frame("leftContainer"), {20, 10}, QColor(45, 45, 45)},
      {"#leftContainer right border", frame("leftContainer"), {-1, 10}, QColor(0x1A, 0x1A, 0x1A)},
      {"#rightContainer left border", frame("rightContainer"), {0, 10}, QColor(0x1A, 0x1A, 0x1A)},
      {"#operationContainer top border", frame("operationContainer"), {20, 0},
       QColor(0x1A, 0x1A, 0x1A)},
      {"#operationContainer bottom border", frame("operationContainer"), {20, -1},
       QColor(0x1A, 0x1A, 0x1A)},
      {"#colorAdjustmentPanel", frame("colorAdjustmentPanel"), {20, 10}, QColor(45, 45, 45)},
      {"#tipContentLabel over the label rule",
       [&](QWidget* host) { return named(new QLabel(host), "tipContentLabel"); }, {20, 10},
       QColor(0x24, 0x24, 0x24)},
      {"plain push button is transparent", button("", false), {20, 10},
       QColor(35, 35, 35)},
      {"#setReferenceFrameButton", button("setReferenceFrameButton", false), {20, 10},
       QColor(255, 210, 0)},
      {"#saveAndApplyButton", button("saveAndApplyButton", false), {20, 10},
       QColor(255, 210, 0)},
      {"#saveAndApplyButton pressed", button("saveAndApplyButton", true), {20, 10},
       QColor(200, 166, 9)},
      {"#setReferenceFrameButton pressed", button("setReferenceFrameButton", true),
       {20, 10}, QColor(200, 166, 9)},
      {"#okButton", button("okButton", false), {20, 10}, QColor(255, 210, 0)},
      {"#okButton border", button("okButton", false), {0, 10}, QColor(0x1A, 0x1A, 0x1A)},
      {"#okButton pressed", button("okButton", true), {20, 10}, QColor(222, 184, 5)},
      {"line edit", [](QWidget* host) { return new QLineEdit(host); }, {-4, 8},
       QColor(54, 55, 56)},
      {"message box button", [&](QWidget* host) {
         // The box creates and lays out its own Ok button, so the loop leaves the geometry alone
         // and checks a minimum size instead.
         box = new QMessageBox(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok, host);
         return static_cast<QWidget*>(box->button(QMessageBox::Ok));
       },
       {4, 4}, QColor(46, 46, 46)},
      {"message box button border", [&](QWidget* host) {
         box = new QMessageBox(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok, host);
         return static_cast<QWidget*>(box->button(QMessageBox::Ok));
       },
       {0, 8}, QColor(26, 26, 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget host;
    host.setStyleSheet(sheet);
    host.resize(200, 80);
    // Cleared for each row; otherwise the pointer to the box deleted in the previous round would
    // be taken for this row's.
    box = nullptr;
    QWidget* target = c.make(&host);
    if (box == nullptr) target->setGeometry(10, 10, 100, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    if (box != nullptr) {
      box->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
      EXPECT_GE(target->width(), 70);
      EXPECT_GE(target->height(), 25);
    }
    // The loop asked for 100 x 30, so this size shows that the sheet's fixed size wins over
    // `setGeometry`.
    if (target->objectName() == "okButton") {
      EXPECT_EQ(target->size(), QSize(77, 22)) << "75 x 20 inside the 1 px border";
    }
    QWidget* window = target->window();
    const QImage image = window->grab().toImage();
    // On a target 100 wide, -1 becomes 99, the last column, and -4 becomes 96.
    const QPoint local(c.at.x() < 0 ? target->width() + c.at.x() : c.at.x(),
                       c.at.y() < 0 ? target->height() + c.at.y() : c.at.y());
    // `mapTo` works in logical pixels, the image in device pixels. Local (20, 10) in a target at
    // (10, 10) is (30, 20) in the window, and (60, 40) in the image at a ratio of 2.
    const QPoint p = target->mapTo(window, local) * image.devicePixelRatio();
    ASSERT_TRUE(image.rect().contains(p));
    const QColor got = image.pixelColor(p);
    // Each channel may be off by 2, so 43 to 47 passes for 45.
    EXPECT_NEAR(got.red(), c.expected.red(), 2) << got.name().toStdString();
    EXPECT_NEAR(got.green(), c.expected.green(), 2) << got.name().toStdString();
    EXPECT_NEAR(got.blue(), c.expected.blue(), 2) << got.name().toStdString();
    // Deleting the box also removes it from the host's children, so the host does not delete it
    // again. For other rows the pointer is null and this does nothing.
    delete box;
  }
}

}  // namespace
