// Mesh import: the embedded icospheres, binary buffers and files (sizes, counts, indices), and
// OBJ text and files through tinyobjloader.
#include "RenderObject/ModelImporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RenderObject/IcoSphereMeshes.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

// Writes the lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02
// 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A binary mesh: header counts as given, then the vertices and triangles that follow.
std::vector<uint8_t> Mesh(int32_t v, int32_t f, const std::vector<float>& positions,
                          const std::vector<uint32_t>& indices) {
  // The counts are stored exactly as passed, whatever number of positions and indices follows, so
  // a test can build a header that disagrees with its data. A negative count keeps its bit
  // pattern: -1 is stored as 0xffffffff.
  std::vector<uint8_t> out;
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(f));
  // Zero padding after the 8 bytes of counts, so the vertices start at byte 64. One triangle takes
  // 64 + 9 * 4 + 3 * 4 = 112 bytes.
  out.resize(64, 0);
  for (float p : positions) {
    uint32_t bits;
    std::memcpy(&bits, &p, 4);
    PutU32(out, bits);
  }
  for (uint32_t i : indices) PutU32(out, i);
  return out;
}

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// The static pointer keeps the importer alive after the return, so `*keep` stays valid until the
// next call replaces it. `*keep` is set before Parse runs, which lets a caller inspect an importer
// whose parse failed.
bool ParseBytes(const std::vector<uint8_t>& bytes, ModelImporter** keep = nullptr) {
  static std::unique_ptr<ModelImporter> last;
  last = ModelImporter::CreateFromMeshBuffer(
      kerfa::ReadOnlyBufferRef(bytes.data(), static_cast<int>(bytes.size())));
  if (keep != nullptr) *keep = last.get();
  return last->Parse();
}

TEST(ModelImporterTest, EmbeddedIcospheres) {
  // Counts of an icosahedron subdivided n times: 10 * 4^n + 2 vertices and 20 * 4^n triangles,
  // giving 642 and 1280 for n = 3, 2562 and 5120 for n = 4. At 12 bytes per vertex and per
  // triangle after the 64-byte header, the first buffer is 64 + 7704 + 15360 = 23128 bytes.
  const struct {
    const uint8_t* data;
    int size;
    size_t v, f;
  } rows[] = {{kSphere0MeshBuffer, kSphere0MeshBufferSize, 642, 1280},
              {kSphere1MeshBuffer, kSphere1MeshBufferSize, 2562, 5120}};
  EXPECT_EQ(kSphere0MeshBufferSize, 23128);
  EXPECT_EQ(kSphere1MeshBufferSize, 92248);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.v);
    auto importer = ModelImporter::CreateFromMeshBuffer(
        kerfa::ReadOnlyBufferRef(r.data, r.size, kerfa::kBufferDeallocatorNull));
    ASSERT_TRUE(importer->Parse());
    const auto& vs = importer->GetVertices();
    const auto& fs = importer->GetFaces();
    ASSERT_EQ(vs.size(), r.v);
    ASSERT_EQ(fs.size(), r.f);
    EXPECT_EQ(vs[0][0], 0.0f);
    EXPECT_EQ(vs[0][1], -1.0f);
    EXPECT_EQ(vs[0][2], 0.0f);
    for (const auto& p : vs) {
      EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.001);
    }
    // Closed and consistently wound: each directed edge once, its reverse once.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    int outward = 0;
    for (const auto& t : fs) {
      for (int k = 0; k < 3; ++k) {
        // Must come before the corner lookups below, which index `vs` with these values unchecked.
        ASSERT_LT(t[k], vs.size());
        edges[{t[k], t[(k + 1) % 3]}]++;
      }
      const auto& a = vs[t[0]];
      const auto& b = vs[t[1]];
      const auto& c = vs[t[2]];
      // Two edges from the first corner; their cross product n is the triangle's normal, with its
      // sign set by the winding.
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                          u[0] * w[1] - u[1] * w[0]};
      // The corner sum is three times the centroid, which on a sphere about the origin points
      // outwards. A positive dot product therefore means that the normal points outwards too.
      if (n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) +
              n[2] * (a[2] + b[2] + c[2]) > 0) {
        ++outward;
      }
    }
    EXPECT_EQ(outward, static_cast<int>(r.f));  // counter-clockwise seen from outside
    // Three directed edges per triangle with none shared: 3840 for the smaller sphere. A
    // duplicated edge would make the map smaller, and a hole would leave an edge without its
    // reverse.
    EXPECT_EQ(edges.size(), 3 * r.f);
    for (const auto& e : edges) {
      EXPECT_EQ(e.second, 1);
      auto rev = edges.find({e.first.second, e.first.first});
      ASSERT_NE(rev, edges.end());
      EXPECT_EQ(rev->second, 1);
    }
  }
}

TEST(ModelImporterTest, BinaryBufferProbes) {
  std::vector<uint8_t> good = Mesh(3, 1, kTriangle, {0, 1, 2});
  std::vector<uint8_t> extra = good;
  extra.push_back(7);  // trailing bytes beyond the sections are not read
  std::vector<uint8_t> shortByOne = good;
  shortByOne.pop_back();
  // The refused counts are chosen so that 32-bit size arithmetic would accept them. 0x15555556
  // vertices of 12 bytes come to 2^32 + 8, which wraps to 8 and would seem to fit in the data. The
  // two "beyond the data" rows need 124 bytes and have 112.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  } rows[] = {
      {"one triangle", good, true},
      {"trailing byte", extra, true},
      {"no vertices, no triangles", Mesh(0, 0, {}, {}), true},
      {"empty", {}, false},
      {"shorter than the header", std::vector<uint8_t>(63, 0), false},
      {"triangles cut short", shortByOne, false},
      {"vertex count beyond the data", Mesh(4, 1, kTriangle, {0, 1, 2}), false},
      {"triangle count beyond the data", Mesh(3, 2, kTriangle, {0, 1, 2}), false},
      {"index equal to the vertex count", Mesh(3, 1, kTriangle, {0, 1, 3}), false},
      {"index far out", Mesh(3, 1, kTriangle, {0xffffffffu, 1, 2}), false},
      {"index into an empty vertex list", Mesh(0, 1, {}, {0, 0, 0}), false},
      {"negative vertex count", Mesh(-1, 0, {}, {}), false},
      {"negative triangle count", Mesh(0, -5, {}, {}), false},
      {"counts that overflow 32 bits", Mesh(0x7fffffff, 0x7fffffff, kTriangle, {0, 1, 2}), false},
      {"counts whose product wraps", Mesh(0x15555556, 0, kTriangle, {}), false},
  };
  for (const auto& r : rows) {
    ModelImporter* imp = nullptr;
    EXPECT_EQ(ParseBytes(r.bytes, &imp), r.ok) << r.name;
    // A failed parse must expose no partial mesh, even where the vertices were sound and only an
    // index was bad.
    if (!r.ok) {
      EXPECT_TRUE(imp->GetVertices().empty()) << r.name;
      EXPECT_TRUE(imp->GetFaces().empty()) << r.name;
    }
  }
  // Parsed again because the importer kept by ParseBytes now belongs to the last refused row. The
  // values read are the x of (1, 0, 0), the y of (0, 1, 0) and the last index, so a swapped
  // component or section would show.
  ModelImporter* imp = nullptr;
  ASSERT_TRUE(ParseBytes(good, &imp));
  EXPECT_EQ(imp->GetVertices()[1][0], 1.0f);
  EXPECT_EQ(imp->GetVertices()[2][1], 1.0f);
  EXPECT_EQ(imp->GetFaces()[0][2], 2u);
  EXPECT_EQ(imp->Kind(), ModelImporter::kMeshBuffer);
}

// Binary mode stops newline translation from changing the bytes. The stream closes on return, so
// the file is complete before an importer opens it.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ModelImporterTest, BinaryFileSizeBound) {
  vlm_test::TempDir dir("model_importer");
  ASSERT_TRUE(dir.ok());
  std::vector<uint8_t> bytes = Mesh(3, 1, kTriangle, {0, 1, 2});
  // Zeros after the 112 bytes of mesh are ignored by the parser, so only the file size is being
  // tested: exactly 10 MiB is accepted and one byte more is refused.
  bytes.resize(10 * 1024 * 1024, 0);
  WriteFile(dir / "max.bin", bytes);
  bytes.push_back(0);
  WriteFile(dir / "over.bin", bytes);
  WriteFile(dir / "empty.bin", {});
  const struct {
    const char* file;
    bool ok;
  } rows[] = {{"max.bin", true}, {"over.bin", false}, {"empty.bin", false}, {"missing.bin", false}};
  for (const auto& r : rows) {
    auto imp = ModelImporter::CreateFromMeshFile(dir / r.file);
    EXPECT_EQ(imp->Parse(), r.ok) << r.file;
    if (r.ok) {
      EXPECT_EQ(imp->GetVertices().size(), 3u);
      EXPECT_EQ(imp->GetFaces().size(), 1u);
    }
  }
}

// The counts are reported after a failed parse as well, so the refused rows can check that both
// are 0. `trailingZero` appends a NUL byte to the buffer, as when a C string is passed with its
// terminator.
bool ParseObjText(const std::string& text, size_t* v = nullptr, size_t* f = nullptr,
                  bool trailingZero = false) {
  std::string bytes = text;
  if (trailingZero) bytes.push_back('\0');
  auto imp = ModelImporter::CreateFromObjBuffer(
      kerfa::ReadOnlyBufferRef(bytes.data(), static_cast<int>(bytes.size())));
  const bool ok = imp->Parse();
  if (v) *v = imp->GetVertices().size();
  if (f) *f = imp->GetFaces().size();
  return ok;
}

TEST(ModelImporterTest, ObjText) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
  // OBJ indices start at 1 and run on across objects, so index 4 in the second object is a valid
  // vertex. This text is refused for having two shapes, not for a bad index.
  const std::string twoObjects = "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 0 0 1\nf 1 2 4\n";
  const std::string withExtras =
      "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n";
  const struct {
    const char* name;
    std::string text;
    bool ok;
    size_t v, f;
  } rows[] = {
      {"triangle", tri, true, 3, 1},
      {"quad split into two", quad, true, 4, 2},
      {"colours, uvs and normals ignored", withExtras, true, 3, 1},
      {"two shapes", twoObjects, false, 0, 0},
      {"no faces", "v 0 0 0\nv 1 0 0\n", false, 0, 0},
      {"index past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const auto& r : rows) {
    size_t v = 0, f = 0;
    EXPECT_EQ(ParseObjText(r.text, &v, &f), r.ok) << r.name;
    EXPECT_EQ(v, r.v) << r.name;
    EXPECT_EQ(f, r.f) << r.name;
  }
  size_t v = 0, f = 0;
  EXPECT_TRUE(ParseObjText(quad, &v, &f, /*trailingZero=*/true));
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(f, 2u);

  vlm_test::TempDir dir("model_importer_obj");
  ASSERT_TRUE(dir.ok());
  // The same quad read through a file must give the same two triangles; its third vertex is (1, 1,
  // 0), hence the y of 1.
  WriteFile(dir / "quad.obj", std::vector<uint8_t>(quad.begin(), quad.end()));
  auto imp = ModelImporter::CreateFromObjFile(dir / "quad.obj");
  ASSERT_TRUE(imp->Parse());
  EXPECT_EQ(imp->GetFaces().size(), 2u);
  EXPECT_EQ(imp->GetVertices()[2][1], 1.0f);
  EXPECT_FALSE(ModelImporter::CreateFromObjFile(dir / "missing.obj")->Parse());
}

}  // namespace
}  // namespace zelrender
