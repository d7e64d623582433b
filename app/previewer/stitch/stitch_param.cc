/*
 * Reads the stitch XML document into the sections of StitchParam and writes a smaller document
 * back. parseXml loads the file and passes the text to parseXmlText, which checks size and nesting
 * before parsing and then hands each section's element to that section's read. The input, blend
 * and output sections are required, the others optional. The sections are filled in place, so a
 * failed parse leaves those already read changed. DumpXml goes the other way, building the whole
 * text through DumpXmlText before the file is written.
 */
#include "stitch/stitch_param.h"

#include <tinyxml.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <type_traits>

#include "kerfabase/file_util.h"
#include "lens/offset_convert.h"
#include "logging/llog.h"
#include "platform/system/executable_path.h"
#include "stitch/image_metadata.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Larger documents are not stitch parameters; refusing them keeps the parse bounded.
constexpr int64_t kMaxDocumentBytes = 64 << 20;
// tinyxml parses nested elements recursively; deeper documents would exhaust the stack.
constexpr int kMaxNesting = 200;
// Timelapse file indices outside this range are stray files, not photos of the job.
constexpr long long kMaxTimelapseIndex = 100000;

using TextMap = std::map<std::string, int>;

// The match is exact and case-sensitive. A missing attribute reaches this as empty text, so it
// gets `other` just as an unknown word does.
int MapText(const TextMap& table, const std::string& text, int other) {
  const auto it = table.find(text);
  return it == table.end() ? other : it->second;
}

// The one text-to-number rule of the reader: leading blanks, then a decimal number whose
// leading part is taken (trailing text ignored). A text without a number, or whose value is
// not finite or does not fit the target, counts as missing: `out` is left unchanged.
template <typename T>
bool ParseNumber(const char* text, T* out) {
  // Accepting null lets callers pass the result of Attr or GetText straight in, with an absent
  // value counting as missing.
  if (text == nullptr) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  if constexpr (std::is_integral_v<T>) {
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    // Checked before the cast, so "3000000000" read into a 32-bit int is refused and the default
    // stays, instead of a wrapped value being stored. Text such as "3.7" or "12px" stops at the
    // first non-digit and gives 3 or 12.
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
      return false;
    }
    *out = static_cast<T>(v);
  } else {
    const double v = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", and returns infinity on overflow; the finite test
    // refuses all three.
    if (end == text || !std::isfinite(v)) return false;
    // For a float target this refuses values such as 1e39, which fit a double but not a float.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(v);
  }
  return true;
}

// A finite double into an integer type, truncated toward zero; false when it does not fit.
template <typename T>
bool TruncateTo(double v, T* out) {
  // NaN must be caught here, since it compares false with both limits and would pass the range
  // test below.
  if (!std::isfinite(v)) return false;
  // Truncating before the range test lets 2147483647.9 fit a 32-bit int as 2147483647, while
  // 2147483648.0 is refused. T must be a signed type, because the upper limit is made by negating
  // min().
  const double t = std::trunc(v);
  // The upper limit is exclusive: max() + 1 is a power of two, exact in double.
  if (t < static_cast<double>(std::numeric_limits<T>::min()) ||
      t >= -static_cast<double>(std::numeric_limits<T>::min())) {
    return false;
  }
  *out = static_cast<T>(t);
  return true;
}

// The boolean rule of the reader; any other text counts as missing.
bool ParseBool(const char* text, bool* out) {
  if (text == nullptr) return false;
  // The words are matched exactly in lower case, so "True" or "2" leaves the field at its default.
  if (!std::strcmp(text, "true") || !std::strcmp(text, "yes") || !std::strcmp(text, "1")) {
    *out = true;
    return true;
  }
  if (!std::strcmp(text, "false") || !std::strcmp(text, "no") || !std::strcmp(text, "0")) {
    *out = false;
    return true;
  }
  return false;
}

// Null elements pass through here and through Child, so a lookup down several levels needs one
// check at most, at the end.
const char* Attr(const TiXmlElement* e, const char* name) {
  return e == nullptr ? nullptr : e->Attribute(name);
}

template <typename T>
void ReadNumber(const TiXmlElement* e, const char* name, T* field) {
  // The result is dropped on purpose: on failure the field keeps what it held, so a caller that
  // wants a default sets it before the call.
  ParseNumber(Attr(e, name), field);
}

void ReadBool(const TiXmlElement* e, const char* name, bool* field) {
  ParseBool(Attr(e, name), field);
}

// A missing text attribute reads as empty text.
std::string ReadText(const TiXmlElement* e, const char* name) {
  const char* t = Attr(e, name);
  return t == nullptr ? std::string() : std::string(t);
}

// Only a present attribute replaces the field.
void ReadTextIfPresent(const TiXmlElement* e, const char* name, std::string* field) {
  if (const char* t = Attr(e, name)) *field = t;
}

std::string ElementText(const TiXmlElement* e) {
  // TinyXML's GetText returns text only when the element's first child is a text node, so an
  // element that opens with a comment or a child element reads as empty.
  const char* t = e == nullptr ? nullptr : e->GetText();
  return t == nullptr ? std::string() : std::string(t);
}

const TiXmlElement* Child(const TiXmlElement* e, const char* name) {
  return e == nullptr ? nullptr : e->FirstChildElement(name);
}

// Seconds as text into milliseconds, truncated toward zero.
void ReadSecondsAsMs(const char* text, int64_t* captureTime, int64_t* previewTime) {
  double seconds = 0;
  int64_t ms = 0;
  // Both times are set together or not at all. "1.2345" gives 1234 ms.
  if (!ParseNumber(text, &seconds) || !TruncateTo(seconds * 1000.0, &ms)) return;
  *captureTime = ms;
  *previewTime = ms;
}

// The deepest element nesting of `text`, counted from its tags; stops counting once it passes
// `limit`. Markup inside comments counts too, which can only make the estimate larger.
int NestingDepth(const std::string& text, int limit) {
  // Follows the opening and closing tags without building a tree, so the check itself cannot
  // recurse. "<a><b><c/></b></a>" gives 2, as a self-closing tag adds no level.
  int depth = 0;
  int deepest = 0;
  const size_t n = text.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (text[i] != '<') continue;
    const char c = text[i + 1];
    if (c == '/') {
      // Stopping at zero keeps surplus closing tags from cancelling the depth of elements opened
      // later.
      if (depth > 0) --depth;
    } else if (c != '!' && c != '?') {
      const size_t close = text.find('>', i + 1);
      // An unfinished tag ends the count; the parser is left to judge the broken document.
      if (close == std::string::npos) break;
      if (text[close - 1] != '/') {
        deepest = std::max(deepest, ++depth);
        // The count can leave here as soon as it is limit + 1, which is all the caller compares
        // against.
        if (deepest > limit) return deepest;
      }
      i = close;
    }
  }
  return deepest;
}

std::string ExecutableDirectory() {
  char buf[1024];
  uint32_t size = sizeof(buf);
  // A nonzero result means that the path does not fit the buffer; the caller then gets an empty
  // directory.
  if (_NSGetExecutablePath(buf, &size) != 0) return std::string();
  const std::string path(buf);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool FileExists(const std::string& path) {
  // With an error_code the query does not throw; a path that cannot be examined counts as absent.
  boost::system::error_code ec;
  return boost::filesystem::exists(path, ec);
}

std::string FormatDouble(double v) {
  char buf[64];
  // Six significant digits with trailing zeros dropped: 180.0 becomes "180" and 0.1234567 becomes
  // "0.123457".
  std::snprintf(buf, sizeof(buf), "%g", v);
  return buf;
}

void SetDouble(TiXmlElement* e, const char* name, double v) { e->SetAttribute(name, FormatDouble(v)); }

// The document's crop number is first mapped to the stitcher's numbering, so 11 is looked up as
// 10, and the offset text is then rewritten for that crop.
std::string ConvertCroppedOffset(const std::string& offset, int sourceCropType) {
  std::string converted;
  VelmoraLens::OffsetConvert::convertOffset(
      offset, converted,
      VelmoraLens::OffsetConvert::GetCropParameters(
          BlendParam::prjCropType2StitcherCropType(sourceCropType)));
  return converted;
}

// A group is kept when it has a file for every lens; one without any file never is (a count
// of 0 would otherwise let empty groups through to code that reads the first file).
bool HasEveryLens(const SourceFileGroup& group, int lensCount) {
  // The size is cast to a signed type so that the comparison stays signed; against size_t a
  // negative lensCount would turn into a huge number.
  return !group.files.empty() && static_cast<int64_t>(group.files.size()) >= lensCount;
}

// The index of a timelapse file named "origin<...>_<index>_<rest>"; false for other names.
bool TimelapseIndex(const std::string& name, long long* index) {
  std::vector<std::string> parts;
  Split(name, '_', parts);
  // The name must split into exactly three parts at the underscores: "origin_5_0.jpg" has index 5,
  // while "origin_5.jpg" has two parts and is skipped without a message.
  if (parts.size() != 3 || parts[0].compare(0, 6, "origin") != 0) return false;
  long long v = 0;
  if (!ParseNumber(parts[1].c_str(), &v)) return false;
  // The caller loops over the whole span between the lowest and highest index, so one stray file
  // with a huge number would otherwise create a huge number of groups.
  if (v < 0 || v > kMaxTimelapseIndex) {
    LLOG(W) << "timelapse file index out of range, skipped: " << name;
    return false;
  }
  *index = v;
  return true;
}

}  // namespace

// ---- maps ----

int InputParam::str2Type(const std::string& text) {
  // InputParam::read picks its branch by these numbers, so they must change together. Unknown or
  // missing text is treated as an image job.
  static const TextMap table = {{"image", 0}, {"video", 1}, {"timelapse", 2},
                                {"hdr", 3},   {"burst", 4}, {"raw", 5}};
  return MapText(table, text, 0);
}

int InputParam::str2Generation(const std::string& text) {
  // parseXmlText compares against 1, "ostra2", when it decides whether enableVantrel may stay on.
  static const TextMap table = {{"ostra", 0}, {"ostra2", 1}, {"shrike", 2}};
  return MapText(table, text, 0);
}

int InputParam::str2EnableStitching(const std::string& text) {
  static const TextMap table = {{"jpeg", 0}, {"raw", 1}, {"both", 2}};
  return MapText(table, text, 0);
}

int InputParam::str2BurstOutType(const std::string& text) {
  static const TextMap table = {{"both", 0}, {"super_res", 1}, {"normal", 2}};
  return MapText(table, text, 0);
}

int OutputParam::str2AVPixelFormat(const std::string& text) {
  static const TextMap table = {{"yuv420p", 0}, {"yuv420p10le", 64}};
  return MapText(table, text, 0);
}

int BlendParam::prjCropType2StitcherCropType(int type) {
  // Types outside the table, such as 4 to 10 and 12, map to 0, the same result as type 1.
  static const std::map<int, int> table = {{1, 0},   {2, 2},   {3, 4},   {11, 10}, {13, 11},
                                           {14, 12}, {15, 13}, {16, 14}, {17, 15}, {18, 16}};
  const auto it = table.find(type);
  return it == table.end() ? 0 : it->second;
}

namespace {

int SamplingLevel(const std::string& t) {
  // Unknown text means medium, the middle level, not the first entry.
  static const TextMap table = {{"fast", 0}, {"medium", 1}, {"slow", 2}};
  return MapText(table, t, 1);
}
int BlendMode(const std::string& t) {
  // The numbers have gaps, as 3 and 4 have no text here. BlendParam::read and
  // StillvaneManager::init test these values directly.
  static const TextMap table = {{"pano", 0},           {"stereo_top_left", 1}, {"stereo_top_right", 2},
                                {"stereo_seperate", 5}, {"vr180", 6},           {"vr180_4lens", 7}};
  return MapText(table, t, 0);
}
int SeamType(const std::string& t) {
  static const TextMap table = {{"normal", 0}, {"graph_cut", 1}};
  return MapText(table, t, 0);
}
int BlenderType(const std::string& t) {
  // Unknown text falls back to "auto", so a misspelt type does not force a particular back end.
  static const TextMap table = {{"cuda", 0}, {"opencl2", 1}, {"opencl", 2},
                                {"cpu", 3},  {"metal", 4},   {"auto", 5}};
  return MapText(table, t, 5);
}
int GyroType(const std::string& t) {
  // The fallback is "ostra", which is also what a missing type attribute gives.
  static const TextMap table = {{"ostra", 3}, {"ostra_stillvane", 24}, {"shrike", 25}};
  return MapText(table, t, 3);
}
int GyroFilter(const std::string& t) {
  // The fallback is "akf", for a missing attribute as well as for an unknown word.
  static const TextMap table = {{"ekf", 4}, {"mahony", 0}, {"akf", 8}, {"ukf", 7}};
  return MapText(table, t, 8);
}
int Codec(const std::string& t) {
  // Unknown text falls back to "h264". A missing codec attribute does not reach this table and
  // leaves the field alone.
  static const TextMap table = {{"h265", 173}, {"h264", 27}, {"prores", 147}};
  return MapText(table, t, 27);
}
int AudioType(const std::string& t) {
  // Unknown text means "pano", whereas OutputParam::read picks 1, "normal", when the attribute is
  // absent.
  static const TextMap table = {{"pano", 0}, {"normal", 1}, {"none", 2}};
  return MapText(table, t, 0);
}
int AudioDevice(const std::string& t) {
  static const TextMap table = {{"velmora", 0}, {"H2n", 1}};
  return MapText(table, t, 0);
}
int SequenceFormat(const std::string& t) {
  static const TextMap table = {{"png", 0}, {"jpg", 1}, {"jp2", 2}};
  return MapText(table, t, 0);
}

}  // namespace

// ---- readers ----

void SourceFileGroup::read(const TiXmlElement* element, bool pattern, int index) {
  // Files are appended in document order and the list is not cleared first, so each group object
  // is meant to be read once.
  for (const TiXmlElement* f = Child(element, "file"); f != nullptr;
       f = f->NextSiblingElement("file")) {
    std::string src = ReadText(f, "src");
    if (pattern) {
      // A name without a placeholder is used as it is.
      const size_t at = src.rfind('%');
      // The last '%' and the character after it give way to the index: "origin_%d_0.jpg" with
      // index 7 becomes "origin_7_0.jpg". Searching from the end leaves a '%' in a folder name
      // alone.
      if (at != std::string::npos) src.replace(at, 2, std::to_string(index));
    }
    // A file without a src is dropped, which can leave the group short of lenses so that
    // HasEveryLens rejects it.
    if (!src.empty()) files.push_back(src);
  }
}

// Finds the range of photo indices by listing the folder of the first file, then expands each
// imageGroup pattern once per index in that range. Photos with a .jpg name go to fileGroups, the
// rest to rawFileGroups.
bool InputParam::readTimelapseGroups(const TiXmlElement* element) {
  const TiXmlElement* first = Child(element, "imageGroup");
  const TiXmlElement* firstFile = Child(first, "file");
  if (first == nullptr || firstFile == nullptr) {
    LLOG(E) << "TimelapseImage: image group element is empty";
    return false;
  }
  // Both ends start at 1, so index 1 is tried even when the folder cannot be listed or holds no
  // matching name. Files numbered 3 to 5 therefore give the range 1 to 5.
  long long lowest = 1;
  long long highest = 1;
  const boost::filesystem::path dir =
      boost::filesystem::path(ReadText(firstFile, "src")).parent_path();
  boost::system::error_code ec;
  // A bare file name has an empty parent path, which is listed as the current folder. Errors go
  // into ec and end the loop below instead of throwing.
  boost::filesystem::directory_iterator it(dir.empty() ? boost::filesystem::path(".") : dir, ec);
  for (; !ec && it != boost::filesystem::directory_iterator(); it.increment(ec)) {
    long long index = 0;
    if (!TimelapseIndex(it->path().filename().string(), &index)) continue;
    lowest = std::min(lowest, index);
    highest = std::max(highest, index);
  }
  for (const TiXmlElement* g = first; g != nullptr; g = g->NextSiblingElement("imageGroup")) {
    // Only names are counted, not files on disk, so an index missing from the folder still yields
    // a group.
    for (long long index = lowest; index <= highest; ++index) {
      auto group = std::make_shared<SourceFileGroup>();
      group->read(g, true, static_cast<int>(index));
      if (!HasEveryLens(*group, lensCount)) continue;
      // The first file decides for the whole group. HasEveryLens has already ensured that it
      // exists; the match is case-sensitive.
      if (group->files[0].find(".jpg") != std::string::npos) {
        fileGroups.push_back(group);
      } else {
        rawFileGroups.push_back(group);
      }
    }
  }
  return true;
}

// Reads the general settings first, then the file groups in the way the type demands, then the
// options of that type. The lens count must be known before the groups, since each is checked
// against it. Fails on a negative count, a timelapse without files, or when no group is left.
bool InputParam::read(const TiXmlElement* element) {
  type = str2Type(ReadText(element, "type"));
  lensCount = 6;
  ReadNumber(element, "lensCount", &lensCount);
  generation = str2Generation(ReadText(element, "generation"));
  ReadTextIfPresent(element, "fwVersion", &fwVersion);
  // A negative count would let empty groups through and size per-lens data from it.
  if (lensCount < 0) return false;

  if (type == 1) {
    if (const TiXmlElement* scope = Child(element, "validScope")) {
      // Cleared only when the element is present, so a scope naming just one end gets 0 for the
      // other, and no scope at all keeps the defaults.
      validScopeStart = 0;
      validScopeEnd = 0;
      ReadNumber(scope, "start", &validScopeStart);
      ReadNumber(scope, "end", &validScopeEnd);
    }
    for (const TiXmlElement* g = Child(element, "videoGroup"); g != nullptr;
         g = g->NextSiblingElement("videoGroup")) {
      auto group = std::make_shared<VideoFileGroup>();
      ReadNumber(g, "ptsOffset", &group->ptsOffset);
      ReadBool(g, "enable", &group->enable);
      group->read(g, false, 0);
      // StillvaneManager::init adds up trimEnd - trimStart over the video groups to find how long
      // to feed its viewport filter.
      if (const TiXmlElement* trim = Child(g, "trim")) {
        ReadNumber(trim, "start", &group->trimStart);
        ReadNumber(trim, "end", &group->trimEnd);
      }
      // A group short of files is dropped silently; the job fails below only if none remains.
      if (HasEveryLens(*group, lensCount)) fileGroups.push_back(group);
    }
    if (const TiXmlElement* audio = Child(element, "audio")) audioSrc = ReadText(audio, "src");
  } else if (type == 2) {
    if (!readTimelapseGroups(element)) return false;
  } else {
    for (const TiXmlElement* g = Child(element, "imageGroup"); g != nullptr;
         g = g->NextSiblingElement("imageGroup")) {
      auto group = std::make_shared<SourceFileGroup>();
      group->read(g, false, 0);
      if (!HasEveryLens(*group, lensCount)) continue;
      // A prefix match, so any type beginning with "jpeg" counts; a missing type puts the group
      // among the raw ones.
      if (ReadText(g, "type").compare(0, 4, "jpeg") == 0) {
        fileGroups.push_back(group);
      } else {
        rawFileGroups.push_back(group);
      }
    }
  }
  // Either list is enough, so a job made up of raw files alone is valid.
  if (fileGroups.empty() && rawFileGroups.empty()) {
    LLOG(E) << "failed to find any valid file group";
    return false;
  }

  if (type == 2) {
    // The options element may be absent: the readers accept null, so the defaults assigned here
    // then stand. The hdr and burst branches work the same way.
    const TiXmlElement* e = Child(element, "timelapse");
    interval = 3.0f;
    ReadNumber(e, "interval", &interval);
    enableStitching = str2EnableStitching(ReadText(e, "enable"));
  } else if (type == 3) {
    const TiXmlElement* e = Child(element, "hdr");
    hdrAllReserved = false;
    ReadBool(e, "hdrAllReserved", &hdrAllReserved);
    enableStitching = str2EnableStitching(ReadText(e, "enable"));
  } else if (type == 4) {
    const TiXmlElement* e = Child(element, "burst");
    enableStitching = str2EnableStitching(ReadText(e, "enable"));
    outType = str2BurstOutType(ReadText(e, "outType"));
    usedNums = -1;
    ReadNumber(e, "usedNums", &usedNums);
    amount = 1.0f;
    ReadNumber(e, "amount", &amount);
    threshold = 5;
    ReadNumber(e, "threshold", &threshold);
    radius = 1.0f;
    ReadNumber(e, "radius", &radius);
    useAnotherAlgrithm = false;
    ReadBool(e, "useAnotherAlgrithm", &useAnotherAlgrithm);
  } else if (type == 0 || type == 5) {
    // Single images and raw jobs have just this one option; for video, enableStitching is left as
    // it was.
    enableStitching = str2EnableStitching(ReadText(Child(element, "stitching"), "enable"));
  }
  return true;
}

// Nothing here can fail, so the result is true whatever the element holds. Thread and decoder
// counts are taken without a range check.
bool StitchingPreference::read(const TiXmlElement* element) {
  ReadBool(element, "auto", &auto_);
  const TiXmlElement* encode = Child(element, "encode");
  // Read as a number, not by the boolean rule: "1" turns hardware on, while "true" contains no
  // number and leaves it off.
  int hardware = 0;
  ReadNumber(encode, "useHardware", &hardware);
  encodeUseHardware = hardware != 0;
  encodeThreads = 4;
  ReadNumber(encode, "threads", &encodeThreads);
  ReadTextIfPresent(encode, "preset", &preset);
  ReadTextIfPresent(encode, "profile", &profile);

  const TiXmlElement* decode = Child(element, "decode");
  // The variable is shared with the encoder, so without this reset a missing decode attribute
  // would inherit the encoder's choice.
  hardware = 0;
  ReadNumber(decode, "useHardware", &hardware);
  decodeUseHardware = hardware != 0;
  decodeThreads = 2;
  ReadNumber(decode, "threads", &decodeThreads);
  decodeCount = 6;
  ReadNumber(decode, "count", &decodeCount);

  const TiXmlElement* blender = Child(element, "blender");
  // An absent type keeps the field's own default; a present but unknown one becomes "auto".
  if (const char* t = Attr(blender, "type")) blenderType = BlenderType(t);
  ReadBool(blender, "hdrPreferSaturation", &hdrPreferSaturation);
  return true;
}

// Fills the blend settings, then takes the lens geometry from either a calibration or an offset
// element, and fails when neither is there or when the mode's offset is empty. The mode is read
// near the top because the lens selection and the offset checks depend on it.
bool BlendParam::read(const TiXmlElement* element) {
  if (const char* t = Attr(element, "samplingLevel")) samplingLevel = SamplingLevel(t);
  if (const char* t = Attr(element, "mode")) mode = BlendMode(t);
  if (const char* t = Attr(element, "type")) type = SeamType(t);
  ReadBool(element, "useOpticalFlow", &useOpticalFlow);
  ReadBool(element, "useNewOpticalFlow", &useNewOpticalFlow);
  ReadBool(element, "useTopFixer", &useTopFixer);
  ReadNumber(element, "templateBlendAngle", &templateBlendAngle);
  ReadNumber(element, "opticalBlendAngle", &opticalBlendAngle);
  ReadBool(element, "enableColorAdjustment", &enableColorAdjustment);
  blendAlgorithm = 2;
  ReadNumber(element, "blendAlgorithm", &blendAlgorithm);
  ReadBool(element, "useOriginalOffset", &useOriginalOffset);
  float yawDegrees = 0;
  if (ParseNumber(Attr(element, "vr180Yaw"), &yawDegrees)) {
    // The document holds degrees and the field radians: 90 becomes about 1.5708. Without a
    // readable number the yaw is pi, that is 180 degrees.
    vr180Yaw = static_cast<float>(yawDegrees / 180.0 * kPi);
  } else {
    vr180Yaw = static_cast<float>(kPi);
  }
  ReadBool(element, "enableVantrel", &enableVantrel);
  ReadBool(element, "enableDefectPixelCorrection", &enableDefectPixelCorrection);
  LLOG(I) << "model path iBlendAlg " << blendAlgorithm;
  LLOG(I) << "model path iBlendAlg 2" << blendAlgorithm;

  const std::string dir = ExecutableDirectory();
  if (enableVantrel) {
    const std::string lut = dir + "/models/ostra2_lut.ilp";
    const std::string model = dir + "/models/ostra2_ai_raw.vlm";
    // A path is set only when its file exists, and the feature needs both; one missing file turns
    // it off without failing the read. parseXmlText narrows it further by generation and input
    // type.
    if (FileExists(lut)) lutPath = lut;
    if (FileExists(model)) modelPath = model;
    if (lutPath.empty() || modelPath.empty()) {
      LLOG(I) << "please check model file or lut file";
      enableVantrel = false;
    }
  }

  if (const TiXmlElement* selection = Child(element, "lensSelection")) {
    auto readEye = [](const TiXmlElement* eye, std::vector<bool>* out) {
      for (const TiXmlElement* s = Child(eye, "selection"); s != nullptr;
           s = s->NextSiblingElement("selection")) {
        // An unreadable value still adds a false entry, so positions in the list keep matching the
        // order of the selection elements.
        bool value = false;
        ReadBool(s, "value", &value);
        out->push_back(value);
      }
    };
    if (mode == 0) {
      // In pano mode the single list is kept in leftEyeSelection; BlendParam::write relies on the
      // same convention.
      readEye(Child(selection, "pano"), &leftEyeSelection);
    } else {
      readEye(Child(selection, "leftEye"), &leftEyeSelection);
      readEye(Child(selection, "rightEye"), &rightEyeSelection);
    }
  }

  // A calibration element wins: when both are present, the offset element is not looked at.
  if (const TiXmlElement* calibration = Child(element, "calibration")) {
    hasCalibration = true;
    ReadBool(calibration, "optimize", &optimize);
    // The original offset is taken only when optimisation is on. A positive crop type has it
    // converted; 0 or a missing one leaves the text as read.
    if (optimize) {
      originalOffset = ReadText(calibration, "originalOffset");
      int crop = 0;
      ReadNumber(calibration, "sourceCropType", &crop);
      if (crop > 0) originalOffset = ConvertCroppedOffset(originalOffset, crop);
    }
    ReadNumber(calibration, "lensVersion", &lensVersion);
    ReadNumber(calibration, "lensType", &lensType);
    ReadNumber(calibration, "captureTimeIndex", &captureTimeIndex);
    ReadSecondsAsMs(Attr(calibration, "captureTime"), &captureTime, &previewTime);
    ReadBool(calibration, "useDefaultCircle", &useDefaultCircle);
    ReadBool(calibration, "useDefaultOffset", &useDefaultOffset);
    ReadTextIfPresent(calibration, "savedOffsetPath", &savedOffsetPath);
  } else {
    const TiXmlElement* offset = Child(element, "offset");
    // Without a calibration the offset is the only source of lens geometry, so its absence fails
    // the whole parse.
    if (offset == nullptr) {
      LLOG(E) << "calibration or offset is required";
      return false;
    }
    int crop = 0;
    ReadNumber(offset, "sourceCropType", &crop);
    panoOffset = ElementText(Child(offset, "pano"));
    if (crop > 0) panoOffset = ConvertCroppedOffset(panoOffset, crop);
    const TiXmlElement* left = Child(offset, "stereoLeft");
    // A missing stereo element borrows the pano offset, already converted for the crop. A present
    // one is taken as written, even when empty, and the check below then applies.
    stereoLeftOffset = left != nullptr ? ElementText(left) : panoOffset;
    const TiXmlElement* right = Child(offset, "stereoRight");
    stereoRightOffset = right != nullptr ? ElementText(right) : panoOffset;
    // Modes 1, 2 and 5 need both eyes' offsets and mode 0 needs the pano one. Modes 6 and 7 are
    // accepted here even with empty offsets.
    if (mode == 1 || mode == 2 || mode == 5) {
      if (stereoLeftOffset.empty() || stereoRightOffset.empty()) return false;
    } else if (mode == 0) {
      if (panoOffset.empty()) return false;
    }
  }

  // Read after the calibration, so a time or index given here replaces the one from there;
  // unreadable values leave the earlier ones.
  if (const TiXmlElement* capture = Child(element, "capture")) {
    ReadSecondsAsMs(Attr(capture, "time"), &captureTime, &previewTime);
    ReadNumber(capture, "index", &captureTimeIndex);
  }
  return true;
}

// Reads the sensor data, rotations and timing of the gyro section. Either a gyroData or a
// timeOffset element must be present. The timing steps depend on their order: the offset is read
// first, then the start times, then the placeholder is resolved, and scaling comes last.
bool GyroParam::read(const TiXmlElement* element) {
  version = 1;
  ReadNumber(element, "version", &version);
  std::cout << "version" << version << "\n" << std::flush;
  type = GyroType(ReadText(element, "type"));
  filter = GyroFilter(ReadText(element, "filter"));

  const TiXmlElement* data = Child(element, "gyroData");
  if (data != nullptr) {
    // Created only when the element exists, so a null gyroData tells later code that no sample was
    // given.
    gyroData = std::make_shared<vlm::ostra::GyroData>();
    ReadNumber(data, "gx", &gyroData->gx);
    ReadNumber(data, "gy", &gyroData->gy);
    ReadNumber(data, "gz", &gyroData->gz);
    ReadNumber(data, "ax", &gyroData->ax);
    ReadNumber(data, "ay", &gyroData->ay);
    ReadNumber(data, "az", &gyroData->az);
  }
  if (const TiXmlElement* calibration = Child(element, "calibration")) {
    ReadNumber(calibration, "gravity_x", &gravityX);
    ReadNumber(calibration, "gravity_y", &gravityY);
    ReadNumber(calibration, "gravity_z", &gravityZ);
    // Gravity is kept in the section and copied to the sample when there is one, so the gyroData
    // block has to run first.
    if (gyroData) {
      gyroData->gravityX = gravityX;
      gyroData->gravityY = gravityY;
      gyroData->gravityZ = gravityZ;
    }
    hasCalibration = true;
  }
  if (const TiXmlElement* angle = Child(element, "angle")) {
    ReadNumber(angle, "diff_quatx", &diffQuatX);
    ReadNumber(angle, "diff_quaty", &diffQuatY);
    ReadNumber(angle, "diff_quatz", &diffQuatZ);
    ReadNumber(angle, "diff_quatw", &diffQuatW);
  }

  const TiXmlElement* offset = Child(element, "timeOffset");
  if (data == nullptr && offset == nullptr) {
    LLOG(E) << "failed to parse gyro timeoffset";
    return false;
  }
  if (offset != nullptr) ParseNumber(offset->GetText(), &timeOffset);
  for (const TiXmlElement* ts = Child(Child(element, "sts_group"), "start_ts"); ts != nullptr;
       ts = ts->NextSiblingElement("start_ts")) {
    // An unreadable start time takes the common offset, keeping one entry per element, because
    // LensTimeOffsets picks the entry by lens number.
    double value = timeOffset;
    ParseNumber(ts->GetText(), &value);
    startTs.push_back(value);
  }
  // This is 2^63, the double that the largest 64-bit integer rounds to when parsed. It is treated
  // as "no offset given": the first start time takes its place, and without one the read fails.
  if (timeOffset == 9223372036854775808.0) {
    if (startTs.empty()) {
      LLOG(E) << "Failed to parse gyro timeoffset";
      return false;
    }
    timeOffset = startTs.front();
  }
  // For version 4 an offset of 1500 becomes 1.5. This must follow the test above, which compares
  // the unscaled number.
  if (version > 3) timeOffset /= 1000;

  // FlowOffset compares these four values exactly with (1, 0, 0, 0) to decide on its half turn.
  if (const TiXmlElement* imu = Child(element, "imu_rotation")) {
    ReadNumber(imu, "x", &imuRotationX);
    ReadNumber(imu, "y", &imuRotationY);
    ReadNumber(imu, "z", &imuRotationZ);
    ReadNumber(imu, "w", &imuRotationW);
  }
  // Left at its default when missing; FlowSweepTimeMs treats 0 as "not given" and goes by the
  // frame shape.
  ReadNumber(element, "sweepTime", &sweepTime);
  // The default of -1 ms becomes -0.001 s after the division, the value FlowDelayTimeMs recognises
  // as missing; changing either side alone would break that test.
  double delayMs = -1;
  ReadNumber(element, "delayTime", &delayMs);
  delayTime = delayMs / 1000;
  ReadBool(element, "enable", &enable);
  ReadBool(element, "enableStillvane", &enableStillvane);
  stillvaneMode = 1;
  ReadNumber(element, "stillvane_mode", &stillvaneMode);
  // Mode 2 also makes StillvaneManager::init set up its viewport filter.
  stillvaneModeTwo = stillvaneMode == 2;
  for (const TiXmlElement* f = Child(Child(element, "files"), "file"); f != nullptr;
       f = f->NextSiblingElement("file")) {
    // A file may be named by a src attribute or by the element's text; a present but empty
    // attribute still hides the text, and the entry is skipped.
    const char* src = f->Attribute("src");
    const std::string path = src != nullptr ? std::string(src) : ElementText(f);
    if (!path.empty()) files.push_back(path);
  }
  return true;
}

bool OutputParam::read(const TiXmlElement* element) {
  width = 1920;
  ReadNumber(element, "width", &width);
  height = 960;
  ReadNumber(element, "height", &height);
  dst = ReadText(element, "dst");
  // The destination is the one value without a default, so its absence is what makes this section
  // fail.
  if (dst.empty()) return false;
  if (ReadText(element, "type") == "video") {
    isVideo = true;
    const TiXmlElement* video = Child(element, "video");
    bitrate = 3e7f;
    ReadNumber(video, "bitrate", &bitrate);
    double fps = 0;
    ReadNumber(video, "fps", &fps);
    int32_t num = 0;
    int32_t den = 0;
    // The exact fraction is read from the output element itself, not from its video child, and
    // counts only when both parts are readable.
    if (ParseNumber(Attr(element, "fps_num"), &num) && ParseNumber(Attr(element, "fps_den"), &den)) {
      fpsNum = num;
      fpsDen = den;
    } else {
      // Otherwise the rate is stored in hundredths, cut toward zero: 25 gives 2500/100 and 23.976
      // gives 2397/100. A rate that is missing or too large gives 0/100.
      fpsDen = 100;
      fpsNum = 0;
      TruncateTo(fps * 100, &fpsNum);
    }
    if (const char* t = Attr(video, "codec")) codec = Codec(t);
    ReadBool(video, "useInterpolation", &useInterpolation);
    pixelFormat = str2AVPixelFormat(ReadText(video, "pixelFormat"));
    const TiXmlElement* audio = Child(element, "audio");
    const char* audioTypeText = Attr(audio, "type");
    // A missing audio type means 1, while present but unknown text becomes 0 through AudioType.
    audioType = audioTypeText != nullptr ? AudioType(audioTypeText) : 1;
    audioDevice = AudioDevice(ReadText(audio, "device"));
  } else {
    format = SequenceFormat(ReadText(Child(element, "sequence"), "format"));
    isVideo = false;
    // An image sequence gets a fixed codec number; a codec attribute is not looked at in this
    // branch.
    codec = 61;
  }
  return true;
}

bool ColorParam::read(const TiXmlElement* element) {
  ReadNumber(element, "brightness", &brightness);
  ReadNumber(element, "contrast", &contrast);
  ReadNumber(element, "highlight", &highlight);
  ReadNumber(element, "shadow", &shadow);
  ReadNumber(element, "saturation", &saturation);
  ReadNumber(element, "tempture", &tempture);
  ReadNumber(element, "tint", &tint);
  ReadNumber(element, "sharpness", &sharpness);
  // Records that the element was present, even if it had no attributes, so that DumpXmlText writes
  // the section back.
  isDefault = false;
  return true;
}

bool LogoParam::read(const TiXmlElement* element) {
  ReadTextIfPresent(element, "src", &src);
  ReadNumber(element, "angle", &angle);
  const TiXmlElement* rotation = Child(element, "rotation");
  ReadNumber(rotation, "x", &rotationX);
  ReadNumber(rotation, "y", &rotationY);
  ReadNumber(rotation, "z", &rotationZ);
  ReadNumber(rotation, "w", &rotationW);
  // As for the colour section, this flag is what makes DumpXmlText write the logo.
  isDefault = false;
  return true;
}

bool DepthMapParam::read(const TiXmlElement* element) {
  ReadBool(element, "enable", &enable);
  // Unlike the logo's src, a missing path clears the field instead of keeping its default.
  path = ReadText(element, "path");
  ReadBool(element, "inverse", &inverse);
  isDefault = false;
  return true;
}

bool GpsParam::read(const TiXmlElement* element) {
  const TiXmlElement* data = Child(element, "data");
  // Position data is optional: without a data child the section is marked invalid and the read
  // still succeeds.
  valid = data != nullptr;
  if (data == nullptr) return true;
  ReadNumber(data, "status", &status);
  ReadNumber(data, "latitude", &latitude);
  ReadNumber(data, "longitude", &longitude);
  ReadNumber(data, "altitude", &altitude);
  ReadNumber(data, "velocity_east", &velocity_east);
  ReadNumber(data, "velocity_north", &velocity_north);
  ReadNumber(data, "velocity_up", &velocity_up);
  ReadNumber(data, "h_accuracy", &h_accuracy);
  ReadNumber(data, "v_accuracy", &v_accuracy);
  ReadNumber(data, "speed_accuracy", &speed_accuracy);
  return true;
}

bool StitchParam::parseXml(const std::string& path) {
  std::string text;
  // The limit is one byte above the largest accepted size, so text that fills it still fails the
  // size test in parseXmlText.
  if (!kerfa::ReadFileToString(path, kMaxDocumentBytes + 1, &text)) {
    LLOG(E) << "cannot load xml file" << "Failed to open file";
    return false;
  }
  return parseXmlText(text, path);
}

// The path serves as the document's name and in a log message; nothing is read from it here, so
// text from any source can be parsed.
bool StitchParam::parseXmlText(const std::string& text, const std::string& path) {
  if (static_cast<int64_t>(text.size()) > kMaxDocumentBytes) {
    LLOG(E) << "cannot load xml file" << "Document too large";
    return false;
  }
  // Has to come before Parse, since the recursion it guards against happens inside that call.
  if (NestingDepth(text, kMaxNesting) > kMaxNesting) {
    LLOG(E) << "cannot load xml file" << "Elements nested too deeply";
    return false;
  }
  TiXmlDocument doc(path.c_str());
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) {
    LLOG(E) << "cannot load xml file" << doc.ErrorDesc();
    return false;
  }
  const TiXmlElement* root = doc.FirstChildElement("stitchParam");
  if (root == nullptr) {
    LLOG(E) << "root element is not stitchParam,file:" << path;
    return false;
  }
  // For a required section a missing element and a failed read end the same way; for the optional
  // ones below, only a failed read is an error.
  const TiXmlElement* e = root->FirstChildElement("input");
  if (e == nullptr || !input.read(e)) {
    LLOG(E) << "failed to  parse input";
    return false;
  }
  e = root->FirstChildElement("preference");
  if (e != nullptr && !preference.read(e)) {
    LLOG(E) << "failed to parse preference";
    return false;
  }
  e = root->FirstChildElement("blend");
  if (e == nullptr || !blend.read(e)) {
    LLOG(E) << "failed to parse blend";
    return false;
  }
  e = root->FirstChildElement("gyro");
  if (e != nullptr && !gyro.read(e)) {
    LLOG(E) << "failed to parse gyro";
    return false;
  }
  e = root->FirstChildElement("output");
  if (e == nullptr || !output.read(e)) {
    LLOG(E) << "failed to parse output";
    return false;
  }
  // These four readers always return true, so their results are not tested.
  if ((e = root->FirstChildElement("color"))) color.read(e);
  if ((e = root->FirstChildElement("logo"))) logo.read(e);
  if ((e = root->FirstChildElement("depthMap"))) depthMap.read(e);
  if ((e = root->FirstChildElement("gps"))) gps.read(e);
  // Can only switch the option off, and needs both the input and blend sections to be read: it
  // stays on for generation 1, "ostra2", and for inputs other than video.
  blend.enableVantrel = blend.enableVantrel && input.generation == 1 && input.type != 1;
  return true;
}

// ---- writer ----

bool BlendParam::write(TiXmlElement* element) const {
  // Switches are written as 1 or 0, which ParseBool reads back.
  element->SetAttribute("useTopFixer", useTopFixer ? 1 : 0);
  SetDouble(element, "templateBlendAngle", templateBlendAngle);
  SetDouble(element, "opticalBlendAngle", opticalBlendAngle);
  element->SetAttribute("enableColorAdjustment", enableColorAdjustment ? 1 : 0);
  // Undoes the reader's conversion to radians; pi stored as a float comes out as "180" after
  // rounding to six digits.
  SetDouble(element, "vr180Yaw", static_cast<double>(vr180Yaw) / kPi * 180);
  if (!panoOffset.empty()) {
    TiXmlElement offset("offset");
    // The reader has already converted panoOffset for its crop, so 0 is written to keep it from
    // being converted again.
    offset.SetAttribute("sourceCropType", 0);
    TiXmlElement pano("pano");
    pano.InsertEndChild(TiXmlText(panoOffset.c_str()));
    offset.InsertEndChild(pano);
    element->InsertEndChild(offset);
    TiXmlElement capture("capture");
    capture.SetAttribute("index", captureTimeIndex);
    // The field is in milliseconds and the document in seconds, so 2500 is written as "2.5".
    SetDouble(&capture, "time", static_cast<double>(captureTime) / 1000.0);
    element->InsertEndChild(capture);
  } else {
    // Without a pano offset the geometry is described by a calibration element, the alternative
    // that BlendParam::read accepts in place of an offset.
    TiXmlElement calibration("calibration");
    calibration.SetAttribute("lensVersion", lensVersion);
    calibration.SetAttribute("lensType", lensType);
    calibration.SetAttribute("captureTimeIndex", captureTimeIndex);
    SetDouble(&calibration, "captureTime", static_cast<double>(captureTime) / 1000.0);
    calibration.SetAttribute("useDefaultCircle", useDefaultCircle ? 1 : 0);
    calibration.SetAttribute("useDefaultOffset", useDefaultOffset ? 1 : 0);
    calibration.SetAttribute("savedOffsetPath", savedOffsetPath);
    element->InsertEndChild(calibration);
  }
  auto eye = [](const char* name, const std::vector<bool>& values) {
    TiXmlElement e(name);
    for (bool v : values) {
      TiXmlElement s("selection");
      s.SetAttribute("value", v ? 1 : 0);
      e.InsertEndChild(s);
    }
    return e;
  };
  TiXmlElement selection("lensSelection");
  if (mode == 0) {
    if (!leftEyeSelection.empty()) selection.InsertEndChild(eye("pano", leftEyeSelection));
  } else if (!leftEyeSelection.empty() && !rightEyeSelection.empty()) {
    selection.InsertEndChild(eye("leftEye", leftEyeSelection));
    selection.InsertEndChild(eye("rightEye", rightEyeSelection));
  }
  element->InsertEndChild(selection);
  return true;
}

// Builds the document section by section and stops at the first one that cannot be inserted.
// `text` is assigned at the very end, so on failure it keeps its old contents.
bool StitchParam::DumpXmlText(const std::string& path, std::string* text) const {
  TiXmlDocument doc(path.c_str());
  // TinyXML inserts a copy and returns a pointer to it, so later children must be added through
  // root and not to the temporary.
  TiXmlElement* root = static_cast<TiXmlElement*>(doc.InsertEndChild(TiXmlElement("stitchParam")));
  if (root == nullptr) {
    LLOG(E) << "failed to add root element:" << path;
    return false;
  }
  auto insert = [root](const TiXmlElement& e, const char* failure) {
    if (root->InsertEndChild(e) != nullptr) return true;
    LLOG(E) << failure;
    return false;
  };

  // The input section is written as an empty element; the source files are not listed.
  if (!insert(TiXmlElement("input"), "failed to  dump input")) return false;

  TiXmlElement preferenceElement("preference");
  TiXmlElement blender("blender");
  blender.SetAttribute("hdrPreferSaturation", preference.hdrPreferSaturation ? 1 : 0);
  // The child goes in first because inserting the parent copies it as it is at that moment; a
  // child added afterwards would not reach the document.
  if (preferenceElement.InsertEndChild(blender) == nullptr ||
      !insert(preferenceElement, "failed to dump preference")) {
    return false;
  }

  TiXmlElement blendElement("blend");
  if (!blend.write(&blendElement) || !insert(blendElement, "failed to dump blend")) return false;

  TiXmlElement gyroElement("gyro");
  TiXmlElement angle("angle");
  // Of the gyro settings, just the difference rotation is written.
  SetDouble(&angle, "diff_quatx", gyro.diffQuatX);
  SetDouble(&angle, "diff_quaty", gyro.diffQuatY);
  SetDouble(&angle, "diff_quatz", gyro.diffQuatZ);
  SetDouble(&angle, "diff_quatw", gyro.diffQuatW);
  if (gyroElement.InsertEndChild(angle) == nullptr || !insert(gyroElement, "failed to dump gyro")) {
    return false;
  }

  TiXmlElement outputElement("output");
  outputElement.SetAttribute("width", output.width);
  outputElement.SetAttribute("height", output.height);
  outputElement.SetAttribute("dst", output.dst);
  if (!insert(outputElement, "failed to dump output")) return false;

  // A section that was not in the document is left out rather than written with default values.
  if (!color.isDefault) {
    TiXmlElement e("color");
    e.SetAttribute("brightness", color.brightness);
    e.SetAttribute("contrast", color.contrast);
    e.SetAttribute("highlight", color.highlight);
    e.SetAttribute("shadow", color.shadow);
    e.SetAttribute("saturation", color.saturation);
    e.SetAttribute("tempture", color.tempture);
    e.SetAttribute("tint", color.tint);
    e.SetAttribute("sharpness", color.sharpness);
    if (!insert(e, "failed to dump color")) return false;
  }
  if (!logo.isDefault) {
    TiXmlElement e("logo");
    e.SetAttribute("src", logo.src);
    SetDouble(&e, "angle", logo.angle);
    TiXmlElement rotation("rotation");
    SetDouble(&rotation, "x", logo.rotationX);
    SetDouble(&rotation, "y", logo.rotationY);
    SetDouble(&rotation, "z", logo.rotationZ);
    SetDouble(&rotation, "w", logo.rotationW);
    if (e.InsertEndChild(rotation) == nullptr) {
      LLOG(E) << "failed to dump logo";
      return false;
    }
    if (!insert(e, "failed to dump logo")) return false;
  }
  if (!depthMap.isDefault) {
    TiXmlElement e("depthMap");
    e.SetAttribute("enable", depthMap.enable ? 1 : 0);
    e.SetAttribute("inverse", depthMap.inverse ? 1 : 0);
    e.SetAttribute("path", depthMap.path);
    if (!insert(e, "failed to dump depthMap")) return false;
  }
  if (gps.valid) {
    TiXmlElement e("gps");
    e.SetAttribute("status", gps.status);
    SetDouble(&e, "latitude", gps.latitude);
    SetDouble(&e, "longitude", gps.longitude);
    SetDouble(&e, "altitude", gps.altitude);
    SetDouble(&e, "velocity_east", gps.velocity_east);
    SetDouble(&e, "velocity_north", gps.velocity_north);
    SetDouble(&e, "velocity_up", gps.velocity_up);
    SetDouble(&e, "h_accuracy", gps.h_accuracy);
    SetDouble(&e, "v_accuracy", gps.v_accuracy);
    SetDouble(&e, "speed_accuracy", gps.speed_accuracy);
    if (!insert(e, "failed to dump gps")) return false;
  }

  TiXmlPrinter printer;
  doc.Accept(&printer);
  *text = printer.Str();
  return true;
}

bool StitchParam::DumpXml(const std::string& path) const {
  std::string text;
  // The text is complete before the file is touched, so a failure while building it leaves the
  // disk unchanged.
  if (!DumpXmlText(path, &text)) return false;
  // Written whole: a failed save leaves the host's previous file as it was.
  return kerfa::WriteFileWhole(path, text.data(), static_cast<int64_t>(text.size()));
}
