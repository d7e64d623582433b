// The learned HDR look as a post filter: the handle predicts a bilateral grid of affine colour
// matrices from each frame, the filter uploads its three colour planes into 3-D textures and
// draws the frame through them (`HDRProShaderProgram`). Render thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Algo/AlgoTypes.h"
#include "Filters/FilterObject.h"

namespace zelrender {

class HDRProHandle;

// Per pixel: a guide value from the colour, then for each output channel the affine row
// sampled from that channel's grid at (texcoord, guide) applied to (r, g, b, 1).
struct HDRProShaderProgram {
  static Oryol::ShaderSetup Setup();
};

class HDRProFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  // std140: the colour matrix (4), 16 shifts, 16 slopes, the mix weights, the bias.
  static constexpr int kParamVectors = 38;

  HDRProFilter();  // DOUBLEBUFFER_COPY
  explicit HDRProFilter(CopyMode copyMode);
  ~HDRProFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  bool InPass() const override { return false; }
  int RequiredPassCount() override { return 1; }
  // The handle's frame (the given texture until it has one) and the three grid planes.
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  void UpdateTextures(const std::vector<Oryol::Id>& ids,
                      const std::vector<Oryol::RenderPassItem*>& passes) override;
  Oryol::ShaderSetup GetShaderSetup() override;

  // The HDR network from an ONNX file; without one every frame is drawn through the
  // identity grid.
  bool LoadModel(const std::string& path);

  const std::shared_ptr<HDRProHandle>& GetHandle() const { return handle_; }
  // Red, green and blue grid textures; invalid before the first successful update.
  Oryol::Id GetChannelTexture(int channel) const { return channelTextures_[channel]; }
  const float* GetParams() const { return &params_[0][0]; }
  CopyMode GetCopyMode() const { return copyMode_; }

 protected:
  void ApplyParams() override;

 private:
  void CreateChannelTextures();
  void FillParams();

  Oryol::ResourceLabel label_;
  Oryol::Id channelTextures_[3];
  std::shared_ptr<HDRProHandle> handle_;
  float params_[kParamVectors][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  CopyMode copyMode_;
};

}  // namespace zelrender
