// Stitch strategies: from the completed stitch-parameter record, the blender kind and frame
// format, the bit depth mode, the output pixel format and the Bayer layout of raw sources.
#pragma once

#include <cstdint>
#include <string>

class StitchParam;

class StitchStrategy {
 public:
  virtual ~StitchStrategy() = default;
  virtual void Resolve(const StitchParam* param) = 0;
};

class DefaultStitchStrategy : public StitchStrategy {
 public:
  enum PixelLayoutType : int32_t { HardwareEncoding = 0, SoftwareEncoding = 1, Preview = 2 };

  void Resolve(const StitchParam* param) override;
  void ResolveOutPixelFormat(PixelLayoutType layout);

  int32_t blenderKind = 0;  // vlm::BLENDERTYPE; 21 is NV12 on Metal
  int32_t bitType = 0;
  int32_t rawBitType = 0;
  int32_t rawType = 0;  // 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG
  int32_t outPixelFormat = 0;  // AVPixelFormat
  const StitchParam* param = nullptr;
  int32_t pixelLayout = 0;  // PixelLayoutType

 protected:
  // Blender kind of the preview strategies when Metal is not chosen.
  int32_t PreviewBlenderKind() const;
  bool MetalCondition() const;
};

class PreviewCmdStitchStrategy : public DefaultStitchStrategy {
 public:
  void Resolve(const StitchParam* param) override;
};

class PreviewWindowStitchStrategy : public DefaultStitchStrategy {
 public:
  void Resolve(const StitchParam* param) override;
};

// 0 image class, 1 video class, 2 neither.
int ClassifySourceFile(const std::string& path);
bool IsDngFile(const std::string& path);
// Bayer layout from the EXIF texts of CFAPlaneColor and CFAPattern.
// `current` is kept when the pattern matches none of the four layouts.
int32_t RawTypeFromCfa(const std::string& planeColor, const std::string& pattern, int32_t current);
