// The filters' image assets: the asset folder, the checks a file passes before it is read, and
// textures made from images. In a library of their own because image assets pull in the
// trailer serializer that each program chooses; the scene renderer does not need them.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "Util/Image/ImageResource.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

namespace {

// The link target arrives without a terminating zero, so one byte of the buffer is held back and
// the zero is written at the returned length. A failed or empty read gives an empty string, which
// ResolvedAssetDir takes as "folder unknown".
std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}


}  // namespace

// A relative folder is anchored at the executable's folder, not the working directory:
// "./FilterAssets/" with the program in /opt/app/bin becomes "/opt/app/bin/FilterAssets/". If the
// executable's folder is unknown, the path stays relative.
std::string FilterObject::ResolvedAssetDir() {
  std::filesystem::path dir(assetDir_);
  if (dir.is_relative()) {
    const std::string exe = ExecutableDir();
    if (!exe.empty()) dir = std::filesystem::path(exe) / dir;
  }
  std::string s = dir.lexically_normal().string();
  // LoadAsset appends the bare file name to this string, so the separator has to be there already.
  if (!s.empty() && s.back() != '/') s.push_back('/');
  return s;
}

// Links are followed, so a link to a regular file passes, while a folder, a device or a missing
// path is refused. A file of exactly kMaxAssetBytes still passes.
bool FilterObject::CheckAssetFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    LLOG(E) << "filter asset " << path << " is not a readable file";
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > uint64_t(kMaxAssetBytes)) {
    LLOG(E) << "filter asset " << path << " exceeds " << kMaxAssetBytes << " bytes";
    return false;
  }
  return true;
}

namespace {

TextureSetup AssetBlueprint() {
  TextureSetup hint = TextureSetup::FromPixelData2D(1, 1, 1, PixelFormat::RGBA8, TextureSetup());
  hint.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  hint.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  hint.Sampler.MinFilter = TextureFilterMode::Linear;
  hint.Sampler.MagFilter = TextureFilterMode::Linear;
  return hint;
}

// A local file is checked before it is read; bytes already held (or fetched from a URL) after.
bool CheckImageBounds(ImageAsset& image) {
  const std::string path = image.Path();
  // A path with "://" is a URL, which the file check would refuse as no regular file.
  if (image.Data().empty() && path.find("://") == std::string::npos) {
    if (!FilterObject::CheckAssetFile(path)) return false;
  }
  if (image.Data().empty() && !image.LoadData()) {
    LLOG(E) << "filter image " << path << " could not be read";
    return false;
  }
  // This limit covers fetched bytes and bytes the image already held, neither of which went
  // through CheckAssetFile.
  if (int64_t(image.Data().size()) > FilterObject::kMaxAssetBytes) {
    LLOG(E) << "filter image " << path << " exceeds " << FilterObject::kMaxAssetBytes << " bytes";
    return false;
  }
  return true;
}

}  // namespace

Id FilterObject::TextureFromImage(const std::shared_ptr<ImageAsset>& image, bool flip,
                                  ResourceLabel* label) {
  // The old label is released before the new image is checked, so a null or refused image leaves
  // the caller without the previous texture too. On success the label receives what was created
  // between the push and the pop.
  FreeLabel(label);
  Gfx& g = gfx();
  if (!image || !CheckImageBounds(*image)) return Id::InvalidId();
  g.PushResourceLabel();
  TextureSetup result;
  const Id id = CreateTextureWithAsset(g, image, AssetBlueprint(), &result,
                                       flip ? Reverse : KeepOrder);
  *label = g.PopResourceLabel();
  return id;
}

Id FilterObject::LoadAsset(AppContext* context, const std::string& fileName) {
  o_assert(context);
  // Only a bare file name is accepted, which keeps the lookup inside the asset folder: "sub/a.png"
  // and "../a.png" are refused, and so is "a..png", since any double dot counts.
  if (fileName.empty() || fileName.front() == '/' || fileName.find('/') != std::string::npos ||
      fileName.find("..") != std::string::npos) {
    LLOG(E) << "filter asset name refused: " << fileName;
    return Id::InvalidId();
  }
  const std::string path = ResolvedAssetDir() + fileName;
  if (!CheckAssetFile(path)) return Id::InvalidId();
  auto asset = std::make_shared<ImageAsset>(path, ImageAsset::kNoNetworkId);
  TextureSetup result;
  // No label is pushed here, so the texture falls under the one the caller has on the stack, such
  // as the label Init holds around InitResources.
  const Id id = CreateTextureWithAsset(*context->gfx(), asset, AssetBlueprint(), &result, Reverse);
  if (!id.IsValid()) LLOG(E) << "filter asset " << path << " could not be loaded";
  return id;
}

}  // namespace zelrender
