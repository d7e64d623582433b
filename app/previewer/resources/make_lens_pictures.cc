// Draws the 24 pictures of the lens selection panel into the folder given as the argument:
// "<key>_<en|zh>.png", 480 x 452, the six-lens camera seen from above with the lenses of the
// combination and their numbers in yellow, the others in grey. Run by hand when the artwork
// changes (the Chinese texts need the WenQuanYi Micro Hei font); the PNGs are kept in the tree.
//   QT_QPA_PLATFORM=offscreen previewer_make_lens_pictures app/previewer/resources/lens
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSet>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 452;
const QPointF kCentre(240, 226);
const QColor kYellow(255, 210, 0);
const QColor kGrey(128, 128, 128);
const QColor kBody(72, 72, 72);
const QColor kText(191, 191, 191);

// Direction of each lens on screen (degrees, y downwards): 1 lower right, 2 right, 3 upper
// right, 4 upper left, 5 left, 6 lower left.
QPointF Along(int lens, double distance) {
  static const double kDegrees[] = {60, 0, -60, -120, 180, 120};
  const double a = kDegrees[lens - 1] * M_PI / 180.0;
  return kCentre + QPointF(distance * std::cos(a), distance * std::sin(a));
}

QImage Draw(const QSet<int>& chosen, bool chinese) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The body: a hexagon whose faces look along the lenses.
  QPolygonF hexagon;
  for (int k = 0; k < 6; ++k) {
    const double a = (30.0 + 60.0 * k) * M_PI / 180.0;
    hexagon << kCentre + QPointF(125 * std::cos(a), 125 * std::sin(a));
  }
  p.setPen(QPen(QColor(110, 110, 110), 3));
  p.setBrush(kBody);
  p.drawPolygon(hexagon);

  QFont numberFont(chinese ? "WenQuanYi Micro Hei" : "DejaVu Sans");
  numberFont.setPixelSize(30);
  numberFont.setBold(true);
  for (int lens = 1; lens <= 6; ++lens) {
    const QColor colour = chosen.contains(lens) ? kYellow : kGrey;
    const QPointF at = Along(lens, 118);
    p.setPen(QPen(colour.darker(140), 3));
    p.setBrush(colour);
    p.drawEllipse(at, 30, 30);
    p.setBrush(QColor(30, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(at, 13, 13);
    p.setFont(numberFont);
    p.setPen(colour);
    const QPointF label = Along(lens, 185);
    p.drawText(QRectF(label.x() - 25, label.y() - 22, 50, 44), Qt::AlignCenter,
               QString::number(lens));
  }

  QFont textFont(chinese ? "WenQuanYi Micro Hei" : "DejaVu Sans");
  textFont.setPixelSize(24);
  p.setFont(textFont);
  p.setPen(kText);
  p.drawText(QRectF(0, 4, kWidth, 40), Qt::AlignCenter,
             chinese ? QString::fromUtf8("电池仓门") : QString("Battery Gate"));
  p.drawText(QRectF(0, kHeight - 44, kWidth, 40), Qt::AlignCenter,
             chinese ? QString::fromUtf8("屏幕") : QString("Screen"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  const int keys[] = {12, 23, 34, 45, 56, 61, 1234, 2345, 3456, 4561, 5612, 6123};
  for (int key : keys) {
    QSet<int> chosen;
    for (QChar digit : QString::number(key)) chosen.insert(digit.digitValue());
    for (bool chinese : {false, true}) {
      const QString name = QString("%1_%2.png").arg(key).arg(chinese ? "zh" : "en");
      if (!Draw(chosen, chinese).save(out.filePath(name), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(name)));
        return 1;
      }
    }
  }
  return 0;
}
