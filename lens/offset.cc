/*
 * Turns underscore-separated lens offset strings into a record of per-lens lists and back. The
 * lens count leads the text and a version word ends it; these two and the number of tokens select
 * one of six layouts, each with a fixed field order. Parsing fills a separate record and replaces
 * the target only when the whole text is accepted. The setters store lists unchecked, so the
 * writers compare list lengths with the lens count before indexing. The circle getters apply a
 * scale per lens, while written strings carry unscaled values.
 */
#include "lens/offset.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "lens/offset_text.h"
#include "logging/llog.h"

namespace vlm {
namespace {

using offset_text::Appendf;
using offset_text::TokenReader;

constexpr double kPi = 3.14159265358979323846;

// The exponent mark is allowed but a plus sign is not, so 1e-5 passes this test and 1e+5 fails it.
bool IsOffsetChar(char c) {
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '_' || c == 'e';
}

// Only "-", ".", digits, "_" and "e"; at most one "." per token and none in the lens count.
bool CharactersValid(const std::string& text) {
  bool inLensCount = true;
  int dots = 0;
  for (char c : text) {
    if (!IsOffsetChar(c)) return false;
    if (c == '_') {
      inLensCount = false;
      dots = 0;
    } else if (c == '.' && (inLensCount || ++dots > 1)) {
      return false;
    }
  }
  return true;
}

// Version words are added in unsigned arithmetic: a record filled through the setters may
// hold any lens version, and the sum must not be undefined.
int VersionWord(uint32_t base, int lensVersion, int low) {
  // The lens version sits in bits 8 to 15: base 0x20000 with lens version 5 gives 131072 + 1280 =
  // 132352, and the reader recovers 132352 / 256 % 256 = 5. Versions outside 0 to 255 do not fit
  // these bits and change the ones above.
  return static_cast<int>(base + static_cast<uint32_t>(lensVersion) * 256u +
                          static_cast<uint32_t>(low));
}

// The image-circle radius of a version 3 lens at half its field of view.
float DerivedRadius(Lens::LENSTYPE type, float xi, float fx, float fy,
                    const std::vector<float>& d) {
  // Half the field of view in radians, hence 360 and not 180: a field of 180 degrees gives pi / 2.
  const double t = getLensFov(type & 0xFF) * kPi / 360.0;
  // Distance from the axis on the normalised plane of the omnidirectional model. With xi 1 and a
  // half angle of 90 degrees, u = 1 / (1 + 0) = 1, so the radius becomes f * (1 + d[0] + d[1] +
  // d[2]).
  const double u = std::sin(t) / (xi + std::cos(t));
  const double s = u * u;
  const float f = std::sqrt(fx * fy);
  // Only the first three distortion values enter, as factors of even powers of u. Taking the root
  // of s drops the sign of u.
  const double r = f * (1 + d[0] * s + d[1] * s * s + d[2] * s * s * s) * std::sqrt(s);
  return offset_text::NarrowToFloat(r);
}

}  // namespace

// Success is 0 and failure is -1, so the result must not be used as a truth value. The text is
// parsed in full into a record that is then dropped.
int Offset::isValidOffset(const std::string& text) {
  Offset scratch;
  return parseOffset(text, &scratch) ? 0 : -1;
}

// A refused text leaves the record as it was and the caller is not told. An accepted one replaces
// the whole record, so values stored by the setters are lost and the scales return to 1.
void Offset::setOffset(const std::string& text) {
  Offset parsed;
  if (parseOffset(text, &parsed)) *this = std::move(parsed);
}

bool Offset::parseOffset(const std::string& text, Offset* record) {
  using namespace offset_text;
  if (!CharactersValid(text)) return false;
  int n = 0;
  int v = 0;
  if (!ReadInt(FirstToken(text), &n) || n < 1 || n > kMaxLenses) return false;
  // A negative version word counts as a very large unsigned one.
  if (!ReadInt(LastToken(text), &v) || v < 0) return false;
  // Words up to 0xFFFF belong to the legacy layouts; above that the upper half must be 2 or 3. So
  // 0x10000 to 0x1FFFF is refused, and so is everything from 0x40000 on.
  if (v > 0xFFFF && (v < 0x20000 || v > 0x3FFFF)) return false;

  // The number of tokens must match a layout exactly, the added 2 being the lens count and the
  // version word. Three legacy lenses take 12 * 3 + 2 = 38 tokens with translations and 9 * 3 + 2
  // = 29 without, so the number alone tells these two apart.
  const size_t count = CountTokens(text);
  const size_t lenses = static_cast<size_t>(n);
  Form form;
  if (v > 0xFFFF) {
    form = (v >> 16) == 3 ? Form::kVersion3 : Form::kVersion2;
    if (count != (form == Form::kVersion3 ? 19 : 16) * lenses + 2) return false;
  } else if (n == 1) {
    // Lens count, six circle and angle values, one image size and the version word make 10. A
    // second lens adds six values, which gives the 16 below.
    if (count != 10) return false;
    form = Form::kOneLens;
  } else if (n == 2) {
    if (count != 16) return false;
    form = Form::kTwoLens;
  } else if (count == 12 * lenses + 2) {
    form = Form::kTwelveToken;
  } else if (count == 9 * lenses + 2) {
    form = Form::kNineToken;
  } else {
    return false;
  }

  const std::vector<std::string> tokens = Split(text);
  // Starts behind the lens count. The reads below take tokens in text order, so their sequence is
  // the format and has to match what getOffset writes.
  TokenReader in(tokens, 1);
  Offset r;
  r.offsetText = text;
  r.circleNum = n;
  // Becomes 0 for the legacy layouts, otherwise 2 or 3. writeForm and the circle getters decide by
  // it.
  r.offsetVersion = v >> 16;
  r.lensType.resize(lenses);
  r.width.resize(lenses);
  r.height.resize(lenses);
  r.centerX.resize(lenses);
  r.centerY.resize(lenses);
  r.radius.resize(lenses);
  r.roll.resize(lenses);
  r.pitch.resize(lenses);
  r.yaw.resize(lenses);
  switch (form) {
    case Form::kVersion3:
      r.lensVersion = (v / 256) % 256;
      r.xi.resize(lenses);
      r.fx.resize(lenses);
      r.fy.resize(lenses);
      r.translation.resize(lenses);
      r.distortion.resize(lenses);
      for (size_t i = 0; i < lenses; ++i) {
        r.xi[i] = in.Float();
        r.fx[i] = in.Float();
        r.fy[i] = in.Float();
        r.centerX[i] = in.Float();
        r.centerY[i] = in.Float();
        r.yaw[i] = in.Float();
        r.pitch[i] = in.Float();
        r.roll[i] = in.Float();
        for (int k = 0; k < 3; ++k) r.translation[i][k] = in.Float();
        r.distortion[i].resize(5);
        for (float& d : r.distortion[i]) d = in.Float();
        r.width[i] = in.PositiveInt();
        r.height[i] = in.PositiveInt();
        r.lensType[i] = in.Int();
        // This layout carries no radius, so it is computed here, after the type, xi, focal lengths
        // and distortion of the lens have been read.
        r.radius[i] = DerivedRadius(r.lensType[i], r.xi[i], r.fx[i], r.fy[i], r.distortion[i]);
      }
      break;
    case Form::kVersion2: {
      r.lensVersion = (v / 256) % 256;
      r.translation.resize(lenses);
      r.distortion.resize(lenses);
      r.lensCurve.resize(lenses);
      const double k = kPi / 180.0;
      for (size_t i = 0; i < lenses; ++i) {
        r.radius[i] = in.PositiveFloat();
        r.centerX[i] = in.Float();
        r.centerY[i] = in.Float();
        r.yaw[i] = in.Float();
        r.pitch[i] = in.Float();
        r.roll[i] = in.Float();
        for (int j = 0; j < 3; ++j) r.translation[i][j] = in.Float();
        r.distortion[i].resize(4);
        for (float& d : r.distortion[i]) d = in.Float();
        r.width[i] = in.PositiveInt();
        r.height[i] = in.PositiveInt();
        r.lensType[i] = in.Int();
        const std::vector<float>& d = r.distortion[i];
        // Restates the curve theta + d[1] * theta^2 + d[2] * theta^3 + d[3] * theta^4 from radians
        // to degrees, with the common factor k divided out so that the linear term stays 1. For
        // d[1] = 0.1 the quadratic coefficient is about 0.001745. The first distortion value is
        // stored but not used in the curve.
        r.lensCurve[i] = {0, 1, d[1] * k, d[2] * k * k, d[3] * k * k * k};
      }
      break;
    }
    case Form::kOneLens:
    case Form::kTwoLens: {
      for (size_t i = 0; i < lenses; ++i) {
        r.radius[i] = in.PositiveFloat();
        r.centerX[i] = in.Float();
        r.centerY[i] = in.Float();
        r.yaw[i] = in.Float();
        r.pitch[i] = in.Float();
        r.roll[i] = in.Float();
      }
      const int w = in.PositiveInt();
      const int h = in.PositiveInt();
      r.width.assign(lenses, w);
      r.height.assign(lenses, h);
      // One word holds both numbers, shared by all lenses of the text: 1298 = 5 * 256 + 18 means
      // lens version 5 and lens type 18.
      r.lensType.assign(lenses, v % 256);
      r.lensVersion = v / 256;
      break;
    }
    case Form::kTwelveToken:
    case Form::kNineToken: {
      const bool twelve = form == Form::kTwelveToken;
      if (twelve) r.translation.resize(lenses);
      for (size_t i = 0; i < lenses; ++i) {
        r.radius[i] = in.PositiveFloat();
        r.centerX[i] = in.Float();
        r.centerY[i] = in.Float();
        r.yaw[i] = in.Float();
        r.pitch[i] = in.Float();
        r.roll[i] = in.Float();
        r.width[i] = in.PositiveInt();
        r.height[i] = in.PositiveInt();
        const int type = in.Int();
        // The nine-token layout keeps only the low 8 bits of the type, the twelve-token layout the
        // whole number.
        r.lensType[i] = twelve ? type : (type & 0xFF);
        if (twelve) {
          for (int j = 0; j < 3; ++j) r.translation[i][j] = in.Float();
        }
      }
      // Each lens has its own type token here, so the word is the lens version itself and is not
      // split into bytes.
      r.lensVersion = v;
      break;
    }
  }
  r.scale.assign(lenses, 1.0f);
  // Token failures are asked for once, after all reads. Until then the values sit in the local
  // record, so a bad token cannot leave the caller's record half filled.
  if (!in.ok()) return false;
  *record = std::move(r);
  return true;
}

// The stored version decides first, then the lens count. For other counts a full list of
// translations selects the twelve-token layout. One or two legacy lenses have no place for
// translations, so theirs are not written.
Offset::Form Offset::writeForm() const {
  if (offsetVersion == 3) return Form::kVersion3;
  if (offsetVersion == 2) return Form::kVersion2;
  if (circleNum == 1) return Form::kOneLens;
  if (circleNum == 2) return Form::kTwoLens;
  return translation.size() == static_cast<size_t>(circleNum) ? Form::kTwelveToken
                                                             : Form::kNineToken;
}

// Tells whether the lists hold what a layout is going to index. The setters accept lists of any
// length, so this has to run before each write. Version 3 does not ask for the radius list because
// that layout does not write it.
bool Offset::listsFit(Form form) const {
  if (circleNum < 0) return false;
  const size_t n = static_cast<size_t>(circleNum);
  auto fits = [n](const auto& list) { return list.size() == n; };
  auto distortionFits = [&](size_t values) {
    if (!fits(distortion)) return false;
    // More values than the layout writes are accepted, and the surplus is left out of the text;
    // fewer would be read past their end.
    for (const std::vector<float>& d : distortion) {
      if (d.size() < values) return false;
    }
    return true;
  };
  if (!(fits(centerX) && fits(centerY) && fits(roll) && fits(pitch) && fits(yaw) &&
        fits(width) && fits(height) && fits(lensType))) {
    return false;
  }
  switch (form) {
    case Form::kVersion3:
      return fits(xi) && fits(fx) && fits(fy) && fits(translation) && distortionFits(5);
    case Form::kVersion2:
      return fits(radius) && fits(translation) && distortionFits(4);
    case Form::kTwelveToken:
      return fits(radius) && fits(translation);
    case Form::kOneLens:
    case Form::kTwoLens:
    case Form::kNineToken:
      return fits(radius);
  }
  return false;
}

// Field order must equal the one parseOffset reads, with the translation after the type. Three
// decimals are kept, so 0.0004 is written as 0.000. The trailing underscore lets the next lens or
// the version word follow directly.
void Offset::appendLegacyLens(std::string* text, size_t i, bool withTranslation) const {
  if (withTranslation) {
    Appendf(text, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_%0.3f_%0.3f_%0.3f_", radius[i],
            centerX[i], centerY[i], yaw[i], pitch[i], roll[i], width[i], height[i], lensType[i],
            translation[i][0], translation[i][1], translation[i][2]);
  } else {
    Appendf(text, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_", radius[i], centerX[i],
            centerY[i], yaw[i], pitch[i], roll[i], width[i], height[i], lensType[i]);
  }
}

// Leaves out size and type, which the two-lens layout states once behind both lenses.
void Offset::appendPairLens(std::string* text, size_t i) const {
  Appendf(text, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", radius[i], centerX[i], centerY[i], yaw[i],
          pitch[i], roll[i]);
}

// On success the string is also stored as the record's own text. If the lists do not fit the
// layout, neither that text nor the caller's string is touched.
bool Offset::getOffset(std::string& text) {
  const Form form = writeForm();
  if (!listsFit(form)) return false;
  const size_t n = static_cast<size_t>(circleNum);
  std::string out;
  Appendf(&out, "%u_", static_cast<unsigned>(circleNum));
  switch (form) {
    case Form::kVersion3:
      for (size_t i = 0; i < n; ++i) {
        const std::vector<float>& d = distortion[i];
        Appendf(&out,
                "%0.6f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_"
                "%0.8f_%0.8f_%0.8f_%d_%d_%d_",
                xi[i], fx[i], fy[i], centerX[i], centerY[i], yaw[i], pitch[i], roll[i],
                translation[i][0], translation[i][1], translation[i][2], d[0], d[1], d[2], d[3],
                d[4], width[i], height[i], lensType[i]);
      }
      // The low byte stays 0 because every lens has written its own type.
      Appendf(&out, "%d", VersionWord(0x30000, lensVersion, 0));
      break;
    case Form::kVersion2:
      for (size_t i = 0; i < n; ++i) {
        const std::vector<float>& d = distortion[i];
        Appendf(&out,
                "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_%0.8f_%0.8f_"
                "%d_%d_%d_",
                radius[i], centerX[i], centerY[i], yaw[i], pitch[i], roll[i], translation[i][0],
                translation[i][1], translation[i][2], d[0], d[1], d[2], d[3], width[i],
                height[i], lensType[i]);
      }
      Appendf(&out, "%d", VersionWord(0x20000, lensVersion, 0));
      break;
    case Form::kOneLens:
      Appendf(&out, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d", radius[0], centerX[0],
              centerY[0], yaw[0], pitch[0], roll[0], width[0], height[0],
              VersionWord(0, lensVersion, lensType[0]));
      break;
    case Form::kTwoLens:
      appendPairLens(&out, 0);
      appendPairLens(&out, 1);
      // The size and type of the first lens stand for both; those of the second are not written.
      Appendf(&out, "%d_%d_%d", width[0], height[0], VersionWord(0, lensVersion, lensType[0]));
      break;
    case Form::kTwelveToken:
    case Form::kNineToken:
      for (size_t i = 0; i < n; ++i) appendLegacyLens(&out, i, form == Form::kTwelveToken);
      Appendf(&out, "%d", lensVersion);
      break;
  }
  offsetText = std::move(out);
  text = offsetText;
  return true;
}

// Writes the selected lenses in a legacy layout even when the record is version 2 or 3, so
// distortion, focal lengths and xi are left out. A mask whose length differs from the lens count
// selects every lens.
bool Offset::getOffset(std::string& text, const std::vector<bool>& mask) {
  if (circleNum < 0) return false;
  const size_t n = static_cast<size_t>(circleNum);
  const std::vector<bool> selected = mask.size() == n ? mask : std::vector<bool>(n, true);
  const bool withTranslation = translation.size() == n;
  const Form form =
      circleNum == 2 ? Form::kTwoLens : (withTranslation ? Form::kTwelveToken : Form::kNineToken);
  if (!listsFit(form)) return false;

  unsigned kept = 0;
  for (bool s : selected) kept += s ? 1 : 0;
  std::string out;
  Appendf(&out, "%u_", kept);
  if (form == Form::kTwoLens) {
    // Both lenses share one image; the pair is written whole whatever the mask says.
    appendPairLens(&out, 0);
    appendPairLens(&out, 1);
    Appendf(&out, "%d_%d_%d", width[0], height[0], VersionWord(0, lensVersion, lensType[0]));
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (selected[i]) appendLegacyLens(&out, i, withTranslation);
    }
    Appendf(&out, "%d", lensVersion);
  }
  // A text our own reader refuses would leave every record set from it unchanged, silently.
  if (isValidOffset(out) != 0) {
    // Reached, for example, when two of four lenses are selected without translations: 9 * 2 + 2 =
    // 20 tokens, where the reader wants 16 for a count of two. An empty selection ends here too,
    // as a count of 0 is refused.
    LLOG(E) << "getOffset: the " << kept << " selected of " << circleNum
            << " lenses make no valid offset string: " << out;
    return false;
  }
  offsetText = std::move(out);
  text = offsetText;
  return true;
}

bool Offset::getCircleNum(int& count) const {
  count = circleNum;
  return true;
}

bool Offset::getVersion(Lens::LENSVER& version) const {
  version = lensVersion;
  return true;
}

void Offset::setLensType(std::vector<Lens::LENSTYPE> types) { lensType = std::move(types); }

bool Offset::getLensType(std::vector<Lens::LENSTYPE>& types) const {
  types = lensType;
  return true;
}

// The index is checked against the list itself and not the lens count, because setLensType may
// have stored a list of another length.
bool Offset::getLensType(Lens::LENSTYPE& type, int index) const {
  if (index < 0 || static_cast<size_t>(index) >= lensType.size()) return false;
  type = lensType[static_cast<size_t>(index)];
  return true;
}

// Stores the lists without comparing their lengths; a mismatch shows only when getOffset returns
// false.
void Offset::setSize(std::vector<int> widths, std::vector<int> heights) {
  width = std::move(widths);
  height = std::move(heights);
}

bool Offset::getSize(std::vector<int>& widths, std::vector<int>& heights) const {
  widths = width;
  heights = height;
  return true;
}

bool Offset::getWidthAndHeight(std::vector<int>& widths, std::vector<int>& heights) const {
  return getSize(widths, heights);
}

// Both lists are checked because setSize may have given them different lengths.
bool Offset::getSize(int& w, int& h, int index) const {
  if (index < 0 || static_cast<size_t>(index) >= width.size() ||
      static_cast<size_t>(index) >= height.size()) {
    return false;
  }
  w = width[static_cast<size_t>(index)];
  h = height[static_cast<size_t>(index)];
  return true;
}

// Values are taken as unscaled. The scales stay in place, so the circle getters multiply these
// numbers by them.
void Offset::setCircle(std::vector<float> x, std::vector<float> y, std::vector<float> r) {
  centerX = std::move(x);
  centerY = std::move(y);
  radius = std::move(r);
}

bool Offset::getCircle(std::vector<float>& x, std::vector<float>& y,
                       std::vector<float>& r) const {
  // Version 3 records are served too, with the radius computed during parsing. The output lists
  // are resized only after all checks, so a refusal leaves them unchanged.
  if (offsetVersion == 1 || offsetVersion > 3 || circleNum < 0) return false;
  const size_t n = static_cast<size_t>(circleNum);
  if (centerX.size() < n || centerY.size() < n || radius.size() < n) return false;
  // Scales count only when there is one per lens; otherwise the factor is 1. With a scale of 0.5,
  // a centre at 1000 and a radius of 900 come back as 500 and 450.
  const bool scaled = scale.size() == n;
  x.resize(n);
  y.resize(n);
  r.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const float s = scaled ? scale[i] : 1.0f;
    x[i] = centerX[i] * s;
    y[i] = centerY[i] * s;
    r[i] = radius[i] * s;
  }
  return true;
}

bool Offset::getCircle(float& x, float& y, float& r, int index) const {
  if (offsetVersion == 1 || offsetVersion > 3 || index < 0) return false;
  const size_t i = static_cast<size_t>(index);
  if (i >= centerX.size() || i >= centerY.size() || i >= radius.size()) return false;
  const float s = scale.size() == static_cast<size_t>(circleNum) ? scale[i] : 1.0f;
  x = centerX[i] * s;
  y = centerY[i] * s;
  r = radius[i] * s;
  return true;
}

// Leaves the radius list alone: it is not computed again from the new focal lengths and xi. The
// version is not changed either, so the matching getter still needs a version 3 record.
void Offset::setCircle(std::vector<float> x, std::vector<float> y, std::vector<float> fxs,
                       std::vector<float> fys, std::vector<float> xis) {
  centerX = std::move(x);
  centerY = std::move(y);
  fx = std::move(fxs);
  fy = std::move(fys);
  xi = std::move(xis);
}

bool Offset::getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& fxs,
                       std::vector<float>& fys, std::vector<float>& xis) const {
  if (offsetVersion != 3 || circleNum < 0) return false;
  const size_t n = static_cast<size_t>(circleNum);
  if (centerX.size() < n || centerY.size() < n || fx.size() < n || fy.size() < n ||
      xi.size() < n) {
    return false;
  }
  const bool scaled = scale.size() == n;
  x.resize(n);
  y.resize(n);
  fxs.resize(n);
  fys.resize(n);
  xis.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const float s = scaled ? scale[i] : 1.0f;
    x[i] = centerX[i] * s;
    y[i] = centerY[i] * s;
    fxs[i] = fx[i] * s;
    fys[i] = fy[i] * s;
    // Unlike centre and focal lengths, xi is not in pixels, so resizing the image does not change
    // it.
    xis[i] = xi[i];
  }
  return true;
}

// Arguments come as roll, pitch, yaw, while the offset text holds yaw, pitch, roll.
void Offset::setEuler(std::vector<float> r, std::vector<float> p, std::vector<float> y) {
  roll = std::move(r);
  pitch = std::move(p);
  yaw = std::move(y);
}

bool Offset::getEuler(std::vector<float>& r, std::vector<float>& p, std::vector<float>& y) const {
  r = roll;
  p = pitch;
  y = yaw;
  return true;
}

// For legacy records of three or more lenses, the length of this list picks the layout written
// next: one entry per lens gives twelve tokens each, any other length nine.
void Offset::setTs(const std::vector<cv::Vec3f>& translations) { translation = translations; }

bool Offset::getTs(std::vector<cv::Vec3f>& translations) const {
  translations = translation;
  return true;
}

}  // namespace vlm
