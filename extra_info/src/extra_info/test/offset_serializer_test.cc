/*
 * Checks the conversion of camera offsets between structures and underscore-separated text. That
 * text holds a lens count, six numbers per lens, width, height and a lens type which may be
 * absent. Parsing is covered directly and through Base64, and serializing from both the parsed
 * structure and the fixed-layout integer record. Some tests capture stdout or stderr around a
 * call, because the log output is part of what they check. A capture must be closed before the
 * next one on the same stream begins.
 */
#include "extra_info/offset_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace extra_info {
namespace {

// Twelve values, six for each of two lenses, in the three-decimal form that Serialize must
// reproduce exactly.
const char kTwoLenses[] =
    "2_1.000_2.000_3.000_4.000_5.000_6.000_7.000_8.000_9.000_10.000_11.000_12.000_3040_1520_5";

// Independent encoder for building inputs, so that decoding is not checked against the
// serializer's own code.
std::string Base64(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The uint8_t casts keep bytes above 0x7F from being sign-extended into the neighbouring bits
    // of the 24-bit group.
    const uint32_t g = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(g >> s) & 63];
  }
  if (in.size() - i == 1) {
    // One leftover byte fills 8 of 12 bits, so two characters carry it and "==" completes the
    // group of four.
    const uint32_t g = uint8_t(in[i]) << 16;
    out += std::string{kAlphabet[(g >> 18) & 63], kAlphabet[(g >> 12) & 63]} + "==";
  } else if (in.size() - i == 2) {
    const uint32_t g = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += std::string{kAlphabet[(g >> 18) & 63], kAlphabet[(g >> 12) & 63],
                       kAlphabet[(g >> 6) & 63]} +
           "=";
  }
  return out;
}

TEST(OffsetSerializer, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    size_t lenses;
    uint32_t width, height, lens_type;  // lens_type starts at 9 in out
  };
  // Rows with ok false use zeros as fillers for the fields that are not compared. In the first
  // overflow row, 12 x 1537228672809129302 wraps around to 8, so a length check on the wrapped
  // product would accept the short text.
  const Case cases[] = {
      {kTwoLenses, true, 2, 3040, 1520, 5},
      {"1_0_0_0_0_0_0_3040.1520_5", true, 1, 3040, 1520, 5},
      {"1_0_0_0_0_0_0_3040_1520", true, 1, 3040, 1520, 9},         // type left as it was
      {"1_0_0_0_0_0_0_3040_1520x", true, 1, 3040, 1520, 9},        // not "_": no type
      {" 1 _ 0_0_0_0_0_0 _3040_1520_ 7", true, 1, 3040, 1520, 7},  // white space is skipped
      {"1_-1.5e2_0_0_0_0_0_3040_1520_5", true, 1, 3040, 1520, 5},
      {"0_0_0_0_0_0_0_3040_1520_5", false, 0, 0, 0, 9},  // no lenses
      {"2_1_2_3", false, 0, 0, 0, 9},                    // shorter than 12 per lens
      {"1_0_0_0_0_0_0_3040_1520_0", false, 0, 0, 0, 9},  // lens type below 1
      {"1_0_0_0_0_0_0_3040_1520_-3", false, 0, 0, 0, 9},
      {"1_0_0_0_0_0_0_3040_1520_x", false, 0, 0, 0, 9},
      {"1_0_0_0_0_0_0_3040-1520_5", false, 0, 0, 0, 9},  // wrong separator
      {"1-0_0_0_0_0_0_3040_1520_5", false, 0, 0, 0, 9},
      {"1_0_0_0_0_0_x_3040_1520_5", false, 0, 0, 0, 9},
      {"1_0_0_0_0_0_0_3040_", false, 0, 0, 0, 9},
      {"", false, 0, 0, 0, 9},
      // A count whose 12 x N overflows 64 bits when multiplied naively.
      {"1537228672809129302_0_0_0_0_0_0_1_1_1", false, 0, 0, 0, 9},
      {"18446744073709551615_0_0_0_0_0_0_1_1_1", false, 0, 0, 0, 9},
  };
  OffsetSerializer serializer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CameraOffset out;
    // A recognisable starting value: if 9 is still there after a successful parse, the text
    // supplied no type.
    out.lens_type = 9;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(serializer.Parse(c.text, out), c.ok);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Only a numeric type below 1 should log this message. The row ending in "_x" fails too, but
    // must stay without it.
    const bool type_error = std::string(c.text).find("1520_0") != std::string::npos ||
                            std::string(c.text).find("1520_-3") != std::string::npos;
    EXPECT_EQ(log.find("offset pasre error:lens types is little than 0,maybe parse V3 offset in V1 "
                       "format !!\n") != std::string::npos,
              type_error)
        << log;
    // After a failure the contents of out are left unchecked, so callers should not rely on them.
    if (!c.ok) continue;
    EXPECT_EQ(out.lenses.size(), c.lenses);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.lens_type, c.lens_type);
  }
}

TEST(OffsetSerializer, EightLensesAndValues) {
  std::string text = "8";
  for (int i = 0; i < 48; ++i) text += "_" + std::to_string(i) + ".5";
  text += "_7680_3840_12";
  CameraOffset out;
  ASSERT_TRUE(OffsetSerializer().Parse(text, out));
  ASSERT_EQ(out.lenses.size(), 8u);
  // Values are stored lens by lens: 7 x 6 + 5 = 47, the last one written.
  EXPECT_FLOAT_EQ(out.lenses[7][5], 47.5f);
  EXPECT_EQ(out.lens_type, 12u);

  // Nine lenses: more than any camera has.
  std::string nine = "9";
  // 9 x 6 = 54 values make the text complete, so the lens count alone is the reason for rejection.
  for (int i = 0; i < 54; ++i) nine += "_1.5";
  nine += "_7680_3840_12";
  EXPECT_FALSE(OffsetSerializer().Parse(nine, out));

  // A shorter text resizes: kept entries stay until overwritten.
  ASSERT_TRUE(OffsetSerializer().Parse("1_1_2_3_4_5_6_10_20_3", out));
  ASSERT_EQ(out.lenses.size(), 1u);
  EXPECT_FLOAT_EQ(out.lenses[0][5], 6.0f);
}

TEST(OffsetSerializer, SerializeWritesTheTextForm) {
  CameraOffset offset;
  offset.lenses = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  offset.width = 3040;
  offset.height = 1520;
  offset.lens_type = 5;
  OffsetSerializer serializer;
  EXPECT_EQ(serializer.Serialize(offset, 3), kTwoLenses);

  CameraOffset rounded;
  rounded.lenses = {{1.4f, 1.6f, -2.5f, 0, 100.75f, -0.4f}};
  rounded.width = 1;
  rounded.height = 2;
  rounded.lens_type = 3;
  // With zero decimals, ties go to the even digit, so -2.5 becomes -2, and -0.4 keeps its sign as
  // -0.
  EXPECT_EQ(serializer.Serialize(rounded, 0), "1_1_2_-2_0_101_-0_1_2_3");

  // Round trip.
  CameraOffset back;
  ASSERT_TRUE(serializer.Parse(serializer.Serialize(offset, 3), back));
  // Exact equality holds because these whole numbers lose nothing when written with three
  // decimals.
  EXPECT_EQ(back.lenses, offset.lenses);
  EXPECT_EQ(back.lens_type, 5u);
}

TEST(OffsetSerializer, Base64) {
  OffsetSerializer serializer;
  for (const std::string& text : {std::string(kTwoLenses), std::string("1_0_0_0_0_0_0_3040.1520_5"),
                                  std::string("1_0_0_0_0_0_0_30_15_55")}) {
    SCOPED_TRACE(text);
    const std::string encoded = Base64(text);
    CameraOffset direct, decoded;
    ASSERT_TRUE(serializer.Parse(text, direct));
    ASSERT_TRUE(serializer.ParseBase64Encoded(encoded, decoded));
    EXPECT_EQ(decoded.lenses, direct.lenses);
    EXPECT_EQ(decoded.width, direct.width);
    EXPECT_EQ(decoded.height, direct.height);
    EXPECT_EQ(decoded.lens_type, direct.lens_type);
  }
  // Decoding stops at the first "=": what follows is not read.
  CameraOffset out;
  const std::string padded = Base64("1_0_0_0_0_0_0_3040_1520_5");
  // Guards the premise: 25 bytes leave one over after eight groups of three, so the encoding ends
  // in padding.
  ASSERT_NE(padded.find('='), std::string::npos);
  ASSERT_TRUE(serializer.ParseBase64Encoded(padded + Base64("junk junk"), out));
  EXPECT_EQ(out.lens_type, 5u);
  // ...and at the first character outside the alphabet.
  const std::string unpadded = Base64("1_0_0_0_0_0_0_3040_1520_600");
  // These 27 bytes divide evenly by three, so there is no padding and "!" alone must end the
  // decoding. Reading on could add to the type, 600.
  ASSERT_EQ(unpadded.find('='), std::string::npos);
  ASSERT_TRUE(serializer.ParseBase64Encoded(unpadded + "!" + Base64("junk"), out));
  EXPECT_EQ(out.lens_type, 600u);
  EXPECT_FALSE(serializer.ParseBase64Encoded("", out));
  // The first space ends decoding after "not", which holds at most two whole bytes, too few for an
  // offset.
  EXPECT_FALSE(serializer.ParseBase64Encoded("not base64 at all", out));
}

TEST(OffsetSerializer, CheckOffsetStringLogsAFailure) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(OffsetSerializer::CheckOffsetString(kTwoLenses));
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Check Offset String failed!"),
            std::string::npos);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(OffsetSerializer::CheckOffsetString("2_1_2_3"));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Check Offset String failed!"),
            std::string::npos);
}

TEST(SerializeMediaOffset, FixedLayoutRecord) {
  media_offset_s record;
  // Zeroing first matters for the second lens: the entries not set later must print as 0.000.
  std::memset(&record, 0, sizeof(record));
  record.width = 3040;
  record.height = 1520;
  record.lens_type = 5;
  record.lens_count = 1;
  // Values are in thousandths, so -2500 prints as -2.500. Only the first six of the eight entries
  // are written, and the 99999 markers would show up if more were.
  const int32_t values[8] = {1000, -2500, 3000, 0, 0, 0, 99999, 99999};
  std::memcpy(record.lenses[0], values, sizeof(values));
  EXPECT_EQ(SerializeMediaOffset(record), "1_1.000_-2.500_3.000_0.000_0.000_0.000_3040_1520_5");

  record.lens_count = 2;
  // Here the whole part is zero, so the minus sign must be kept separately to give -0.001.
  record.lenses[1][0] = -1;
  EXPECT_EQ(
      SerializeMediaOffset(record),
      "2_1.000_-2.500_3.000_0.000_0.000_0.000_-0.001_0.000_0.000_0.000_0.000_0.000_3040_1520_5");

  // The record holds two lenses: a larger count must not read past it.
  record.lens_count = 200;
  ::testing::internal::CaptureStderr();
  // An oversized count yields an empty string plus some message on stderr, whose wording is left
  // open.
  EXPECT_EQ(SerializeMediaOffset(record), "");
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
}

}  // namespace
}  // namespace extra_info
