/*
 * Pins down what is read from photo metadata and what is printed when reading fails. The tests of
 * Split and the comment parsers run on literal strings alone, so a wrong value there points at the
 * parsing. The fixture's tests then take whole files through ImageMetadata: ffmpeg makes a plain
 * JPEG, Exiv2 writes tags into copies of it, and exiftool serves as a second reader of several of
 * the same tags. Problems are reported on stdout or stderr rather than by exceptions, so many
 * checks run inside Capture and compare the printed text along with the result.
 */
#include "stitch/image_metadata.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <fstream>
#include <functional>

#include "kerfabase/file_util.h"
#include "vlm_test/test_support.h"

namespace {

struct Captured {
  std::string out;
  std::string err;
};

// GoogleTest allows one capture of a stream at a time, so calls must not be nested. A failed
// EXPECT inside f still fails the test, but its message lands in the captured text instead of on
// the console.
template <typename F>
Captured Capture(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  // Moves output still held in the stdio buffer on to the capture before it is collected; stderr
  // is unbuffered by default and needs no such step.
  fflush(stdout);
  Captured c;
  // Fetching the text also ends the capture and gives the stream back, so both streams must be
  // fetched even when a caller wants only one.
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

// A delimiter ends a piece, so a trailing one adds no empty piece after it: "a b " gives two
// pieces, while " a" starts with an empty one and a lone space gives exactly one empty piece.
TEST(Split, PiecesAtEveryDelimiter) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a b", {"a", "b"}},    {"a b ", {"a", "b"}}, {" a", {"", "a"}},
      {"a  b", {"a", "", "b"}}, {"", {}},           {" ", {""}},
      {"abc", {"abc"}},       {"  ", {"", ""}},
  };
  for (const auto& [text, pieces] : cases) {
    // The entry already in the vector shows that Split appends to its output and does not clear
    // it.
    std::vector<std::string> out = {"kept"};
    Split(text, ' ', out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(out, expected) << '"' << text << '"';
  }
}

// The text form takes the leading number and ignores what follows, so "12ab" gives 12. The
// directory form lists byte values in decimal and folds each in as value * 10 + (byte - 48), after
// dropping one closing 0. "0 49" shows the arithmetic without a range check: 0 gives -48, then 49
// gives -480 + 1 = -479. With two closing zeros, only the last is dropped and the other counts as
// a digit, giving 1230 - 48.
TEST(ExifComment, TimestampForms) {
  struct Case {
    bool directory;  // the image-directory byte form
    std::string text;
    int64_t value;
    bool logged;
  };
  const Case cases[] = {
      {false, "1234567", 1234567, false},
      {false, "12ab", 12, false},
      {false, "-42", -42, false},
      {false, "abc", 0, true},
      {false, "", 0, true},
      {false, "99999999999999999999", 0, true},
      {true, "49 50 51 0", 123, false},
      {true, "49 50 51", 123, false},
      {true, "0 49", -479, false},
      {true, "", 0, false},
      {true, "49 x 50", 0, true},
      // 19 nines fit in 64 bits; 20 do not.
      {true, "57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 0", 0, true},
      {true, "57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 57 0", 999999999999999999,
       false},
      {true, "49 50 51 0 0", 1230 - 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -1, so a parser that never delivered a result could not pass as one that
    // returned 0.
    int64_t value = -1;
    const Captured out = Capture([&] {
      value = c.directory ? ParseDirectoryTimestamp(c.text) : ParseCommentTimestamp(c.text);
    });
    EXPECT_EQ(value, c.value);
    if (c.logged) {
      // The message must quote the whole input, not just the piece that failed, so the log shows
      // which comment was at fault.
      EXPECT_NE(out.err.find("Can't convert timestamp: \"" + c.text + "\" Exception: "),
                std::string::npos)
          << out.err;
    } else {
      // A result of 0 is ambiguous by itself; the silent stderr is what tells a successful parse
      // from a failed one.
      EXPECT_EQ(out.err, "");
    }
  }
}

// At least six usable numbers make a record. Gravity is taken only when nine are there and is
// otherwise 0, 0, 1, so with eight numbers the seventh and eighth are ignored, as is a tenth.
// Pieces that are no number, out of range (1e400) or empty (between two spaces) are logged and
// skipped, and the later numbers move up. The nan and inf pieces are skipped without a log, which
// leaves exactly six numbers in that row.
TEST(ExifComment, GyroRecords) {
  struct Case {
    std::string text;
    std::vector<double> values;  // empty: no record
    int logged;                  // records of pieces that are not numbers
  };
  const Case cases[] = {
      {"0.1 0.2 0.3 0.0 0.0 1.0", {0.1, 0.2, 0.3, 0, 0, 1, 0, 0, 1}, 0},
      {"x 0.1 0.2 0.3 0.0 0.0 1.0", {0.1, 0.2, 0.3, 0, 0, 1, 0, 0, 1}, 1},
      {"1 2 3 4 5", {}, 0},
      {"1 2 3 4 5 6 7 8", {1, 2, 3, 4, 5, 6, 0, 0, 1}, 0},
      {"1 2 3 4 5 6 7 8 9 10", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
      {"1 nan 2 inf 3 -inf 4 5 6", {1, 2, 3, 4, 5, 6, 0, 0, 1}, 0},
      {"1 2 3 4 5 1e400 6", {1, 2, 3, 4, 5, 6, 0, 0, 1}, 1},
      {"1  2 3 4 5 6", {1, 2, 3, 4, 5, 6, 0, 0, 1}, 1},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::shared_ptr<vlm::ostra::GyroData> g;
    const Captured out = Capture([&] { g = ParseCommentGyro(c.text); });
    size_t records = 0;
    // Searching again from one character past each hit counts the messages, so a piece logged
    // twice fails the test just as a piece logged not at all.
    for (size_t at = out.err.find("exception when read gyro data "); at != std::string::npos;
         at = out.err.find("exception when read gyro data ", at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, static_cast<size_t>(c.logged)) << out.err;
    if (c.values.empty()) {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    ASSERT_NE(g, nullptr);
    // The fields are listed in the order their numbers have in the comment: three g values, three
    // a values, then gravity.
    const std::vector<double> got = {g->gx, g->gy, g->gz, g->ax, g->ay,
                                     g->az, g->gravityX, g->gravityY, g->gravityZ};
    EXPECT_EQ(got, c.values);
  }
}

// GoogleTest builds a new fixture for each test, so each has its own directory and its own plain
// photo, and no test sees another's files. Both ffmpeg and exiftool must be installed under
// /usr/bin.
class ExifFixture : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on without its photo.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    plain_ = dir_ / "plain.jpg";
    std::string log;
    ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "color=c=red:s=64x48", "-frames:v", "1", "-y", plain_},
                                   &log),
              0)
        << log;
  }

  // A copy of the plain photo with the given EXIF written by Exiv2.
  std::string WithExif(const std::string& name, const std::function<void(Exiv2::ExifData&)>& fill) {
    const std::string path = dir_ / name;
    std::string bytes;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(kerfa::ReadFileToString(plain_, &bytes));
    EXPECT_TRUE(kerfa::WriteFile(path, bytes.data(), static_cast<int64_t>(bytes.size())));
    auto image = Exiv2::ImageFactory::open(path);
    // Loads what the file already holds into the image object, since writeMetadata writes that
    // object's metadata back; setExifData then replaces the EXIF part alone.
    image->readMetadata();
    Exiv2::ExifData exif;
    fill(exif);
    image->setExifData(exif);
    image->writeMetadata();
    return path;
  }

  // With -s3 exiftool prints the bare value, and -n turns off its readable formatting, so an
  // exposure of 1/100 comes out as 0.01. A run that fails shows up as text that does not match.
  std::string Exiftool(const std::string& tag, const std::string& path) {
    std::string out;
    vlm_test::RunProgram({"/usr/bin/exiftool", "-s3", "-n", tag, path}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  vlm_test::TempDir dir_{"stitch_exif"};
  std::string plain_;
};

TEST_F(ExifFixture, CommentAsTextGivesTimestampAndGyro) {
  const std::string stamp = WithExif("stamp.jpg", [](Exiv2::ExifData& e) {
    e["Exif.Photo.UserComment"] = "1234567";
    e["Exif.Image.Make"] = "Velmora";
  });
  // Confirms through exiftool that the photo really carries the comment, so a failure further down
  // points at ImageMetadata and not at the test's own file.
  ASSERT_EQ(Exiftool("-UserComment", stamp), "1234567");
  ImageMetadata m(stamp);
  ASSERT_TRUE(m.isOpened());
  EXPECT_EQ(m.getWidth(), 64);
  EXPECT_EQ(m.getHeight(), 48);
  EXPECT_EQ(m.readTimestamp(), 1234567);
  Captured c = Capture([&] { EXPECT_EQ(m.readGyro(), nullptr) << "one number is no record"; });

  const std::string gyro = WithExif("gyro.jpg", [](Exiv2::ExifData& e) {
    e["Exif.Photo.UserComment"] = "0.5 -0.25 0.125 0.01 0.02 0.98 0 0.1 0.9";
  });
  ASSERT_EQ(Exiftool("-UserComment", gyro), "0.5 -0.25 0.125 0.01 0.02 0.98 0 0.1 0.9");
  ImageMetadata g(gyro);
  const auto record = g.readGyro();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->gx, 0.5);
  EXPECT_EQ(record->az, 0.98);
  EXPECT_EQ(record->gravityZ, 0.9);
  c = Capture([&] { EXPECT_EQ(g.readTimestamp(), 0) << "the leading 0 of 0.5"; });
  // The number ends at the decimal point, so the 0 is a parsed value and nothing is logged.
  EXPECT_EQ(c.err, "");
}

// Here the comment's tag, 0x9286, sits in the main image directory instead of the Exif one, as raw
// bytes. Exiv2 renders such bytes as decimal numbers, so '9' reads as 57, and readTimestamp has to
// take the directory form: 57 - 48 = 9, then 98, and so on up to 987654321.
TEST_F(ExifFixture, CommentAsImageDirectoryBytes) {
  const std::string path = WithExif("ifd.jpg", [](Exiv2::ExifData& e) {
    const Exiv2::byte bytes[] = {'9', '8', '7', '6', '5', '4', '3', '2', '1', 0};
    Exiv2::DataValue value(bytes, sizeof(bytes), Exiv2::invalidByteOrder, Exiv2::undefined);
    // Exiv2 copies the value it is handed, so passing the address of a local is enough.
    e.add(Exiv2::ExifKey("Exif.Image.0x9286"), &value);
  });
  ImageMetadata m(path);
  ASSERT_TRUE(m.isOpened());
  EXPECT_EQ(m.readTimestamp(), 987654321);
  std::string text;
  ASSERT_TRUE(m.FindKey("Exif.Image.0x9286", text));
  EXPECT_EQ(text, "57 56 55 54 53 52 51 50 49 0");
  // The ten byte values would be plenty for a gyro record if they were parsed as one; a comment in
  // this place must not be.
  Captured c = Capture([&] { EXPECT_EQ(m.readGyro(), nullptr); });
  EXPECT_EQ(c.out + c.err, "");
}

// Exposure time, f-number and ISO are written twice with different values, so the result shows
// which directory readExifInfo took them from: the Photo one for false, the image one for true.
// The other fields have a single source and must come out alike both ways.
TEST_F(ExifFixture, OriginFieldsFromPhotoAndImageDirectory) {
  const std::string path = WithExif("raw.jpg", [](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Velmora";
    e["Exif.Image.Model"] = "Ostra 2";
    e["Exif.Image.Software"] = "fw 1.2";
    e["Exif.Image.DateTime"] = "2026:12:27 06:30:00";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 100);
    e["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    e["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    e["Exif.Image.ExposureTime"] = Exiv2::URational(1, 50);
    e["Exif.Image.FNumber"] = Exiv2::URational(20, 10);
    e["Exif.Image.ISOSpeedRatings"] = uint16_t(400);
    const Exiv2::byte pattern[] = {0, 1, 1, 2};
    Exiv2::DataValue cfa(pattern, sizeof(pattern), Exiv2::invalidByteOrder, Exiv2::unsignedByte);
    e.add(Exiv2::ExifKey("Exif.Image.CFAPattern"), &cfa);
    const Exiv2::byte colors[] = {0, 1, 2};
    Exiv2::DataValue plane(colors, sizeof(colors), Exiv2::invalidByteOrder, Exiv2::unsignedByte);
    e.add(Exiv2::ExifKey("Exif.Image.CFAPlaneColor"), &plane);
    e["Exif.Image.BlackLevel"] = uint16_t(64);
    e["Exif.Image.WhiteLevel"] = uint16_t(4095);
    e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  });
  ImageMetadata m(path);
  ASSERT_TRUE(m.isOpened());
  struct Expect {
    // A pointer to member lets one table drive the same check for many fields of both results.
    ExifField OriginExifInfo::*field;
    std::string photoKey, photoValue, directoryKey, directoryValue;
  };
  const Expect expects[] = {
      {&OriginExifInfo::exposureTime, "Exif.Photo.ExposureTime", "1/100",
       "Exif.Image.ExposureTime", "1/50"},
      {&OriginExifInfo::fNumber, "Exif.Photo.FNumber", "28/10", "Exif.Image.FNumber", "20/10"},
      {&OriginExifInfo::isoSpeed, "Exif.Photo.ISOSpeedRatings", "200",
       "Exif.Image.ISOSpeedRatings", "400"},
      {&OriginExifInfo::make, "Exif.Image.Make", "Velmora", "Exif.Image.Make", "Velmora"},
      {&OriginExifInfo::model, "Exif.Image.Model", "Ostra 2", "Exif.Image.Model", "Ostra 2"},
      {&OriginExifInfo::software, "Exif.Image.Software", "fw 1.2", "Exif.Image.Software",
       "fw 1.2"},
      {&OriginExifInfo::dateTime, "Exif.Image.DateTime", "2026:12:27 06:30:00",
       "Exif.Image.DateTime", "2026:12:27 06:30:00"},
      {&OriginExifInfo::cfaPattern, "Exif.Image.CFAPattern", "0 1 1 2", "Exif.Image.CFAPattern",
       "0 1 1 2"},
      {&OriginExifInfo::cfaPlaneColor, "Exif.Image.CFAPlaneColor", "0 1 2",
       "Exif.Image.CFAPlaneColor", "0 1 2"},
      {&OriginExifInfo::blackLevel, "Exif.Image.BlackLevel", "64", "Exif.Image.BlackLevel", "64"},
      {&OriginExifInfo::whiteLevel, "Exif.Image.WhiteLevel", "4095", "Exif.Image.WhiteLevel",
       "4095"},
      {&OriginExifInfo::gpsLatitudeRef, "Exif.GPSInfo.GPSLatitudeRef", "N",
       "Exif.GPSInfo.GPSLatitudeRef", "N"},
      {&OriginExifInfo::gpsLatitude, "", "", "", ""},
      {&OriginExifInfo::shutterSpeed, "", "", "", ""},
  };
  OriginExifInfo photo;
  OriginExifInfo directory;
  m.readExifInfo(photo, false);
  m.readExifInfo(directory, true);
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.photoKey + " / " + e.directoryKey);
    EXPECT_EQ(photo.*e.field, ExifField(e.photoKey, e.photoValue));
    EXPECT_EQ(directory.*e.field, ExifField(e.directoryKey, e.directoryValue));
  }

  // The same values as exiftool reads them.
  EXPECT_EQ(Exiftool("-ExifIFD:ExposureTime", path), "0.01");
  EXPECT_EQ(Exiftool("-IFD0:ExposureTime", path), "0.02");
  EXPECT_EQ(Exiftool("-IFD0:ISO", path), "400");
  EXPECT_EQ(Exiftool("-ExifIFD:ISO", path), "200");
  EXPECT_EQ(Exiftool("-Make", path), "Velmora");
  // CFAPattern2 is exiftool's name for the tag that Exiv2 calls Exif.Image.CFAPattern.
  EXPECT_EQ(Exiftool("-CFAPattern2", path), "0 1 1 2");
  EXPECT_EQ(Exiftool("-CFAPlaneColor", path), "0 1 2");
  EXPECT_EQ(Exiftool("-WhiteLevel", path), "4095");

  // A lookup that finds nothing must leave the caller's string as it was.
  std::string value = "untouched";
  EXPECT_FALSE(m.FindKey("Exif.Photo.SubjectDistance", value));
  EXPECT_EQ(value, "untouched");
  // This is no valid Exiv2 key at all, unlike a well-formed key that is absent; FindKey has to
  // answer false with a message and let no exception out.
  const Captured c = Capture([&] { EXPECT_FALSE(m.FindKey("Not.A.Key", value)); });
  EXPECT_NE(c.err.find("find exif key error:"), std::string::npos) << c.err;
}

// Three files fail to open and the plain photo opens but has no EXIF. The readers must be callable
// in both states and return 0, null, false or untouched fields.
TEST_F(ExifFixture, UnreadableFilesGiveNothing) {
  std::string jpeg;
  ASSERT_TRUE(kerfa::ReadFileToString(
      WithExif("full.jpg", [](Exiv2::ExifData& e) { e["Exif.Photo.UserComment"] = "77"; }), &jpeg));
  const std::string truncated = dir_ / "truncated.jpg";
  ASSERT_TRUE(kerfa::WriteFile(truncated, jpeg.data(), 40));
  const std::string text = dir_ / "text.jpg";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is read.
  std::ofstream(text) << "not an image";

  struct Case {
    std::string path;
    std::string printed;  // by the constructor
    std::string noExif;   // by each reader
  };
  const Case cases[] = {
      {dir_ / "missing.jpg", "open file failed:", ""},
      {text, "open file failed:", ""},
      {truncated, "open file failed:", ""},
      {plain_, "", "No Exif data found in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Held by pointer so that the constructor can run inside the capture while the object lives on
    // for the readers.
    std::unique_ptr<ImageMetadata> m;
    Captured out = Capture([&] { m = std::make_unique<ImageMetadata>(c.path); });
    if (c.printed.empty()) {
      EXPECT_EQ(out.out, "");
    } else {
      EXPECT_EQ(out.out.rfind(c.printed, 0), 0u) << out.out;
      EXPECT_EQ(out.out.back(), '\n');
    }
    OriginExifInfo info;
    std::string value;
    out = Capture([&] {
      EXPECT_EQ(m->readTimestamp(), 0);
      EXPECT_EQ(m->readGyro(), nullptr);
      EXPECT_FALSE(m->FindKey("Exif.Image.Make", value));
      m->readExifInfo(info, false);
    });
    EXPECT_EQ(info.make, ExifField());
    EXPECT_EQ(info.whiteLevel, ExifField());
    if (m->isOpened()) {
      EXPECT_EQ(out.out.rfind(c.noExif, 0), 0u) << out.out;
      EXPECT_EQ(out.out.find('\n'), std::string::npos);
    } else {
      // One "file is not opened!" line per FindKey: one direct, 23 for the fields.
      size_t lines = 0;
      for (size_t at = out.out.find("file is not opened!\n"); at != std::string::npos;
           at = out.out.find("file is not opened!\n", at + 1)) {
        ++lines;
      }
      // readTimestamp and readGyro add no such line for an unopened file. Looking up one more
      // field in readExifInfo raises this total.
      EXPECT_EQ(lines, 24u) << out.out;
    }
  }
}

}  // namespace
