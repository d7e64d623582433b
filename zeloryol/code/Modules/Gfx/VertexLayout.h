// The layout of one vertex: up to 16 components (attribute, format) with their byte offsets.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Gfx/GfxConfig.h"
#include "Gfx/GfxTypes.h"

namespace Oryol {

class VertexLayout {
 public:
  struct Component {
    Component() : Attr(VertexAttr::InvalidVertexAttr), Format(VertexFormat::InvalidVertexFormat) {}
    Component(VertexAttr::Code attr, VertexFormat::Code format) : Attr(attr), Format(format) {}
    bool IsValid() const { return Attr != VertexAttr::InvalidVertexAttr; }
    VertexAttr::Code Attr : 8;
    VertexFormat::Code Format : 8;
  };

  VertexLayout();
  VertexLayout(std::initializer_list<Component> components);

  // A 17th component, or one that takes the stride past 255 bytes, is refused with an Error
  // line and leaves the layout as it was.
  VertexLayout& Add(VertexAttr::Code attr, VertexFormat::Code format);
  VertexLayout& Add(const Component& comp) { return Add(comp.Attr, comp.Format); }

  bool Empty() const { return numComps == 0; }
  int NumComponents() const { return numComps; }
  const Component& ComponentAt(int index) const;
  int ComponentIndexByVertexAttr(VertexAttr::Code attr) const;
  int ByteSize() const { return byteSize; }
  int ComponentByteOffset(int index) const;
  bool Contains(VertexAttr::Code attr) const { return ComponentIndexByVertexAttr(attr) != -1; }

  uint8_t StepFunction = VertexStepFunction::PerVertex;
  uint8_t StepRate = 1;

 private:
  Component comps[GfxConfig::MaxNumVertexLayoutComponents];
  uint8_t byteOffsets[GfxConfig::MaxNumVertexLayoutComponents];
  int8_t attrCompIndices[VertexAttr::NumVertexAttrs];
  int8_t numComps = 0;
  uint8_t byteSize = 0;
};

}  // namespace Oryol
