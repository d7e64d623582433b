/*
 * Converts lens offsets between structs and a text of numbers joined by underscores. Parsing
 * checks the lens count before using it, then reads six floats per lens, the width, the height and
 * an optional lens type; Base64 input is decoded and sent through the same parser. Writing covers
 * the general struct and the packed two-lens record. The streams use the classic locale, so a
 * process-wide locale can't change the decimal point or group digits.
 */
#include "extra_info/offset_serializer.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <sstream>

#include "logging/llog.h"

namespace extra_info {

namespace {

constexpr int kMaxPrecision = 64;
constexpr int kMediaOffsetLenses = 2;

// Reads one character that must be sep (white space before it is skipped).
bool ReadSeparator(std::istream& in, char sep) {
  char c = 0;
  return static_cast<bool>(in >> c) && c == sep;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet; stops at the first "=" or character outside the alphabet.
std::string DecodeBase64(const std::string& text) {
  std::string out;
  // Seven characters reserve 5 bytes: 3 for the full group and 2 for the partial one.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int chars = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) break;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++chars == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xff));
      out.push_back(static_cast<char>((group >> 8) & 0xff));
      out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      chars = 0;
    }
  }
  // Two left-over characters carry 12 bits, the lowest 4 of them padding: "Mg" gives 800, and 800
  // >> 4 is 50, the character 2. A single left-over character has too few bits for a byte and is
  // dropped.
  if (chars == 2) {
    out.push_back(static_cast<char>((group >> 4) & 0xff));
  } else if (chars == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xff));
    out.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  return out;
}

}  // namespace

bool OffsetSerializer::Parse(const std::string& text, CameraOffset& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  unsigned long long count = 0;
  if (!(in >> count) || !ReadSeparator(in, '_')) return false;
  // The count comes from the file: bound it before it sizes anything.
  if (count == 0 || count > kMaxLenses || text.size() < 12 * count) return false;
  // The length test above counts at least a digit and a separator for each of six values, 12
  // characters per lens. It comes after the upper bound on count, so the product can't overflow.
  out.lenses.resize(static_cast<size_t>(count));
  for (auto& lens : out.lenses) {
    for (float& value : lens) {
      if (!(in >> value) || !ReadSeparator(in, '_')) return false;
    }
  }
  char sep = 0;
  // A dot is accepted here as well: "3040.1520" reads as 3040 and 1520.
  if (!(in >> out.width) || !(in >> sep) || (sep != '_' && sep != '.')) return false;
  if (!(in >> out.height)) return false;
  if (!(in >> sep) || sep != '_') return true;  // no lens type: keep the one out holds
  int lens_type = 0;
  if (!(in >> lens_type)) return false;
  // The number is read as a signed int so that a negative one can be told apart and refused.
  if (lens_type < 1) {
    LLOG(E)
        << "offset pasre error:lens types is little than 0,maybe parse V3 offset in V1 format !!\n";
    return false;
  }
  out.lens_type = static_cast<uint32_t>(lens_type);
  return true;
}

bool OffsetSerializer::ParseBase64Encoded(const std::string& text, CameraOffset& out) {
  return Parse(DecodeBase64(text), out);
}

std::string OffsetSerializer::Serialize(const CameraOffset& offset, int precision) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  // The precision affects only the floats: with 3, a value of 1 is written as 1.000, while the
  // count and sizes stay plain integers.
  os << offset.lenses.size() << std::fixed
     << std::setprecision(std::clamp(precision, 0, kMaxPrecision));
  for (const auto& lens : offset.lenses) {
    for (float value : lens) os << '_' << value;
  }
  os << '_' << offset.width << '_' << offset.height << '_' << offset.lens_type;
  return os.str();
}

bool OffsetSerializer::CheckOffsetString(const std::string& text) {
  CameraOffset scratch;
  if (OffsetSerializer().Parse(text, scratch)) return true;
  LLOG(I) << "Check Offset String failed!";
  return false;
}

std::string SerializeMediaOffset(const media_offset_s& offset) {
  // Widened from uint8_t, which a stream would print as a character.
  const int count = offset.lens_count;
  if (count > kMediaOffsetLenses) {
    LLOG(E) << "media offset lens count " << count << " exceeds the record's " << kMediaOffsetLenses
            << " lenses";
    return std::string();
  }
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << count << std::fixed << std::setprecision(3);
  for (int lens = 0; lens < count; ++lens) {
    // Dividing by 1000.0 keeps the fraction: 1500 becomes 1.500, where integer division would give
    // 1.
    for (int i = 0; i < 6; ++i) os << '_' << offset.lenses[lens][i] / 1000.0;
  }
  os << '_' << static_cast<unsigned>(offset.width) << '_' << static_cast<unsigned>(offset.height)
     << '_' << offset.lens_type;
  return os.str();
}

}  // namespace extra_info
