// A photo's EXIF/XMP parse (Parse with Exif: the trailer probe, Exiv2's read, the camera-data
// readers) beside `exiv2 -pa` on the same 1080p JPEG, one thread each. The tool's figure
// includes its process start; the in-process Exiv2 read and print of every key is given too, as
// the floor of what the asset can cost.
#include <benchmark/benchmark.h>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <sstream>
#include <string>

#include "Source/ImageAsset/ImageAsset.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

struct Fixture {
  Fixture() {
    path = dir / "photo.jpg";
    ok = vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                               "-i", "testsrc2=size=1920x1080", "-frames:v", "1", path}) == 0 &&
         vlm_test::RunProgram(
             {"/usr/bin/exiv2", "-M", "set Exif.Image.Make Velmora", "-M",
              "set Exif.Image.Model Velmora One", "-M", "set Exif.Image.Orientation Short 6", "-M",
              "set Exif.Photo.UserComment charset=Ascii a photo", "-M",
              "set Xmp.GPano.ProjectionType equirectangular", path}) == 0;
  }
  vlm_test::TempDir dir;
  std::string path;
  bool ok = false;
};

Fixture& Photo() {
  static Fixture fixture;
  return fixture;
}

void BM_PhotoParse_Ours(benchmark::State& state) {
  Fixture& f = Photo();
  if (!f.ok) return state.SkipWithError("ffmpeg or exiv2 could not make the photo");
  int width = 0;
  for (auto _ : state) {
    ImageAsset asset(f.path);
    asset.Parse(MetadataOption::Exif);
    width = asset.GetWidth();
    benchmark::DoNotOptimize(asset.IsPanoramaFormat());
  }
  state.counters["width"] = width;
}
BENCHMARK(BM_PhotoParse_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PhotoParse_Exiv2Tool(benchmark::State& state) {
  Fixture& f = Photo();
  if (!f.ok) return state.SkipWithError("ffmpeg or exiv2 could not make the photo");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (vlm_test::RunProgram({"/usr/bin/exiv2", "-pa", f.path}, &out) != 0) {
      return state.SkipWithError("exiv2 -pa failed");
    }
    bytes = out.size();
  }
  state.counters["printed"] = double(bytes);
}
BENCHMARK(BM_PhotoParse_Exiv2Tool)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PhotoParse_Exiv2InProcess(benchmark::State& state) {
  Fixture& f = Photo();
  if (!f.ok) return state.SkipWithError("ffmpeg or exiv2 could not make the photo");
  Exiv2::XmpParser::initialize();
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(f.path).release());
    image->readMetadata();
    std::ostringstream out;
    for (const Exiv2::Exifdatum& d : image->exifData()) out << d.key() << ' ' << d.value() << '\n';
    for (const Exiv2::Xmpdatum& d : image->xmpData()) out << d.key() << ' ' << d.value() << '\n';
    bytes = out.str().size();
  }
  state.counters["printed"] = double(bytes);
}
BENCHMARK(BM_PhotoParse_Exiv2InProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zelrender
