// zelrender::ModelImporter: reads a triangle mesh, from Wavefront OBJ text (file or buffer) or
// from the binary mesh format (file or buffer), into a list of positions and a list of
// triangles. Binary layout, little-endian: vertex count V and triangle count F (int32 each),
// 56 reserved bytes, V × (x, y, z) float32 from offset 64, then F × three uint32 indices.
// No state beyond the importer; any thread, one importer per thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kerfabase/buffer_ref.h"

namespace zelrender {

class ModelImporter {
 public:
  enum SourceKind : int32_t { kObjFile = 0, kObjBuffer = 1, kMeshFile = 2, kMeshBuffer = 3 };

  static constexpr int kHeaderSize = 64;
  // Larger binary mesh files are refused before reading.
  static constexpr int64_t kMaxMeshFileSize = 10 * 1024 * 1024;

  static std::unique_ptr<ModelImporter> CreateFromMeshBuffer(const kerfa::ReadOnlyBufferRef& buffer);
  static std::unique_ptr<ModelImporter> CreateFromMeshFile(const std::string& path);
  static std::unique_ptr<ModelImporter> CreateFromObjBuffer(const kerfa::ReadOnlyBufferRef& buffer);
  static std::unique_ptr<ModelImporter> CreateFromObjFile(const std::string& path);

  // False on any failure (no log line); then the lists are empty. Every triangle index is
  // below the vertex count after a true answer.
  bool Parse();

  const std::vector<std::array<float, 3>>& GetVertices() const { return vertices_; }
  const std::vector<std::array<uint32_t, 3>>& GetFaces() const { return faces_; }
  SourceKind Kind() const { return static_cast<SourceKind>(sourceKind_); }

 private:
  ModelImporter(int32_t kind, std::string path, kerfa::ReadOnlyBufferRef buffer);

  bool ParseObj();
  bool ParseMesh();
  bool ParseMeshBytes(const uint8_t* data, int64_t size);

  int32_t sourceKind_;
  std::string sourcePath_;
  kerfa::ReadOnlyBufferRef sourceBuffer_;
  std::vector<std::array<float, 3>> vertices_;
  std::vector<std::array<uint32_t, 3>> faces_;
};

}  // namespace zelrender
