// The colour-enhancement post filter: owns one TessvinHandle, runs it on the first input in
// its texture update and draws the handle's result with TessvinProgram. While the handle has
// no result (never initialised, or its Init failed) the input is drawn unchanged. Render
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Algo/AlgoTypes.h"
#include "Filters/FilterObject.h"
#include "Gfx/GfxSetup.h"

namespace zelrender {

class TessvinHandle;

class TessvinFilter : public FilterObject {
 public:
  static const std::string name;      // "TessvinFilter"
  static const std::string nickname;  // "Tessvin"

  // DOUBLEBUFFER_COPY, AUTO, AUTO.
  TessvinFilter();
  TessvinFilter(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel);
  ~TessvinFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  // Ignores its argument while the handle has a result, and samples that instead.
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  void UpdateTextures(const std::vector<Oryol::Id>& ids,
                      const std::vector<Oryol::RenderPassItem*>& passes) override;

  // Gives the handle the filter's mode and initialises it for the size; Init's answer.
  bool ConstructTessvin(int width, int height, const Oryol::Id& input);
  const std::shared_ptr<TessvinHandle>& GetHandle() const { return handle_; }

 private:
  std::shared_ptr<TessvinHandle> handle_;
  TessvinMode mode_ = TessvinMode::HDR_DENOISE;
  TessvinVersion version_ = TessvinVersion::V1;
};

}  // namespace zelrender
