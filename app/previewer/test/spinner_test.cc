/*
 * Tests the waiting spinner as a child widget, as a dialog and inside the tinting overlay, through
 * its geometry, its state and the pixels it draws. The tests step the ring with rotate() and don't
 * wait for the timer, so the leading bar is known exactly when BarAlpha renders a picture and
 * samples it. start and stop are checked together with their effect on the parent, which is
 * disabled in between unless the spinner was built without that. WidgetApp() comes first in each
 * test, because Qt needs its application object before any widget.
 */
#include <QImage>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <gtest/gtest.h>

#include "previewer/widgets/waiting_spinner_widget.h"
#include "widget_test_app.h"

namespace {

using previewer_test::WidgetApp;

// The alpha drawn at the middle of bar i, read from a rendering on a transparent picture.
int BarAlpha(WaitingSpinnerWidget& spinner, int i, int innerRadius, int lineLength) {
  QImage image(spinner.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background, which would otherwise fill the
  // transparent picture and hide the bar's own alpha.
  spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // With radius 10 and length 10 the centre is 20 and the sampling radius 15. Angles run clockwise
  // from the right, as y grows downwards: bar 0 is read at (35, 20), and bar 3 of 12 at (20, 35).
  const double c = innerRadius + lineLength;
  const double r = innerRadius + lineLength / 2.0;
  const double a = 2 * M_PI * i / spinner.numberOfLines();
  return image.pixelColor(static_cast<int>(c + r * std::cos(a)), static_cast<int>(c + r * std::sin(a)))
      .alpha();
}

TEST(WaitingSpinnerWidget, SizeIntervalAndSetters) {
  WidgetApp();
  // The parent is declared first so that the spinner is destroyed before it; the other way round,
  // the parent would delete an object on the stack.
  QWidget parent;
  WaitingSpinnerWidget spinner(&parent);
  EXPECT_EQ(spinner.size(), QSize(40, 40));
  // The interval is cut, not rounded: 20 bars at pi/2 turns a second give 1000 / 31.416 = 31.8, so
  // 31.
  EXPECT_EQ(spinner.timerInterval(), 31);
  EXPECT_TRUE(spinner.isHidden());
  EXPECT_EQ(spinner.color(), QColor(Qt::black));

  // Values are clamped to 0 to 100, and fractions inside the range are kept.
  const std::pair<double, double> roundness[] = {{150, 100}, {-5, 0}, {42.5, 42.5}};
  for (const auto& [in, out] : roundness) {
    spinner.setRoundness(in);
    EXPECT_EQ(spinner.roundness(), out) << in;
  }
  spinner.setLineWidth(9);
  EXPECT_EQ(spinner.size(), QSize(40, 40)) << "the width does not count";
  spinner.setLineLength(12);
  // The side is 2 * (inner radius + line length): 2 * (10 + 12) = 44 here, then 2 * (5 + 12) = 34.
  EXPECT_EQ(spinner.size(), QSize(44, 44));
  spinner.setInnerRadius(5);
  EXPECT_EQ(spinner.size(), QSize(34, 34));

  for (int i = 0; i < 5; ++i) spinner.rotate();
  EXPECT_EQ(spinner.currentLine(), 5);
  spinner.setNumberOfLines(10);
  EXPECT_EQ(spinner.currentLine(), 0) << "the ring restarts";
  EXPECT_EQ(spinner.timerInterval(), 63);  // 1000 / (10 * pi/2)
  for (int i = 0; i < 10; ++i) spinner.rotate();
  EXPECT_EQ(spinner.currentLine(), 0) << "wraps after the last bar";
}

TEST(WaitingSpinnerWidget, BarOpacitiesOfBothConfigurations) {
  WidgetApp();
  {
    QWidget parent;
    WaitingSpinnerWidget spinner(&parent);
    spinner.setLineWidth(6);  // wide enough to read a bar's middle; the size stays
    struct Bar {
      int i;
      double opacity;
    };
    // Leader at 0: bar 19 is one behind, bar 1 nineteen behind (past the fade of 16 bars).
    const Bar bars[] = {{0, 1.0}, {19, 1 - (1 - 0.0314159) / 17}, {18, 1 - 2 * (1 - 0.0314159) / 17},
                        {1, 0.0314159}, {3, 0.0314159}};
    for (const Bar& b : bars) {
      // Bar 19 expects 1 - 0.9686 / 17 = 0.943, an alpha of about 240. Neighbouring bars in the
      // fade differ by about 14.5, so a tolerance of 3 absorbs rounding and still tells them
      // apart.
      EXPECT_NEAR(BarAlpha(spinner, b.i, 10, 10), b.opacity * 255, 3) << "bar " << b.i;
    }
  }
  QWidget window;
  window.resize(300, 200);
  SemiTransparentOverlay overlay(&window);
  WaitingSpinnerWidget& spinner = *overlay.spinner();
  EXPECT_EQ(spinner.size(), QSize(40, 40));
  EXPECT_EQ(spinner.timerInterval(), 83);
  EXPECT_EQ(spinner.parentWidget(), &window) << "a child of the overlay's parent";
  for (int i = 0; i < 5; ++i) spinner.rotate();  // leader at bar 5
  for (int d = 0; d < 12; ++d) {
    // Adding 12 keeps the index from going negative: d = 7 gives (5 - 7 + 12) % 12 = 10.
    const int i = (5 - d + 12) % 12;
    // The opacity falls by 0.85 / 9 a bar, to 0.906 at d = 1 and 0.244 at d = 8; from d = 9 on it
    // stays at 0.15.
    const double expected = d == 0 ? 1.0 : d <= 8 ? 1 - d * 0.85 / 9 : 0.15;
    EXPECT_NEAR(BarAlpha(spinner, i, 10, 10), expected * 255, 3) << "d " << d;
  }
}

TEST(WaitingSpinnerWidget, StartStopCentreAndTheParentDisabledWhileSpinning) {
  WidgetApp();
  QWidget parent;
  parent.resize(301, 201);
  WaitingSpinnerWidget spinner(&parent);
  spinner.start();
  // The odd parent size pins the rounding: 261 / 2 and 161 / 2 give (130, 80).
  EXPECT_EQ(spinner.pos(), QPoint((301 - 40) / 2, (201 - 40) / 2));
  EXPECT_FALSE(parent.isEnabled());
  EXPECT_TRUE(spinner.isSpinning());
  // The parent is never shown, so isVisible() would be false even now; isHidden() reflects the
  // spinner's own state.
  EXPECT_FALSE(spinner.isHidden());
  spinner.rotate();
  spinner.rotate();
  spinner.start();
  EXPECT_EQ(spinner.currentLine(), 2) << "a second start keeps the ring's place";
  spinner.stop();
  EXPECT_TRUE(parent.isEnabled());
  EXPECT_TRUE(spinner.isHidden());
  EXPECT_EQ(spinner.currentLine(), 0);
  // stop does not restore an earlier state: a parent disabled by other code is enabled as well.
  parent.setEnabled(false);
  spinner.stop();
  EXPECT_TRUE(parent.isEnabled()) << "stop while stopped enables the parent again";

  QWidget other;
  // With both flags false, start neither centres the spinner nor disables the parent, so the
  // position set by hand survives.
  WaitingSpinnerWidget free(&other, false, false);
  free.move(3, 4);
  free.start();
  EXPECT_TRUE(other.isEnabled());
  EXPECT_EQ(free.pos(), QPoint(3, 4));
  free.stop();
}

TEST(WaitingSpinnerWidget, PlayerFormIsAFramelessTranslucentDialogCentredOnTheWindow) {
  WidgetApp();
  QWidget window;
  window.setGeometry(200, 150, 640, 480);
  QWidget* inner = new QWidget(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  WaitingSpinnerWidget spinner(Qt::ApplicationModal, inner);
  EXPECT_TRUE(spinner.windowFlags().testFlag(Qt::Dialog));
  EXPECT_TRUE(spinner.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(spinner.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(spinner.windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(spinner.isSpinning());
  spinner.start();
  EXPECT_TRUE(spinner.isSpinning());
  EXPECT_FALSE(inner->isEnabled());
  // The -1 terms follow QRect::center(), whose right edge is left + width - 1: the offset is 319 -
  // 19 = 300 across and 239 - 19 = 220 down.
  const QPoint expected = window.frameGeometry().topLeft() + QPoint((640 - 1) / 2, (480 - 1) / 2) -
                          QPoint((40 - 1) / 2, (40 - 1) / 2);
  EXPECT_EQ(spinner.pos(), expected);
  spinner.stop();
  EXPECT_FALSE(spinner.isSpinning());
  EXPECT_TRUE(inner->isEnabled());
}

TEST(SemiTransparentOverlay, TintsAndDisablesItsParentWhileShown) {
  WidgetApp();
  QWidget window;
  window.resize(200, 120);
  SemiTransparentOverlay overlay(&window);
  overlay.resize(window.size());
  EXPECT_TRUE(overlay.isHidden());
  overlay.showOverlay();
  EXPECT_FALSE(overlay.isHidden());
  EXPECT_FALSE(window.isEnabled());
  EXPECT_TRUE(overlay.spinner()->isSpinning());

  QImage image(overlay.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // The spinner is the window's child and not the overlay's, so this rendering holds only the
  // tint.
  const QColor tint = image.pixelColor(5, 5);
  EXPECT_EQ(tint.alpha(), 30);
  const QColor light = overlay.palette().color(QPalette::Light);
  // At alpha 30 a premultiplied colour has only 30 steps, each worth 255 / 30 = 8.5, hence the
  // tolerance of 9.
  EXPECT_NEAR(tint.red(), light.red(), 9);

  overlay.hideOverlay();
  EXPECT_TRUE(overlay.isHidden());
  EXPECT_TRUE(window.isEnabled());
  EXPECT_FALSE(overlay.spinner()->isSpinning());
}

}  // namespace
