// The number boxes of the side columns as the program shows them: in its style sheet and on this
// system's fonts, every value of each box's range shows whole in the box's 32 x 16 field.
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "previewer_window_test_support.h"

namespace {

using namespace previewer_test;

// Where a line edit lays its text out: its contents less the text margins and the 2 px that
// QLineEdit keeps on each side.
QRect TextRect(const QLineEdit* edit) {
  return edit->contentsRect().marginsRemoved(edit->textMargins()).adjusted(2, 0, -2, 0);
}

void SetValue(QAbstractSpinBox* field, double value) {
  if (auto* box = qobject_cast<QSpinBox*>(field)) box->setValue(static_cast<int>(value));
  if (auto* box = qobject_cast<QDoubleSpinBox*>(field)) box->setValue(value);
}

struct Shown {
  double value;
  QString text;
};

// Each value a box can take, with the text the box shows for it.
std::vector<Shown> EveryValue(QAbstractSpinBox* field) {
  std::vector<double> values;
  if (auto* box = qobject_cast<QSpinBox*>(field)) {
    for (int v = box->minimum(); v <= box->maximum(); ++v) values.push_back(v);
  } else if (auto* box = qobject_cast<QDoubleSpinBox*>(field)) {
    const double unit = std::pow(10.0, -box->decimals());
    const long steps = std::lround((box->maximum() - box->minimum()) / unit);
    for (long i = 0; i <= steps; ++i) values.push_back(box->minimum() + i * unit);
  }
  std::vector<Shown> shown;
  for (double v : values) {
    SetValue(field, v);
    shown.push_back({v, field->text()});
  }
  return shown;
}

QRgb MostCommon(const QImage& image) {
  QHash<QRgb, int> count;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++count[image.pixel(x, y)];
  }
  QRgb best = 0;
  for (auto it = count.begin(); it != count.end(); ++it) {
    if (it.value() > count.value(best)) best = it.key();
  }
  return best;
}

// The ink of a text over a plain background: its columns counted from the first, and its
// height in rows.
struct Ink {
  std::vector<int> columns;
  int height = 0;
};

Ink InkOf(const QImage& image, QRgb background) {
  std::set<int> columns;
  int top = image.height();
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int diff = std::max({std::abs(qRed(p) - qRed(background)),
                                 std::abs(qGreen(p) - qGreen(background)),
                                 std::abs(qBlue(p) - qBlue(background))});
      if (diff < 32) continue;
      columns.insert(x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  Ink ink;
  for (int x : columns) ink.columns.push_back(x - *columns.begin());
  ink.height = bottom < 0 ? 0 : bottom - top + 1;
  return ink;
}

// The text drawn alone, with room on every side, in the line edit's font and pen.
Ink FreeInk(const QLineEdit* edit, const QString& text, QRgb background) {
  // Every property set, so that the painter takes none from its device's default font.
  QFont font;
  font.fromString(edit->font().toString());
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 20,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(edit->palette().color(QPalette::Text));
  painter.drawText(QPoint(20, 10 + metrics.ascent()), text);
  painter.end();
  return InkOf(image, background);
}

// The boxes of both side columns that the window shows.
std::vector<QAbstractSpinBox*> ShownBoxes(const PreviewerWindow& window) {
  std::vector<QAbstractSpinBox*> boxes;
  for (QWidget* column : {static_cast<QWidget*>(window.form().leftContainer),
                          static_cast<QWidget*>(window.form().rightContainer)}) {
    for (QAbstractSpinBox* box : column->findChildren<QAbstractSpinBox*>()) {
      if (box->isVisible()) boxes.push_back(box);
    }
  }
  return boxes;
}

// A photo job with optical flow shows every kind of box: the optical-flow range (10 ... 20), the
// template angle (0.1 ... 20.0), the logo zoom (1 ... 200) and the eight colour rows
// (-100 ... 100).
TEST(PreviewerWindowNumberBoxes, EveryValueOfEachRangeShowsWhole) {
  std::string xml = JobXml();
  xml.insert(xml.find("<blend ") + 7, "useOpticalFlow=\"1\" ");
  WindowJob(xml);
  StyledProgramWindow shown;
  ASSERT_TRUE(shown.Show());
  PreviewerWindow& window = shown.window;
  const std::vector<QAbstractSpinBox*> boxes = ShownBoxes(window);
  ASSERT_EQ(boxes.size(), 11u);

  for (QAbstractSpinBox* field : boxes) {
    auto* edit = field->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    field->clearFocus();  // no caret in the grabs
    const std::vector<Shown> values = EveryValue(field);
    ASSERT_FALSE(values.empty());
    SCOPED_TRACE(("range " + values.front().text + " ... " + values.back().text).toStdString());
    EXPECT_EQ(field->size(), QSize(32, 16));

    // Every text fits the field's text rectangle in the field's own font.
    const QFontMetrics metrics(edit->font());
    const int room = TextRect(edit).width();
    Shown widest = values.front();
    for (const Shown& v : values) {
      EXPECT_LE(metrics.horizontalAdvance(v.text), room) << v.text.toStdString();
      if (metrics.horizontalAdvance(v.text) > metrics.horizontalAdvance(widest.text)) widest = v;
    }

    // On a grab of the field the ends and the widest text keep all their ink.
    for (const Shown& v : {values.front(), values.back(), widest}) {
      SCOPED_TRACE(v.text.toStdString());
      SetValue(field, v.value);
      ASSERT_EQ(field->text(), v.text);
      const QImage shown = field->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage inside = shown.copy(edit->geometry());
      const QRgb background = MostCommon(inside);
      const Ink got = InkOf(inside, background);
      const Ink expected = FreeInk(edit, v.text, background);
      EXPECT_EQ(got.columns, expected.columns);
      EXPECT_EQ(got.height, expected.height);
      if (got.columns != expected.columns || got.height != expected.height) {
        shown.save(QString("number_box_%1.png").arg(QString(v.text).replace('.', '_')));
      }
    }
  }
}

}  // namespace
