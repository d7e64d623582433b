// A 1 s exposure window out of a 1-hour frame (108,000 items at 30 fps): the bisecting copy of
// the asset beside a whole-frame read and std::lower_bound, on a local file and over loopback
// HTTP. "items" counts the items each side hands back, "read" the items it reads (ours: an
// estimate from the block count). Parse and
// GetAssetInfo have no peer (no packaged tool reads the trailer): absolute figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Source/ExtraInfoAsset/ExtraInfoAsset.h"
#include "Source/ExtraInfoAsset/test/asset_fixture.h"
#include "Source/ExtraInfoAsset/test/file_server.h"
#include "Stabilization/FixedExposureRawData.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace test;  // NOLINT

constexpr int kItems = 108000;
constexpr int64_t kFirst = 1'000'000;  // ms
constexpr int64_t kStep = 33;          // ms

struct Fixture {
  Fixture() {
    Metadata m = BaseMetadata(kFirst);
    m[keys::kFrameRate] = Num<int32_t>(30);
    file = MakeCameraFile(3, m, {{extra_info::FrameTypeExposure,
                                  ExposureFrame(Stamps(kFirst, kItems, kStep))}});
    path = dir / "hour.mp4";
    WriteFile(path, file);
    url = server.Put("/hour.mp4", std::string(file.begin(), file.end()));
  }
  vlm_test::TempDir dir;
  FileServer server;
  Bytes file;
  std::string path;
  std::string url;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

const std::string& Source(bool http) { return http ? Shared().url : Shared().path; }

void BM_ExposureWindowOurs(benchmark::State& state) {
  ExtraInfoAsset asset(Source(state.range(0) != 0), "", -2147483648LL);
  if (!asset.Parse(MetadataOption::ExtraInfo)) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t items = 0;
  for (auto _ : state) {
    auto data = asset.CopyExposureRawDataInTimestampRange({1800.0, 1.0});
    items = data ? data->Size() : 0;
    benchmark::DoNotOptimize(data);
  }
  state.counters["items"] = static_cast<double>(items);
  // Both bisections read the frame in 32 KB blocks (2,048 items), sharing them: about seven.
  state.counters["read"] = 7 * 2048;
}

void BM_ExposureWindowWholeFrame(benchmark::State& state) {
  ExtraInfoAsset asset(Source(state.range(0) != 0), "", -2147483648LL);
  if (!asset.Parse(MetadataOption::ExtraInfo)) {
    state.SkipWithError("parse failed");
    return;
  }
  const int64_t lo = kFirst + 1'800'000;
  const int64_t hi = lo + 1000;
  size_t items = 0;
  for (auto _ : state) {
    kerfa::WritableBufferRef frame = asset.CopyExposureData();
    const auto* begin = reinterpret_cast<const RawExposureItem*>(frame.Data());
    const auto* end = begin + frame.Size() / static_cast<int>(sizeof(RawExposureItem));
    auto less = [](const RawExposureItem& item, int64_t key) { return item.timestamp < key; };
    const auto* a = std::lower_bound(begin, end, lo, less);
    const auto* b = std::lower_bound(begin, end, hi, less);
    items = static_cast<size_t>(b - a);
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["read"] = kItems;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    ExtraInfoAsset asset(Shared().path, "", -2147483648LL);
    benchmark::DoNotOptimize(asset.Parse(MetadataOption::ExtraInfo));
  }
}

void BM_GetAssetInfo(benchmark::State& state) {
  ExtraInfoAsset asset(Shared().path, "", -2147483648LL);
  asset.Parse(MetadataOption::ExtraInfo);
  for (auto _ : state) {
    AssetInfo info;
    benchmark::DoNotOptimize(asset.GetAssetInfo(info));
  }
}

BENCHMARK(BM_ExposureWindowOurs)->ArgName("http")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExposureWindowWholeFrame)->ArgName("http")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAssetInfo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelrender
