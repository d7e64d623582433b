/*
 * Checks values that own their bytes and the container that keeps them by key. The container
 * leaves decoding and encoding to a serializer it shares with others, here a readable text format,
 * and merges what is decoded into its own map. Without a serializer, setting and getting still
 * work, while Update and Serialize fail.
 */
#include "extra_info/metadata_container.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace extra_info {
namespace {

// A stand-in serializer: "key=value;" pairs.
class PairSerializer : public MetadataSerializer {
 public:
  // For "A=1;B=2;" the first turn finds '=' at 1 and ';' at 3, stores "1" under "A" and goes on at
  // 4. Pairs read before a malformed one stay in values, and an empty blob succeeds without adding
  // a key.
  bool Deserialize(const std::string& blob, std::map<std::string, MetadataValue>& values) override {
    size_t at = 0;
    while (at < blob.size()) {
      const size_t eq = blob.find('=', at);
      const size_t end = blob.find(';', at);
      // The last test catches a ';' that comes before the next '=', as in "x;y=1;", where eq is 3
      // and end is 1.
      if (eq == std::string::npos || end == std::string::npos || eq > end) return false;
      values[blob.substr(at, eq - at)] = MetadataValue(blob.substr(eq + 1, end - eq - 1));
      at = end + 1;
    }
    return true;
  }
  bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) override {
    blob.clear();
    // The map iterates in key order, so the text does not depend on the order in which keys were
    // set.
    for (const auto& kv : values) blob += kv.first + "=" + kv.second.ToString() + ";";
    return true;
  }
  bool DebugStringOfBuffer(std::string& blob, std::string& text) override {
    text = blob;
    return true;
  }
};

TEST(MetadataValue, ReadsCopyTheSmallerWidthIntoAZeroedValue) {
  // -2 is stored as FE FF FF FF. Read as 8 bytes, the upper half keeps its zeros, so the sign is
  // lost.
  const MetadataValue four = MetadataValue::Of<int32_t>(-2);
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(four.As<int64_t>(), 0xfffffffeLL);  // zero-extended, not sign-extended
  const MetadataValue eight = MetadataValue::Of<int64_t>(0x1122334455667788LL);
  // Only the first four bytes are copied, which are the low half in little-endian order.
  EXPECT_EQ(eight.As<int32_t>(), 0x55667788);
  EXPECT_EQ(MetadataValue::Of<double>(2.5).As<double>(), 2.5);
  EXPECT_EQ(MetadataValue().As<int32_t>(), 0);
  // The flag is bit 0 alone: 3 has it, 2 does not, and an empty value counts as false.
  EXPECT_TRUE(MetadataValue(std::string("\x03", 1)).AsFlag());
  EXPECT_FALSE(MetadataValue(std::string("\x02", 1)).AsFlag());
  EXPECT_FALSE(MetadataValue().AsFlag());
}

TEST(MetadataValue, OwnsItsBytes) {
  std::string text = "serial";
  MetadataValue v(text);
  text[0] = 'X';
  EXPECT_EQ(v.ToString(), "serial");
  MetadataValue copy = v;
  // Assigning to v must not reach copy, so the two may not share bytes.
  v = MetadataValue(std::string("other"));
  EXPECT_EQ(copy.ToString(), "serial");
  MetadataValue moved = std::move(copy);
  EXPECT_EQ(moved.ToString(), "serial");
  EXPECT_EQ(copy.size(), 0u);  // NOLINT: a moved-from value is empty
  moved = moved;               // self-assignment keeps the bytes
  EXPECT_EQ(moved.ToString(), "serial");
}

TEST(MetadataContainer, SetGetDeleteAndEmptyValues) {
  MetadataContainer c(nullptr);
  EXPECT_FALSE(c.Has("offset"));
  EXPECT_THROW(c.Get("offset"), std::out_of_range);

  c.Set("empty", MetadataValue(nullptr, 0));
  ASSERT_TRUE(c.Has("empty"));
  EXPECT_EQ(c.Get("empty").size(), 0u);
  // A key can be present with a null data pointer, so callers have to go by the size.
  EXPECT_EQ(c.Get("empty").data(), nullptr);

  c.Set("k", MetadataValue(std::string("first")));
  c.Set("k", MetadataValue(std::string("second")));
  EXPECT_EQ(c.Get("k").ToString(), "second");
  c.Set("k", c.Get("k"));  // a value of the map itself
  EXPECT_EQ(c.Get("k").ToString(), "second");

  c.Delete("k");
  // Deleting an absent key does nothing and does not throw.
  c.Delete("never there");
  EXPECT_FALSE(c.Has("k"));
}

TEST(MetadataContainer, UpdateMergesAndSerializeNeedsASerializer) {
  MetadataContainer c(std::make_shared<PairSerializer>());
  ASSERT_TRUE(c.Update("A=1;B=2;"));
  ASSERT_TRUE(c.Update("A=3;"));
  EXPECT_EQ(c.Get("A").ToString(), "3");
  EXPECT_EQ(c.Get("B").ToString(), "2");
  // A failing decode may keep what it added before the failure.
  EXPECT_FALSE(c.Update("C=4;broken"));
  EXPECT_TRUE(c.Has("C"));
  std::string blob;
  ASSERT_TRUE(c.Serialize(blob));
  EXPECT_EQ(blob, "A=3;B=2;C=4;");

  MetadataContainer bare(nullptr);
  bare.Set("A", MetadataValue(std::string("1")));
  // The value set directly survives the refused update.
  EXPECT_FALSE(bare.Update("A=2;"));
  EXPECT_EQ(bare.Get("A").ToString(), "1");
  blob = "stale";
  EXPECT_FALSE(bare.Serialize(blob));
  // The output is cleared even on failure, so old text cannot pass for a result.
  EXPECT_TRUE(blob.empty());
}

TEST(MetadataContainer, ContainersShareOneSerializer) {
  auto serializer = std::make_shared<PairSerializer>();
  // The serializer works on the map passed to each call, so sharing it must not mix the values of
  // the two containers.
  MetadataContainer a(serializer), b(serializer);
  ASSERT_TRUE(a.Update("x=1;"));
  ASSERT_TRUE(b.Update("y=2;"));
  EXPECT_FALSE(a.Has("y"));
  EXPECT_FALSE(b.Has("x"));
}

}  // namespace
}  // namespace extra_info
