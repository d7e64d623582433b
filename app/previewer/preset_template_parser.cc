/*
 * Reads colour presets from an XML file into `presets` and writes that list back as the whole
 * file. parse and save share their attribute names, which must stay alike on both sides: one
 * changed on a single side reads back as 0 or an empty text, with no error.
 */
#include "preset_template_parser.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "kerfabase/logging/llog.h"

namespace {

// A preset file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

}  // namespace

PresetTemplateParser::PresetTemplateParser(const QString& path) : path_(path) {}

bool PresetTemplateParser::parse() {
  QFile file(path_);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
  // Checked before parsing, since the DOM holds the whole document in memory.
  if (file.size() > kMaxFileBytes) {
    LLOG(E) << "preset file too large: " << path_.toStdString();
    return false;
  }
  QDomDocument doc;
  if (!doc.setContent(&file)) return false;
  const QDomElement root = doc.documentElement();
  // Only the root's direct children count; comments, text and other elements are passed over.
  // Presets are added to the list, so a second parse() on the same object doubles them.
  for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
    if (!node.isElement()) continue;
    const QDomElement e = node.toElement();
    if (e.tagName() != "template") continue;
    ColorAdjustmentSettings s;
    s.name = e.attribute("name");
    s.symbol = e.attribute("symbol");
    s.temperature = e.attribute("tempture").toInt();  // 0 when absent or not a number
    s.tint = e.attribute("tint").toInt();
    s.brightness = e.attribute("brightness").toInt();
    s.contrast = e.attribute("contrast").toInt();
    s.highlight = e.attribute("highlight").toInt();
    s.shadow = e.attribute("shadow").toInt();
    s.saturation = e.attribute("saturation").toInt();
    s.sharpness = e.attribute("sharpness").toInt();
    presets.append(s);
  }
  return true;
}

bool PresetTemplateParser::save() {
  QDomDocument doc;
  QDomElement root = doc.createElement("templates");
  doc.appendChild(root);
  for (const ColorAdjustmentSettings& s : presets) {
    QDomElement e = doc.createElement("template");
    e.setAttribute("name", s.name);
    e.setAttribute("symbol", s.symbol);
    e.setAttribute("tempture", s.temperature);
    e.setAttribute("tint", s.tint);
    e.setAttribute("brightness", s.brightness);
    e.setAttribute("contrast", s.contrast);
    e.setAttribute("highlight", s.highlight);
    e.setAttribute("shadow", s.shadow);
    e.setAttribute("saturation", s.saturation);
    e.setAttribute("sharpness", s.sharpness);
    root.appendChild(e);
  }
  // A crash mid-write must not lose the presets: write aside, then rename.
  QSaveFile file(path_);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok) {
    QTextStream out(&file);
    // The document carries no XML declaration, and readers take such XML as UTF-8.
    out.setCodec("UTF-8");
    doc.save(out, 4);
    // The flush must come before commit(), which renames what has reached the file. After a stream
    // error commit() is not called, and QSaveFile discards its temporary file when destroyed.
    out.flush();
    ok = out.status() == QTextStream::Ok && file.commit();
  }
  if (!ok) {
    LLOG(E) << "cannot write the preset file " << path_.toStdString() << ": "
            << file.errorString().toStdString();
  }
  return ok;
}
