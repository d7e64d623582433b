/*
 * Checks the trailer asset from raw metadata bytes up to the facts it reports: value conversion,
 * parsing, camera and lens choice, the gyro step, edits and saving. MakeCameraFile or Serialize
 * makes the input, the asset is built from a buffer, a path or a URL, and Parse has to succeed
 * before its metadata can be read. Buffers and files differ: a buffer without timestamp or gyro
 * only logs, while a file fails its parse. SetExtraMetadata changes the parsed copy in memory,
 * which many tests use to try several values on one asset, and only Save carries such a change to
 * the file.
 */
#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Base/VelmoraCamera.h"
#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "Source/ExtraInfoAsset/test/file_server.h"
#include "Util/OffsetUtil.h"
#include "iosource/test/media_test_support.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace test;  // NOLINT
using vlm::test::CountOf;
using vlm::test::LogCapture;

// EXPECT and not ASSERT, because ASSERT_TRUE returns without a value and so needs a void function.
// The asset is handed back even if the parse failed.
std::unique_ptr<ExtraInfoAsset> Parsed(const Bytes& file) {
  auto asset = std::make_unique<ExtraInfoAsset>(file, true);
  EXPECT_TRUE(asset->Parse(MetadataOption::ExtraInfo));
  return asset;
}

TEST(AssetValue, Conversions) {
  const struct Case {
    Bytes bytes;
    int32_t integer;
    // The cases fit the lowest bit of the first byte, not "nonzero": 0x02 and 0x34 are false, 0x01
    // and 0xff are true.
    bool flag;
    // Needs bytes 4 to 7 in full. The seven-byte case gives 0 here, while Int64 fills the missing
    // byte with zero and still reads 0x200000001. A ninth byte changes neither.
    int32_t second;  // IntAt(1)
    int64_t wide;
  } cases[] = {
      {{}, 0, false, 0, 0},
      {{0x01}, 1, true, 0, 1},
      {{0x02}, 2, false, 0, 2},
      {{0x34, 0x12}, 0x1234, false, 0, 0x1234},
      {{1, 0, 0, 0, 2, 0, 0}, 1, true, 0, 0x0000000200000001LL},
      {{1, 0, 0, 0, 2, 0, 0, 0, 9}, 1, true, 2, 0x0000000200000001LL},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, -1, true, 0x7fffffff,
       std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    const extra_info::MetadataValue v(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(AssetValue::Int(v), c.integer);
    EXPECT_EQ(AssetValue::Flag(v), c.flag);
    EXPECT_EQ(AssetValue::IntAt(v, 1), c.second);
    EXPECT_EQ(AssetValue::Int64(v), c.wide);
    EXPECT_EQ(AssetValue::String(v).size(), c.bytes.size());
  }
}

// The bytes without a trailer read as a version-3 trailer around one metadata frame.
TEST(ExtraInfoAsset, BytesWithoutTrailer) {
  const std::string blob = Serialize({{keys::kSerialNumber, Text("SN1")}});
  const Bytes bytes(blob.begin(), blob.end());
  // The same 78 bytes written out by hand.
  Bytes expected = bytes;
  // Writes in host order, which matches the trailer's little-endian numbers on a little-endian
  // machine.
  auto put32 = [&expected](uint32_t v) { Put(expected, v); };
  // The frame's version and type, both 1, then its length: 6 bytes. With 32 zeros, two 4-byte
  // numbers and the 32-character magic that makes the 78.
  expected.push_back(1);
  expected.push_back(1);
  put32(static_cast<uint32_t>(bytes.size()));
  expected.insert(expected.end(), 32, 0);
  // The length counts from the start of the metadata to the end of the magic, so it includes the
  // 78 bytes of the trailer itself.
  put32(static_cast<uint32_t>(bytes.size() + 78));
  put32(3);
  const std::string magic = "8db42d694ccc418790edff439fe026bf";
  expected.insert(expected.end(), magic.begin(), magic.end());
  ASSERT_EQ(expected.size(), bytes.size() + 78);

  for (const Bytes* input : std::vector<const Bytes*>{&bytes, &expected}) {
    LogCapture capture;
    // The pointer tells the cases apart: only the hand-written bytes are announced as having a
    // trailer. Both must then give the same logs and the same frame.
    ExtraInfoAsset asset(*input, input == &expected);
    // With a buffer the missing timestamp, gyro and camera name are logged but don't fail the
    // parse.
    ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
    const std::string log = capture.Stop();
    EXPECT_EQ(CountOf(log, "ctor from buffer, but first frame timestamp is invaild"), 1u);
    EXPECT_EQ(CountOf(log, "ctor from buffer, but both lose kGyro and no gyro frame"), 1u);
    EXPECT_EQ(CountOf(log, "Camera Name is empty!"), 1u);
    EXPECT_EQ(asset.Path(), "");
    kerfa::WritableBufferRef frame = asset.CopyExtraFrame(1);
    ASSERT_EQ(frame.Size(), static_cast<int>(bytes.size()));
    EXPECT_EQ(Bytes(frame.Data(), frame.Data() + frame.Size()), bytes);
    ASSERT_TRUE(asset.HasMetadata(keys::kSerialNumber, MetadataOption::ExtraInfo));
    EXPECT_EQ(AssetValue::String(asset.GetExtraMetadata(keys::kSerialNumber)), "SN1");
  }
}

// Even no bytes at all parse successfully, so success doesn't mean there is a camera: it is null
// here and the lens type is -1. Each message must appear exactly once.
TEST(ExtraInfoAsset, EmptyBytesParseWithTheirLogs) {
  LogCapture capture;
  ExtraInfoAsset asset(Bytes{}, false);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  const std::string log = capture.Stop();
  for (const char* text : {"Camera Name is empty!", "Camera's LensType is incorrect. offset is ",
                           "Capture Camera is nullptr.",
                           "ctor from buffer, but first frame timestamp is invaild"}) {
    EXPECT_EQ(CountOf(log, text), 1u) << text;
  }
  EXPECT_EQ(asset.CaptureCamera(), nullptr);
  EXPECT_EQ(asset.CaptureCameraLensType(), -1);
}

// Walks through the sources of the camera. A known name decides, even against an offset that
// points to another camera; without a name a protobuf record falls back to the offset, and the
// JSON record without either gives Tobbel. An unknown name leaves the camera null. The lens type
// comes from the offset alone, so it is -1 wherever there is none.
TEST(ExtraInfoAsset, CameraAndLensPaths) {
  const struct Case {
    const char* name;
    Metadata metadata;
    bool json;
    const VelmoraCamera* camera;
    int lensType;
    const char* log;  // must appear, or null
  } cases[] = {
      {"json without camera", {{keys::kSerialNumber, Text("A")}}, true, VelmoraCamera::Tobbel, -1,
       "Camera's LensType is incorrect."},
      {"camera by name", {{keys::kCameraType, Text("Velmora Mirt")}}, false, VelmoraCamera::MIRT,
       -1, nullptr},
      {"unknown name", {{keys::kCameraType, Text("nobody")}}, false, nullptr, -1,
       "Capture Camera is nullptr."},
      {"camera from offset", {{keys::kOffset, Text(MakeOffset(33, 0))}}, false,
       VelmoraCamera::Ondri, 33,
       "get camera form offset result is SorraR, but actual camera maybe SorraRS"},
      {"name wins over offset",
       {{keys::kCameraType, Text("Velmora Tobbel")}, {keys::kOffset, Text(MakeOffset(33, 0))}},
       false, VelmoraCamera::Tobbel, 33, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    ExtraInfoAsset asset(MakeCameraFile(3, c.metadata, {}, c.json), true);
    ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
    const std::string log = capture.Stop();
    EXPECT_EQ(asset.CaptureCamera(), c.camera);
    EXPECT_EQ(asset.CaptureCameraLensType(), c.lensType);
    // A null log means the case makes no claim about the messages, not that there are none.
    if (c.log != nullptr) {
      EXPECT_EQ(CountOf(log, c.log), 1u) << log;
    }
    // The fixture's offsets describe two lenses; cases without an offset have no count to check.
    if (c.lensType != -1) {
      EXPECT_EQ(asset.CaptureLensCount(), 2);
    }
  }
}

TEST(ExtraInfoAsset, GyroStep) {
  // A file asset (with a path) whose metadata lacks both keys takes them from the gyro frame.
  vlm_test::TempDir dir;
  // 40 records of 20 bytes make 800, enough for the 560-byte head that the short case below fails
  // on.
  const Bytes gyro = GyroFrame(Stamps(5'000'000, 40, 1000), true);
  Metadata m;
  m[keys::kCameraType] = Text("Velmora Tobbel");
  // Marks the records as 20 bytes long; the size of the kGyro value checked below follows from it.
  m[keys::kIsRawGyro] = Num<uint8_t>(1);
  const std::string path = dir / "raw.mp4";
  WriteFile(path, MakeCameraFile(3, m, {{extra_info::FrameTypeGyro, gyro}}));
  ExtraInfoAsset asset(path, "", -2147483648LL);
  ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(AssetValue::Int64(asset.GetExtraMetadata(keys::kFirstFrameTimestamp)), 5'000'000);
  const extra_info::MetadataValue& first = asset.GetExtraMetadata(keys::kGyro);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(Bytes(first.data(), first.data() + 20), Bytes(gyro.begin(), gyro.begin() + 20));
  // The frame's first stamp of 5,000,000 µs, given in milliseconds.
  EXPECT_DOUBLE_EQ(asset.TimestampOffsetBetweenSystemAndMedia(), 5000.0);

  // A version-3 gyro frame shorter than its 560-byte head fails the parse.
  const std::string shortPath = dir / "short.mp4";
  // Two records are only 40 bytes.
  WriteFile(shortPath, MakeCameraFile(3, m, {{extra_info::FrameTypeGyro, GyroFrame({1, 2}, true)}}));
  LogCapture capture;
  ExtraInfoAsset shortAsset(shortPath, "", -2147483648LL);
  EXPECT_FALSE(shortAsset.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(CountOf(capture.Stop(), "parse extra gyro fail, read frame: gyro fail"), 1u);

  // No gyro frame at all: a file fails, a later photo of a group does not.
  const std::string none = dir / "none.mp4";
  WriteFile(none, MakeCameraFile(3, m, {}));
  ExtraInfoAsset noGyro(none, "", -2147483648LL);
  EXPECT_FALSE(noGyro.Parse(MetadataOption::ExtraInfo));
  // These two values make the file a later photo of a group, the one case here where a file may
  // lack both the gyro frame and the gyro keys. The same path is written again, so only the
  // metadata differs from the failing case.
  m[keys::kFileSubMediaType] = Num<int32_t>(5);
  m[keys::kFileGroupInfoIndex] = Num<int32_t>(2);
  WriteFile(none, MakeCameraFile(3, m, {}));
  ExtraInfoAsset later(none, "", -2147483648LL);
  EXPECT_TRUE(later.Parse(MetadataOption::ExtraInfo));
  EXPECT_TRUE(later.IsPhotoGroupMediaType());
}

TEST(ExtraInfoAsset, SensorRangesAndSizes) {
  const struct Case {
    // Two little-endian 32-bit numbers, first the accelerometer range, then the gyro range; 0xa0,
    // 0x0f is 4000. A zero gives the default of 8 or 2000 and one error. Four bytes are too short
    // for either, so even the valid 16 is dropped and both errors appear. An absent key gives the
    // defaults silently.
    Bytes value;  // empty: key absent
    int acc;
    int gyro;
    size_t errors;
  } cases[] = {
      {{}, 8, 2000, 0},
      {{0, 0, 0, 0, 0xa0, 0x0f, 0, 0}, 8, 4000, 1},
      {{16, 0, 0, 0, 0, 0, 0, 0}, 16, 2000, 1},
      {{16, 0, 0, 0}, 8, 2000, 2},
  };
  for (const Case& c : cases) {
    auto asset = Parsed(MakeCameraFile(3, BaseMetadata(), {}));
    if (!c.value.empty()) {
      asset->SetExtraMetadata(keys::kGyroConfigInfo,
                              extra_info::MetadataValue(c.value.data(), c.value.size()));
    }
    // Opened after the parse, so only messages from the two getters are counted.
    LogCapture capture;
    EXPECT_EQ(asset->GetAccRange(), c.acc);
    EXPECT_EQ(asset->GetGyroRange(), c.gyro);
    EXPECT_EQ(CountOf(capture.Stop(), "maybe firmware bug"), c.errors);
  }
  auto asset = Parsed(MakeCameraFile(3, BaseMetadata(), {}));
  // Four bytes are too short for a size: the width is 0, not 3840.
  asset->SetExtraMetadata(keys::kDimension, Num<int32_t>(3840));
  EXPECT_EQ(asset->GetWidth(), 0);
  // The width is in the low 32 bits and the height in the high ones, which is why 1920 is shifted.
  asset->SetExtraMetadata(keys::kDimension, Num<int64_t>((int64_t{1920} << 32) | 3840));
  EXPECT_EQ(asset->GetWidth(), 3840);
  EXPECT_EQ(asset->GetHeight(), 1920);
}

TEST(ExtraInfoAsset, OffsetsAndPredicates) {
  const std::string offset = MakeOffset(12, 0);  // Mirt 2
  Metadata m = BaseMetadata();
  // The name would win over the offset, so it has to go for the camera to come from the offset.
  m.erase(keys::kCameraType);
  m[keys::kOffset] = Text(offset);
  auto asset = Parsed(MakeCameraFile(3, m, {}));
  EXPECT_EQ(asset->GetOffset(), offset);
  LogCapture capture;
  // An absent offset and an unreadable one end the same way, as an empty string with one message
  // each.
  EXPECT_EQ(asset->GetOffsetV2(), "");
  asset->SetExtraMetadata(keys::kOffsetV3, Text("garbage"));
  EXPECT_EQ(asset->GetOffsetV3(), "");
  const std::string log = capture.Stop();
  EXPECT_EQ(CountOf(log, "OffsetV2 is invalid. offset:"), 1u);
  EXPECT_EQ(CountOf(log, "OffsetV3 is invalid. offset:garbage"), 1u);

  EXPECT_EQ(asset->CaptureCamera(), VelmoraCamera::MIRT2);
  EXPECT_FALSE(asset->IsNormalPlane());
  // From here the checks build on each other. At frame rate 120 the footage is a normal plane; sub
  // media type 1 then makes it a bullet time video, which takes that away again although the rate
  // is unchanged.
  asset->SetExtraMetadata(keys::kFrameRate, Num<int32_t>(120));
  EXPECT_TRUE(asset->IsNormalPlane());
  asset->SetExtraMetadata(keys::kFileSubMediaType, Num<int32_t>(1));
  EXPECT_TRUE(asset->IsBulletTimeVideo());
  EXPECT_FALSE(asset->IsNormalPlane());
  // Sub media types read only from four bytes.
  asset->SetExtraMetadata(keys::kFileSubMediaType, Num<uint8_t>(8));
  EXPECT_FALSE(asset->IsStaticTimelapseVideo());
  asset->SetExtraMetadata(keys::kFileSubMediaType, Num<int32_t>(8));
  EXPECT_TRUE(asset->IsStaticTimelapseVideo());

  Metadata mirt = BaseMetadata();
  mirt[keys::kCameraType] = Text("Velmora Mirt");
  mirt[keys::kFileSubMediaType] = Num<int32_t>(1);
  // The same sub media type that made bullet time above does not on this camera, so the answer
  // depends on the camera as well.
  EXPECT_FALSE(Parsed(MakeCameraFile(3, mirt, {}))->IsBulletTimeVideo());

  // The asset's facts give its gyro type: Mirt 2 is 36, 37 for selfie footage.
  EXPECT_EQ(OffsetUtil::ResolveGyroType(asset.get()), 36);
  asset->SetExtraMetadata(keys::kIsSelfie, Num<uint8_t>(1));
  // Only the selfie flag changed between the two calls, so the type is worked out from the current
  // metadata each time.
  EXPECT_EQ(OffsetUtil::ResolveGyroType(asset.get()), 37);
}

TEST(ExtraInfoAsset, AssetInfoAndLifecycle) {
  Metadata m = BaseMetadata();
  m[keys::kSerialNumber] = Text("SN");
  auto asset = std::make_unique<ExtraInfoAsset>(MakeCameraFile(3, m, {}), true);
  AssetInfo before;
  // Before Parse the call refuses and leaves the struct as it was, with isVideo still unset.
  EXPECT_FALSE(asset->GetAssetInfo(before));
  EXPECT_FALSE(before.isVideo.has_value());
  EXPECT_EQ(OffsetUtil::ResolveGyroType(asset.get()), -1);
  {
    LogCapture capture;
    // Answers an empty value with a log line instead of failing, so a forgotten Parse looks like a
    // missing key.
    EXPECT_TRUE(asset->GetExtraMetadata("anything").empty());
    EXPECT_EQ(CountOf(capture.Stop(), "did you forget check Parse return value?"), 1u);
  }
  ASSERT_TRUE(asset->Parse(MetadataOption::ExtraInfo));
  // Ten bytes hold two whole numbers, 10 and 20, and half of a third. The half is not read as 30:
  // cropDstWidth and the fields after it are 0.
  const uint8_t crop[10] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0};
  asset->SetExtraMetadata(keys::kWindowCropInfo, extra_info::MetadataValue(crop, sizeof(crop)));
  // Only the first six bytes: the width is 10, but the height has two of its four bytes and reads
  // 0.
  asset->SetExtraMetadata(keys::kResolutionSize, extra_info::MetadataValue(crop, 6));
  // As a flag 2 is false, since its lowest bit is clear.
  asset->SetExtraMetadata(keys::kIsDewarp, Num<uint8_t>(2));
  AssetInfo info;
  ASSERT_TRUE(asset->GetAssetInfo(info));
  EXPECT_EQ(info.isVlmFormat, true);
  EXPECT_EQ(info.isVideo, false);
  EXPECT_EQ(info.cameraName, "Velmora Tobbel");
  EXPECT_EQ(info.serialNumber, "SN");
  EXPECT_EQ(info.cropSrcWidth, 10);
  EXPECT_EQ(info.cropSrcHeight, 20);
  EXPECT_EQ(info.cropDstWidth, 0);
  EXPECT_EQ(info.cropOffsetY, 0);
  EXPECT_EQ(info.resolutionWidth, 10);
  EXPECT_EQ(info.resolutionHeight, 0);
  EXPECT_EQ(info.isDewarp, false);
  EXPECT_EQ(info.accRange, 8);
  EXPECT_EQ(info.lensType, -1);
  // Fields with no source stay unset, unlike the short crop values above, which are set to 0.
  EXPECT_FALSE(info.fwVersion.has_value());
  EXPECT_FALSE(info.hasVideoTrack.has_value());

  // Drops the parsed metadata along with the edits. The second Parse reads the original bytes
  // again, so the serial number returns, while the crop info, which was only set in memory, is
  // gone.
  asset->Reset();
  EXPECT_FALSE(asset->HasMetadata(keys::kSerialNumber, MetadataOption::ExtraInfo));
  ASSERT_TRUE(asset->Parse(MetadataOption::ExtraInfo));
  EXPECT_TRUE(asset->HasMetadata(keys::kSerialNumber, MetadataOption::ExtraInfo));
  EXPECT_FALSE(asset->HasMetadata(keys::kWindowCropInfo, MetadataOption::ExtraInfo));
}

TEST(ExtraInfoAsset, SaveAnswersTheWriter) {
  vlm_test::TempDir dir;
  const std::string path = dir / "save.mp4";
  WriteFile(path, MakeCameraFile(3, BaseMetadata(), {}));
  {
    ExtraInfoAsset unparsed(path, "", -2147483648LL);
    EXPECT_TRUE(unparsed.Save());  // nothing to write
    ExtraInfoAsset asset(path, "", -2147483648LL);
    ASSERT_TRUE(asset.Parse(MetadataOption::ExtraInfo));
    asset.SetExtraMetadata(keys::kSerialNumber, Text("edited"));
    // The edit already shows in the frame before the save, so the copy reflects the current
    // metadata and not the file. A plain search finds it because protobuf stores strings as their
    // bytes.
    kerfa::WritableBufferRef edited = asset.CopyExtraFrame(1);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(edited.Data()), edited.Size())
                  .find("edited"),
              std::string::npos);
    EXPECT_TRUE(asset.Save());
  }
  ExtraInfoAsset reread(path, "", -2147483648LL);
  ASSERT_TRUE(reread.Parse(MetadataOption::ExtraInfo));
  EXPECT_EQ(AssetValue::String(reread.GetExtraMetadata(keys::kSerialNumber)), "edited");

  // A remote source takes no writes: the save answers the writer's failure.
  test::FileServer server;
  const Bytes file = MakeCameraFile(3, BaseMetadata(), {});
  ExtraInfoAsset remote(server.Put("/remote.mp4", std::string(file.begin(), file.end())), "",
                        -2147483648LL);
  // Reading over HTTP works, so the false below comes from the write.
  ASSERT_TRUE(remote.Parse(MetadataOption::ExtraInfo));
  remote.SetExtraMetadata(keys::kSerialNumber, Text("x"));
  EXPECT_FALSE(remote.Save());
}

TEST(ExtraInfoAsset, NewTrailerAndWriteFrame) {
  // Announced as having a trailer, so the bytes are not wrapped as metadata and the asset starts
  // without one. Writing a frame then gives -1 and Parse fails.
  ExtraInfoAsset asset(Bytes(100, 7), true);  // no trailer
  extra_info::FrameInfo info;
  info.type = extra_info::FrameTypeThumbnail;
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(asset.WriteFrame(info, data, 3), -1);
  EXPECT_FALSE(asset.Parse(MetadataOption::ExtraInfo));
  // Once a version-3 trailer is set up, WriteFrame answers 0, and the frame can be copied at once
  // without a Parse.
  EXPECT_TRUE(asset.SetupNewExtraInfo(3));
  EXPECT_EQ(asset.WriteFrame(info, data, 3), 0);
  kerfa::WritableBufferRef thumb = asset.CopyThumbnailData();
  ASSERT_EQ(thumb.Size(), 3);
  EXPECT_EQ(thumb.Data()[2], 3);
}

TEST(ExtraInfoAsset, InlinePlaylistMayNameLocalFiles) {
  vlm_test::TempDir dir;
  const std::string local = dir / "seg.mp4";
  WriteFile(local, MakeCameraFile(3, BaseMetadata(), {}));
  // The path goes into the JSON unescaped. With "EmuJson:" in front, the asset's first argument is
  // the list itself and not where to find it.
  const std::string json = std::string("{\"EmuVersion\":1,\"playlist\":[{\"url\":\"") + local +
                           "\",\"isValid\":true,\"totalSrcDurationMs\":1000}]}";
  // Inline, the local segment is fine.
  ExtraInfoAsset inlineAsset("EmuJson:" + json, "", -2147483648LL);
  ASSERT_NE(inlineAsset.GetEmPlayList(), nullptr);
  EXPECT_TRUE(inlineAsset.IsLoopVideo());
  EXPECT_TRUE(inlineAsset.Parse(MetadataOption::ExtraInfo));
}

}  // namespace
}  // namespace zelrender
