// Recolouring through a lookup image: a 512 x 512 picture holding a 64 x 64 x 64 colour cube
// as an 8 x 8 grid of 64 x 64 tiles (blue picks the tile, red runs along u and green along v
// inside it), blended with the input by an intensity. `LookupFilter` reads any image of the
// filter asset folder; `CorvennaFilter` is the fixed look over "lookup_corvenna.png".
// Render thread only.
#pragma once

#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Filters/FilterObject.h"

namespace zelrender {

struct LookupProgram {
  static Oryol::ShaderSetup Setup();
};

class LookupFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  // The layout the program reads; an image of another size is kept but its colours are off.
  static constexpr int kLookupSide = 512;

  LookupFilter();
  ~LookupFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override;
  // Public so that a wrapper can run the pass route through this filter.
  void SetupPipeline(const Oryol::DisplayAttrs& attrs) override;

  // A name relative to the asset folder; reloads at once once initialised.
  void SetLookupAssetName(const std::string& fileName);
  const std::string& GetLookupAssetName() const { return lookupAssetName_; }
  // Replaces the lookup texture (slot 1) with `lookupAssetName_` under a label of its own.
  void LoadLookupTexture();
  Oryol::Id GetLookupTexture() const { return drawState_.FSTexture[1]; }

  // 0: the input unchanged; 1: the lookup colour.
  void SetIntensity(float intensity) { params_->x = intensity; }
  float GetIntensity() const { return params_->x; }

 protected:
  void InitResources() override;
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::vec4> params_;
  std::string lookupAssetName_;
  Oryol::ResourceLabel lookupResourceLabel_;
};

class CorvennaFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;
  static const char* const kLookupAsset;  // "lookup_corvenna.png"

  CorvennaFilter();
  ~CorvennaFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  // Never used: the inner filter owns the program.
  Oryol::ShaderSetup GetShaderSetup() override { return Oryol::ShaderSetup(); }
  void SetInputTexture(const Oryol::Id& texture) override;
  void UpdateTextures(const std::vector<Oryol::Id>& ids) override;
  using FilterObject::Draw;
  using FilterObject::UpdateTextures;
  void Draw(const glm::vec4& viewport) override;

  LookupFilter& GetLookupFilter() { return *lookupFilter_; }

 protected:
  void InitResources() override;
  void SetupPipeline(const Oryol::DisplayAttrs& attrs) override;

 private:
  std::unique_ptr<LookupFilter> lookupFilter_;
};

}  // namespace zelrender
