// Photos are made by the FFmpeg tool and edited with Exiv2 by the tests; what the asset reads is
// cross-checked with exiftool where a field is written.
#include "Source/ImageAsset/ImageAsset.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ImageAsset/test/photo_fixture.h"
#include "Util/OffsetUtil.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using test::Base64;
using test::Bytes;
using test::EditMetadata;
using test::Exiftool;
using test::MakePicture;
using test::MakeOffset;
using test::ReadAll;
using test::SetUndefined;
using test::StoredSize;
using test::TobbelNote;
using vlm_test::CapturedLog;
using vlm_test::Contains;

// Gives a test its own directory with a freshly made 64x48 JPEG, and hands out edited copies of
// it. A typical test sets EXIF or XMP values through Photo, checks with exiftool that they were
// stored as meant, then parses the copy with ImageAsset and compares the answers. The original
// picture is left unedited, so the cases of a loop do not inherit each other's tags.
class ImageAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT forms end SetUp at once, and GoogleTest then skips the test body, so no test runs
    // without its picture.
    ASSERT_TRUE(dir_.ok());
    jpeg_ = dir_ / "photo.jpg";
    ASSERT_TRUE(MakePicture(jpeg_));
  }

  // The photo copied to `name`, edited; TIFF when the EXIF will not fit one JPEG segment.
  std::string Photo(const std::string& name, const std::function<void(Exiv2::Image&)>& edit,
                    bool tiff = false) {
    const std::string path = dir_ / name;
    // The TIFF is made on first request and kept in tiff_ for later calls, so tests that use JPEG
    // alone do not pay for it. The check inside is an EXPECT because an ASSERT needs a function
    // returning void.
    if (tiff && tiff_.empty()) {
      tiff_ = dir_ / "photo.tif";
      EXPECT_TRUE(MakePicture(tiff_));
    }
    // Loops pass the same name again, such as "note.jpg", so an existing copy must be replaced;
    // without the option copy_file would throw on the second round.
    std::filesystem::copy_file(tiff ? tiff_ : jpeg_, path,
                               std::filesystem::copy_options::overwrite_existing);
    EditMetadata(path, edit);
    return path;
  }

  vlm_test::TempDir dir_{"image_asset"};
  std::string jpeg_;
  std::string tiff_;
};

// The camera offset can sit in the EXIF model text, either plain or in Base64. An ordinary model
// name must yield no camera at all, yet Parse still succeeds because the EXIF itself was read.
TEST_F(ImageAssetTest, ModelTextOffsets) {
  const std::string offset = MakeOffset(3, 1);
  extra_info::OffsetSerializer serializer;
  extra_info::CameraOffset parsed;
  ASSERT_TRUE(serializer.Parse(offset, parsed));
  // The Base64 case expects the offset as the serializer writes it after parsing, not the text
  // that was encoded; the plain case expects its text back unchanged.
  const std::string reserialized = serializer.Serialize(parsed, 3);
  const struct Case {
    const char* name;
    std::string model;
    std::string offset;  // expected; empty for none
    bool brac;           // the camera comes from the Base64 path first
  } kCases[] = {
      {"plain", offset, offset, false},
      {"base64", Base64(offset), reserialized, true},
      {"garbage", "Velmora One", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Photo(std::string(c.name) + ".jpg", [&](Exiv2::Image& image) {
      image.exifData()["Exif.Image.Model"] = c.model;
    });
    // An independent tool confirms the stored text first, so a later mismatch points at the asset
    // and not at how the photo was prepared.
    EXPECT_EQ(Exiftool(path, {"-s3", "-Model"}), c.model);
    ImageAsset asset(path);
    std::string log;
    log = CapturedLog([&] { EXPECT_TRUE(asset.Parse(MetadataOption::ExtraInfo)); });
    EXPECT_EQ(asset.GetOffset(), c.offset);
    EXPECT_EQ(asset.HasMetadata("offset", MetadataOption::ExtraInfo), !c.offset.empty());
    EXPECT_EQ(asset.IsVlmFormat(), !c.offset.empty());
    // The warning marks that no offset was found, so it has to appear for the ordinary name and
    // stay away when the model text already gave one.
    EXPECT_EQ(Contains(log, "[warning] ParseExifManufacturerNotes failed!"), c.offset.empty());
    // Without an offset the answers are a null camera, zero lenses and lens type -1, and the
    // picture counts as a normal plane. The remaining checks need an offset, hence the continue.
    if (c.offset.empty()) {
      EXPECT_EQ(asset.CaptureCamera(), nullptr);
      EXPECT_EQ(asset.CaptureLensCount(), 0);
      EXPECT_EQ(asset.CaptureCameraLensType(), -1);
      EXPECT_TRUE(asset.IsNormalPlane());
      continue;
    }
    EXPECT_EQ(asset.CaptureLensCount(), OffsetUtil::GetLensCount(c.offset));
    EXPECT_EQ(asset.CaptureCameraLensType(), 3);
    EXPECT_EQ(asset.CaptureCamera(), OffsetUtil::GetVelmoraCamera(c.offset));
    EXPECT_FALSE(asset.IsNormalPlane());
    AssetInfo info;
    EXPECT_TRUE(asset.GetAssetInfo(info));
    EXPECT_EQ(info.offset, c.offset);
    EXPECT_EQ(info.lensCount, 2);
    EXPECT_EQ(info.lensType, 3);
    // The lens version, like isTarnSelfie and totalFrames below, stays unset for a photo that has
    // no trailer. ParseOrderAndTrailer checks that the lens version and totalFrames are set when
    // there is one.
    EXPECT_FALSE(info.lensVersion.has_value());
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.isVideo, false);
    EXPECT_FALSE(info.isTarnSelfie.has_value());
    EXPECT_FALSE(info.totalFrames.has_value());
    // The same photo under another extension is no longer the maker's by name alone.
    const std::string renamed = dir_ / (std::string(c.name) + ".jpeg");
    // No overwrite option is given, so this relies on the target being new; the case name in it
    // keeps the copies apart.
    std::filesystem::copy_file(path, renamed);
    ImageAsset other(renamed);
    other.Parse(MetadataOption::Exif);
    EXPECT_EQ(other.IsVlmFormat(), other.CaptureCamera() != nullptr);
  }
}

// A first-generation maker note carries the offset in binary form along with a serial number and
// one motion sample. The model here is an ordinary name that yields no offset, so what the asset
// reports has to come from the note.
TEST_F(ImageAssetTest, TobbelMakerNote) {
  extra_info::media_offset_s binary{};
  // TobbelNote also fills `binary` with the offset it placed in the note; serializing that gives
  // the text the asset is expected to return.
  const std::string note = TobbelNote("TB0001", &binary);
  const std::string offset = extra_info::SerializeMediaOffset(binary);
  ASSERT_TRUE(OffsetUtil::IsValid(offset)) << offset;
  const std::string path = Photo("tobbel.jpg", [&](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Model"] = "Velmora One";
    SetUndefined(image, "Exif.Photo.MakerNote", note);
  });
  // The comparison leaves out the note's trailing zero bytes: for "AB" followed by two zeros the
  // last other byte is at index 1, so two characters are kept.
  EXPECT_EQ(Exiftool(path, {"-b", "-MakerNotes"}), note.substr(0, note.find_last_not_of('\0') + 1));

  ImageAsset asset(path);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(asset.GetOffset(), offset);
  EXPECT_TRUE(asset.HasMetadata("serial_number", MetadataOption::ExtraInfo));
  EXPECT_TRUE(asset.HasMetadata("gyro", MetadataOption::ExtraInfo));
  EXPECT_EQ(asset.GetExtraMetadata("gyro").size(), sizeof(extra_info::MotionItem));
  EXPECT_EQ(asset.CaptureCamera(), OffsetUtil::GetVelmoraCamera(offset));
  AssetInfo info;
  asset.GetAssetInfo(info);
  EXPECT_EQ(info.serialNumber, "TB0001");
  EXPECT_EQ(info.offset, offset);
  // The comparison of cameras above also holds when both are null, so the pointer is tested before
  // its name is read.
  if (asset.CaptureCamera() != nullptr) {
    EXPECT_EQ(info.cameraName, asset.CaptureCamera()->Name());
  }
}

// The text note is an offset, a space, then numbers joined by underscores. The space is required
// even when no numbers follow, and a gyro sample is made from exactly six numbers; five or seven
// leave the offset valid but give no sample.
TEST_F(ImageAssetTest, ManufacturerNoteTexts) {
  const std::string offset = MakeOffset(3, 1);
  // In "six" the doubled underscore leaves an empty piece that is passed over and 3e1 reads as 30,
  // so six numbers remain. In "stop at text" reading must end at x with two numbers; merely
  // skipping x would leave 1, 2, 4, 5, 6 and 7, which is six, and would wrongly give a gyro
  // sample.
  const struct Case {
    const char* name;
    std::string text;
    bool parsed;
    bool gyro;
  } kCases[] = {
      {"six", offset + " 0.5_-1.25__2_3e1_4_5", true, true},
      {"seven", offset + " 1_2_3_4_5_6_7", true, false},
      {"five", offset + " 1_2_3_4_5", true, false},
      {"stop at text", offset + " 1_2_x_4_5_6_7", true, false},
      {"offset only", offset + " ", true, false},
      {"no space", offset, false, false},
      {"bad offset", "2_x 1_2_3_4_5_6", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Photo("note.jpg", [&](Exiv2::Image& image) {
      image.exifData()["Exif.Image.0x927c"] = Exiv2::AsciiValue(c.text);
    });
    EXPECT_EQ(Exiftool(path, {"-b", "-IFD0:MakerNoteUnknownText"}), c.text);
    ImageAsset asset(path);
    asset.Parse(MetadataOption::Exif);
    // The reader is called directly because its own result is what the case describes; the result
    // of Parse is ignored above.
    EXPECT_EQ(asset.ParseExifManufacturerNotes(), c.parsed);
    EXPECT_EQ(asset.GetOffset(), c.parsed ? offset : "");
    EXPECT_EQ(asset.HasMetadata("gyro", MetadataOption::ExtraInfo), c.gyro);
    if (!c.gyro) continue;
    const extra_info::MetadataValue& gyro = asset.GetExtraMetadata("gyro");
    // The size must be settled before the copy below, which reads a whole MotionItem from the
    // value; a failed ASSERT leaves the test first.
    ASSERT_EQ(gyro.size(), sizeof(extra_info::MotionItem));
    extra_info::MotionItem item;
    // The value is plain bytes with no promise of alignment for a MotionItem, so it is copied into
    // one and not read through a cast pointer.
    std::memcpy(&item, gyro.data(), sizeof(item));
    EXPECT_EQ(item.timestamp, 0);
    const double expected[6] = {0.5, -1.25, 2, 30, 4, 5};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(item.values[i], expected[i]) << i;
  }
}

// Orientations 6 and 8 are quarter turns, so the 64x48 picture is reported as 48x64. Orientation 3
// is a half turn and, like 1, keeps the sides as stored.
TEST_F(ImageAssetTest, OrientationTurnsTheSize) {
  for (const int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const std::string path = Photo("turned.jpg", [&](Exiv2::Image& image) {
      // The cast selects Exiv2's unsigned short assignment, the type EXIF gives this tag; a plain
      // int would be stored under a different type.
      image.exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
    });
    EXPECT_EQ(Exiftool(path, {"-n", "-s3", "-Orientation"}), std::to_string(orientation));
    ImageAsset asset(path);
    EXPECT_EQ(asset.GetWidth(), 0);  // nothing read yet
    ASSERT_TRUE(asset.Parse(MetadataOption::Exif));
    const bool turned = orientation == 6 || orientation == 8;
    EXPECT_EQ(asset.GetWidth(), turned ? 48 : 64);
    EXPECT_EQ(asset.GetHeight(), turned ? 64 : 48);
  }
}

// The XMP projection makes a panorama only when it is equirectangular and the file is not a
// ".vlmp". Parsing with the Exif option is enough to make the XMP keys readable too.
TEST_F(ImageAssetTest, PanoramaProjection) {
  const struct Case {
    const char* name;
    const char* projection;
    bool panorama;
  } kCases[] = {
      {"pano.jpg", "equirectangular", true},
      {"pano.vlmp", "equirectangular", false},  // the maker's own format first
      {"cube.jpg", "cubemap", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Photo(c.name, [&](Exiv2::Image& image) {
      image.xmpData()["Xmp.GPano.ProjectionType"] = c.projection;
    });
    EXPECT_EQ(Exiftool(path, {"-s3", "-XMP-GPano:ProjectionType"}), c.projection);
    ImageAsset asset(path);
    CapturedLog([&] { asset.Parse(MetadataOption::Exif); });
    EXPECT_TRUE(asset.HasMetadata("Xmp.GPano.ProjectionType", MetadataOption::Xmp));
    EXPECT_EQ(asset.IsPanoramaFormat(), c.panorama);
    // None of these photos has a camera offset, so the extension alone decides this answer.
    EXPECT_EQ(asset.IsVlmFormat(), std::string(c.name).find(".vlmp") != std::string::npos);
    // "pano.vlmp" is in the maker's format and a normal plane at once: it has neither a camera
    // offset nor an accepted panorama projection.
    EXPECT_EQ(asset.IsNormalPlane(), !c.panorama);
  }
}

TEST_F(ImageAssetTest, ParseOrderAndTrailer) {
  {
    ImageAsset asset(jpeg_);
    EXPECT_TRUE(asset.Parse(MetadataOption::ExtraInfo));  // no trailer: EXIF is read instead
    // After the fallback to EXIF a second request for the trailer reports false, while the size
    // already read stays available. Reset drops that state, and parsing can start again.
    EXPECT_FALSE(asset.Parse(MetadataOption::ExtraInfo));
    EXPECT_EQ(asset.GetWidth(), 64);
    asset.Reset();
    EXPECT_EQ(asset.GetWidth(), 0);
    EXPECT_TRUE(asset.Parse(MetadataOption::Exif));
  }
  test::Metadata metadata = test::BaseMetadata();
  metadata[test::keys::kOffset] = test::Text(MakeOffset(3, 1));
  metadata[test::keys::kSerialNumber] = test::Text("TR42");
  const std::string path = dir_ / "trailer.jpg";
  // The camera file is the JPEG's bytes with the trailer behind them, so the same file can be read
  // both as a picture and as a camera file.
  test::WriteFile(path, test::MakeCameraFile(3, metadata, {}, false, ReadAll(jpeg_)));
  ImageAsset asset(path);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  ASSERT_NE(asset.GetExtraInfoAsset(), nullptr);
  // Unlike the photo without a trailer above, asking again after success stays true.
  EXPECT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(asset.GetOffset(), MakeOffset(3, 1));
  // Until EXIF is parsed the width is the trailer's; after the Exif parse below the picture's own
  // 64 is expected.
  EXPECT_EQ(asset.GetWidth(), asset.GetExtraInfoAsset()->GetWidth());
  AssetInfo info;
  asset.GetAssetInfo(info);
  EXPECT_EQ(info.serialNumber, "TR42");
  EXPECT_TRUE(info.totalFrames.has_value());
  EXPECT_TRUE(info.lensVersion.has_value());
  // Exiv2 reads through the appended trailer, and bytes in memory answer the same.
  EXPECT_TRUE(asset.Parse(MetadataOption::Exif));
  EXPECT_EQ(asset.GetWidth(), 64);
  ImageAsset loaded(path);
  // LoadData comes before Parse so that parsing works from the bytes in memory; the results must
  // match those read from the path.
  ASSERT_TRUE(loaded.LoadData());
  EXPECT_EQ(loaded.Data(), ReadAll(path));
  // Combining two options with | gives an integer, which C++ does not turn back into the enum by
  // itself.
  ASSERT_TRUE(loaded.Parse(static_cast<MetadataOption>(MetadataOption::ExtraInfo |
                                                       MetadataOption::Exif)));
  EXPECT_EQ(loaded.GetOffset(), MakeOffset(3, 1));
  EXPECT_EQ(loaded.GetWidth(), 64);
}

// A hundred letters are no image, so neither trailer nor EXIF exists. The getters must still
// answer with defaults, null or empty values and log the reason where one is listed.
TEST_F(ImageAssetTest, WithoutAnyCameraData) {
  const std::string path = dir_ / "plain.bin";
  test::WriteFile(path, Bytes(100, 'x'));
  ImageAsset asset(path);
  const std::string log = CapturedLog([&] { EXPECT_FALSE(asset.Parse(MetadataOption::Exif)); });
  EXPECT_TRUE(Contains(log, "image open failed... ")) << log;
  EXPECT_TRUE(Contains(log, "Parse MetadataOption::Exif failed.")) << log;
  const struct Logged {
    const char* text;
    std::function<void()> call;
  } kLogged[] = {
      {"AssetFile does not contain ExtraInfo!", [&] { EXPECT_FALSE(asset.IsSelfie()); }},
      {"AssetFile does not contain ExtraInfo!", [&] { EXPECT_EQ(asset.BatteryType(), 0); }},
      {"extraInfoAsset_ is empty, GetEmPlayList return nullptr",
       [&] { EXPECT_EQ(asset.GetEmPlayList(), nullptr); }},
      {"extraInfoAsset_ is empty, GetFirstFrameTimeOffsetMs return 0.0",
       [&] { EXPECT_EQ(asset.GetFirstFrameTimeOffsetMs(), 0.0); }},
      {"extraInfoAsset_ is empty, but we try to SetExtraMetadata!!!",
       [&] { asset.SetExtraMetadata("offset", test::Text("x")); }},
      {"both extraInfoAsset and exifMetadata empty, return empty value, did you forget check "
       "Parse return value ? ",
       [&] { EXPECT_TRUE(asset.GetExtraMetadata("offset").empty()); }},
  };
  for (const Logged& l : kLogged) {
    // Each call gets its own capture, so a message logged by an earlier one cannot satisfy this
    // check.
    const std::string text = CapturedLog(l.call);
    EXPECT_TRUE(Contains(text, l.text)) << text;
  }
  // With no trailer the ranges fall back to 8 and 2000 instead of zero.
  EXPECT_EQ(asset.GetAccRange(), 8);
  EXPECT_EQ(asset.GetGyroRange(), 2000);
  EXPECT_EQ(asset.GetOffset(), "");
  EXPECT_EQ(asset.CaptureCamera(), nullptr);
  EXPECT_EQ(asset.GetWidth(), 0);
  EXPECT_EQ(asset.CopyGyroRawData(false), nullptr);
  EXPECT_EQ(asset.CopyGpsData().Size(), 0u);
  extra_info::FrameInfo frame{};
  EXPECT_EQ(asset.WriteFrame(frame, nullptr, 0), -1);
  // Nothing was deleted, so there is nothing to write and Save counts as a success.
  EXPECT_TRUE(asset.Save());
}

TEST_F(ImageAssetTest, LoadDataBounds) {
  EXPECT_FALSE(ImageAsset(dir_ / "missing.jpg").LoadData());
  test::WriteFile(dir_ / "empty.jpg", Bytes());
  EXPECT_FALSE(ImageAsset(dir_ / "empty.jpg").LoadData());
  // Sparse: a size one read cannot carry is refused before anything is allocated.
  const std::string huge = dir_ / "huge.jpg";
  test::WriteFile(huge, Bytes());
  // The truncate call grows an existing file but does not create one, hence the empty write before
  // it. INT_MAX is widened before adding 1, giving 2147483648 without overflowing an int.
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(INT_MAX) + 1), 0);
  ImageAsset big(huge);
  EXPECT_FALSE(big.LoadData());
  EXPECT_TRUE(big.Data().empty());
  ImageAsset asset(jpeg_);
  ASSERT_TRUE(asset.LoadData());
  // A repeated load reports success and leaves the same bytes, not a second copy appended to them.
  EXPECT_TRUE(asset.LoadData());
  EXPECT_EQ(asset.Data(), ReadAll(jpeg_));
}

// Deleting one tag and saving must remove that tag alone: the other EXIF tag and the trailer have
// to survive the rewrite, and the bytes held in memory must match the file afterwards.
TEST_F(ImageAssetTest, SaveAfterDeletingTheModel) {
  test::Metadata metadata = test::BaseMetadata();
  metadata[test::keys::kSerialNumber] = test::Text("TR42");
  const std::string path = Photo("save.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Model"] = "Velmora One";
    image.exifData()["Exif.Image.Make"] = "Velmora";
  });
  // ReadAll finishes before WriteFile is entered, so the edited photo is fully in memory when its
  // own path is overwritten with the photo plus trailer.
  test::WriteFile(path, test::MakeCameraFile(3, metadata, {}, false, ReadAll(path)));
  const Bytes before = ReadAll(path);
  {
    ImageAsset untouched(path);
    ASSERT_TRUE(untouched.LoadData());
    untouched.Parse(MetadataOption::Exif);
    // An absent tag and a malformed key are both ignored without marking a deletion, so Save has
    // no reason to touch the file.
    untouched.DeleteMetadata("Exif.Image.NoSuchTag", MetadataOption::Exif);
    untouched.DeleteMetadata("Bogus.Key", MetadataOption::Exif);
    EXPECT_TRUE(untouched.Save());
    EXPECT_EQ(ReadAll(path), before);  // nothing was deleted: nothing written
  }
  ImageAsset asset(path);
  ASSERT_TRUE(asset.LoadData());
  ASSERT_TRUE(asset.Parse(static_cast<MetadataOption>(MetadataOption::ExtraInfo |
                                                      MetadataOption::Exif)));
  ASSERT_TRUE(asset.HasMetadata("Exif.Image.Model", MetadataOption::Exif));
  asset.DeleteMetadata("Exif.Image.Model", MetadataOption::Exif);
  EXPECT_FALSE(asset.HasMetadata("Exif.Image.Model", MetadataOption::Exif));
  ASSERT_TRUE(asset.Save());
  const Bytes after = ReadAll(path);
  EXPECT_EQ(after.size(), asset.Data().size());
  EXPECT_EQ(after, asset.Data());
  EXPECT_EQ(Exiftool(path, {"-s3", "-Model"}), "");
  EXPECT_EQ(Exiftool(path, {"-s3", "-Make"}), "Velmora");
  ImageAsset reread(path);
  ASSERT_TRUE(reread.Parse(MetadataOption::ExtraInfo));
  // A successful parse alone could come from the EXIF fallback; a non-null trailer asset shows
  // that the trailer is still found after the picture in front of it was rewritten.
  ASSERT_NE(reread.GetExtraInfoAsset(), nullptr);
  AssetInfo info;
  reread.GetAssetInfo(info);
  EXPECT_EQ(info.serialNumber, "TR42");
  EXPECT_TRUE(reread.Parse(MetadataOption::Exif));
  EXPECT_FALSE(reread.HasMetadata("Exif.Image.Model", MetadataOption::Exif));
}

// Save must stop when Exiv2 cannot encode the metadata, leaving both the file and the bytes in
// memory as they were. Inside CDATA the 30000 '<' characters take one byte each and fit a segment;
// escaped as "&lt;" they take 120000, beyond the 65535 a segment length can state.
TEST_F(ImageAssetTest, FailedMetadataWriteLeavesTheFile) {
  // An XMP value that grows past one JPEG segment when Exiv2 escapes it again.
  const std::string path = Photo("big_xmp.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Model"] = "Velmora One";
  });
  Bytes bytes = ReadAll(path);
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
      "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\"><GPano:ProjectionType><![CDATA[" +
      std::string(30000, '<') +
      "]]></GPano:ProjectionType></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // The zero byte belongs to the XMP segment's signature and is added as a separate character,
  // since a C string literal converted to std::string would end at it.
  const std::string segment = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
  // first.
  const size_t length = segment.size() + 2;
  Bytes app1 = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)};
  app1.insert(app1.end(), segment.begin(), segment.end());
  // The first two bytes are the start-of-image marker, which has to stay in front of the new
  // segment.
  bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
  test::WriteFile(path, bytes);

  ImageAsset asset(path);
  ASSERT_TRUE(asset.LoadData());
  ASSERT_TRUE(asset.Parse(MetadataOption::Exif));
  // The deletion is what makes Save attempt a write; without one it would return true and leave
  // the failure untested.
  asset.DeleteMetadata("Exif.Image.Model", MetadataOption::Exif);
  // Any write would move the time stamp, even one of the same bytes.
  const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(path, stamp);
  bool saved = true;
  const std::string log = CapturedLog([&] { saved = asset.Save(); });
  EXPECT_FALSE(saved);
  EXPECT_TRUE(Contains(log, "failed write exif/xmp meta: ")) << log;
  // The message of the file write must be absent, which shows that Save gave up at the metadata
  // step before reaching the file.
  EXPECT_FALSE(Contains(log, "write data to image fail")) << log;
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
  EXPECT_EQ(ReadAll(path), bytes);
  EXPECT_EQ(asset.Data(), bytes);
}

// Here Exiv2's step succeeds in memory and the write to disk fails, the counterpart of the test
// above. Loading and parsing come first, because the file is gone afterwards.
TEST_F(ImageAssetTest, SaveToUnwritableFileReportsFailure) {
  const std::string path = Photo("locked.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Model"] = "Velmora One";
  });
  ImageAsset asset(path);
  ASSERT_TRUE(asset.LoadData());
  ASSERT_TRUE(asset.Parse(MetadataOption::Exif));
  asset.DeleteMetadata("Exif.Image.Model", MetadataOption::Exif);
  std::filesystem::remove(path);
  // A directory under the same name cannot be opened for writing even by root, whom permission
  // bits would not stop.
  std::filesystem::create_directory(path);  // the path no longer opens as a file
  bool saved = true;
  const std::string log = CapturedLog([&] { saved = asset.Save(); });
  EXPECT_FALSE(saved);
  EXPECT_TRUE(Contains(log, "write data to image fail")) << log;
}

// Malformed notes and cut-off files may yield no data but must not throw. The notes cover a marker
// one character short, a marker with nothing behind it, a serial with no terminator, and texts of
// 100000 pieces.
TEST_F(ImageAssetTest, HostileInputsNeverThrow) {
  const std::string offset = MakeOffset(3, 1);
  std::string pieces = offset + " ";
  for (int i = 0; i < 100000; ++i) pieces += "_";
  pieces += "1_2_3_4_5_6";
  std::string manyNumbers = offset + " ";
  for (int i = 0; i < 100000; ++i) manyNumbers += "1_";
  const struct Note {
    const char* name;
    std::string bytes;
    bool tobbel;
  } kNotes[] = {
      {"8-byte marker prefix", "VELMORAv", false},
      {"8 zero bytes", std::string(8, '\0'), false},
      {"bare marker", "VELMORAv1", true},
      {"marker without serial end", TobbelNote("", nullptr).substr(0, 136) + "ABCD", true},
      {"empty pieces", pieces, false},
      {"many numbers", manyNumbers, false},
  };
  for (const Note& n : kNotes) {
    SCOPED_TRACE(n.name);
    // The long notes exceed the 65535 bytes of one JPEG segment, so these photos are TIFF.
    const std::string path = Photo("hostile.tif", [&](Exiv2::Image& image) {
      SetUndefined(image, "Exif.Photo.MakerNote", n.bytes);
    }, true);
    // Confirms that the note was stored at full length; a value shortened on writing would no
    // longer test the case it is named for.
    ASSERT_EQ(StoredSize(path, "Exif.Photo.MakerNote"), long(n.bytes.size()));
    ImageAsset asset(path);
    EXPECT_NO_THROW(CapturedLog([&] { asset.Parse(MetadataOption::Exif); }));
    // The complete nine-character marker is enough to name the camera, even with nothing usable
    // after it; "VELMORAv" and zero bytes are not.
    EXPECT_EQ(asset.CaptureCamera() == VelmoraCamera::Tobbel, n.tobbel);
    EXPECT_NO_THROW(asset.GetOffset());
    AssetInfo info;
    EXPECT_NO_THROW(asset.GetAssetInfo(info));
  }
  // The six numbers after 10^5 empty pieces still count.
  {
    const std::string path = Photo("pieces.tif", [&](Exiv2::Image& image) {
      SetUndefined(image, "Exif.Photo.MakerNote", pieces);
    }, true);
    ImageAsset asset(path);
    asset.Parse(MetadataOption::Exif);
    EXPECT_TRUE(asset.HasMetadata("gyro", MetadataOption::ExtraInfo));
  }

  const std::string full = Photo("cut.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Model"] = "Velmora One";
    image.exifData()["Exif.Image.Orientation"] = uint16_t(6);
  });
  const Bytes bytes = ReadAll(full);
  // The cuts fall in the first markers, in the early headers, within the file, and just before its
  // last byte.
  for (const size_t cut : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(20), size_t(60),
                           bytes.size() / 4, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string path = dir_ / "truncated.jpg";
    test::WriteFile(path, Bytes(bytes.begin(), bytes.begin() + cut));
    for (const bool inMemory : {false, true}) {
      ImageAsset asset(path);
      // LoadData refuses an empty file, so the cut at 0 has no in-memory round.
      if (inMemory && !asset.LoadData()) continue;
      EXPECT_NO_THROW(CapturedLog([&] {
        asset.Parse(static_cast<MetadataOption>(MetadataOption::ExtraInfo | MetadataOption::Exif));
        asset.GetWidth();
        asset.IsPanoramaFormat();
        asset.DeleteMetadata("Exif.Image.Model", MetadataOption::Exif);
        asset.Save();
      }));
    }
  }
}

// With an empty path there is no file to read, yet an appended trailer asset makes Parse succeed
// and gives SetExtraMetadata somewhere to store its value; without one that call just logs.
TEST_F(ImageAssetTest, AppendNewExtraInfoOverBytes) {
  ImageAsset asset("");
  asset.AppendNewExtraInfo(3);
  ASSERT_NE(asset.GetExtraInfoAsset(), nullptr);
  EXPECT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  asset.SetExtraMetadata("serial_number", test::Text("NEW1"));
  EXPECT_TRUE(asset.HasMetadata("serial_number", MetadataOption::ExtraInfo));
}

}  // namespace
}  // namespace zelrender
