// Per-operation settings of the DNG layer (sizes, the DNG version to save) and the factory
// of negatives and images.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dng/dng_core.h"
#include "platform/dng/dng_image.h"
#include "platform/dng/dng_negative.h"

class dng_host {
 public:
  dng_host() = default;
  dng_host(const dng_host&) = delete;
  dng_host& operator=(const dng_host&) = delete;

  // Sizes of a preview read; 0 means full resolution.
  void SetMinimumSize(uint32_t size) { minimum_size_ = size; }
  void SetPreferredSize(uint32_t size) { preferred_size_ = size; }
  void SetMaximumSize(uint32_t size) { maximum_size_ = size; }
  uint32_t MinimumSize() const { return minimum_size_; }
  uint32_t PreferredSize() const { return preferred_size_; }
  uint32_t MaximumSize() const { return maximum_size_; }
  // Brings the three sizes into order: minimum <= preferred <= maximum where they are set.
  void ValidateSizes();
  void SetForPreview(bool preview) { for_preview_ = preview; }
  bool ForPreview() const { return for_preview_; }

  void SetSaveDNGVersion(uint32_t version) { save_dng_version_ = version; }
  uint32_t SaveDNGVersion() const { return save_dng_version_; }
  void SetSaveLinearDNG(bool linear) { save_linear_dng_ = linear; }
  bool SaveLinearDNG() const { return save_linear_dng_; }
  void SetKeepOriginalFile(bool keep) { keep_original_file_ = keep; }
  bool KeepOriginalFile() const { return keep_original_file_; }

  std::unique_ptr<dng_negative> Make_dng_negative() const;
  std::unique_ptr<dng_image> Make_dng_image(const dng_rect& bounds, uint32_t planes,
                                            uint32_t pixel_type) const;

 private:
  uint32_t minimum_size_ = 0;
  uint32_t preferred_size_ = 0;
  uint32_t maximum_size_ = 0;
  bool for_preview_ = false;
  uint32_t save_dng_version_ = 0x01040000;
  bool save_linear_dng_ = false;
  bool keep_original_file_ = false;
};
