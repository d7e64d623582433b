// The window's icon buttons as a person sees them on the screen: each one's picture on the
// X server's screenshot has a drawing in it, and buttons of different pictures look different.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "previewer/widgets/icon_button.h"
#include "previewer_window_test_support.h"

namespace {

using namespace previewer_test;

// The compiled-in picture a button's icon shows, by name; empty when none matches.
QString PictureOf(const QIcon& icon, const QSize& size) {
  const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
  for (const QString& name : QDir(":/images").entryList()) {
    if (name.endsWith("@2x")) continue;
    const QImage picture =
        QIcon(":/images/" + name).pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (picture == shown) return name;
  }
  return QString();
}

struct Shown {
  QString what;     // object name or tool tip, for the messages
  QString picture;  // buttons of one picture may look alike
  QRect area;       // in the window
};

// Every visible icon button of the window: push buttons with an icon, the undo and revert
// buttons drawn from their pictures, and the check boxes' indicators.
std::vector<Shown> IconButtons(QWidget& window) {
  std::vector<Shown> found;
  for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || b->width() < 4 || b->height() < 4) continue;
    const QString what = b->objectName().isEmpty() ? b->toolTip() : b->objectName();
    const QRect whole(b->mapTo(&window, QPoint(0, 0)), b->size());
    if (auto* box = qobject_cast<QCheckBox*>(b)) {
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      found.push_back({what + " indicator", box->isChecked() ? "checked" : "unchecked",
                       indicator.translated(whole.topLeft())});
    } else if (auto* icon = qobject_cast<IconButton*>(b)) {
      found.push_back({what, b->toolTip() + QString::number(icon->look()), whole});
    } else if (!b->icon().isNull() && b->text().isEmpty()) {
      const QString picture = PictureOf(b->icon(), b->iconSize());
      EXPECT_FALSE(picture.isEmpty()) << what.toStdString() << ": an icon of our pictures";
      // The icon's picture as drawn, centred in the button.
      QRect icon(QPoint(0, 0), b->icon().actualSize(b->iconSize()).boundedTo(b->size()));
      icon.moveCenter(whole.center());
      found.push_back({what, picture, icon});
    }
  }
  return found;
}

// The grey levels of an area of the screenshot, brought to 24 x 24 for comparisons.
QImage Grey(const QImage& shot, const QRect& area) {
  return shot.copy(area)
      .scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_Grayscale8);
}

int Range(const QImage& grey) {
  int lo = 255, hi = 0;
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) {
      lo = std::min<int>(lo, grey.pixelColor(x, y).red());
      hi = std::max<int>(hi, grey.pixelColor(x, y).red());
    }
  }
  return hi - lo;
}

double MeanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      sum += std::abs(a.pixelColor(x, y).red() - b.pixelColor(x, y).red());
    }
  }
  return sum / (a.width() * a.height());
}

TEST(PreviewerWindowIcons, EveryIconButtonOnTheScreenIsADrawingOfItsOwn) {
  WindowJob(JobXml());
  StyledProgramWindow shown;
  ASSERT_TRUE(shown.Show());
  PreviewerWindow& window = shown.window;
  const std::vector<Shown> buttons = IconButtons(window);
  ASSERT_GE(buttons.size(), 8u);

  // The screenshot of the X server, once the window's pictures have reached it. There is no
  // window manager, so another window would lie over ours: this test has the server to itself
  // (its CMake flag), and the window is raised before every try.
  QImage shot;
  const auto grab = [&] {
    window.raise();
    window.repaint();
    shot = window.windowHandle()->screen()->grabWindow(window.winId()).toImage();
    return std::all_of(buttons.begin(), buttons.end(),
                       [&](const Shown& s) { return Range(Grey(shot, s.area)) > 40; });
  };
  const bool drawn = QTest::qWaitFor(grab, 15000);
  ASSERT_FALSE(shot.isNull());
  shot.save("previewer_window_icons.png");
  EXPECT_TRUE(drawn) << "every button's picture on the screen within 15 s";

  std::vector<QImage> greys;
  for (const Shown& s : buttons) {
    greys.push_back(Grey(shot, s.area));
    EXPECT_GT(Range(greys.back()), 40) << s.what.toStdString() << ": shows a uniform square";
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    for (size_t j = i + 1; j < buttons.size(); ++j) {
      if (buttons[i].picture == buttons[j].picture) continue;
      EXPECT_GT(MeanDifference(greys[i], greys[j]), 6.0)
          << buttons[i].what.toStdString() << " looks like " << buttons[j].what.toStdString();
    }
  }
  std::map<QString, int> kinds;
  for (const Shown& s : buttons) ++kinds[s.picture];
  RecordProperty("icon_buttons", static_cast<int>(buttons.size()));
  RecordProperty("pictures", static_cast<int>(kinds.size()));
}

}  // namespace
