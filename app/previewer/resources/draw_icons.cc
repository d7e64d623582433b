// Draws the previewer's icons into the folder given as the argument, at 16 x 16 ("<name>.png")
// and 32 x 32 ("<name>@2x.png", for high-density screens), and writes "images.qrc" there, which
// lists them under the /images prefix. Run by the build; nothing it writes is kept in the tree.
// The looks follow the window's palette: grey glyphs on the dark panels, white on hover, the
// yellow accent when pressed or active, dark grey when disabled.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor kNormal(191, 191, 191);
const QColor kHover(255, 255, 255);
const QColor kAccent(255, 210, 0);
const QColor kDisabled(105, 105, 105);
const QColor kTrack(90, 90, 90);
const QColor kBoxFill(54, 55, 56);
const QColor kInk(35, 35, 35);

// Every glyph is drawn in a 16-unit square; the painter is scaled for the 2x picture.
using Glyph = std::function<void(QPainter&)>;

QPen Stroke(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

void Chevron(QPainter& p, const QColor& c, bool up) {
  p.setPen(Stroke(c, 2));
  p.setBrush(Qt::NoBrush);
  const double tip = up ? 5 : 11, base = up ? 11 : 5;
  p.drawPolyline(QPolygonF({QPointF(3, base), QPointF(8, tip), QPointF(13, base)}));
}

// The shaft runs through the middle so that the centre pixel carries the look's colour.
void Undo(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({QPointF(0.5, 8), QPointF(5.5, 3), QPointF(5.5, 13)}));
  QPainterPath path(QPointF(5, 8));
  path.lineTo(10.5, 8);
  path.arcTo(QRectF(7.5, 8, 7, 6), 90, -180);
  path.lineTo(7, 14);
  p.setBrush(Qt::NoBrush);
  p.setPen(Stroke(c, 3));
  p.drawPath(path);
}

// A circular arrow about the origin it returns to.
void Revert(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 2));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 120 * 16, 290 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Arrowhead at the arc's start (120 degrees), pointing along the turn.
  const double a = 120 * M_PI / 180, r = 5.5;
  const QPointF at(8 + r * std::cos(a), 8 - r * std::sin(a));
  p.drawPolygon(QPolygonF({at + QPointF(-3, -0.5), at + QPointF(2.5, -2.5), at + QPointF(1.5, 3)}));
  p.drawRect(QRectF(6, 6, 4, 4));
}

void Plus(QPainter& p, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(kNormal);
  p.drawRect(QRectF(3, 7, 10, 2));
  if (plus) p.drawRect(QRectF(7, 3, 2, 10));
}

void QuestionMark(QPainter& p, const QColor& ring, const QColor& ink) {
  p.setPen(Stroke(ring, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(1.1, 1.1, 13.8, 13.8));
  QPainterPath hook;
  hook.arcMoveTo(QRectF(5.5, 3.5, 5, 5), 160);
  hook.arcTo(QRectF(5.5, 3.5, 5, 5), 160, -250);
  hook.lineTo(8, 10);
  QPen pen = Stroke(ink, 1.6);
  p.setPen(pen);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QRectF(7.1, 11.2, 1.8, 1.8));
}

void Info(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setBrush(kInk);
  p.drawEllipse(QRectF(7, 3, 2, 2));
  p.drawRect(QRectF(7, 6.5, 2, 6.5));
  p.drawRect(QRectF(5.5, 6.5, 2, 1.2));
  p.drawRect(QRectF(5.5, 11.8, 5, 1.2));
}

void UpDown(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kNormal);
  p.drawPolygon(QPolygonF({QPointF(4.5, 7), QPointF(8, 3), QPointF(11.5, 7)}));
  p.drawPolygon(QPolygonF({QPointF(4.5, 9), QPointF(8, 13), QPointF(11.5, 9)}));
}

enum class Box { Unchecked, Hover, Checked };
void CheckBox(QPainter& p, Box look) {
  const QColor edge = look == Box::Checked ? kAccent : look == Box::Hover ? kHover : kNormal;
  p.setPen(Stroke(edge, 1));
  p.setBrush(look == Box::Checked ? kAccent : kBoxFill);
  p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
  if (look != Box::Checked) return;
  QPen tick = Stroke(kInk, 2);
  tick.setJoinStyle(Qt::RoundJoin);
  p.setPen(tick);
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12.5, 5)}));
}

void Switch(QPainter& p, bool on) {
  p.setPen(Qt::NoPen);
  p.setBrush(on ? kAccent : kTrack);
  p.drawRoundedRect(QRectF(0.5, 3.5, 15, 9), 4.5, 4.5);
  p.setBrush(on ? kHover : kNormal);
  p.drawEllipse(on ? QRectF(8.5, 4.5, 7, 7) : QRectF(1.5, 4.5, 7, 7));
  // The knob's centre pixel stays on the track: the two looks differ there too.
}

// Projection pictograms, plain in grey and active in the accent.
void Globe(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.drawEllipse(QRectF(5, 1.5, 6, 13));
  p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
  p.drawLine(QPointF(2.8, 4.8), QPointF(13.2, 4.8));
  p.drawLine(QPointF(2.8, 11.2), QPointF(13.2, 11.2));
}

void FlatMap(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1, 3.5, 14, 9));
  p.setPen(Stroke(c, 0.8));
  for (double x : {4.5, 11.5}) p.drawLine(QPointF(x, 3.5), QPointF(x, 12.5));
  p.drawLine(QPointF(1, 6), QPointF(15, 6));
  p.setPen(Stroke(c, 2));
  p.drawLine(QPointF(1, 8.5), QPointF(15, 8.5));  // the horizon
  p.setPen(Stroke(c, 0.8));
  p.drawLine(QPointF(8, 3.5), QPointF(8, 12.5));
}

void Eye(QPainter& p, const QColor& c) {
  QPainterPath lid(QPointF(0.8, 8));
  lid.quadTo(8, 0.5, 15.2, 8);
  lid.quadTo(8, 15.5, 0.8, 8);
  p.setPen(Stroke(c, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawPath(lid);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(5, 5, 6, 6));
  p.setBrush(kInk);
  p.drawEllipse(QRectF(5.6, 5.6, 1.8, 1.8));  // the glint, off the centre
}

void CrystalBall(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(2.5, 1, 11, 11));
  p.drawPolygon(QPolygonF({QPointF(4, 15), QPointF(5.5, 12), QPointF(10.5, 12), QPointF(12, 15)}));
  p.setPen(Stroke(kInk, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4.5, 3, 7, 7), 100 * 16, 70 * 16);  // the highlight
}

void TinyPlanet(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
  p.setPen(Stroke(c, 1.4));
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4 + M_PI / 8;
    const double len = i % 2 == 0 ? 7.5 : 6;  // trees and houses of two heights
    p.drawLine(QPointF(8 + 3.3 * std::cos(a), 8 + 3.3 * std::sin(a)),
               QPointF(8 + len * std::cos(a), 8 + len * std::sin(a)));
  }
}

// Four corner brackets, pointing out (enter full screen) or in (leave it).
void Corners(QPainter& p, bool out) {
  p.setPen(Stroke(kNormal, 1.8));
  p.setBrush(Qt::NoBrush);
  for (int sx : {-1, 1}) {
    for (int sy : {-1, 1}) {
      const QPointF corner(8 + sx * (out ? 6.5 : 2.5), 8 + sy * (out ? 6.5 : 2.5));
      const double d = out ? -4 : 4;  // the arms go back towards the centre or away from it
      p.drawPolyline(QPolygonF({corner + QPointF(sx * d, 0), corner, corner + QPointF(0, sy * d)}));
    }
  }
}

void Grid(QPainter& p, const QColor& c, bool struck) {
  p.setPen(Stroke(c, 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1.5, 2.5, 13, 11));
  for (double x : {5.8, 10.2}) p.drawLine(QPointF(x, 2.5), QPointF(x, 13.5));
  for (double y : {6.2, 9.8}) p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
  p.setPen(Stroke(c, 2));
  p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
  if (struck) {
    p.setPen(Stroke(kInk, 3.5));
    p.drawLine(QPointF(2, 14.5), QPointF(14, 1.5));
    p.setPen(Stroke(c, 1.5));
    p.drawLine(QPointF(2, 14.5), QPointF(14, 1.5));
  }
}

struct Icon {
  QString name;
  Glyph draw;
};

std::vector<Icon> Icons() {
  std::vector<Icon> icons = {
      {"arrow_down", [](QPainter& p) { Chevron(p, kNormal, false); }},
      {"arrow_up", [](QPainter& p) { Chevron(p, kNormal, true); }},
      {"plus2", [](QPainter& p) { Plus(p, true); }},
      {"minus2", [](QPainter& p) { Plus(p, false); }},
      {"question", [](QPainter& p) { QuestionMark(p, kNormal, kNormal); }},
      {"info", Info},
      {"up_down_arrow", UpDown},
      {"checkbox_uncheck", [](QPainter& p) { CheckBox(p, Box::Unchecked); }},
      {"checkbox_hover", [](QPainter& p) { CheckBox(p, Box::Hover); }},
      {"checkbox_check", [](QPainter& p) { CheckBox(p, Box::Checked); }},
      {"switchoff", [](QPainter& p) { Switch(p, false); }},
      {"switchon", [](QPainter& p) { Switch(p, true); }},
      {"fullscreen", [](QPainter& p) { Corners(p, true); }},
      {"restore", [](QPainter& p) { Corners(p, false); }},
      {"gridlineoff", [](QPainter& p) { Grid(p, kNormal, true); }},
      {"previewer_grid_disable", [](QPainter& p) { Grid(p, kNormal, false); }},
      {"previewer_grid_enable", [](QPainter& p) { Grid(p, kAccent, false); }},
  };
  // The undo and revert buttons: normal, pressed (p), hover (h), disabled (d).
  const struct {
    const char* suffix;
    QColor colour;
  } looks[] = {{"", kNormal}, {"p", kAccent}, {"h", kHover}, {"d", kDisabled}};
  for (const auto& look : looks) {
    const QColor c = look.colour;
    icons.push_back({QString("undo_big") + look.suffix, [c](QPainter& p) { Undo(p, c); }});
    icons.push_back({QString("revert_big") + look.suffix, [c](QPainter& p) { Revert(p, c); }});
  }
  // The projections, plain and active; the active Crystal Ball keeps its historic double-l name.
  const struct {
    const char* plain;
    const char* active;
    void (*draw)(QPainter&, const QColor&);
  } projections[] = {{"default", "default_active", Globe},
                     {"flat", "flat_active", FlatMap},
                     {"naturalview", "naturalview_active", Eye},
                     {"crystalball", "crystallball_active", CrystalBall},
                     {"tinyplanet", "tinyplanet_active", TinyPlanet}};
  for (const auto& pr : projections) {
    auto* draw = pr.draw;
    icons.push_back({pr.plain, [draw](QPainter& p) { draw(p, kNormal); }});
    icons.push_back({pr.active, [draw](QPainter& p) { draw(p, kAccent); }});
  }
  return icons;
}

bool Write(const QString& path, const Glyph& draw, int scale) {
  QImage image(16 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p);
  }
  return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  QString qrc;
  QTextStream list(&qrc);
  list << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/images\">\n";
  for (const Icon& icon : Icons()) {
    const QString& name = icon.name;
    for (int scale : {1, 2}) {
      const QString file = name + (scale == 1 ? "" : "@2x") + ".png";
      if (!Write(folder + "/" + file, icon.draw, scale)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(folder + "/" + file));
        return 1;
      }
      list << "    <file alias=\"" << name << (scale == 1 ? "" : "@2x") << "\">" << file
           << "</file>\n";
    }
  }
  list << "</qresource>\n</RCC>\n";
  list.flush();
  // Written last and whole: the build takes its presence for a complete set.
  const QString qrcPath = folder + "/images.qrc";
  QFile out(qrcPath + ".part");
  if (!out.open(QIODevice::WriteOnly) || out.write(qrc.toUtf8()) != qrc.toUtf8().size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(qrcPath));
    return 1;
  }
  out.close();
  QFile::remove(qrcPath);
  if (!QFile::rename(qrcPath + ".part", qrcPath)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(qrcPath));
    return 1;
  }
  return 0;
}
