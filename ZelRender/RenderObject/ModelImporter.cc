/*
 * Loads one triangle mesh into a position list and an index list. The factories only record where
 * the data is; Parse does the reading and sends the source either to tinyobjloader or to the
 * reader of the binary layout. Both routes fill vertices_ and faces_ as they go and may give up
 * halfway, so Parse alone decides what the caller sees. The getters therefore have nothing to show
 * until Parse has returned true.
 */
#include "RenderObject/ModelImporter.h"

#include <tiny_obj_loader.h>

#include <cstring>
#include <fstream>
#include <utility>

namespace zelrender {

namespace {

// Assembling the value from single bytes makes the result independent of the host's byte order and
// of the alignment of p. Bytes 00 01 00 00 give 256. The casts come before the shifts because a
// byte of 128 or more shifted by 24 would not fit an int.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const uint8_t* p) {
  const uint32_t bits = ReadU32(p);
  float f;
  // Copying the bits avoids the aliasing trouble of a pointer cast; bytes 00 00 80 3F become 1.0.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

ModelImporter::ModelImporter(int32_t kind, std::string path, kerfa::ReadOnlyBufferRef buffer)
    : sourceKind_(kind), sourcePath_(std::move(path)), sourceBuffer_(std::move(buffer)) {}

std::unique_ptr<ModelImporter> ModelImporter::CreateFromMeshBuffer(
    const kerfa::ReadOnlyBufferRef& buffer) {
  return std::unique_ptr<ModelImporter>(new ModelImporter(kMeshBuffer, std::string(), buffer));
}

std::unique_ptr<ModelImporter> ModelImporter::CreateFromMeshFile(const std::string& path) {
  return std::unique_ptr<ModelImporter>(new ModelImporter(kMeshFile, path, {}));
}

std::unique_ptr<ModelImporter> ModelImporter::CreateFromObjBuffer(
    const kerfa::ReadOnlyBufferRef& buffer) {
  return std::unique_ptr<ModelImporter>(new ModelImporter(kObjBuffer, std::string(), buffer));
}

std::unique_ptr<ModelImporter> ModelImporter::CreateFromObjFile(const std::string& path) {
  return std::unique_ptr<ModelImporter>(new ModelImporter(kObjFile, path, {}));
}

bool ModelImporter::Parse() {
  vertices_.clear();
  faces_.clear();
  bool ok = false;
  try {
    ok = (sourceKind_ == kObjFile || sourceKind_ == kObjBuffer) ? ParseObj() : ParseMesh();
  } catch (...) {  // allocation failures of hostile input; answer as a parse failure
    ok = false;
  }
  // A bad index can turn up after most of the lists are filled, so the partial result is dropped
  // here for both formats.
  if (!ok) {
    vertices_.clear();
    faces_.clear();
  }
  return ok;
}

bool ModelImporter::ParseObj() {
  tinyobj::ObjReaderConfig config;
  // Faces with more corners are split, which lets the loop below take the indices three at a time.
  config.triangulate = true;
  config.vertex_color = true;
  config.mtl_search_path = "";
  tinyobj::ObjReader reader;
  if (sourceKind_ == kObjBuffer) {
    if (sourceBuffer_.Empty()) return false;
    const char* text = reinterpret_cast<const char*>(sourceBuffer_.Data());
    size_t size = static_cast<size_t>(sourceBuffer_.Size());
    // One terminating NUL is not part of the text. The Empty test above keeps size - 1 in range.
    if (text[size - 1] == '\0') --size;
    if (!reader.ParseFromString(std::string(text, size), std::string(), config)) return false;
  } else if (!reader.ParseFromFile(sourcePath_, config)) {
    return false;
  }
  const auto& shapes = reader.GetShapes();
  if (shapes.size() != 1) return false;
  const tinyobj::mesh_t& mesh = shapes[0].mesh;
  if (mesh.num_face_vertices.empty() || mesh.num_face_vertices[0] != 3) return false;
  const auto& positions = reader.GetAttrib().vertices;
  const size_t count = positions.size() / 3;
  vertices_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    vertices_.push_back({positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]});
  }
  const auto& indices = mesh.indices;
  faces_.reserve(indices.size() / 3);
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    std::array<uint32_t, 3> face;
    for (int k = 0; k < 3; ++k) {
      const int v = indices[i + k].vertex_index;
      // With 8 positions, 0 to 7 pass and 8 fails; a negative index is refused before the cast.
      if (v < 0 || static_cast<size_t>(v) >= count) return false;
      face[k] = static_cast<uint32_t>(v);
    }
    faces_.push_back(face);
  }
  return true;
}

bool ModelImporter::ParseMesh() {
  if (sourceKind_ == kMeshBuffer) {
    if (sourceBuffer_.Empty()) return false;
    return ParseMeshBytes(sourceBuffer_.Data(), sourceBuffer_.Size());
  }
  // Opening at the end makes tellg report the file size, hence the seek back to 0 before reading.
  std::ifstream file(sourcePath_, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || size > kMaxMeshFileSize) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  if (bytes.empty()) return false;
  return ParseMeshBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool ModelImporter::ParseMeshBytes(const uint8_t* data, int64_t size) {
  // The header counts come from the data: check them against the size before any read.
  if (size < kHeaderSize) return false;
  const int32_t v = static_cast<int32_t>(ReadU32(data));
  const int32_t f = static_cast<int32_t>(ReadU32(data + 4));
  if (v < 0 || f < 0) return false;
  // The sum is done in 64 bits, so huge counts cannot wrap. For 642 vertices and 1,280 triangles
  // it is 64 + 12 * 1,922 = 23,128 bytes; longer input passes and its tail is ignored.
  if (kHeaderSize + 12 * (static_cast<int64_t>(v) + f) > size) return false;
  vertices_.resize(static_cast<size_t>(v));
  const uint8_t* p = data + kHeaderSize;
  for (int32_t i = 0; i < v; ++i, p += 12) {
    vertices_[i] = {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
  }
  faces_.resize(static_cast<size_t>(f));
  // p carries on from the end of the vertices, where the triangles start, so it must not be reset
  // between the loops.
  for (int32_t i = 0; i < f; ++i, p += 12) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t index = ReadU32(p + 4 * k);
      if (index >= static_cast<uint32_t>(v)) return false;
      faces_[i][k] = index;
    }
  }
  return true;
}

}  // namespace zelrender
