/*
 * Tests Dng against real files in a temporary folder. The fixture writes a small synthetic camera
 * DNG for each test, which then reads it, changes or damages it, writes it and compares pixels,
 * metadata, return codes and the text logged to stderr. The damage tests patch single directory
 * entries in the bytes of a file that Write made. Two tests also hand the written file to external
 * programs, which must be installed under /usr/bin.
 */
#include "dng/dng.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_image_writer.h"
#include "platform/dng/dng_stream.h"
#include "platform/dng/test/dng_test_files.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using vlm_test::TempDir;

using vlm_test::RunProgram;

// The three tools every file we write must satisfy.
void ExpectOpensInOtherTools(const std::string& path, const std::string& size_line) {
  std::string out;
  EXPECT_EQ(RunProgram({"/usr/bin/tiffinfo", path}, &out), 0) << out;
  EXPECT_EQ(RunProgram({"/usr/bin/raw-identify", "-v", path}, &out), 0) << out;
  EXPECT_NE(out.find(size_line), std::string::npos) << out;
  // The converter puts its result next to the input, so the file must lie in a writable folder;
  // the check that follows looks for that result.
  EXPECT_EQ(RunProgram({"/usr/bin/dcraw_emu", "-T", path}, &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists(path + ".tiff")) << out;
}

// Noise that is the same for the same seed. The upper bound is exclusive, so values run from 64 to
// 4095, the black and white levels WriteCameraDng records.
cv::Mat Bayer(int rows, int cols, int seed) {
  cv::Mat m(rows, cols, CV_16UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 64, 4096);
  return m;
}

// A camera DNG made the way a camera lays it out: RGGB, black 64, white 4095, neutral,
// colour matrix, an active area inside masked columns and an opcode list.
void WriteCameraDng(const std::string& path, const cv::Mat& bayer) {
  dng_host host;
  dng_negative n;
  dng_mosaic_info mosaic;
  mosaic.fCFAPatternSize = dng_point(2, 2);
  // The entries are colour plane numbers, 0 red, 1 green and 2 blue, read row by row as RGGB.
  mosaic.fCFAPattern[0][0] = 0;
  mosaic.fCFAPattern[0][1] = 1;
  mosaic.fCFAPattern[1][0] = 1;
  mosaic.fCFAPattern[1][1] = 2;
  n.SetMosaicInfo(mosaic);
  const dng_rect area(0, 0, bayer.rows, bayer.cols);
  auto image = host.Make_dng_image(area, 1, ttShort);
  dng_pixel_buffer buffer(area, 0, 1, ttShort, pcInterleaved, bayer.data);
  image->Put(buffer);
  n.SetStage1Image(image);
  // The active area leaves out the four columns that the next line declares as masked. DngTest's
  // frame of 48 rows and 64 columns thus has 60 active columns.
  n.SetActiveArea(dng_rect(0, 4, bayer.rows, bayer.cols));
  n.fMaskedAreas = {dng_rect(0, 0, bayer.rows, 4)};
  // The crop origin counts from the active area. For 48 rows and 64 columns the crop is 56 wide
  // and 44 high, which leaves a margin of 2 pixels on every side of the 60 by 48 active area.
  n.SetDefaultCropOrigin(dng_urational(2, 1), dng_urational(2, 1));
  n.SetDefaultCropSize(dng_urational(uint32_t(bayer.cols - 8), 1), dng_urational(uint32_t(bayer.rows - 4), 1));
  n.SetBlackLevel(64, 0);
  n.SetWhiteLevel(4095, 0);
  n.fMake = "Velmora";
  n.fModel = "Ostra2";
  n.fUniqueCameraModel = "Velmora Ostra2";
  n.fColorMatrix1 = {0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6};
  n.fCalibrationIlluminant1 = 21;
  n.fAsShotNeutral = {0.5, 1.0, 0.25};
  n.fLinearizationTable.resize(4096);
  // An identity table: the file carries a linearization tag, yet every value from 0 to 4095 maps
  // to itself.
  for (size_t v = 0; v < n.fLinearizationTable.size(); ++v) n.fLinearizationTable[v] = uint16_t(v);
  // One optional opcode of an id no reader knows, so readers skip it.
  n.OpcodeList3().fData = {0, 0, 0, 1, 0, 0, 0x03, 0xE8, 1, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  n.FindNewRawImageDigest(host);
  dng_file_stream stream(path, true);
  dng_image_writer().WriteDNG(host, stream, n, nullptr, 0x01040000, true);
  stream.Close();
}

bool MatEqual(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm raises an error for matrices that differ in
  // either. A largest difference of 0 then means that all elements are equal.
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Gives each test its own folder with a fresh camera file, so a test may overwrite that file.
// bayer_ keeps the pixels the file was made from, 48 rows by 64 columns, as the expected result.
class DngTest : public testing::Test {
 protected:
  void SetUp() override {
    camera_ = dir_.File("camera.dng");
    bayer_ = Bayer(48, 64, 1);
    WriteCameraDng(camera_, bayer_);
  }
  TempDir dir_;
  std::string camera_;
  cv::Mat bayer_;
};

TEST_F(DngTest, DefaultRecordIsEmpty) {
  Dng dng;
  EXPECT_EQ(dng.negative, nullptr);
  EXPECT_EQ(dng.width, 0);
  EXPECT_EQ(dng.height, 0);
  EXPECT_EQ(dng.pixelType, 0u);
}

TEST_F(DngTest, ReadResultsAndTheirLogRecords) {
  const std::string tiff = dir_.File("plain.tif");
  {
    // A well-formed TIFF without any DNG tags, to separate "not a DNG" (100006, silent) from
    // "unreadable" (100009, logged).
    TIFF* t = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t row[4] = {1, 2, 3, 4};
    for (int y = 0; y < 4; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFClose(t);
  }
  const std::string garbage = dir_.File("garbage.dng");
  std::ofstream(garbage) << "this is not a TIFF file at all";

  struct Case {
    std::string path;
    int code;
    bool logs;
  };
  const Case cases[] = {
      {camera_, 0, false},
      {dir_.File("missing.dng"), 100009, true},
      {tiff, 100006, false},
      {garbage, 100009, true},
      {dir_.File(""), 100009, true},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Dng dng;
    // Capture starts right before the read and ends right after it, so the text checked below
    // belongs to this case alone.
    CaptureStderr();
    EXPECT_EQ(Dng::Read(c.path, dng), c.code);
    const std::string log = GetCapturedStderr();
    if (c.logs) {
      EXPECT_NE(log.find("lumo: Error loading DNG file:" + c.path), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    // The record starts empty, so a negative may appear only when the read succeeded.
    EXPECT_EQ(dng.negative != nullptr, c.code == 0);
  }
}

TEST_F(DngTest, FailedReadKeepsThePreviousNegative) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  // The address is kept so that the end of the test can tell an untouched negative from a replaced
  // one with equal content.
  const dng_negative* before = dng.negative.get();
  // A DNG whose structure parses but whose CFA pattern names a colour it has no plane for:
  // the read fails after the new negative was started.
  std::ifstream in(camera_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char cfa_entry[] = {char(0x8E), char(0x82), 1, 0, 4, 0, 0, 0, 0, 1, 1, 2};
  auto at = std::search(bytes.begin(), bytes.end(), cfa_entry, cfa_entry + sizeof(cfa_entry));
  ASSERT_NE(at, bytes.end());
  // The last of the twelve matched bytes is the blue corner of the pattern that WriteCameraDng set
  // to 2. A 7 names no existing plane, while the file's length and structure stay the same.
  at[11] = 7;
  const std::string cut = dir_.File("bad_cfa.dng");
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  CaptureStderr();
  EXPECT_NE(Dng::Read(cut, dng), 0);
  GetCapturedStderr();
  EXPECT_EQ(dng.negative.get(), before);
  // The pointer check shows that the negative was not replaced, and this one that its pixels were
  // not altered either.
  EXPECT_TRUE(MatEqual(dng.GetImage(), bayer_));
}

// Splits captured text so that tests can count log records. A trailing newline adds no empty line,
// a last line without one is kept, and empty text gives an empty list: "a\nb" and "a\nb\n" both
// give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A file that Write made, with one tag that the record or the raw development reads damaged
// in each way a file can lie about it: the read fails with 100006 and one E record naming the
// tag, and the record keeps what it held.
TEST_F(DngTest, DamagedTagsFailTheReadAndLeaveTheRecord) {
  Dng record;
  ASSERT_EQ(Dng::Read(camera_, record), 0);
  const std::string valid = dir_.File("valid.dng");
  ASSERT_EQ(Dng::Write(valid, record), 0);
  const std::vector<uint8_t> good = dngtest::ReadFile(valid);
  ASSERT_FALSE(good.empty());
  {
    Dng check;
    CaptureStderr();
    ASSERT_EQ(Dng::Read(valid, check), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
  }
  const dng_negative* held = record.negative.get();

  // The three lies tried on an entry: a count far too large, an offset beyond the file, and a
  // wrong value type.
  enum Form { kCount, kOffset, kType };
  struct TagCase {
    uint16_t tag;
    uint32_t huge_count;
  };
  // The counts dwarf the test file and also probe size arithmetic: 0x40000000 values of 4 bytes
  // make 2^32 bytes, which is 0 in 32 bits, and 0x20000000 values of 8 bytes do the same.
  const TagCase tags[] = {
      {256, 0x40000000},   {257, 0x40000000},   {258, 0x40000000},   {259, 0x40000000},
      {262, 0x40000000},   {273, 0x40000000},   {277, 0x40000000},   {278, 0x40000000},
      {279, 0x3FFFFFFF},   {284, 0x40000000},   {339, 0x40000000},   {33421, 0x40000000},
      {33422, 0x40000000}, {50710, 0x40000000}, {50712, 0x40000000}, {50713, 0x40000000},
      {50714, 0x40000000}, {50717, 0x40000000}, {50719, 0x40000000}, {50720, 0x40000000},
      {50721, 0x20000000}, {50728, 0x10000000}, {50829, 0x40000000}, {50830, 0x40000000},
      {50972, 0x40000000}, {51022, 0x7FFFFFFF},
  };
  int offset_cases = 0;
  for (const TagCase& t : tags) {
    const std::vector<dngtest::EntryPlace> places = dngtest::FindEntries(good, t.tag);
    // Exactly one match is required, because a second entry with the same tag would make it
    // unclear which one the reader uses.
    ASSERT_EQ(places.size(), 1u) << t.tag;
    const dngtest::EntryPlace& place = places[0];
    for (Form form : {kCount, kOffset, kType}) {
      // Each form starts from the good bytes again, so the file holds one damage at a time and the
      // log must name that tag.
      std::vector<uint8_t> bytes = good;
      if (form == kCount) dngtest::SetEntryCount(bytes, place, t.huge_count);
      if (form == kType) dngtest::SetEntryType(bytes, place, 2);  // ASCII
      if (form == kOffset) {
        // The value of an entry whose bytes sit in the entry itself has no offset; the strip
        // table's value is where its data starts.
        if (place.value_inline && t.tag != 273) continue;
        // The offset points 64 bytes past the end of the file, so nothing can be read there.
        dngtest::SetEntryValueField(bytes, place, uint32_t(good.size() + 64));
        ++offset_cases;
      }
      // The parentheses keep a tag number from matching inside a longer number in the message or
      // the path.
      const std::string label = "(" + std::to_string(t.tag) + ")";
      SCOPED_TRACE(label + (form == kCount ? " count" : form == kOffset ? " offset" : " type"));
      const std::string path = dir_.File("damaged.dng");
      ASSERT_TRUE(dngtest::WriteFile(path, bytes));
      CaptureStderr();
      // The same record is used for every case, so a change leaked by one failed read would also
      // show in the cases after it.
      EXPECT_EQ(Dng::Read(path, record), 100006);
      const std::vector<std::string> log = Lines(GetCapturedStderr());
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find(" E dng:"), std::string::npos) << log[0];
      EXPECT_NE(log[0].find("lumo: Error loading DNG file:" + path), std::string::npos) << log[0];
      EXPECT_NE(log[0].find(label), std::string::npos) << log[0];
      EXPECT_EQ(record.negative.get(), held);
      EXPECT_TRUE(MatEqual(record.GetImage(), bayer_));
    }
  }
  // Entries with inline values skip the offset form. This bound keeps the test from passing when
  // nearly all of them were skipped.
  EXPECT_GE(offset_cases, 10);
}

// Damage in an entry that nothing reads costs only that entry, and says so once.
TEST_F(DngTest, DamagedUnreadTagIsSkippedWithOneWarning) {
  Dng record;
  ASSERT_EQ(Dng::Read(camera_, record), 0);
  const std::string valid = dir_.File("valid.dng");
  ASSERT_EQ(Dng::Write(valid, record), 0);
  std::vector<uint8_t> bytes = dngtest::ReadFile(valid);
  // LinearResponseLimit becomes a private tag (the order of tags stays ascending), then its
  // count outgrows the file; a second private tag gets a type TIFF does not have.
  const std::vector<dngtest::EntryPlace> first = dngtest::FindEntries(bytes, 50734);
  const std::vector<dngtest::EntryPlace> second = dngtest::FindEntries(bytes, 50731);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  dngtest::SetEntryTag(bytes, first[0], 50740);
  dngtest::SetEntryCount(bytes, first[0], 0x40000000);
  const std::string one = dir_.File("one.dng");
  ASSERT_TRUE(dngtest::WriteFile(one, bytes));
  // Applied to the same bytes, so the second file carries both damages and the first file just
  // one.
  dngtest::SetEntryTag(bytes, second[0], 50735);
  dngtest::SetEntryType(bytes, second[0], 99);
  const std::string two = dir_.File("two.dng");
  ASSERT_TRUE(dngtest::WriteFile(two, bytes));

  for (const std::string& path : {one, two}) {
    SCOPED_TRACE(path);
    Dng dng;
    CaptureStderr();
    ASSERT_EQ(Dng::Read(path, dng), 0);
    const std::vector<std::string> log = Lines(GetCapturedStderr());
    // Two damaged entries must still share one record, so the count is 1 for both files.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" W dng:"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(path), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("tag 50740"), std::string::npos) << log[0];
    // Compares two truths: the second tag has to be named for the second file and must be absent
    // for the first.
    EXPECT_EQ(log[0].find("tag 50735") != std::string::npos, path == two) << log[0];
    EXPECT_TRUE(MatEqual(dng.GetImage(), bayer_));
    // The values around the damaged entries must still arrive, which shows that skipping an entry
    // does not disturb its neighbours.
    EXPECT_EQ(dng.negative->BlackLevel(0, 0, 0), 64.0);
    EXPECT_EQ(dng.negative->fAsShotNeutral.size(), 3u);
    EXPECT_EQ(dng.negative->OpcodeList(2).fData, record.negative->OpcodeList(2).fData);
  }
}

TEST_F(DngTest, CameraDngGivesItsBayerImage) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  const cv::Mat image = dng.GetImage();
  EXPECT_EQ(image.type(), CV_16UC1);
  // The whole stored frame comes back, with the four masked columns, not just the active area or
  // the crop.
  EXPECT_TRUE(MatEqual(image, bayer_));
  EXPECT_FALSE(dng.negative->IsDamaged());
}

TEST_F(DngTest, ColourImageBecomesALinearDng) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  cv::Mat colour(40, 50, CV_16UC3);
  cv::RNG(7).fill(colour, cv::RNG::UNIFORM, 0, 4096);
  dng.SetImage(colour);
  EXPECT_EQ(dng.width, 50);
  EXPECT_EQ(dng.height, 40);
  // 3 is the TIFF type number for unsigned 16-bit values, the one SetImage picks for CV_16U.
  EXPECT_EQ(dng.pixelType, 3u);
  const std::string out = dir_.File("linear.dng");
  ASSERT_EQ(Dng::Write(out, dng), 0);

  Dng back;
  ASSERT_EQ(Dng::Read(out, back), 0);
  cv::Mat expected;
  // SetImage stores the channels in the order given, and GetImage swaps the first and the third.
  // The expected image is therefore the input with those two exchanged.
  cv::cvtColor(colour, expected, cv::COLOR_RGB2BGR);
  EXPECT_TRUE(MatEqual(back.GetImage(), expected));
  const dng_negative& n = *back.negative;
  EXPECT_EQ(n.GetMosaicInfo(), nullptr);
  for (uint32_t p = 0; p < 3; ++p) {
    // The camera file had black 64, so 0 shows that SetImage reset it. The next line looks at the
    // opposite corner of the 2 by 2 black pattern.
    EXPECT_EQ(n.BlackLevel(0, 0, p), 0.0);
    EXPECT_EQ(n.BlackLevel(1, 1, p), 0.0);
    // The camera file set a white level for plane 0 alone; planes 1 and 2 must have received the
    // copy.
    EXPECT_EQ(n.WhiteLevel(p), 4095u);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(n.OpcodeList(i).IsEmpty());
  EXPECT_FALSE(n.IsDamaged());
  ExpectOpensInOtherTools(out, "Full size:     50 x 40");
}

TEST_F(DngTest, BayerImageOfAnotherSizeKeepsTheMosaic) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  const cv::Mat stitched = Bayer(30, 40, 3);
  dng.SetImage(stitched);
  const dng_negative& n = *dng.negative;
  // The old active area began at column 4. After SetImage it must cover the new frame from its
  // first pixel, 30 rows by 40 columns.
  EXPECT_EQ(n.ActiveArea(), dng_rect(0, 0, 30, 40));
  EXPECT_EQ(n.OriginalDefaultFinalSize(), dng_point(30, 40));
  EXPECT_EQ(n.DefaultCropSizeH().As_real64(), 40);
  EXPECT_EQ(n.DefaultCropSizeV().As_real64(), 30);
  EXPECT_EQ(n.DefaultCropOriginH().As_real64(), 0);
  ASSERT_NE(n.GetMosaicInfo(), nullptr);
  // Blue is still plane 2 in the lower right corner, so the pattern survived the change of size.
  EXPECT_EQ(n.GetMosaicInfo()->fCFAPattern[1][1], 2);

  const std::string out = dir_.File("stitched.dng");
  ASSERT_EQ(Dng::Write(out, dng), 0);
  Dng back;
  ASSERT_EQ(Dng::Read(out, back), 0);
  EXPECT_TRUE(MatEqual(back.GetImage(), stitched));
  EXPECT_EQ(back.negative->BlackLevel(0, 0, 0), 64.0);
  EXPECT_EQ(back.negative->WhiteLevel(0), 4095u);
  // Index 2 is the third opcode list, the one WriteCameraDng filled. A one-channel image must keep
  // it, where a three-channel image clears it.
  EXPECT_FALSE(back.negative->OpcodeList(2).IsEmpty());
  EXPECT_FALSE(back.negative->IsDamaged());
  ExpectOpensInOtherTools(out, "Full size:     40 x 30");
}

TEST_F(DngTest, RegionOfALargerImageStoresTheRegion) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  const cv::Mat big = Bayer(60, 80, 5);
  // The region is 32 wide and 20 high inside rows of 80 pixels. Read as packed memory, its second
  // row would start at column 42 of the large image's same row, so the comparison below fails
  // unless the rows are gathered first.
  const cv::Mat roi = big(cv::Rect(10, 6, 32, 20));
  ASSERT_FALSE(roi.isContinuous());
  dng.SetImage(roi);
  EXPECT_TRUE(MatEqual(dng.GetImage(), roi));
}

TEST_F(DngTest, DepthsAndTheirPixelTypes) {
  struct Case {
    int type;
    uint32_t pixel_type;  // 0: refused
    int back_type;
  };
  // The signed 16-bit case returns as unsigned because both depths share one pixel type; the other
  // accepted depths come back as they went in.
  const Case cases[] = {
      {CV_8UC1, 1, CV_8UC1},   {CV_16UC1, 3, CV_16UC1}, {CV_16SC1, 3, CV_16UC1},
      {CV_32SC1, 4, CV_32SC1}, {CV_32FC1, 11, CV_32FC1}, {CV_8SC1, 0, 0},
      {CV_64FC1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Dng dng;
    ASSERT_EQ(Dng::Read(camera_, dng), 0);
    cv::Mat m(8, 10, c.type, cv::Scalar(3));
    if (c.pixel_type == 0) {
      EXPECT_THROW(dng.SetImage(m), dng_exception);
      // Read leaves these fields at 0 and a refused SetImage must not set them, so 0 shows that
      // the refusal came before any change.
      EXPECT_EQ(dng.pixelType, 0u);
      EXPECT_EQ(dng.width, 0);
      EXPECT_TRUE(MatEqual(dng.GetImage(), bayer_));
      continue;
    }
    dng.SetImage(m);
    EXPECT_EQ(dng.pixelType, c.pixel_type);
    const cv::Mat back = dng.GetImage();
    EXPECT_EQ(back.type(), c.back_type);
    // This norm is the largest absolute element. The matrix was filled with 3, so the values were
    // not rescaled on the way.
    EXPECT_EQ(cv::norm(back, cv::NORM_INF), 3.0);
  }
}

TEST_F(DngTest, WriteFailuresAreReportedNotThrown) {
  Dng empty;
  CaptureStderr();
  EXPECT_EQ(Dng::Write(dir_.File("x.dng"), empty), 100000);
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  // The record is valid here; it is the missing folder that gives 100008, while the empty record
  // above fails before any file is opened.
  EXPECT_EQ(Dng::Write(dir_.File("no/such/folder/x.dng"), dng), 100008);
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("lumo: Error writing DNG file:"), std::string::npos) << log;
  EXPECT_THROW(empty.GetImage(), dng_exception);
  EXPECT_THROW(empty.SetImage(bayer_), dng_exception);
}

TEST_F(DngTest, WriteReplacesAnExistingFile) {
  Dng dng;
  ASSERT_EQ(Dng::Read(camera_, dng), 0);
  // Another seed at the same size, so a file left with its old content could not pass the
  // comparison at the end.
  const cv::Mat other = Bayer(48, 64, 9);
  dng.SetImage(other);
  ASSERT_EQ(Dng::Write(camera_, dng), 0);
  Dng back;
  ASSERT_EQ(Dng::Read(camera_, back), 0);
  EXPECT_TRUE(MatEqual(back.GetImage(), other));
}

TEST_F(DngTest, SeparateRecordsOnSeparateThreads) {
  std::vector<std::thread> threads;
  // Integers rather than bool, because std::vector<bool> packs its elements into shared bits and
  // threads writing neighbours would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run. The threads share the camera file for reading, and each writes a file of its own.
    threads.emplace_back([&, t] {
      Dng dng;
      const std::string out = dir_.File("t" + std::to_string(t) + ".dng");
      const cv::Mat image = Bayer(20, 30, t);
      if (Dng::Read(camera_, dng) != 0) return;
      try {
        dng.SetImage(image);
      } catch (...) {
        // An exception that leaves a thread function ends the whole program. Returning early keeps
        // this thread's entry at 0, which the final comparison reports.
        return;
      }
      Dng back;
      ok[t] = Dng::Write(out, dng) == 0 && Dng::Read(out, back) == 0 &&
              MatEqual(back.GetImage(), image);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace lumo
