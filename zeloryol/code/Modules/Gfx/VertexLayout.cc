/*
 * Builds a vertex layout by appending components one after another, each starting where the
 * previous one ended. Add keeps three records in step: the component list, the byte offsets and a
 * reverse index from attribute to component. The queries only read these.
 */
#include "Gfx/VertexLayout.h"

#include "Core/Log.h"

namespace Oryol {

VertexLayout::VertexLayout() {
  for (uint8_t& offset : byteOffsets) offset = 0;
  // -1 marks an absent attribute; Contains tests for it.
  for (int8_t& index : attrCompIndices) index = -1;
}

VertexLayout::VertexLayout(std::initializer_list<Component> components) : VertexLayout() {
  for (const Component& comp : components) Add(comp);
}

VertexLayout& VertexLayout::Add(VertexAttr::Code attr, VertexFormat::Code format) {
  const int formatBytes = VertexFormat::ByteSize(format);
  const char* attrName = VertexAttr::ToString(attr);  // an invalid attribute stops here
  if (numComps >= GfxConfig::MaxNumVertexLayoutComponents) {
    Log::Error("VertexLayout::Add(): too many components (max %d), '%s' refused!\n",
               GfxConfig::MaxNumVertexLayoutComponents, attrName);
    return *this;
  }
  // byteSize is a uint8_t and would wrap: 240 bytes plus a Float4 makes 256 and is refused.
  if (byteSize + formatBytes > 255) {
    Log::Error("VertexLayout::Add(): vertex stride above 255 bytes, '%s' refused!\n",
               attrName);
    return *this;
  }
  const int n = numComps;
  comps[n] = Component(attr, format);
  // If an attribute is added twice, both components stay but the lookup finds the later one.
  attrCompIndices[attr] = static_cast<int8_t>(n);
  byteOffsets[n] = byteSize;
  byteSize = static_cast<uint8_t>(byteSize + formatBytes);
  numComps++;
  return *this;
}

const VertexLayout::Component& VertexLayout::ComponentAt(int index) const {
  // The limit is the capacity, not numComps, so an unused slot can be read and yields an invalid
  // component.
  o_assert((index >= 0) && (index < GfxConfig::MaxNumVertexLayoutComponents));
  return comps[index];
}

int VertexLayout::ComponentIndexByVertexAttr(VertexAttr::Code attr) const {
  o_assert((attr >= 0) && (attr < VertexAttr::NumVertexAttrs));
  return attrCompIndices[attr];
}

int VertexLayout::ComponentByteOffset(int index) const {
  o_assert((index >= 0) && (index < GfxConfig::MaxNumVertexLayoutComponents));
  return byteOffsets[index];
}

}  // namespace Oryol
