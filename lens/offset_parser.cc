/*
 * Translates between offset text and camera records. Parse chooses the form from the version word
 * at the end, the lens count at the start and the number of tokens, fills a separate set of
 * records and hands it over only when every value was accepted. ParamsToOffset chooses the form
 * anew from the camera model and the distortion curve, so a nine-token text comes back in the
 * twelve-token form. The helpers come in opposite pairs: LensRotation and LensAngles for the
 * angles, ModelFromRadius and WrittenRadius for circle radius and focal length.
 */
#include "lens/offset_parser.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lens/offset_text.h"

namespace VelmoraLens {
namespace {

using vlm::offset_text::Appendf;
using vlm::offset_text::TokenReader;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

Eigen::Matrix3d Rx(double degrees) {
  const double c = std::cos(degrees * kRadiansPerDegree);
  const double s = std::sin(degrees * kRadiansPerDegree);
  Eigen::Matrix3d m;
  m << 1, 0, 0, 0, c, -s, 0, s, c;
  return m;
}

Eigen::Matrix3d Ry(double degrees) {
  const double c = std::cos(degrees * kRadiansPerDegree);
  const double s = std::sin(degrees * kRadiansPerDegree);
  Eigen::Matrix3d m;
  m << c, 0, s, 0, 1, 0, -s, 0, c;
  return m;
}

Eigen::Matrix3d Rz(double degrees) {
  const double c = std::cos(degrees * kRadiansPerDegree);
  const double s = std::sin(degrees * kRadiansPerDegree);
  Eigen::Matrix3d m;
  m << c, -s, 0, s, c, 0, 0, 0, 1;
  return m;
}

// Applied to a column vector, roll acts first, then yaw, then pitch. Because of the added 90
// degrees, three zero angles give Ry(90), not the identity. LensAngles relies on exactly this
// order and offset.
Eigen::Matrix3d LensRotation(double yaw, double pitch, double roll) {
  return Ry(pitch + 90) * Rz(yaw) * Rx(roll);
}

// The angles of LensRotation back from a matrix, taking the triple with pitch in [-90, 90].
void LensAngles(const Eigen::Matrix3d& r, double* yaw, double* pitch, double* roll) {
  // With a = pitch + 90 the first column is (cos a * cos yaw, sin yaw, -sin a * cos yaw), and two
  // angle triples fit any such matrix. Choosing the sign of cos yaw from r(2,0) keeps sin a from
  // being negative, so a stays within 0 to 180; where sigma is -1, yaw lies beyond 90 degrees on
  // either side.
  const double sigma = r(2, 0) <= 0 ? 1.0 : -1.0;
  *pitch = std::atan2(-sigma * r(2, 0), sigma * r(0, 0)) / kRadiansPerDegree - 90;
  *yaw = std::atan2(r(1, 0), sigma * std::sqrt(r(0, 0) * r(0, 0) + r(2, 0) * r(2, 0))) /
         kRadiansPerDegree;
  *roll = std::atan2(-sigma * r(1, 2), sigma * r(1, 1)) / kRadiansPerDegree;
}

// A lens type's default curve rewritten for angles in radians and normalised by its linear term.
Eigen::Vector4d DefaultDistortion(int lensType) {
  double k[5];
  setDefaultLensDistortion(k, lensType & 0xFF);
  // The table's polynomial takes degrees. Putting radians * 180 / pi in its place multiplies the
  // terms by that factor, its square and its cube once the linear term is divided out; k[0] is not
  // used.
  return Eigen::Vector4d(1, (k[2] / k[1]) * 57.29577951308232, (k[3] / k[1]) * 3282.806350011744,
                         (k[4] / k[1]) * 188090.94881441945);
}

double HalfFovRadians(int lensType) {
  return (getLensFovV2(lensType & 0xFF) / 2) * kPi / 180;
}

// Legacy forms: a focal length that puts the circle of `radius` at half the table's field of
// view, with the type's default curve.
void ModelFromRadius(CameraParams& p, double radius) {
  // Only the low byte of the lens type selects table entries, while the record keeps the full
  // value. The caller must therefore set lensType before calling.
  const int t = p.lensType & 0xFF;
  double k[5];
  setDefaultLensDistortion(k, t);
  const double h = getLensFovV2(t) / 2;
  const double poly = k[1] * h + k[2] * h * h + k[3] * h * h * h + k[4] * h * h * h * h;
  // Solves radius = fx * (poly / k[1]) * pi / 180 for fx. With a purely linear curve and h = 90, a
  // radius of 1000 gives 1000 * 180 / (90 * pi) = 636.6.
  p.fx = radius * k[1] * 180 / (kPi * poly);
  p.fy = p.fx;
  p.distortion = DefaultDistortion(t);
}

// Version 2: the same with the text's own curve.
void ModelFromRadius(CameraParams& p, double radius, double d1, double d2, double d3) {
  const double th = HalfFovRadians(p.lensType);
  p.fx = radius / (th * (1 + d1 * th + d2 * th * th + d3 * th * th * th));
  p.fy = p.fx;
  p.distortion = Eigen::Vector4d(1, d1, d2, d3);
}

// Undoes either ModelFromRadius. Only fx enters the result, and the distortion must hold at least
// four coefficients, which ParamsToOffset checks first.
double WrittenRadius(const CameraParams& p) {
  const double th = HalfFovRadians(p.lensType);
  const Eigen::VectorXd& d = p.distortion;
  return p.fx * th * (1 + d[1] * th + d[2] * th * th + d[3] * th * th * th);
}

// Integer fields are combined in unsigned arithmetic: records are public and may hold any value.
int Wrap(uint32_t value) { return static_cast<int>(value); }
uint32_t U(int value) { return static_cast<uint32_t>(value); }

enum class Form { kPair, kTwelveToken, kNineToken, kVersion2, kVersion3 };

}  // namespace

// Returns 0 on success, 1 for a lens count of 0, 3 for a one- or two-lens legacy text with the
// wrong number of tokens and -1 for any other refusal. The caller's records change only on 0.
int OffsetParser::Parse(const std::string& text, CameraParamsVec& params) {
  using namespace vlm::offset_text;
  if (text.empty()) return -1;
  std::string_view body(text);
  // One trailing underscore is allowed; left in place, it would make the last token empty instead
  // of the version word.
  if (body.back() == '_') body.remove_suffix(1);

  int v = 0;
  if (!ReadInt(LastToken(body), &v) || v < 0) return -1;
  int version = 0;
  // A word above 16 bits carries the form version in its upper half: 197888 is 0x30500, hence
  // version 3. Smaller words mean a legacy form.
  if (v > 0xFFFF) {
    version = v >> 16;
    if (version != 2 && version != 3) return -1;
  }
  int n = 0;
  if (!ReadInt(FirstToken(body), &n)) return -1;
  if (n == 0) return 1;
  if (n < 0 || n > kMaxLenses) return -1;

  // The count is checked before anything is sized by it.
  const size_t count = CountTokens(body);
  const size_t lenses = static_cast<size_t>(n);
  Form form;
  if (version == 0 && n <= 2) {
    // The lens count, six numbers per lens, then one shared width, height and type word: 10 tokens
    // for one lens, 16 for two.
    if (count != 6 * lenses + 4) return 3;
    form = Form::kPair;
  } else if (version == 0) {
    // The token total alone separates these two forms: three lenses take 38 tokens here and 29 in
    // the nine-token form.
    if (count == 12 * lenses + 2) {
      form = Form::kTwelveToken;
    } else if (count == 9 * lenses + 2) {
      form = Form::kNineToken;
    } else {
      return -1;
    }
  } else if (version == 2) {
    if (count != 16 * lenses + 2) return -1;
    form = Form::kVersion2;
  } else {
    if (count != 19 * lenses + 2) return -1;
    form = Form::kVersion3;
  }

  const std::vector<std::string> tokens = Split(body);
  TokenReader in(tokens, 1);
  // Starting from the caller's records when the count matches preserves fields that a form does
  // not carry, such as translation in the nine-token form.
  CameraParamsVec parsed =
      params.size() == n ? params : CameraParamsVec(static_cast<Eigen::Index>(n));
  switch (form) {
    case Form::kPair: {
      // Held back because the size and lens type, which the records need, follow the numbers of
      // all lenses.
      double values[2][6];  // radius, centre x, centre y, yaw, pitch, roll
      for (size_t i = 0; i < lenses; ++i) {
        values[i][0] = in.PositiveDouble();
        for (int j = 1; j < 6; ++j) values[i][j] = in.Double();
      }
      const int w = in.Int() / n;
      const int h = in.Int();
      // Testing after the division also refuses a shared width of 1, which would leave each of two
      // lenses with 0.
      in.Check(w > 0 && h > 0);
      for (size_t i = 0; i < lenses; ++i) {
        CameraParams& p = parsed(static_cast<Eigen::Index>(i));
        p.modelType = kFisheyeModel;
        // The word packs both values: 1298 = 5 * 256 + 18 gives lens version 5 and type 18.
        p.lensVersion = v >> 8;
        p.lensType = v & 0xFF;
        p.width = w;
        p.height = h;
        // Moves the second lens into its own half: x 4320 in a 5760-wide image becomes 1440.
        p.cx = values[i][1] - static_cast<double>(w) * static_cast<double>(i);
        p.cy = values[i][2];
        p.rotation = LensRotation(values[i][3], values[i][4], values[i][5]);
        ModelFromRadius(p, values[i][0]);
      }
      break;
    }
    case Form::kTwelveToken:
    case Form::kNineToken:
      for (size_t i = 0; i < lenses; ++i) {
        CameraParams& p = parsed(static_cast<Eigen::Index>(i));
        const double radius = in.PositiveDouble();
        p.cx = in.Double();
        p.cy = in.Double();
        const double yaw = in.Double();
        const double pitch = in.Double();
        const double roll = in.Double();
        if (form == Form::kTwelveToken) {
          p.width = in.Int();
        } else {
          // This form's width is read as a float and truncated toward zero.
          const double w = in.Double();
          // Converting an out-of-range double to int is undefined, so the range is tested first; a
          // NaN fails both comparisons.
          const bool inRange = w > -2147483648.0 && w < 2147483648.0;
          in.Check(inRange);
          p.width = inRange ? static_cast<int>(w) : 0;
        }
        p.height = in.Int();
        in.Check(p.width > 0 && p.height > 0);
        p.lensType = in.Int();
        if (form == Form::kTwelveToken) {
          for (int j = 0; j < 3; ++j) p.translation[j] = in.Double();
        }
        p.modelType = kFisheyeModel;
        // Unlike the other forms, these keep the version word whole, and the twelve-token writer
        // prints it back unchanged.
        p.lensVersion = v;
        p.rotation = LensRotation(yaw, pitch, roll);
        ModelFromRadius(p, radius);
      }
      break;
    case Form::kVersion2:
    case Form::kVersion3:
      for (size_t i = 0; i < lenses; ++i) {
        CameraParams& p = parsed(static_cast<Eigen::Index>(i));
        const bool v3 = form == Form::kVersion3;
        double radius = 0;
        if (v3) {
          p.xi = in.Double();
          p.fx = in.Double();
          p.fy = in.Double();
        } else {
          radius = in.PositiveDouble();
        }
        // Kept aside until the width is known, since a second lens's centre is shifted by it.
        const double cx = in.Double();
        p.cy = in.Double();
        const double yaw = in.Double();
        const double pitch = in.Double();
        const double roll = in.Double();
        for (int j = 0; j < 3; ++j) p.translation[j] = in.Double();
        double d[5] = {0, 0, 0, 0, 0};
        for (int j = 0; j < (v3 ? 5 : 4); ++j) d[j] = in.Double();
        const int w = in.Int();
        p.height = in.Int();
        p.lensType = in.Int();
        // Two lenses share one image of twice a lens's width.
        p.width = n == 2 ? w / 2 : w;
        in.Check(p.width > 0 && p.height > 0);
        p.cx = n == 2 ? cx - static_cast<double>(p.width) * static_cast<double>(i) : cx;
        p.lensVersion = (v / 256) & 0xFF;
        p.rotation = LensRotation(yaw, pitch, roll);
        if (v3) {
          p.modelType = kOmniModel;
          p.distortion = Eigen::Map<const Eigen::VectorXd>(d, 5);
        } else {
          p.modelType = kFisheyeModel;
          ModelFromRadius(p, radius, d[1], d[2], d[3]);  // d0 is not read: the curve starts at 1
        }
      }
      break;
  }
  // This one test covers the reads and checks above, so the loops run on after a bad value and
  // nothing reaches the caller.
  if (!in.ok()) return -1;
  if (n == 2 && parsed(0).lensVersion == 5) parsed(0).flip = 1;
  if (params.size() == parsed.size()) {
    params = parsed;
  } else {
    params.swap(parsed);
  }
  return 0;
}

int OffsetParser::ParamsToOffset(const CameraParamsVec& params, std::string& text) {
  const Eigen::Index n = params.size();
  if (n == 0) return -1;
  Form form;
  // The first record's model decides the form for the whole text.
  const int model = params(0).modelType;
  if (model == kOmniModel) {
    for (Eigen::Index i = 0; i < n; ++i) {
      // Version 3 prints d[0] to d[4], so a shorter vector cannot be written.
      if (params(i).distortion.size() < 5) return -1;
    }
    form = Form::kVersion3;
  } else if (model == kFisheyeModel) {
    bool ownCurve = false;
    for (Eigen::Index i = 0; i < n; ++i) {
      const CameraParams& p = params(i);
      if (p.distortion.size() < 4) return -1;
      const Eigen::Vector4d diff = p.distortion.head<4>() - DefaultDistortion(p.lensType);
      // A single lens with a curve of its own moves the whole text to version 2, because the
      // legacy forms have no place for coefficients.
      if (diff.norm() > 1.5e-7) ownCurve = true;
    }
    form = ownCurve ? Form::kVersion2 : (n <= 2 ? Form::kPair : Form::kTwelveToken);
  } else {
    return -1;
  }

  const bool twoLens = n == 2;
  std::string out;
  Appendf(&out, "%u_", static_cast<unsigned>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    const CameraParams& p = params(i);
    double yaw = 0, pitch = 0, roll = 0;
    LensAngles(p.rotation, &yaw, &pitch, &roll);
    const Eigen::Vector3d& t = p.translation;
    const Eigen::VectorXd& d = p.distortion;
    // The two-lens forms put both lenses back into one image.
    const double cxInImage = p.cx + static_cast<double>(p.width) * static_cast<double>(i);
    // For a single lens i is 0 and both values agree, so kPair can use cxInImage for one or two
    // lenses. With three or more, each lens has its own image and p.cx stands.
    const double cx = twoLens ? cxInImage : p.cx;
    const int width = twoLens ? Wrap(U(p.width) * 2u) : p.width;
    switch (form) {
      case Form::kVersion3:
        Appendf(&out,
                "%0.6f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_"
                "%0.8f_%0.8f_%0.8f_%d_%d_%d_",
                p.xi, p.fx, p.fy, cx, p.cy, yaw, pitch, roll, t[0], t[1], t[2], d[0], d[1], d[2],
                d[3], d[4], width, p.height, p.lensType);
        break;
      case Form::kVersion2:
        // The first coefficient is printed as a constant 1.0, matching Parse, which skips it and
        // starts the curve at 1.
        Appendf(&out,
                "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_%0.8f_%0.8f_"
                "%d_%d_%d_",
                WrittenRadius(p), cx, p.cy, yaw, pitch, roll, t[0], t[1], t[2], 1.0, d[1], d[2],
                d[3], width, p.height, p.lensType);
        break;
      case Form::kTwelveToken:
        Appendf(&out, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_%0.3f_%0.3f_%0.3f_",
                WrittenRadius(p), p.cx, p.cy, yaw, pitch, roll, p.width, p.height, p.lensType,
                t[0], t[1], t[2]);
        break;
      case Form::kPair:
        Appendf(&out, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", WrittenRadius(p), cxInImage, p.cy,
                yaw, pitch, roll);
        break;
      case Form::kNineToken:
        break;  // never written
    }
  }
  const CameraParams& first = params(0);
  switch (form) {
    case Form::kVersion3:
      // Lens version 5 gives 0x500 | 0x30000 = 197888, from which Parse gets back version 3 and
      // lens version 5.
      Appendf(&out, "%d", Wrap((U(first.lensVersion) << 8) | 0x30000u));
      break;
    case Form::kVersion2:
      Appendf(&out, "%d", Wrap((U(first.lensVersion) << 8) | 0x20000u));
      break;
    case Form::kTwelveToken:
      Appendf(&out, "%d", first.lensVersion);
      break;
    case Form::kPair:
      // This form has one slot for size and type, so they come from the first record; two lenses
      // of width 2880 are written as 5760.
      Appendf(&out, "%d_%d_%d", Wrap(U(first.width) * static_cast<uint32_t>(n)), first.height,
              Wrap((U(first.lensVersion) << 8) | U(first.lensType)));
      break;
    case Form::kNineToken:
      break;
  }
  // Assigned last, so the refusals above leave the caller's text as it was.
  text = std::move(out);
  return 0;
}

}  // namespace VelmoraLens
