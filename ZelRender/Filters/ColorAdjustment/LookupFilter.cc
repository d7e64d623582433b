/*
 * Recolours an image through a square lookup picture, blending the result with the input by an
 * intensity. The input sits in texture slot 0 and the picture in slot 1, where the fragment
 * program expects them. The picture lives under a resource label of its own, so it can be swapped
 * after initialisation without touching the filter's other resources. The second filter type draws
 * nothing itself: it fixes the picture's name and forwards setup, input and drawing to an inner
 * lookup filter.
 */
#include "ColorAdjustment/LookupFilter.h"

#include <glm/gtc/type_ptr.hpp>

#include "Filters/FilterProgram.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr programs::UniformBlockReg kLookupFS{
    "FSParam", "_139", 16, 57683234u, Oryol::ShaderStage::FS, 0};

// Two taps, one in the tile of floor(63 b) and one in that of ceil(63 b), mixed by the
// fraction; the half-texel inset keeps the bilinear red/green reads inside each tile.
const char* const kLookupFSSource = ZR_FILTER_FS_HEAD
    "uniform sampler2D inputLookupTexture;\n"
    "uniform vec4 FSParam[1];\n"
    "void main() {\n"
    "  vec4 c = texture(inputTexture, texcoord);\n"
    "  float b = c.b * 63.0;\n"
    "  float k1 = floor(b);\n"
    "  float row1 = floor(k1 / 8.0);\n"
    "  float col1 = k1 - 8.0 * row1;\n"
    "  float k2 = ceil(b);\n"
    "  float row2 = floor(k2 / 8.0);\n"
    "  float col2 = k2 - 8.0 * row2;\n"
    "  vec2 offset = vec2(0.0009765625) + 0.123046875 * c.rg;\n"
    "  vec2 p1 = vec2(col1, row1) * 0.125 + offset;\n"
    "  vec2 p2 = vec2(col2, row2) * 0.125 + offset;\n"
    "  vec4 n = mix(texture(inputLookupTexture, p1), texture(inputLookupTexture, p2),\n"
    "               fract(b));\n"
    "  fragColor = mix(c, vec4(n.rgb, c.a), FSParam[0].x);\n"
    "}\n";

}  // namespace

// Blue 0.5 gives b = 31.5, so the taps fall in tile 31 (row 3, column 7) and tile 32 (row 4,
// column 0), mixed half and half. Inside a tile, red 0 lands on texel 0.5 and red 1 on 63.5, both
// texel centres.
Oryol::ShaderSetup LookupProgram::Setup() {
  return programs::MakeSetup("LookupProgram", 4, ZR_FILTER_VS_TEXCOORD, kLookupFSSource,
                             {kLookupFS}, {"inputTexture", "inputLookupTexture"});
}

// ---- LookupFilter ----

const std::string LookupFilter::name = "LookupFilter";
const std::string LookupFilter::nickname = "Lookup";

LookupFilter::LookupFilter() : params_(std::make_unique<glm::vec4>(1.0f, 0.0f, 0.0f, 0.0f)) {}

LookupFilter::~LookupFilter() { FreeLabel(&lookupResourceLabel_); }

Oryol::ShaderSetup LookupFilter::GetShaderSetup() { return LookupProgram::Setup(); }

void LookupFilter::SetInputTexture(const Oryol::Id& texture) { drawState_.FSTexture[0] = texture; }

void LookupFilter::SetupPipeline(const Oryol::DisplayAttrs& attrs) {
  FilterObject::SetupPipeline(attrs);
}

// Before initialisation the name is only stored, and `InitResources` loads it.
void LookupFilter::SetLookupAssetName(const std::string& fileName) {
  lookupAssetName_ = fileName;
  if (HasInited()) LoadLookupTexture();
}

void LookupFilter::LoadLookupTexture() {
  if (lookupResourceLabel_.IsValid()) {
    // The old image goes before the new one loads, so a failed load does not bring it back.
    gfx().DestroyResources(lookupResourceLabel_);
    lookupResourceLabel_ = Oryol::ResourceLabel();
  }
  // What `LoadAsset` creates between push and pop belongs to this label, which the next reload and
  // the destructor use to free it.
  gfx().PushResourceLabel();
  const Oryol::Id texture = LoadAsset(appContext_, lookupAssetName_);
  lookupResourceLabel_ = gfx().PopResourceLabel();
  drawState_.FSTexture[1] = texture;
  if (texture.IsValid()) {
    const Oryol::TextureSetup ts = gfx().QueryTextureSetup(texture);
    if (ts.Width != kLookupSide || ts.Height != kLookupSide) {
      // Kept as asked, but the tiles the program addresses are not where it looks.
      LLOG(E) << "LookupFilter: lookup image " << lookupAssetName_ << " is " << ts.Width << " x "
              << ts.Height << ", not " << kLookupSide << " x " << kLookupSide
              << "; its colours will be wrong";
    }
  }
}

void LookupFilter::InitResources() {
  FilterObject::InitResources();
  if (!lookupAssetName_.empty()) LoadLookupTexture();
}

void LookupFilter::ApplyParams() {
  // The 16 bytes are one vec4, of which the program reads only x, the intensity.
  ApplyUniformBlockByName(gfx(), shaderSetup_, kLookupFS.typeName, glm::value_ptr(*params_), 16);
}

// ---- CorvennaFilter ----

const std::string CorvennaFilter::name = "CorvennaFilter";
const std::string CorvennaFilter::nickname = "Corvenn";
const char* const CorvennaFilter::kLookupAsset = "lookup_corvenna.png";

CorvennaFilter::CorvennaFilter() : lookupFilter_(std::make_unique<LookupFilter>()) {}
CorvennaFilter::~CorvennaFilter() = default;

void CorvennaFilter::InitResources() {
  // The name is set before `Init`, so the inner filter's own `InitResources` finds it and loads
  // the picture.
  lookupFilter_->SetLookupAssetName(kLookupAsset);
  lookupFilter_->Init(appContext_);
}

void CorvennaFilter::SetInputTexture(const Oryol::Id& texture) {
  lookupFilter_->SetInputTexture(texture);
}

void CorvennaFilter::UpdateTextures(const std::vector<Oryol::Id>& ids) {
  lookupFilter_->UpdateTextures(ids);
}

void CorvennaFilter::Draw(const glm::vec4& viewport) { lookupFilter_->Draw(viewport); }

void CorvennaFilter::SetupPipeline(const Oryol::DisplayAttrs& attrs) {
  lookupFilter_->SetupPipeline(attrs);
}

}  // namespace zelrender
