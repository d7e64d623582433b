// The cartoon-style post filter: runs its cartoon handle on the input each frame and draws the
// handle's result, opaque, with the pass-through program. While the handle has no result (its
// Init failed) the input is drawn unchanged. Render thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Algo/AlgoTypes.h"
#include "Filters/FilterObject.h"

namespace zelrender {

class CartoonHandle;

class CartoonFilter : public FilterObject {
 public:
  static const std::string name;      // "CartoonFilter"
  static const std::string nickname;  // "Cartoon"

  // DOUBLEBUFFER_COPY, AUTO, AUTO.
  CartoonFilter();
  CartoonFilter(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel);
  // Over a handle the caller made (tests give one with a scripted effect).
  explicit CartoonFilter(std::unique_ptr<CartoonHandle> handle);
  ~CartoonFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  // Samples the handle's result, not `texture`, unless the handle has none.
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  void UpdateTextures(const std::vector<Oryol::Id>& ids,
                      const std::vector<Oryol::RenderPassItem*>& passes) override;
  Oryol::ShaderSetup GetShaderSetup() override;

  CartoonHandle* GetHandle() const { return handle_.get(); }

 protected:
  void ApplyParams() override;

 private:
  std::unique_ptr<CartoonHandle> handle_;
  // x > 0 makes the program write y as every pixel's alpha.
  float params_[4] = {1.0f, 1.0f, 0.0f, 0.0f};
};

}  // namespace zelrender
