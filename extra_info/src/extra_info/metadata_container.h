// Camera metadata as a map from key text to raw value bytes, bound to the serializer that turns a
// metadata frame into entries and back. The keys and the byte form of each value are fixed by the
// metadata key table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace extra_info {

// One value as an owned copy of its bytes: numbers as their little-endian bytes, text as its
// characters without terminator, records as their raw bytes. An empty value holds no block.
class MetadataValue {
 public:
  MetadataValue() = default;
  MetadataValue(const void* bytes, size_t size);
  explicit MetadataValue(const std::string& bytes);
  MetadataValue(const MetadataValue& other);
  MetadataValue(MetadataValue&& other) noexcept;
  MetadataValue& operator=(const MetadataValue& other);
  MetadataValue& operator=(MetadataValue&& other) noexcept;
  virtual ~MetadataValue();

  // The plain memory form of a number or fixed record.
  template <typename T>
  static MetadataValue Of(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    return MetadataValue(&value, sizeof(T));
  }

  // Reads the value as T: min(size, sizeof(T)) bytes copied into a zeroed T, so a shorter value
  // reads zero-extended and a longer one is cut.
  template <typename T>
  T As() const {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    static_assert(!std::is_same<T, bool>::value, "read flags with AsFlag");
    T out{};
    const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    if (n > 0) std::memcpy(&out, data_, n);
    return out;
  }

  // A flag is bit 0 of its first byte: any other bit pattern would not be a valid bool.
  bool AsFlag() const { return size_ > 0 && (data_[0] & 1) != 0; }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string ToString() const;  // all bytes as text

  // Replaces the bytes with a fresh block of exactly size bytes (none for 0).
  void Assign(const void* bytes, size_t size);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Turns a metadata frame into map entries and back. Implementations: the protobuf, JSON and
// first-generation serializers.
class MetadataSerializer {
 public:
  virtual ~MetadataSerializer() = default;
  // Decodes blob; adds or replaces the entries it finds and leaves the others alone.
  virtual bool Deserialize(const std::string& blob,
                           std::map<std::string, MetadataValue>& values) = 0;
  // Encodes the entries into blob.
  virtual bool Serialize(std::string& blob, const std::map<std::string, MetadataValue>& values) = 0;
  // A human-readable rendering of an encoded blob (read only) into text.
  virtual bool DebugStringOfBuffer(std::string& blob, std::string& text) = 0;
  // Encodes the entries over source, the blob they were read from, so that what the entries do
  // not express survives a load and save. Forms that keep nothing beyond their entries ignore
  // source.
  virtual bool SerializeOnto(const std::string& source, std::string& blob,
                             const std::map<std::string, MetadataValue>& values) {
    (void)source;
    return Serialize(blob, values);
  }
};

class MetadataContainer {
 public:
  explicit MetadataContainer(std::shared_ptr<MetadataSerializer> serializer);
  virtual ~MetadataContainer();

  bool Has(const std::string& key) const;
  // Throws std::out_of_range when the key is absent: ask Has first.
  const MetadataValue& Get(const std::string& key) const;
  void Set(const std::string& key, const MetadataValue& value);
  void Delete(const std::string& key);
  // Merges the entries of blob (keys it lacks keep their values); false without a serializer.
  bool Update(const std::string& blob);
  // Encodes the entries over the blob of the last successful Update. Without a serializer blob
  // becomes empty and the result is false.
  bool Serialize(std::string& blob) const;

 private:
  std::map<std::string, MetadataValue> values_;
  std::string source_;
  std::shared_ptr<MetadataSerializer> serializer_;
};

}  // namespace extra_info
