/*
 * Reads and edits the metadata of a still image from two places: the extra-info trailer in
 * extraInfoAsset_ and the Exif and XMP data in exifImage_. Parse fills them, and an offset found
 * in Exif fields goes to exifMetadata_, which serves when there is no trailer. Metadata and lens
 * queries ask the trailer first, while GetOffset and the image size prefer Exif. Whether data_
 * holds bytes decides if parsing works from memory or from the path. Exif and XMP deletions stay
 * in memory until Save.
 */
#include "Source/ImageAsset/ImageAsset.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ExtraInfoIOUtil.h"
#include "Stabilization/FixedExposureRawData.h"
#include "Stabilization/FixedGyroRawData.h"
#include "Stabilization/FixedThreeARawData.h"
#include "Stabilization/FixedTimeMapRawData.h"
#include "Stabilization/FixedTimelapseRawData.h"
#include "Util/OffsetUtil.h"
#include "extra_info/gyro_data_parser.h"
#include "extra_info/metadata_keys.h"
#include "extra_info/offset_serializer.h"
#include "extra_info/tobbel_v1_serializer.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

namespace keys = extra_info::metadata;

// Exiv2's XMP toolkit set-up is not thread-safe: run it once before the first image is opened.
void InitializeXmpOnce() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

// Allocated once and never freed, so the reference stays valid even while other statics are
// destroyed at exit.
const extra_info::MetadataValue& EmptyValue() {
  static const extra_info::MetadataValue* const value = new extra_info::MetadataValue();
  return *value;
}

// Compares backwards from the last character, so "A.JPG" ends with ".jpg". The size check comes
// first because std::equal reads suffix.size() characters of text. The casts are needed because
// std::tolower is undefined for negative char values.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Takes the function name from the caller, so the log record names that method and not this
// helper.
void LogNoExtraInfo(const char* function) {
  vlm::LLogMessage(__FILE__, function, __LINE__, vlm::LOG_LEVEL_E).stream()
      << "AssetFile does not contain ExtraInfo!";
}

// Exiv2 rejects keys it does not know by throwing; those count as absent.
Exiv2::ExifData::iterator FindExif(Exiv2::ExifData& data, const std::string& key) {
  try {
    return data.findKey(Exiv2::ExifKey(key));
  } catch (const std::exception&) {
    return data.end();
  }
}

Exiv2::XmpData::iterator FindXmp(Exiv2::XmpData& data, const std::string& key) {
  try {
    return data.findKey(Exiv2::XmpKey(key));
  } catch (const std::exception&) {
    return data.end();
  }
}

// All bytes of the value; big-endian order leaves undefined-type bytes as stored.
std::string ValueBytes(const Exiv2::Value& value, Exiv2::ByteOrder order) {
  const long size = value.size();
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  const long copied = value.copy(reinterpret_cast<Exiv2::byte*>(&bytes[0]), order);
  // The clamp keeps a negative or too large answer of copy from reaching resize.
  bytes.resize(static_cast<size_t>(std::clamp<long>(copied, 0, size)));
  return bytes;
}

// The numbers of the "_"-separated pieces, empty pieces skipped, up to the first piece that is
// no number; stops once more than `enough` were read.
std::vector<double> LeadingNumbers(const std::string& text, size_t enough) {
  // "1_2__x_5" gives 1 and 2: the empty piece is skipped and "x" ends the reading. With enough =
  // 6, a text of eight numbers gives seven, so the caller can tell exactly six from more than six.
  std::vector<double> numbers;
  size_t begin = 0;
  while (begin <= text.size() && numbers.size() <= enough) {
    size_t end = text.find('_', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) {
      const std::string piece = text.substr(begin, end - begin);
      char* stop = nullptr;
      const double value = std::strtod(piece.c_str(), &stop);
      // strtod leaves stop at the start when it converted nothing. A piece that merely begins with
      // a number, such as "3abc", still counts as 3.
      if (stop == piece.c_str()) break;
      numbers.push_back(value);
    }
    begin = end + 1;
  }
  return numbers;
}

}  // namespace

// Only stores the location. Nothing is read before Parse or LoadData.
ImageAsset::ImageAsset(const std::string& url, int64_t networkId)
    : url_(url), networkId_(networkId) {}

ImageAsset::~ImageAsset() = default;

bool ImageAsset::Parse(MetadataOption option) {
  if ((option & MetadataOption::ExtraInfo) != 0 && !extraInfoAsset_) {
    extraInfoAsset_ = ParseExtraInfo();
    // The flag records that the trailer was looked for, not that it was found. Whether there is
    // one shows in extraInfoAsset_.
    parsedMask_ |= kExtraInfoParsed;
  }
  // Exif is read when asked for, and also as the fallback when no trailer is held: a Parse for
  // ExtraInfo alone can still find an offset in the Exif fields. The mask keeps an image that was
  // read once from being read again.
  if (((option & MetadataOption::Exif) != 0 || !extraInfoAsset_) &&
      (parsedMask_ & MetadataOption::Exif) == 0) {
    if (ParseExif()) return true;
    LLOG(I) << "Parse MetadataOption::Exif failed.";
  }
  return extraInfoAsset_ != nullptr;
}

// Bytes in data_ go before the path, as in ParseExif, so trailer and Exif come from the same copy
// of the file. A trailer that does not parse gives null.
std::unique_ptr<ExtraInfoAsset> ImageAsset::ParseExtraInfo() const {
  auto asset = data_.empty()
                   ? std::make_unique<ExtraInfoAsset>(Path(), cacheDirectory_, networkId_)
                   : std::make_unique<ExtraInfoAsset>(data_, true);
  if (!asset->Parse(static_cast<MetadataOption>(kExtraInfoParsed))) return nullptr;
  return asset;
}

// Replaces a trailer asset already held, along with its state. The path goes before data_ here,
// the reverse of ParseExtraInfo.
void ImageAsset::AppendNewExtraInfo(int version) {
  extraInfoAsset_ = !Path().empty()
                        ? std::make_unique<ExtraInfoAsset>(Path(), cacheDirectory_, networkId_)
                        : std::make_unique<ExtraInfoAsset>(data_, false);
  extraInfoAsset_->SetupNewExtraInfo(version);
  parsedMask_ |= kExtraInfoParsed;
}

bool ImageAsset::ParseExif() {
  InitializeXmpOnce();
  std::shared_ptr<Exiv2::Image> image;
  try {
    if (!data_.empty()) {
      // Exiv2 reads a memory block in place and copies it only when it writes, so data_ must not
      // change while exifImage_ still reads from it.
      image.reset(Exiv2::ImageFactory::open(data_.data(), static_cast<long>(data_.size()))
                      .release());
    } else if (!Path().empty()) {
      image.reset(Exiv2::ImageFactory::open(Path(), true).release());
    }
  } catch (const Exiv2::AnyError& e) {
    LLOG(W) << "image open failed... " << e.what();
    exifImage_.reset();
    return false;
  } catch (const std::exception& e) {
    LLOG(W) << "image open failed... " << e.what();
    exifImage_.reset();
    return false;
  }
  // Kept before the metadata is read: if readMetadata throws, the image stays but the parsed flag
  // is not set, and a later Parse tries again. ImageWidth and ImageHeight therefore check the flag
  // as well as the pointer.
  exifImage_ = image;
  if (!exifImage_) return false;
  try {
    exifImage_->readMetadata();
  } catch (const Exiv2::AnyError& e) {
    LLOG(E) << "failed read exif/xmp meta: " << e.what();
    return false;
  } catch (const std::exception& e) {
    LLOG(E) << "failed read exif/xmp meta: " << e.what();
    return false;
  }
  parsedMask_ |= kExifParsed;
  // An offset found by an earlier parse is kept. Reset clears it, and the next parse then looks
  // again.
  if (!exifMetadata_) ParseExifOffset();
  return true;
}

void ImageAsset::ParseExifOffset() {
  // The first parser that succeeds ends the chain, so the order is the priority: the model field,
  // then a marked maker note, then the plain text note.
  if (!ParseExifModel() && !ParseExifMakerNote() && !ParseExifManufacturerNotes()) {
    LLOG(W) << "[warning] ParseExifManufacturerNotes failed!";
  }
  // When there is an offset, the camera is looked up from it, whichever parser supplied it.
  if (exifMetadata_ && exifMetadata_->Has(keys::kOffset)) {
    camera_ = OffsetUtil::GetVelmoraCamera(AssetValue::String(exifMetadata_->Get(keys::kOffset)));
  }
}

// A missing image or key answers false and leaves bytes alone. A field that is present but empty
// answers true with an empty string, so callers still have to check the content.
bool ImageAsset::ExifBytes(const char* key, std::string* bytes) const {
  if (!exifImage_) return false;
  Exiv2::ExifData& exif = exifImage_->exifData();
  auto it = FindExif(exif, key);
  if (it == exif.end()) return false;
  *bytes = ValueBytes(it->value(), Exiv2::bigEndian);
  return true;
}

bool ImageAsset::ParseExifModel() {
  if (!exifImage_) return false;
  Exiv2::ExifData& exif = exifImage_->exifData();
  auto it = FindExif(exif, "Exif.Image.Model");
  if (it == exif.end()) return false;
  std::string text;
  try {
    text = it->value().toString();
  } catch (const std::exception&) {
    return false;
  }
  // The model field may hold the offset as plain text or in Base64. An ordinary model name that is
  // neither gives false and leaves the field to the next parser. The container gets no serializer
  // because the value is set directly.
  if (OffsetUtil::IsValid(text)) {
    exifMetadata_ = std::make_unique<extra_info::MetadataContainer>(nullptr);
    exifMetadata_->Set(keys::kOffset, extra_info::MetadataValue(text));
    return true;
  }
  extra_info::OffsetSerializer serializer;
  extra_info::CameraOffset offset;
  if (!serializer.ParseBase64Encoded(text, offset)) return false;
  exifMetadata_ = std::make_unique<extra_info::MetadataContainer>(nullptr);
  // Turned back into text, because GetOffset reads this key as a string.
  exifMetadata_->Set(keys::kOffset, extra_info::MetadataValue(serializer.Serialize(offset, 3)));
  camera_ = VelmoraCamera::CameraBrac;
  return true;
}

// Takes the note only when the marker occurs somewhere in its bytes. Without it the note is left
// to ParseExifManufacturerNotes, which reads the same field as text. The serializer given to the
// container decodes the note in Update.
bool ImageAsset::ParseExifMakerNote() {
  std::string note;
  if (!ExifBytes("Exif.Photo.MakerNote", &note)) return false;
  if (note.size() < std::strlen(kTobbelV1Marker)) return false;
  if (note.find(kTobbelV1Marker) == std::string::npos) return false;
  exifMetadata_ = std::make_unique<extra_info::MetadataContainer>(
      std::make_shared<extra_info::TobbelV1PhotoSerializer>());
  exifMetadata_->Update(note);
  camera_ = VelmoraCamera::Tobbel;
  return true;
}

bool ImageAsset::ParseExifManufacturerNotes() {
  std::string note;
  // The first field that exists is used. Exif.Photo.MakerNote is read only when the other one is
  // absent, not when its content is unsuitable.
  if (!ExifBytes("Exif.Image.0x927c", &note) && !ExifBytes("Exif.Photo.MakerNote", &note)) {
    return false;
  }
  // The note is an offset, a space, then six numbers joined by "_", as in "<offset>
  // 0.1_0.2_0.3_1_2_3". Without a space or a valid offset nothing is stored.
  const size_t space = note.find(' ');
  if (space == std::string::npos) return false;
  const std::string offset = note.substr(0, space);
  if (!OffsetUtil::IsValid(offset)) return false;
  exifMetadata_ = std::make_unique<extra_info::MetadataContainer>(nullptr);
  exifMetadata_->Set(keys::kOffset, extra_info::MetadataValue(offset));
  constexpr size_t kGyroValues = 6;
  const std::vector<double> numbers = LeadingNumbers(note.substr(space + 1), kGyroValues);
  // Six exactly: the copy writes as many values as were read, so this check also bounds it. With
  // five or seven numbers the gyro value is left out but the offset is kept.
  if (numbers.size() == kGyroValues) {
    extra_info::MotionItem item{};
    std::copy(numbers.begin(), numbers.end(), item.values);
    exifMetadata_->Set(keys::kGyro, extra_info::MetadataValue::Of(item));
  }
  return true;
}

// An offset from Exif replaces the trailer's. Only the chosen one is checked, and an invalid one
// becomes empty, so callers can take a non-empty answer as valid.
std::string ImageAsset::GetOffset() const {
  std::string offset = extraInfoAsset_ ? extraInfoAsset_->GetOffset() : std::string();
  if (exifMetadata_ && exifMetadata_->Has(keys::kOffset)) {
    offset = AssetValue::String(exifMetadata_->Get(keys::kOffset));
  }
  return OffsetUtil::IsValid(offset) ? offset : std::string();
}

// The .vlmp ending is enough by itself. A .jpg also needs a valid offset, since ordinary photos
// share that ending. Other names depend on a camera recognised from Exif.
bool ImageAsset::IsVlmFormat() const {
  if (EndsWithNoCase(url_.path, ".vlmp")) return true;
  if (EndsWithNoCase(url_.path, ".jpg") && !GetOffset().empty()) return true;
  return camera_ != nullptr;
}

bool ImageAsset::IsPanoramaFormat() const {
  // Asked first, so an image that IsVlmFormat accepts is not taken for a finished panorama even if
  // its XMP says equirectangular.
  if (IsVlmFormat()) return false;
  static const char* const kProjection = "Xmp.GPano.ProjectionType";
  if (!HasMetadata(kProjection, MetadataOption::Xmp) || !exifImage_) return false;
  Exiv2::XmpData& xmp = exifImage_->xmpData();
  auto it = FindXmp(xmp, kProjection);
  if (it == xmp.end()) return false;
  try {
    return it->value().toString() == "equirectangular";
  } catch (const std::exception&) {
    return false;
  }
}

// A missing key means false. The presence check also keeps GetExtraMetadata from logging when
// nothing was parsed.
bool ImageAsset::IsFisheye3D() const {
  return HasMetadata(keys::kQuirraStatusMode, MetadataOption::ExtraInfo) &&
         AssetValue::Int(GetExtraMetadata(keys::kQuirraStatusMode)) == 1;
}

// A panorama is never a normal plane. After that a trailer decides alone, and without one a
// missing offset marks an ordinary picture.
bool ImageAsset::IsNormalPlane() const {
  if (IsPanoramaFormat()) return false;
  if (extraInfoAsset_) return extraInfoAsset_->IsNormalPlane();
  return GetOffset().empty();
}

// A trailer that names no camera does not hide the one found through Exif.
const VelmoraCamera* ImageAsset::CaptureCamera() const {
  if (extraInfoAsset_ && extraInfoAsset_->CaptureCamera() != nullptr) {
    return extraInfoAsset_->CaptureCamera();
  }
  return camera_;
}

// A trailer answers even if an Exif offset exists. Without a trailer the value is worked out from
// the offset, and -1 means there is none.
int ImageAsset::CaptureCameraLensType() const {
  if (extraInfoAsset_) return extraInfoAsset_->CaptureCameraLensType();
  const std::string offset = GetOffset();
  return offset.empty() ? -1 : OffsetUtil::GetLensType(offset);
}

int ImageAsset::CaptureCameraLensVersion() const {
  if (extraInfoAsset_) return extraInfoAsset_->CaptureCameraLensVersion();
  const std::string offset = GetOffset();
  return offset.empty() ? -1 : OffsetUtil::GetLensVersion(offset);
}

// Unlike lens type and version, the answer without an offset is 0, so it can be used as a count.
int ImageAsset::CaptureLensCount() const {
  if (extraInfoAsset_) return extraInfoAsset_->CaptureLensCount();
  const std::string offset = GetOffset();
  return offset.empty() ? 0 : OffsetUtil::GetLensCount(offset);
}

bool ImageAsset::QuarterTurned() const {
  static const char* const kOrientation = "Exif.Image.Orientation";
  if (!HasMetadata(kOrientation, MetadataOption::Exif)) return false;
  // Needs no null check: HasMetadata finds an Exif key only while exifImage_ is set.
  Exiv2::ExifData& exif = exifImage_->exifData();
  auto it = FindExif(exif, kOrientation);
  if (it == exif.end()) return false;
  // Asking for little-endian makes the bytes independent of the file's own order: a 16-bit
  // orientation of 6 gives 06 00 either way.
  const std::string bytes = ValueBytes(it->value(), Exiv2::littleEndian);
  const int32_t orientation = AssetValue::Int(extra_info::MetadataValue(bytes));
  // Exif orientations 6 and 8 are the two rotations by 90 degrees, for which width and height
  // swap.
  return orientation == 6 || orientation == 8;
}

// Gives the width as displayed: 4000 x 3000 stored pixels with orientation 6 have width 3000 and
// height 4000. Until Exif has been read, the trailer's width is used, or 0 without a trailer.
int ImageAsset::ImageWidth() const {
  if ((parsedMask_ & MetadataOption::Exif) == 0 || !exifImage_) {
    return extraInfoAsset_ ? extraInfoAsset_->GetWidth() : 0;
  }
  return QuarterTurned() ? exifImage_->pixelHeight() : exifImage_->pixelWidth();
}

int ImageAsset::ImageHeight() const {
  // Has to stay the same condition as in ImageWidth, or the two could take their sizes from
  // different sources.
  if ((parsedMask_ & MetadataOption::Exif) == 0 || !exifImage_) {
    return extraInfoAsset_ ? extraInfoAsset_->GetHeight() : 0;
  }
  return QuarterTurned() ? exifImage_->pixelWidth() : exifImage_->pixelHeight();
}

// Several option bits may be set, and a hit in one place is enough. For ExtraInfo a trailer's
// answer is final: exifMetadata_ is asked only when there is no trailer, the same order as in
// GetExtraMetadata.
bool ImageAsset::HasMetadata(const std::string& key, MetadataOption option) const {
  if ((option & MetadataOption::Exif) != 0 && exifImage_) {
    Exiv2::ExifData& exif = exifImage_->exifData();
    if (FindExif(exif, key) != exif.end()) return true;
  }
  if ((option & MetadataOption::Xmp) != 0 && exifImage_) {
    Exiv2::XmpData& xmp = exifImage_->xmpData();
    if (FindXmp(xmp, key) != xmp.end()) return true;
  }
  if ((option & MetadataOption::ExtraInfo) != 0) {
    if (extraInfoAsset_) return extraInfoAsset_->HasMetadata(key, option);
    return exifMetadata_ && exifMetadata_->Has(key);
  }
  return false;
}

// Removes the key from each place named in option. Only an Exif or XMP entry that was really
// erased sets metadataDeleted_, which Save needs to see before it rewrites the image. Trailer keys
// are handled by the trailer asset.
void ImageAsset::DeleteMetadata(const std::string& key, MetadataOption option) {
  if ((option & MetadataOption::Exif) != 0 && exifImage_) {
    Exiv2::ExifData& exif = exifImage_->exifData();
    auto it = FindExif(exif, key);
    if (it != exif.end()) {
      exif.erase(it);
      metadataDeleted_ = true;
    }
  }
  if ((option & MetadataOption::Xmp) != 0 && exifImage_) {
    Exiv2::XmpData& xmp = exifImage_->xmpData();
    auto it = FindXmp(xmp, key);
    if (it != xmp.end()) {
      xmp.erase(it);
      metadataDeleted_ = true;
    }
  }
  if ((option & MetadataOption::ExtraInfo) != 0 && extraInfoAsset_) {
    extraInfoAsset_->DeleteMetadata(key, option);
  }
}

const extra_info::MetadataValue& ImageAsset::GetExtraMetadata(const std::string& key) const {
  // A key missing from the trailer is not looked up in exifMetadata_.
  if (extraInfoAsset_) return extraInfoAsset_->GetExtraMetadata(key);
  if (exifMetadata_) return exifMetadata_->Get(key);
  LLOG(W) << "both extraInfoAsset and exifMetadata empty, return empty value, "
          << "did you forget check Parse return value ? ";
  return EmptyValue();
}

void ImageAsset::SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) {
  // Only a trailer takes new values, so Parse must have found one or AppendNewExtraInfo must have
  // run. Otherwise the value is dropped with a log entry.
  if (!extraInfoAsset_) {
    LLOG(E) << "extraInfoAsset_ is empty, but we try to SetExtraMetadata!!!";
    return;
  }
  extraInfoAsset_->SetExtraMetadata(key, value);
}

// Reads the whole file once and keeps bytes already held. An empty file counts as a failure.
bool ImageAsset::LoadData() {
  if (!data_.empty()) return true;
  std::unique_ptr<extra_info::IOSource> source(
      CreateExtraInfoSource(url_, cacheDirectory_, networkId_));
  int64_t size = 0;
  if (!source || source->GetSize(&size) != 0 || size <= 0) return false;
  // One read carries at most INT_MAX bytes: a larger file would be read in part.
  if (size > INT_MAX) {
    LLOG(E) << "image too large to load: " << size << " bytes";
    return false;
  }
  data_.resize(static_cast<size_t>(size));
  if (source->Read(data_.data(), static_cast<int>(size), 0) != 0) {
    // A failed read must leave data_ empty, because non-empty data_ makes the parsers read from
    // memory and would hand them a partly filled buffer.
    data_.clear();
    data_.shrink_to_fit();
    return false;
  }
  return true;
}

bool ImageAsset::Save() {
  if (extraInfoAsset_) extraInfoAsset_->Save();
  // The Exif rewrite below runs only when data_ holds the file and something was deleted.
  if (data_.empty() || !metadataDeleted_) return true;
  // After Reset the edited image is gone: nothing is left to write.
  if (!exifImage_) return true;
  try {
    exifImage_->writeMetadata();
  } catch (const std::exception& e) {
    // The image's bytes are not what the edit meant: keep the file as it is.
    LLOG(E) << "failed write exif/xmp meta: " << e.what();
    return false;
  }
  extraInfoAsset_ = ParseExtraInfo();

  Exiv2::BasicIo& io = exifImage_->io();
  long read = 0;
  long size = 0;
  try {
    size = static_cast<long>(io.size());
    // The limit exists because the length is passed to Write as an int. Exiv2's open answers 0 on
    // success.
    if (size > 0 && size <= INT_MAX && io.open() == 0) {
      data_.assign(static_cast<size_t>(size), 0);
      // The write may leave the position anywhere, and the read has to cover the image from its
      // first byte.
      io.seek(0, Exiv2::BasicIo::beg);
      read = io.read(data_.data(), size);
      io.close();
    }
  } catch (const std::exception&) {
    // An exception counts as nothing read, so the one check below covers it together with an empty
    // image, a failed open and a short read.
    read = 0;
  }
  if (read <= 0 || read != size) {
    LLOG(E) << "read data from exiv2 image failed";
    return false;
  }
  // An image made from bytes alone has no place to be written to. Its result is the new content of
  // data_.
  if (url_.path.empty()) return true;

  bool ok = true;
  std::unique_ptr<extra_info::IOSource> source(
      CreateExtraInfoSource(url_, cacheDirectory_, networkId_));
  const int length = static_cast<int>(data_.size());
  // Truncate comes after Write to cut off what is left of a longer old file: 4800 new bytes over
  // 5000 would leave 200 old ones at the end. ExtraInfoCachedSource refuses both calls, so saving
  // a web image through the cache gives false.
  if (!source || source->Write(data_.data(), length, 0) != 0 || source->Truncate(length) != 0) {
    LLOG(E) << "write data to image fail";
    ok = false;
  }
  return ok;
}

// Drops what was parsed but keeps data_, so the next Parse can work from the loaded bytes without
// reading the file again.
void ImageAsset::Reset() {
  parsedMask_ = 0;
  exifImage_.reset();
  extraInfoAsset_.reset();
  exifMetadata_.reset();
}

std::shared_ptr<vlm::EmPlaylist> ImageAsset::GetEmPlayList() const {
  if (extraInfoAsset_) return extraInfoAsset_->GetEmPlayList();
  LLOG(E) << "extraInfoAsset_ is empty, GetEmPlayList return nullptr";
  return nullptr;
}

// 0.0 can also be a real offset, so the log entry is what tells a missing trailer apart.
double ImageAsset::GetFirstFrameTimeOffsetMs() const {
  if (extraInfoAsset_) return extraInfoAsset_->GetFirstFrameTimeOffsetMs();
  LLOG(E) << "extraInfoAsset_ is empty, GetFirstFrameTimeOffsetMs return 0.0";
  return 0.0;
}

// Frames live in the trailer, so without one the answer is -1 and nothing is written.
int ImageAsset::WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int length) {
  return extraInfoAsset_ ? extraInfoAsset_->WriteFrame(info, data, length) : -1;
}

// Forwarded to the trailer asset, with the fixed answer of a file without one.
#define VLM_TRAILER_OWNER ImageAsset
#include "Source/ExtraInfoAsset/TrailerForwards.inc"

#undef VLM_FORWARD
#undef VLM_FORWARD_LOGGED
#undef VLM_TRAILER_OWNER

}  // namespace zelrender
