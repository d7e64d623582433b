/*
 * Reconciles the preview size settings and creates the negatives and images that DNG operations
 * work on.
 */
#include "platform/dng/dng_host.h"

// The maximum is applied first, because the minimum is then cut to the resulting preferred size.
// Minimum 2000, preferred 3000 and maximum 1024 become 1024, 1024 and 1024. If neither preferred
// nor maximum is set, the minimum is dropped too.
void dng_host::ValidateSizes() {
  if (maximum_size_ != 0) {
    if (preferred_size_ == 0 || preferred_size_ > maximum_size_) preferred_size_ = maximum_size_;
  }
  if (preferred_size_ != 0 && minimum_size_ > preferred_size_) minimum_size_ = preferred_size_;
  if (preferred_size_ == 0) minimum_size_ = 0;
}

std::unique_ptr<dng_negative> dng_host::Make_dng_negative() const {
  return std::make_unique<dng_negative>();
}

std::unique_ptr<dng_image> dng_host::Make_dng_image(const dng_rect& bounds, uint32_t planes,
                                                    uint32_t pixel_type) const {
  if (bounds.t < 0 || bounds.l < 0) ThrowBadFormat("image bounds");
  return std::make_unique<dng_image>(bounds, planes, pixel_type);
}
