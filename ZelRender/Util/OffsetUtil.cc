/*
 * Answers questions about a lens by parsing the offset string afresh on each call and, for the
 * camera and gyro questions, matching lens type and version against a static table. The table is
 * searched from the top and the first matching row wins, so a row for particular versions must
 * stand before the catch-all row of the same types. Failures come back as -1, 0 or null. The table
 * is the only shared state and is not changed once built.
 */
#include "Util/OffsetUtil.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "Source/Asset.h"
#include "lens/offset.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

struct LensConfig {
  // No table row sets this, so it stays 1 whatever the lens.
  int facing = 1;
  int gyroType = 0;
  const VelmoraCamera* camera = nullptr;
};

// GetLensVersion also returns -1 when it fails. Such a version matches only the catch-all rows, so
// a lens with version-specific rows ends in its error row.
constexpr int kAnyVersion = -1;
constexpr int kKeepGyroType = -1;

// One row of the lens table. The camera singletons are read through their addresses at lookup
// time, after static initialisation.
struct LensRow {
  std::vector<int> types;
  std::vector<int> versions;  // {kAnyVersion}: every version
  const VelmoraCamera* const* camera;  // null: an error row
  int gyroType;
  const char* error;  // logged with the lens version appended
};

const std::vector<LensRow>& LensTable() {
  // Built on the first call, and the language makes that initialisation thread-safe. Row order
  // matters: type 32 with version 4 stops at the row with gyro type 9, while version 5 falls
  // through to the error row below it.
  static const std::vector<LensRow> table = {
      {{2}, {kAnyVersion}, &VelmoraCamera::Tobbel, 1, nullptr},
      {{4}, {kAnyVersion}, &VelmoraCamera::CameraBrac, kKeepGyroType, nullptr},
      {{11}, {kAnyVersion}, &VelmoraCamera::Fenwy, 2, nullptr},
      {{12}, {kAnyVersion}, &VelmoraCamera::MIRT2, 36, nullptr},
      {{13, 17}, {kAnyVersion}, &VelmoraCamera::Sorra, 0, nullptr},
      {{15, 23}, {kAnyVersion}, &VelmoraCamera::Kessa, 129, nullptr},
      {{16}, {kAnyVersion}, &VelmoraCamera::TobbelS, 1, nullptr},
      {{19, 24, 27, 29}, {kAnyVersion}, &VelmoraCamera::SorraK, 16, nullptr},
      {{30}, {kAnyVersion}, &VelmoraCamera::MIRT, 7, nullptr},
      {{32}, {4, 11}, &VelmoraCamera::QUIRRA, 9, nullptr},
      {{32}, {kAnyVersion}, nullptr, 0, "Unknown QUIRRA lensVersion. LensVersion:"},
      {{33, 38, 39, 40, 51, 59}, {kAnyVersion}, &VelmoraCamera::Ondri, 17, nullptr},
      {{34, 35}, {kAnyVersion}, &VelmoraCamera::Ondri, 18, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, {0}, &VelmoraCamera::SorraKS, 28, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, {1, 12}, &VelmoraCamera::SorraKS, 26, nullptr},
      {{41, 42, 43, 44, 52, 53, 54}, {kAnyVersion}, nullptr, 0,
       "Unknown SORRAK2 lensVersion. lensVersion:"},
      {{45}, {kAnyVersion}, &VelmoraCamera::SorraH, 30, nullptr},
      {{50}, {kAnyVersion}, &VelmoraCamera::MIRT2, 50, nullptr},
      {{58, 74, 75}, {kAnyVersion}, &VelmoraCamera::Ondri, 32, nullptr},
      {{62, 64}, {kAnyVersion}, &VelmoraCamera::SorraRS, 36, nullptr},
      {{63}, {kAnyVersion}, &VelmoraCamera::SorraRS, 32, nullptr},
      {{70, 71, 77, 78, 79}, {0}, &VelmoraCamera::Tarn, 147, nullptr},
      {{70, 71, 77, 78, 79}, {1, 4, 11}, &VelmoraCamera::Tarn, 145, nullptr},
      {{70, 71, 77, 78, 79}, {kAnyVersion}, nullptr, 0,
       "Unknown Tarn lensVersion. lensVersion:"},
  };
  return table;
}

bool Contains(const std::vector<int>& list, int v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Writes to config only when it returns true, so on failure the caller still holds the defaults.
bool GetLensConfig(int lensType, int lensVersion, LensConfig* config) {
  for (const LensRow& row : LensTable()) {
    if (!Contains(row.types, lensType)) continue;
    if (!Contains(row.versions, kAnyVersion) && !Contains(row.versions, lensVersion)) continue;
    // An error row is a match too: it ends the search, so the general message at the bottom is not
    // logged as well.
    if (row.camera == nullptr) {
      LLOG(E) << row.error << lensVersion;
      return false;
    }
    if (lensType == 12) {
      LLOG(W) << "lens type 12 is a test-only lens; it must not appear in any product";
    }
    config->camera = *row.camera;
    // Type 4 keeps the caller's value, which is the default 0 for the callers here.
    if (row.gyroType != kKeepGyroType) config->gyroType = row.gyroType;
    return true;
  }
  // Reached only for a type that no row lists. The types with version-specific rows all end in a
  // catch-all error row, so a wrong version does not get this far.
  LLOG(E) << " no implemention!";
  return false;
}

// A fresh record of a valid, non-empty offset; false otherwise.
bool Parse(const std::string& text, vlm::Offset* offset) {
  // The validity check reports success as 0, so any other value is a refusal.
  if (text.empty() || vlm::Offset::isValidOffset(text) != 0) return false;
  offset->setOffset(text);
  return true;
}

// Works on the gyro type taken from the table, not on the lens type: lens type 33 gives 17, which
// becomes 19 for selfie footage. Types without a selfie counterpart pass through.
int SelfieGyroType(int type) {
  switch (type) {
    case 17: return 19;
    case 18: return 20;
    case 36: return 37;
    case 32: return 38;
    default: return type;
  }
}

}  // namespace

bool OffsetUtil::IsValid(const std::string& offset) {
  return !offset.empty() && vlm::Offset::isValidOffset(offset) == 0;
}

int OffsetUtil::GetOffsetVersion(const std::string& offset) {
  vlm::Offset record;
  if (!Parse(offset, &record)) return -1;
  // Indexed by the record's own version number. Version 1 lies inside the array but still answers
  // -1, as do numbers outside it.
  static const int kVersions[] = {1, -1, 2, 3};
  const int v = record.getOffsetVersion();
  return (v >= 0 && v <= 3) ? kVersions[v] : -1;
}

int OffsetUtil::GetLensType(const std::string& offset) {
  vlm::Offset record;
  if (!Parse(offset, &record)) return -1;
  std::vector<vlm::Lens::LENSTYPE> types;
  if (!record.getLensType(types) || types.empty()) return -1;
  return types[0];
}

int OffsetUtil::GetLensVersion(const std::string& offset) {
  vlm::Offset record;
  if (!Parse(offset, &record)) return -1;
  vlm::Lens::LENSVER version = 0;
  if (!record.getVersion(version)) return -1;
  return version;
}

int OffsetUtil::GetLensCount(const std::string& offset) {
  vlm::Offset record;
  if (!Parse(offset, &record)) return 0;
  int count = 0;
  record.getCircleNum(count);
  return count;
}

const VelmoraCamera* OffsetUtil::GetVelmoraCamera(const std::string& offset) {
  // Without this check a bad string would reach the table as lens type -1 and log an error line.
  // With it, invalid offsets are answered quietly.
  if (!IsValid(offset)) return nullptr;
  LensConfig config;
  if (!GetLensConfig(GetLensType(offset), GetLensVersion(offset), &config)) return nullptr;
  return config.camera;
}

int OffsetUtil::ResolveGyroTypeFromOffset(const std::string& offset, bool selfie) {
  if (!IsValid(offset)) return -1;
  LensConfig config;
  if (!GetLensConfig(GetLensType(offset), GetLensVersion(offset), &config)) return -1;
  return selfie ? SelfieGyroType(config.gyroType) : config.gyroType;
}

int OffsetUtil::ResolveGyroType(const Asset* asset) {
  if (asset == nullptr) return -1;
  AssetInfo info;
  if (!asset->GetAssetInfo(info)) return -1;
  // A missing offset becomes an empty string, which the validity check turns into -1.
  return ResolveGyroTypeFromOffset(info.offset.value_or(std::string()),
                                   info.isSelfie.value_or(false));
}

int OffsetUtil::GetCameraFacing(int lensVersion, int lensType) {
  LensConfig config;
  // The parameters arrive as version then type, the reverse of GetLensConfig, so they swap here.
  // The result can be ignored because a failed lookup leaves facing as it was.
  GetLensConfig(lensType, lensVersion, &config);
  return config.facing;
}

}  // namespace zelrender
