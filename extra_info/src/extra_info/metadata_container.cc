/*
 * Holds metadata values as owned byte blocks in a map, and moves them to and from an encoded blob
 * through a serializer. Update decodes a blob into the map and remembers it; Serialize hands that
 * blob back together with the current entries. Every copy of a value goes through Assign, while
 * moves pass the block on.
 */
#include "extra_info/metadata_container.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace extra_info {

MetadataValue::MetadataValue(const void* bytes, size_t size) { Assign(bytes, size); }

MetadataValue::MetadataValue(const std::string& bytes) { Assign(bytes.data(), bytes.size()); }

MetadataValue::MetadataValue(const MetadataValue& other) { Assign(other.data_, other.size_); }

// The source is left null with size 0, so its destructor frees nothing and each block keeps one
// owner.
MetadataValue::MetadataValue(MetadataValue&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MetadataValue& MetadataValue::operator=(const MetadataValue& other) {
  if (this != &other) Assign(other.data_, other.size_);
  return *this;
}

MetadataValue& MetadataValue::operator=(MetadataValue&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MetadataValue::~MetadataValue() { std::free(data_); }

// The new block is filled before the old one is freed, so a failed allocation leaves the value
// unchanged and bytes may point into the current block. Null bytes give an empty value whatever
// the size.
void MetadataValue::Assign(const void* bytes, size_t size) {
  uint8_t* block = nullptr;
  if (size > 0 && bytes != nullptr) {
    block = static_cast<uint8_t*>(std::malloc(size));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes, size);
  } else {
    size = 0;
  }
  std::free(data_);
  data_ = block;
  size_ = size;
}

std::string MetadataValue::ToString() const {
  // An empty value has a null data_, which must not reach the std::string constructor.
  return size_ == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data_), size_);
}

MetadataContainer::MetadataContainer(std::shared_ptr<MetadataSerializer> serializer)
    : serializer_(std::move(serializer)) {}

MetadataContainer::~MetadataContainer() = default;

bool MetadataContainer::Has(const std::string& key) const { return values_.count(key) != 0; }

const MetadataValue& MetadataContainer::Get(const std::string& key) const {
  return values_.at(key);
}

void MetadataContainer::Set(const std::string& key, const MetadataValue& value) {
  values_[key] = value;
}

void MetadataContainer::Delete(const std::string& key) { values_.erase(key); }

bool MetadataContainer::Update(const std::string& blob) {
  if (!serializer_) return false;
  if (!serializer_->Deserialize(blob, values_)) return false;
  // Stored after a successful decode only. After two updates the map holds entries of both blobs,
  // but source_ is the second one.
  source_ = blob;
  return true;
}

bool MetadataContainer::Serialize(std::string& blob) const {
  if (!serializer_) {
    blob.clear();
    return false;
  }
  return serializer_->SerializeOnto(source_, blob, values_);
}

}  // namespace extra_info
