/*
 * Tests the DNG layer from end to end: reading good, broken and damaged files, writing them back,
 * and replacing files on disk. Test files are built in memory from a generated sample pattern, so
 * the expected pixels are known exactly. Reader tests go through ReadNegative, which runs the
 * parse and read steps in their required order, and writer tests save with WriteNegative and read
 * the result again. The writer tests also run tiffinfo, raw-identify and dcraw_emu from /usr/bin,
 * so these must be installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dng/dng_host.h"
#include "platform/dng/dng_image_writer.h"
#include "platform/dng/dng_info.h"
#include "platform/dng/dng_negative.h"
#include "platform/dng/dng_stream.h"
#include "platform/dng/test/dng_test_files.h"

namespace {

using dngtest::CameraDngOptions;
using dngtest::Entry;
using dngtest::Ifd;
using dngtest::TempDir;
using dngtest::TiffBuilder;

// The read sequence of the DNG record, on any stream; `skipped` takes the damage it passed by.
std::unique_ptr<dng_negative> ReadNegative(dng_stream& stream, bool* valid = nullptr,
                                           std::vector<std::string>* skipped = nullptr) {
  dng_host host;
  dng_info info;
  info.Parse(host, stream);
  info.PostParse(host);
  // Set before the early return, so a caller can tell a readable file that is no DNG (null, valid
  // false) from a broken one, which raises an exception.
  if (valid) *valid = info.IsValidDNG();
  if (!info.IsValidDNG()) return nullptr;
  auto negative = host.Make_dng_negative();
  negative->Parse(host, stream, info);
  negative->PostParse(host, stream, info);
  negative->ReadStage1Image(host, stream, info);
  // An index of -1 means the file has no mask.
  if (info.fMaskIndex != -1) negative->ReadTransparencyMask(host, stream, info);
  // Runs after the pixels are loaded, since the digest is checked against them. A mismatch does
  // not raise; it shows up in IsDamaged.
  negative->ValidateRawImageDigest(host);
  // Filled only after a complete read, so a read that throws or finds no DNG leaves the caller's
  // list as it was.
  if (skipped) *skipped = info.SkippedDamage();
  return negative;
}

// The stream borrows the bytes and is gone when this returns, while the negative lives on. The
// tests therefore rely on the negative holding its own pixels and metadata.
std::unique_ptr<dng_negative> ReadBytes(const std::vector<uint8_t>& bytes, bool* valid = nullptr,
                                        std::vector<std::string>* skipped = nullptr) {
  dng_memory_stream stream(bytes.data(), bytes.size());
  return ReadNegative(stream, valid, skipped);
}

void WriteNegative(const std::string& path, dng_negative& negative) {
  dng_host host;
  // The digest is set back to a default fingerprint and then computed, both before WriteDNG, so
  // that the file carries a digest that a later read can check.
  negative.SetNewRawImageDigest(dng_fingerprint());
  negative.FindNewRawImageDigest(host);
  dng_file_stream stream(path, true);
  dng_image_writer().WriteDNG(host, stream, negative, nullptr, 0x01040000, true);
  // Without Close the data would stay in the temporary file and never appear under the final path.
  stream.Close();
}

// Expects 16-bit samples stored without padding between rows, because it copies two bytes per
// sample in one block. The width is widened first so that the product is computed in size_t.
std::vector<uint16_t> Pixels16(const dng_image& image) {
  std::vector<uint16_t> v(size_t(image.Width()) * image.Height() * image.Planes());
  std::memcpy(v.data(), image.Data(), v.size() * 2);
  return v;
}

// Holds the values every generated camera file shares; only the size varies between the tests. The
// ASSERT lines leave this function alone, so the calling test carries on after such a failure.
void ExpectCameraMetadata(const dng_negative& n, int w, int h) {
  ASSERT_NE(n.GetMosaicInfo(), nullptr);
  const dng_mosaic_info& m = *n.GetMosaicInfo();
  EXPECT_EQ(m.fCFAPatternSize, dng_point(2, 2));
  EXPECT_EQ(m.fCFAPattern[0][0], 0);  // R G / G B
  EXPECT_EQ(m.fCFAPattern[0][1], 1);
  EXPECT_EQ(m.fCFAPattern[1][0], 1);
  EXPECT_EQ(m.fCFAPattern[1][1], 2);
  EXPECT_EQ(n.BlackLevelRepeat(), dng_point(2, 2));
  // The four levels follow 64 + 2 * row + column, so swapped rows and columns would be noticed:
  // row 0, column 1 must be 65 and row 1, column 0 must be 66.
  EXPECT_DOUBLE_EQ(n.BlackLevel(0, 0, 0), 64);
  EXPECT_DOUBLE_EQ(n.BlackLevel(0, 1, 0), 65);
  EXPECT_DOUBLE_EQ(n.BlackLevel(1, 0, 0), 66);
  EXPECT_DOUBLE_EQ(n.BlackLevel(1, 1, 0), 67);
  EXPECT_EQ(n.WhiteLevel(0), 4095u);
  ASSERT_EQ(n.fAsShotNeutral.size(), 3u);
  EXPECT_NEAR(n.fAsShotNeutral[0], 0.5, 1e-6);
  EXPECT_NEAR(n.fAsShotNeutral[2], 0.25, 1e-6);
  ASSERT_EQ(n.fColorMatrix1.size(), 9u);
  // -0.3 has no exact binary form, hence a tolerance instead of an equality check.
  EXPECT_NEAR(n.fColorMatrix1[1], -0.3, 1e-6);
  EXPECT_EQ(n.fCalibrationIlluminant1, 21u);
  EXPECT_NEAR(n.fBaselineExposure, 0.5, 1e-6);
  // The rectangle is top, left, bottom, right with a border of 2 pixels. A 64 x 48 image gives (2,
  // 2, 46, 62), and its default crop is 56 x 40.
  EXPECT_EQ(n.ActiveArea(), dng_rect(2, 2, h - 2, w - 2));
  EXPECT_DOUBLE_EQ(n.DefaultCropOriginH().As_real64(), 2);
  EXPECT_DOUBLE_EQ(n.DefaultCropSizeH().As_real64(), w - 8);
  EXPECT_DOUBLE_EQ(n.DefaultCropSizeV().As_real64(), h - 8);
  // The index counts from zero, so 1 is the tag OpcodeList2 and 0 is OpcodeList1, which these
  // files do not have.
  EXPECT_EQ(n.OpcodeList(1).fData, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(n.OpcodeList(0).IsEmpty());
  EXPECT_EQ(n.fUniqueCameraModel, "Velmora Test Cam");
  EXPECT_EQ(n.fMake, "Velmora");
}

// Stores the same kind of image in five layouts and expects equal samples and metadata from each,
// so a difference points at the decoding of that layout.
TEST(DngReader, ReadsTheLayoutsCamerasWrite) {
  struct Case {
    const char* name;
    CameraDngOptions options;
  };
  CameraDngOptions strips, big, tiled, packed, ljpeg;
  big.big_endian = true;
  tiled.tiled = true;
  tiled.width = 80;  // the last tile column is partial
  packed.bits = 12;
  // 62 samples of 12 bits take 744 bits, or 93 bytes, so a row ends on a whole byte but not on a
  // 16-bit boundary.
  packed.width = 62;
  ljpeg.lossless_jpeg = true;
  const Case cases[] = {{"strips", strips}, {"big-endian", big}, {"tiles", tiled},
                        {"packed 12-bit", packed}, {"lossless JPEG", ljpeg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4095 is the largest 12-bit value and also the white level, so one pattern suits both the
    // packed and the 16-bit cases.
    const auto samples = dngtest::TestPattern(c.options.width, c.options.height, 1, 4095);
    std::unique_ptr<dng_negative> n = ReadBytes(dngtest::MakeCameraDng(c.options, samples));
    ASSERT_NE(n, nullptr);
    const dng_image& image = n->RawImage();
    EXPECT_EQ(image.Width(), uint32_t(c.options.width));
    EXPECT_EQ(image.Height(), uint32_t(c.options.height));
    EXPECT_EQ(image.Planes(), 1u);
    EXPECT_EQ(image.PixelType(), ttShort);
    // Packed 12-bit samples must come out widened to 16 bits with their values unscaled.
    EXPECT_EQ(Pixels16(image), samples);
    ExpectCameraMetadata(*n, c.options.width, c.options.height);
    EXPECT_FALSE(n->IsDamaged());
  }
}

// A file stream has a FilePath but no MemoryData, the reverse of the memory stream used in the
// layout test, so this covers the other way for the compressed data to reach the decoder.
TEST(DngReader, LosslessJpegFromAFileGoesThroughLibraw) {
  TempDir dir;
  CameraDngOptions o;
  o.lossless_jpeg = true;
  const auto samples = dngtest::TestPattern(o.width, o.height, 1, 4095);
  const std::string path = dir.File("ljpeg.dng");
  ASSERT_TRUE(dngtest::WriteFile(path, dngtest::MakeCameraDng(o, samples)));
  dng_file_stream stream(path);
  std::unique_ptr<dng_negative> n = ReadNegative(stream);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(Pixels16(n->RawImage()), samples);
}

TEST(DngReader, PlainTiffParsesButIsNoDng) {
  CameraDngOptions o;
  o.dng_version = false;
  // Starts as true so that the false expected below must have been set by the read.
  bool valid = true;
  // A sound TIFF without a DNG version is not an error: the read returns null and throws nothing.
  EXPECT_EQ(ReadBytes(dngtest::MakeCameraDng(o, dngtest::TestPattern(64, 48, 1, 4095)), &valid),
            nullptr);
  EXPECT_FALSE(valid);
}

// Files whose structure lies: every one must end in a dng_exception, never in a crash, a
// hang or an allocation the file cannot back.
TEST(DngReader, BrokenFilesRaiseErrors) {
  const CameraDngOptions o;
  const auto samples = dngtest::TestPattern(o.width, o.height, 1, 4095);
  const std::vector<uint8_t> good = dngtest::MakeCameraDng(o, samples);
  TiffBuilder b;

  // Builds a single-IFD 64 x 48 CFA image with 16-bit samples in one strip of 6144 bytes. Each
  // entry in `replace` takes the place of the entry with the same tag, or is added if there is
  // none, so a case states only what is wrong with it.
  auto raw_ifd = [&](std::vector<Entry> replace, bool keep_data = true) {
    Ifd ifd0;
    ifd0.entries = {b.Longs(254, {0}), b.Longs(256, {64}), b.Longs(257, {48}),
                    b.Shorts(258, {16}), b.Shorts(259, {1}), b.Shorts(262, {32803}),
                    b.Shorts(277, {1}), b.Longs(278, {48}), b.Shorts(33421, {2, 2}),
                    b.Bytes(33422, {0, 1, 1, 2}), b.Bytes(50706, {1, 4, 0, 0}),
                    b.Ascii(50708, "X")};
    for (const Entry& r : replace) {
      bool found = false;
      for (Entry& e : ifd0.entries) {
        if (e.tag == r.tag) {
          e = r;
          found = true;
        }
      }
      if (!found) ifd0.entries.push_back(r);
    }
    if (keep_data) ifd0.chunks.push_back(dngtest::Samples16(b, samples));
    return b.Build({ifd0});
  };

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not TIFF", {'P', 'K', 3, 4, 0, 0, 0, 0}});
  cases.push_back({"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0}});
  // The offset reads as 0xFFF0, or 65520, in a file of 8 bytes.
  cases.push_back({"IFD offset past the end", {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}});
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  {
    std::vector<uint8_t> v{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};  // 65535 entries, no bytes
    // 65535 entries of 12 bytes would need 786420 bytes, while the file ends right after the
    // count.
    cases.push_back({"entry count beyond the file", v});
  }
  cases.push_back({"CFA repeat 9 x 9", raw_ifd({b.Shorts(33421, {9, 9})})});
  cases.push_back({"CFA pattern count", raw_ifd({b.Bytes(33422, {0, 1, 1})})});
  cases.push_back({"CFA colour not a plane", raw_ifd({b.Bytes(33422, {0, 1, 1, 7})})});
  // Built by hand without a pixel chunk, so that the strip offset and byte count are exactly the
  // ones given here.
  cases.push_back({"strip outside the file", [&] {
                     Ifd i;
                     i.entries = {b.Longs(256, {64}), b.Longs(257, {48}), b.Shorts(258, {16}),
                                  b.Shorts(262, {32803}), b.Shorts(33421, {2, 2}),
                                  b.Bytes(33422, {0, 1, 1, 2}), b.Bytes(50706, {1, 4, 0, 0}),
                                  b.Longs(273, {0x7FFFFFF0}), b.Longs(279, {6144}),
                                  b.Longs(278, {48})};
                     return b.Build({i});
                   }()});
  // 96 rows at 48 rows per strip need two strips, but the file holds just one, enough for half the
  // image.
  cases.push_back({"short strip", raw_ifd({b.Longs(257, {96})})});
  // 2^20 x 2^20 samples of two bytes are 2 TiB, against 6144 bytes of pixels. The read has to
  // refuse before it allocates for the claimed size.
  cases.push_back({"huge image in a small file", raw_ifd({b.Longs(256, {1u << 20}), b.Longs(257, {1u << 20})})});
  cases.push_back({"float 16-bit", raw_ifd({b.Shorts(339, {3})})});
  cases.push_back({"unknown compression, libraw refuses", raw_ifd({b.Shorts(259, {34713})})});
  // A 2 x 2 repeat with one sample per pixel needs four levels, and three are given.
  cases.push_back({"black level count", raw_ifd({b.Shorts(50713, {2, 2}), b.Rationals(50714, {1, 2, 3})})});
  {
    // IFD0 whose next pointer and SubIFD point back at itself.
    std::vector<uint8_t> v = raw_ifd({});
    // Bytes 4 to 7 of the header hold the offset of the first IFD, low byte first. The next-IFD
    // pointer follows the 2-byte count and n entries of 12 bytes, which gives ifd0 + 2 + 12 * n.
    const uint32_t ifd0 = v[4] | (v[5] << 8) | (v[6] << 16) | (uint32_t(v[7]) << 24);
    const uint32_t n = v[ifd0] | (v[ifd0 + 1] << 8);
    const size_t next = ifd0 + 2 + 12 * n;
    std::memcpy(&v[next], &ifd0, 4);
    cases.push_back({"IFD loop (valid image, must finish)", v});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The words "must finish" in a case's name select this branch, so renaming such a case changes
    // what is expected of it.
    if (std::string(c.name).find("must finish") != std::string::npos) {
      EXPECT_NE(ReadBytes(c.bytes), nullptr);
      continue;
    }
    try {
      bool valid = false;
      auto n = ReadBytes(c.bytes, &valid);
      // Reached for a null result as well: a broken file has to raise, not merely be reported as
      // no DNG. The printed flag tells the two apart.
      ADD_FAILURE() << "read succeeded, valid " << valid;
    } catch (const dng_exception& e) {
      EXPECT_GE(e.ErrorCode(), 100000);
    }
  }
}

TEST(DngReader, BitFlipsNeverCrash) {
  CameraDngOptions o;
  o.width = 16;
  o.height = 16;
  const std::vector<uint8_t> good = dngtest::MakeCameraDng(o, dngtest::TestPattern(16, 16, 1, 4095));
  // Every byte of the structure (past the pixel data) set to a few hostile values.
  const size_t structure = 8 + 8 * 8 * 3 + 16 * 16 * 2;
  for (size_t i = 0; i < good.size(); ++i) {
    // For this 16 x 16 image the bound is 8 + 192 + 512 = 712, so bytes 8 to 711 are skipped while
    // the header and everything from 712 on are altered.
    if (i >= 8 && i < structure) continue;
    // The values are zero, all bits set, only the top bit set, and all but the top bit set, which
    // push counts, types and offsets to their extremes.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80), uint8_t(0x7F)}) {
      // A fresh copy for each value keeps the damage to one byte at a time.
      std::vector<uint8_t> bytes = good;
      bytes[i] = v;
      try {
        // The result is ignored, since some changes still leave a readable file. The test is that
        // the read returns or raises dng_exception.
        ReadBytes(bytes);
      } catch (const dng_exception&) {
      }
    }
  }
}

// One entry of a camera file damaged in place. A tag that the read needs raises an error that
// names it; damage that nothing reads is passed by and listed.
TEST(DngReader, DamagedTagsNameThemselvesOrAreListedAsSkipped) {
  // Names the part of a 12-byte TIFF entry to overwrite: the count, the 4-byte value or offset
  // field, or the type.
  enum Form { kCount, kValueField, kType };
  // An offset close to 4 GiB, far beyond the end of these small files.
  constexpr uint32_t kPastTheEnd = 0xFFFFFF00u;
  CameraDngOptions plain, tiled, masked, private_tag;
  tiled.tiled = true;
  masked.with_mask = true;
  // 16 bytes do not fit an entry's 4-byte value field, so the data lies elsewhere in the file and
  // a false count has something to overrun.
  private_tag.extra_raw_entries = {
      TiffBuilder().Bytes(50740, std::vector<uint8_t>(16, 0x5A), 7)};
  struct Case {
    const char* name;
    // A reference, so the option objects above must outlive the table.
    const CameraDngOptions& options;
    size_t ifd;  // 0 the preview with the camera-wide tags, 1 the raw image, 2 its mask
    uint16_t tag;
    Form form;
    uint32_t value;
    bool fails;
  };
  // Several counts sit at the edge of 32-bit arithmetic: 0x40000000 values of 4 bytes, or
  // 0x20000000 of 8 bytes, make exactly 2^32 bytes, which wraps to 0 in 32 bits and would pass a
  // careless length check. The last three cases damage entries that the raw image does not depend
  // on, so the read must succeed.
  const Case cases[] = {
      {"raw BlackLevel count", plain, 1, 50714, kCount, 0x40000000, true},
      {"raw BlackLevel offset", plain, 1, 50714, kValueField, kPastTheEnd, true},
      {"raw BlackLevel as ASCII", plain, 1, 50714, kType, 2, true},
      {"raw WhiteLevel as RATIONAL", plain, 1, 50717, kType, 5, true},
      {"raw ActiveArea offset", plain, 1, 50829, kValueField, kPastTheEnd, true},
      {"raw CFAPattern count", plain, 1, 33422, kCount, 0x40000000, true},
      {"raw OpcodeList2 count", plain, 1, 51009, kCount, 0x7FFFFFFF, true},
      {"raw OpcodeList2 as SHORT", plain, 1, 51009, kType, 3, true},
      {"raw ImageWidth count", plain, 1, 256, kCount, 0x40000000, true},
      {"raw BitsPerSample as ASCII", plain, 1, 258, kType, 2, true},
      {"raw Compression of no TIFF type", plain, 1, 259, kType, 99, true},
      {"raw StripByteCounts count", plain, 1, 279, kCount, 0x3FFFFFFF, true},
      {"raw StripByteCounts as ASCII", plain, 1, 279, kType, 2, true},
      {"raw strip past the end", plain, 1, 273, kValueField, kPastTheEnd, true},
      {"raw tile byte counts too few", tiled, 1, 325, kCount, 1, true},
      {"raw tile offsets offset", tiled, 1, 324, kValueField, kPastTheEnd, true},
      {"mask StripByteCounts count", masked, 2, 279, kCount, 0x3FFFFFFF, true},
      {"camera-wide ColorMatrix1 count", plain, 0, 50721, kCount, 0x20000000, true},
      {"camera-wide AsShotNeutral offset", plain, 0, 50728, kValueField, kPastTheEnd, true},
      {"camera-wide AsShotNeutral as ASCII", plain, 0, 50728, kType, 2, true},
      {"SubIFDs as ASCII", plain, 0, 330, kType, 2, true},
      {"DNGVersion as SHORT", plain, 0, 50706, kType, 3, true},
      {"preview StripByteCounts count", plain, 0, 279, kCount, 0x3FFFFFFF, false},
      {"preview BitsPerSample as ASCII", plain, 0, 258, kType, 2, false},
      {"raw private tag count", private_tag, 1, 50740, kCount, 0x40000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = dngtest::TestPattern(c.options.width, c.options.height, 1, 4095);
    std::vector<uint8_t> bytes = dngtest::MakeCameraDng(c.options, samples);
    const std::vector<std::string> none;
    std::vector<std::string> skipped;
    // The undamaged file must read with nothing skipped; otherwise an entry listed later could not
    // be put down to the damage.
    ASSERT_NE(ReadBytes(bytes, nullptr, &skipped), nullptr);
    EXPECT_EQ(skipped, none);

    std::vector<dngtest::EntryPlace> places = dngtest::FindEntries(bytes, c.tag);
    // One tag can occur in several IFDs, as 279 does in the preview, the raw image and the mask,
    // so the place is chosen by IFD as well.
    auto at = std::find_if(places.begin(), places.end(),
                           [&](const dngtest::EntryPlace& p) { return p.ifd == c.ifd; });
    ASSERT_NE(at, places.end());
    if (c.form == kCount) dngtest::SetEntryCount(bytes, *at, c.value);
    if (c.form == kValueField) dngtest::SetEntryValueField(bytes, *at, c.value);
    if (c.form == kType) dngtest::SetEntryType(bytes, *at, uint16_t(c.value));

    const std::string label = std::to_string(c.tag);
    if (c.fails) {
      try {
        ReadBytes(bytes);
        ADD_FAILURE() << "read as good";
      } catch (const dng_tag_exception& e) {
        EXPECT_EQ(e.Tag(), c.tag) << e.what();
        EXPECT_EQ(e.ErrorCode(), dng_error_bad_format);
        // Looks for the number in parentheses, such as "(50714)", so digits elsewhere in the text
        // do not count.
        EXPECT_NE(e.Description().find("(" + label + ")"), std::string::npos) << e.Description();
      }
      continue;
    }
    std::unique_ptr<dng_negative> n = ReadBytes(bytes, nullptr, &skipped);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Pixels16(n->RawImage()), samples);
    ExpectCameraMetadata(*n, c.options.width, c.options.height);
    // Exactly one entry: the damage is reported once and nothing else is swept up with it.
    ASSERT_EQ(skipped.size(), 1u);
    // Searching backwards from position 0 makes this a test of the start of the text. The private
    // tag case must begin with "IFD 1, ".
    EXPECT_EQ(skipped[0].rfind("IFD " + std::to_string(c.ifd) + ", ", 0), 0u) << skipped[0];
    EXPECT_NE(skipped[0].find(label), std::string::npos) << skipped[0];
  }
}

TEST(DngWriter, RoundTripKeepsImageAndTagsAndOpensInOtherTools) {
  TempDir dir;
  CameraDngOptions o;
  const auto samples = dngtest::TestPattern(o.width, o.height, 1, 4095);
  std::unique_ptr<dng_negative> n = ReadBytes(dngtest::MakeCameraDng(o, samples));
  ASSERT_NE(n, nullptr);
  const std::string path = dir.File("out.dng");
  WriteNegative(path, *n);

  dng_file_stream in(path);
  std::unique_ptr<dng_negative> back = ReadNegative(in);
  ASSERT_NE(back, nullptr);
  // Compared with the generated samples, not with the first negative, so an error made in both
  // reads cannot hide.
  EXPECT_EQ(Pixels16(back->RawImage()), samples);
  ExpectCameraMetadata(*back, o.width, o.height);
  EXPECT_TRUE(back->RawImageDigest().IsValid());
  // The digest stored by WriteNegative was checked during the read, so this also shows that it
  // matches the pixels that came back.
  EXPECT_FALSE(back->IsDamaged());

  std::string out;
  EXPECT_EQ(dngtest::RunProgram({"/usr/bin/tiffinfo", path}, &out), 0) << out;
  EXPECT_NE(out.find("DNGVersion"), std::string::npos) << out;
  EXPECT_EQ(dngtest::RunProgram({"/usr/bin/raw-identify", "-v", path}, &out), 0) << out;
  EXPECT_NE(out.find("Velmora"), std::string::npos) << out;
  // The 2 x 2 pattern R G / G B must be recognised by another reader too.
  EXPECT_NE(out.find("Filter pattern: RGGBRGGB"), std::string::npos) << out;
  EXPECT_EQ(dngtest::RunProgram({"/usr/bin/dcraw_emu", path}, &out), 0) << out;
  // dcraw_emu adds its suffix to the full name, so out.dng gives out.dng.ppm inside the temporary
  // folder.
  EXPECT_TRUE(std::filesystem::exists(path + ".ppm")) << out;
}

TEST(DngWriter, TransparencyMaskTravelsWithTheImage) {
  TempDir dir;
  CameraDngOptions o;
  o.with_mask = true;
  std::unique_ptr<dng_negative> n = ReadBytes(dngtest::MakeCameraDng(o, dngtest::TestPattern(64, 48, 1, 4095)));
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->TransparencyMask(), nullptr);
  // Checks a known mask sample before writing, so that the comparison below cannot pass on two
  // equally wrong masks.
  EXPECT_EQ(n->TransparencyMask()->Row(0)[3], 21);
  const std::string path = dir.File("mask.dng");
  WriteNegative(path, *n);
  dng_file_stream in(path);
  std::unique_ptr<dng_negative> back = ReadNegative(in);
  ASSERT_NE(back->TransparencyMask(), nullptr);
  // The mask has one byte per pixel, 64 * 48 = 3072 bytes in all.
  EXPECT_EQ(0, std::memcmp(back->TransparencyMask()->Data(), n->TransparencyMask()->Data(), 64 * 48));
  std::string out;
  EXPECT_EQ(dngtest::RunProgram({"/usr/bin/raw-identify", path}, &out), 0) << out;
}

TEST(DngWriter, DigestCatchesAChangedPixel) {
  TempDir dir;
  CameraDngOptions o;
  std::unique_ptr<dng_negative> n = ReadBytes(dngtest::MakeCameraDng(o, dngtest::TestPattern(64, 48, 1, 4095)));
  const std::string path = dir.File("d.dng");
  WriteNegative(path, *n);
  std::vector<uint8_t> bytes;
  {
    dng_file_stream s(path);
    // The buffer takes the full length first, because Get raises if it cannot deliver every byte
    // asked for.
    bytes.resize(s.Length());
    s.Get(bytes.data(), bytes.size());
  }
  // The unchanged bytes must pass first, so that the result below comes from the flipped bit
  // alone.
  EXPECT_FALSE(ReadBytes(bytes)->IsDamaged());
  // The pixels are the first strip after the 8-byte header.
  bytes[8 + 1000] ^= 0x01;
  // One changed bit in the pixels leaves the structure intact, so the file still reads without an
  // exception and only the digest reveals the change.
  EXPECT_TRUE(ReadBytes(bytes)->IsDamaged());
}

TEST(DngFileStream, FailedWritesLeaveNoFileBehind) {
  TempDir dir;
  try {
    // The temporary file goes into the same folder as the target, so a missing folder already
    // fails in the constructor, before anything is written.
    dng_file_stream s(dir.File("missing/x.dng"), true);
    ADD_FAILURE();
  } catch (const dng_exception& e) {
    EXPECT_EQ(e.ErrorCode(), dng_error_open_file);
  }
  try {
    dng_file_stream s(dir.File("none.dng"));
    ADD_FAILURE();
  } catch (const dng_exception& e) {
    EXPECT_EQ(e.ErrorCode(), dng_error_open_file);
  }
  const std::string path = dir.File("keep.dng");
  ASSERT_TRUE(dngtest::WriteFile(path, {1, 2, 3}));
  {
    dng_file_stream s(path, true);
    s.Put("abc", 3);
    // dropped without Close: the old file stays, the temporary goes
  }
  // Counts whatever is left in the folder. Only keep.dng may remain: the two failed opens created
  // nothing, and the abandoned write removed its temporary file.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
}

// The replaced file's mode survives the write through the temporary; a new file gets the
// usual mode.
TEST(DngFileStream, ReplacedFileKeepsItsMode) {
  TempDir dir;
  const std::string kept = dir.File("private.dng");
  ASSERT_TRUE(dngtest::WriteFile(kept, {1, 2, 3}));
  // Owner-only access stands out from the mode a new file would usually get, so a lost mode is
  // noticed.
  ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
  const std::string made = dir.File("new.dng");
  for (const std::string& path : {kept, made}) {
    dng_file_stream s(path, true);
    s.Put("abcd", 4);
    s.Close();
  }
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::filesystem::file_size(kept), 4u);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 a new file is expected to have 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// Each thread has its own stream, host, info and negative; the threads share only the input bytes
// and expected samples, which nobody changes.
TEST(DngReader, SeparateNegativesOnSeparateThreads) {
  CameraDngOptions o;
  o.lossless_jpeg = true;
  const auto samples = dngtest::TestPattern(o.width, o.height, 1, 4095);
  const auto bytes = dngtest::MakeCameraDng(o, samples);
  std::vector<std::thread> threads;
  // Holds int, not bool: std::vector<bool> packs its elements into shared words, so threads
  // writing different elements would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      auto n = ReadBytes(bytes);
      ok[t] = n && Pixels16(n->RawImage()) == samples;
    });
  }
  // All threads must be joined before `ok` is read, and before the vectors they refer to are
  // destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
