/*
 * Builds and holds a table that maps each metadata key to three functions: one copies the value
 * out of a protobuf message into a key/value map, one stores a value back into the message, and
 * one clears what storing writes. SetupItems fills the table, either through row macros that
 * generate the three lambdas for a common field shape or through rows written out by hand. Until
 * it has run, MetadataItems hands out an empty map. Some keys have an empty writer because another
 * key's row writes them, so a caller that wants the full output has to run every row.
 */
#include "extra_info/metadata_items.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "extra_info/metadata_keys.h"

namespace extra_info {
namespace {

namespace key = metadata;
using Msg = velmora::messages::ExtraMetadata;

// Filled by SetupItems and read through MetadataItems. There is no lock, so filling has to finish
// before another thread reads. The map is a namespace-scope object that must be constructed first,
// so SetupItems should not be called from a static initializer in another source file.
std::map<std::string, MetadataItem> g_items;

#pragma pack(push, 1)
// The member order and packing of these four structs are the byte layout of the stored values. The
// static_assert below catches a changed size, but not a swap of two members of equal size.
struct Vec2Record {
  int32_t x;
  int32_t y;
};
struct GyroIndexRecord {
  int64_t index;  // the int32 index sign-extended; readers take bytes 0-3
  int64_t timestamp;
};
// The four sizes fill bytes 0-15 and the two offsets bytes 16-23, under either schema.
struct CropRecord {
  uint32_t src_width;
  uint32_t src_height;
  uint32_t dst_width;
  uint32_t dst_height;
  int32_t crop_offset_x;
  int32_t crop_offset_y;
};
struct RangeRecord {
  uint32_t acc_range;
  uint32_t gyro_range;
};
#pragma pack(pop)
static_assert(sizeof(Vec2Record) == 8 && sizeof(GyroIndexRecord) == 16 &&
                  sizeof(CropRecord) == 24 && sizeof(RangeRecord) == 8,
              "the value encodings of the key table");

constexpr size_t kEulerSize = 24;

// The type of v decides the encoding, which is why callers cast to an exact-width type where the
// field's own type does not settle it. An earlier value under the same key is replaced.
template <typename T>
void Put(MetadataValues& m, const char* k, const T& v) {
  m[k] = MetadataValue::Of(v);
}

void PutText(MetadataValues& m, const char* k, const std::string& s) { m[k] = MetadataValue(s); }

// A flag goes out as a uint8_t holding 1 or 0 and not as a bool, whose size the language leaves
// open.
void PutFlag(MetadataValues& m, const char* k, bool v) {
  const uint8_t byte = v ? 1 : 0;
  Put(m, k, byte);
}

// A fixed record, or all zeros when the value is shorter than the record.
template <typename R>
R Record(const MetadataValue& v) {
  // A 6-byte value read as a Vec2Record gives 0 and 0, not a real x beside a zero y. A value
  // longer than the record passes the test.
  return v.size() >= sizeof(R) ? v.As<R>() : R{};
}

// The elements of a repeated field as consecutive 4-byte groups.
template <typename Field>
void PutList(MetadataValues& m, const char* k, const Field& list) {
  using Element = typename std::decay<decltype(list.Get(0))>::type;
  // decltype does not evaluate list.Get(0), so an empty list is no problem here. decay strips the
  // const reference that Get may return.
  static_assert(sizeof(Element) == 4, "4-byte list elements");
  // The copy puts the elements side by side in memory so that they can be taken as one run of
  // bytes: three elements become 12 bytes.
  std::vector<Element> elements(list.begin(), list.end());
  m[k] = MetadataValue(elements.data(), elements.size() * sizeof(Element));
}

// Appends floor(size / 4) elements; a value shorter than one element appends nothing.
template <typename Element, typename Add>
void AppendList(const MetadataValue& v, Add add) {
  static_assert(sizeof(Element) == 4, "4-byte list elements");
  // With 10 bytes the loop reads at offsets 0 and 4 and stops at 8, since 8 + 4 is more than 10;
  // the last 2 bytes are ignored.
  for (size_t at = 0; at + 4 <= v.size(); at += 4) {
    Element e;
    // Copied bytewise because the data pointer need not be aligned for Element.
    std::memcpy(&e, v.data() + at, 4);
    add(e);
  }
}

template <typename Enum>
Enum AsEnum(const MetadataValue& v) {
  return static_cast<Enum>(v.As<int32_t>());  // enumerations are open: any number is kept
}

// A second row for the same key is dropped silently, so a key duplicated in SetupItems shows up
// only as a row that has no effect.
void Add(const char* k, std::function<void(const Msg&, MetadataValues&)> to_map,
         std::function<void(const MetadataValue&, Msg&)> from_map,
         std::function<void(Msg&)> clear) {
  g_items.emplace(k, MetadataItem{std::move(to_map), std::move(from_map), std::move(clear)});
}

}  // namespace

// Row shapes. Top-level fields: text written when non-empty; numbers, enumerations and flags
// written always. "User" rows live in user_options and are written only while it is present.
#define TEXT_ROW(k, field)                                                     \
  Add(                                                                         \
      k,                                                                       \
      [](const Msg& msg, MetadataValues& m) {                                  \
        if (!msg.field().empty()) PutText(m, k, msg.field());                  \
      },                                                                       \
      [](const MetadataValue& v, Msg& msg) { msg.set_##field(v.ToString()); }, \
      [](Msg& msg) { msg.clear_##field(); })

// T fixes both the width written and the width read, whatever integer type the field has. Zero is
// written too, so the key appears even when the field was never set. The lambdas capture nothing,
// which works because k is a namespace-scope constant; a local variable passed as k would not
// compile.
#define NUMBER_ROW(k, field, T)                                                             \
  Add(                                                                                      \
      k, [](const Msg& msg, MetadataValues& m) { Put(m, k, static_cast<T>(msg.field())); }, \
      [](const MetadataValue& v, Msg& msg) { msg.set_##field(v.As<T>()); },                 \
      [](Msg& msg) { msg.clear_##field(); })

// The enumeration type is taken from the field's own getter, so a row needs only the key and the
// field name. The cast to int32_t fixes the width of the stored number.
#define ENUM_ROW(k, field)                                                                         \
  Add(                                                                                             \
      k, [](const Msg& msg, MetadataValues& m) { Put(m, k, static_cast<int32_t>(msg.field())); },  \
      [](const MetadataValue& v, Msg& msg) { msg.set_##field(AsEnum<decltype(msg.field())>(v)); }, \
      [](Msg& msg) { msg.clear_##field(); })

// False is written as a 0 byte, so a reader of the map can't tell an unset flag from one set to
// false.
#define FLAG_ROW(k, field)                                                      \
  Add(                                                                          \
      k, [](const Msg& msg, MetadataValues& m) { PutFlag(m, k, msg.field()); }, \
      [](const MetadataValue& v, Msg& msg) { msg.set_##field(v.AsFlag()); },    \
      [](Msg& msg) { msg.clear_##field(); })

// Presence follows the sub-message: an absent one writes no key, while a present one with x and y
// both 0 writes eight zero bytes. Storing a value shorter than 8 bytes still creates the
// sub-message, with both numbers 0.
#define VEC2_ROW(k, field)                                                              \
  Add(                                                                                  \
      k,                                                                                \
      [](const Msg& msg, MetadataValues& m) {                                           \
        if (msg.has_##field()) Put(m, k, Vec2Record{msg.field().x(), msg.field().y()}); \
      },                                                                                \
      [](const MetadataValue& v, Msg& msg) {                                            \
        const Vec2Record r = Record<Vec2Record>(v);                                     \
        msg.mutable_##field()->set_x(r.x);                                              \
        msg.mutable_##field()->set_y(r.y);                                              \
      },                                                                                \
      [](Msg& msg) { msg.clear_##field(); })

// Storing creates user_options if it is absent, which has a side effect: "rm_purple",
// "gyro_calibrate_mode" and "logo_type" are written whenever user_options exists. After storing
// just "filter" into an empty message, the next pass over the table therefore yields those three
// keys as well. The clear step tests for presence first because mutable_user_options would
// otherwise create the sub-message while clearing.
#define USER_TEXT_ROW(k, field)                                                  \
  Add(                                                                           \
      k,                                                                         \
      [](const Msg& msg, MetadataValues& m) {                                    \
        if (msg.has_user_options() && !msg.user_options().field().empty())       \
          PutText(m, k, msg.user_options().field());                             \
      },                                                                         \
      [](const MetadataValue& v, Msg& msg) {                                     \
        msg.mutable_user_options()->set_##field(v.ToString());                   \
      },                                                                         \
      [](Msg& msg) {                                                             \
        if (msg.has_user_options()) msg.mutable_user_options()->clear_##field(); \
      })

// Written by the "sub_media_type" row; these rows only store back.
#define GROUP_ROW(k, field, decode)                                                    \
  Add(                                                                                 \
      k, [](const Msg&, MetadataValues&) {},                                           \
      [](const MetadataValue& v, Msg& msg) {                                           \
        msg.mutable_file_group_info()->set_##field(decode);                            \
      },                                                                               \
      [](Msg& msg) {                                                                   \
        if (msg.has_file_group_info()) msg.mutable_file_group_info()->clear_##field(); \
      })

// The order of the rows does not affect the order of the output, since the map sorts by key text.
// Rows work independently of each other, except where one row writes the keys of others.
void SetupItems() {
  using Uo = velmora::messages::ExtraMetadata_ExtraUserOptions;

  TEXT_ROW(key::kSerialNumber, serial_number);
  TEXT_ROW(key::kCameraType, camera_type);
  TEXT_ROW(key::kFwVersion, fw_version);
  TEXT_ROW(key::kFileType, file_type);
  TEXT_ROW(key::kOffset, offset);
  TEXT_ROW(key::kIp, ip);
  NUMBER_ROW(key::kCreationTime, creation_time, uint64_t);
  NUMBER_ROW(key::kExportTime, export_time, uint64_t);
  NUMBER_ROW(key::kFileSize, file_size, uint64_t);
  NUMBER_ROW(key::kTotalTime, total_time, uint32_t);
  TEXT_ROW(key::kGps, gps);
  TEXT_ROW(key::kOrientation, orientation);
  TEXT_ROW(key::kGyro, gyro);
  ENUM_ROW(key::kHdrState, hdr_state);
  TEXT_ROW(key::kHdrIdentifier, hdr_identifier);
  TEXT_ROW(key::kOriginalOffset, original_offset);
  ENUM_ROW(key::kTriggerSource, trigger_source);
  VEC2_ROW(key::kDimension, dimension);
  NUMBER_ROW(key::kFrameRate, frame_rate, int32_t);
  VEC2_ROW(key::kImageTranslate, image_translate);
  TEXT_ROW(key::kGammaMode, gamma_mode);
  Add(
      key::kThumbnailGyroInfo,
      [](const Msg& msg, MetadataValues& m) {
        if (!msg.has_thumbnail_gyro_index()) return;
        const auto& g = msg.thumbnail_gyro_index();
        // The index widens to int64_t here, so a negative one such as -2 sets all the upper bits
        // as well.
        Put(m, key::kThumbnailGyroInfo, GyroIndexRecord{g.index(), g.timestamp()});
      },
      [](const MetadataValue& v, Msg& msg) {
        const GyroIndexRecord r = Record<GyroIndexRecord>(v);
        auto* g = msg.mutable_thumbnail_gyro_index();
        // The upper half is dropped: the widened -2 becomes 0xFFFFFFFE and then -2 again, and
        // 0x0000000100000005 comes back as 5.
        g->set_index(static_cast<int32_t>(static_cast<uint32_t>(r.index)));  // bytes 0-3
        g->set_timestamp(r.timestamp);
      },
      [](Msg& msg) { msg.clear_thumbnail_gyro_index(); });
  NUMBER_ROW(key::kFirstFrameTimestamp, first_frame_timestamp, int64_t);
  USER_TEXT_ROW(key::kFilter, filter);
  USER_TEXT_ROW(key::kBeautifyFilter, befilter);
  Add(
      key::kEuler,
      [](const Msg& msg, MetadataValues& m) {
        if (!msg.has_user_options()) return;
        const Uo& uo = msg.user_options();
        // Both conditions must hold: euler data that is present but not enabled writes no key.
        if (uo.euler().empty() || !uo.euler_enable()) return;
        // The output has exactly 24 bytes: 16 bytes of input are followed by 8 zero bytes, and
        // input beyond 24 bytes is cut off. Storing, in contrast, keeps the value at its full
        // length.
        uint8_t euler[kEulerSize] = {};
        std::memcpy(euler, uo.euler().data(), std::min(uo.euler().size(), kEulerSize));
        m[key::kEuler] = MetadataValue(euler, kEulerSize);
      },
      [](const MetadataValue& v, Msg& msg) {
        Uo* uo = msg.mutable_user_options();
        uo->set_euler(v.ToString());
        // The writer above skips the data while this flag is off, so without this line a stored
        // value would not come out again.
        uo->set_euler_enable(true);
      },
      [](Msg& msg) {
        if (!msg.has_user_options()) return;
        // Both fields are cleared because from_map writes both. user_options itself stays present,
        // so the keys that depend on its presence are still written.
        msg.mutable_user_options()->clear_euler();
        msg.mutable_user_options()->clear_euler_enable();
      });
  Add(
      key::kRemovePurple,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.has_user_options()) PutFlag(m, key::kRemovePurple, msg.user_options().rm_purple());
      },
      [](const MetadataValue& v, Msg& msg) {
        msg.mutable_user_options()->set_rm_purple(v.AsFlag());
      },
      [](Msg& msg) {
        if (msg.has_user_options()) msg.mutable_user_options()->clear_rm_purple();
      });
  Add(
      key::kGyroCalibrateMode,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.has_user_options()) {
          // Passed without a cast, so the width follows the getter's type, which has to stay in
          // step with the uint32_t read below.
          Put(m, key::kGyroCalibrateMode, msg.user_options().gyro_calibrate_mode());
        }
      },
      [](const MetadataValue& v, Msg& msg) {
        msg.mutable_user_options()->set_gyro_calibrate_mode(v.As<uint32_t>());
      },
      [](Msg& msg) {
        if (msg.has_user_options()) msg.mutable_user_options()->clear_gyro_calibrate_mode();
      });
  Add(
      key::kLogoType,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.has_user_options()) {
          Put(m, key::kLogoType, static_cast<int32_t>(msg.user_options().logo_type()));
        }
      },
      [](const MetadataValue& v, Msg& msg) {
        msg.mutable_user_options()->set_logo_type(AsEnum<Uo::LogoType>(v));
      },
      [](Msg& msg) {
        if (msg.has_user_options()) msg.mutable_user_options()->clear_logo_type();
      });
  USER_TEXT_ROW(key::kAdjustFilters, adjustfilters);
  USER_TEXT_ROW(key::kLutFilter, lut_filter);
  Add(
      key::kOffsetConvertStates,
      [](const Msg& msg, MetadataValues& m) {
        // An empty list writes no key at all, rather than a key with an empty value.
        if (msg.has_user_options() && msg.user_options().offset_convert_states_size() > 0) {
          PutList(m, key::kOffsetConvertStates, msg.user_options().offset_convert_states());
        }
      },
      [](const MetadataValue& v, Msg& msg) {
        // Creating user_options for nothing would make the next pass write "rm_purple",
        // "gyro_calibrate_mode" and "logo_type".
        if (v.size() < 4) return;  // not even the sub-message is made
        Uo* uo = msg.mutable_user_options();
        // Elements are added after those already in the field: storing three over an existing two
        // gives five unless clear has run first.
        AppendList<int32_t>(v, [uo](int32_t e) {
          uo->add_offset_convert_states(static_cast<Uo::OffsetConvertState>(e));
        });
      },
      [](Msg& msg) {
        if (msg.has_user_options()) msg.mutable_user_options()->clear_offset_convert_states();
      });
  Add(
      key::kFileSubMediaType,
      [](const Msg& msg, MetadataValues& m) {
        // One sub-message feeds four keys under this single presence test, and the three GROUP_ROW
        // entries below have empty writers. Leaving this row out of a pass would lose the index,
        // identify and total keys too.
        if (!msg.has_file_group_info()) return;
        const auto& g = msg.file_group_info();
        Put(m, key::kFileSubMediaType, static_cast<int32_t>(g.type()));
        Put(m, key::kFileGroupInfoIndex, g.index());
        // Only the text is left out when empty; the type, index and total are written even when
        // they are 0.
        if (!g.identify().empty()) PutText(m, key::kFileGroupInfoIdentify, g.identify());
        Put(m, key::kFileGroupInfoTotal, g.total());
      },
      [](const MetadataValue& v, Msg& msg) {
        msg.mutable_file_group_info()->set_type(
            AsEnum<velmora::messages::ExtraMetadata_SubMediaType>(v));
      },
      [](Msg& msg) {
        if (msg.has_file_group_info()) msg.mutable_file_group_info()->clear_type();
      });
  // The third argument is an expression pasted into the macro's from_map, where v is the name of
  // the value parameter, so it has to use that name. Each row stores into the same sub-message and
  // creates it if needed, so the four keys may be stored in any order.
  GROUP_ROW(key::kFileGroupInfoIndex, index, v.As<uint32_t>());
  GROUP_ROW(key::kFileGroupInfoIdentify, identify, v.ToString());
  GROUP_ROW(key::kFileGroupInfoTotal, total, v.As<uint32_t>());
  Add(
      key::kWindowCropInfo,
      [](const Msg& msg, MetadataValues& m) {
        if (!msg.has_window_crop_info()) return;
        const auto& c = msg.window_crop_info();
        // The two offsets start as 0 and stay so under the player's schema, which keeps the record
        // at 24 bytes in both builds.
        CropRecord r{c.src_width(), c.src_height(), c.dst_width(), c.dst_height(), 0, 0};
#if !EXTRA_INFO_PLAYER_SCHEMA
        r.crop_offset_x = c.crop_offset_x();
        r.crop_offset_y = c.crop_offset_y();
#endif
        Put(m, key::kWindowCropInfo, r);
      },
      [](const MetadataValue& v, Msg& msg) {
        // All 24 bytes are needed under either schema: a 16-byte value that lacks the offsets is
        // too short and gives 0 for the four sizes as well.
        const CropRecord r = Record<CropRecord>(v);
        auto* c = msg.mutable_window_crop_info();
        c->set_src_width(r.src_width);
        c->set_src_height(r.src_height);
        c->set_dst_width(r.dst_width);
        c->set_dst_height(r.dst_height);
#if !EXTRA_INFO_PLAYER_SCHEMA
        c->set_crop_offset_x(r.crop_offset_x);
        c->set_crop_offset_y(r.crop_offset_y);
#endif
      },
      [](Msg& msg) { msg.clear_window_crop_info(); });
  Add(
      key::kGyroDelayTime,
      [](const Msg& msg, MetadataValues& m) {
        // This flag decides for both keys: a delay of 0.0 is still written when it is set, and a
        // rolling_shutter_time is not written when it is off.
        if (!msg.is_has_gyro_timestamp()) return;
        Put(m, key::kGyroDelayTime, msg.gyro_timestamp());
        Put(m, key::kSweepTime, msg.rolling_shutter_time());
      },
      [](const MetadataValue& v, Msg& msg) {
        // Lets the stored value pass the presence test of the writer above on the next pass.
        msg.set_is_has_gyro_timestamp(true);
        msg.set_gyro_timestamp(v.As<double>());
      },
      [](Msg& msg) {
        // rolling_shutter_time is left alone here, since the "sweep_time" row clears it.
        msg.clear_gyro_timestamp();
        msg.clear_is_has_gyro_timestamp();
      });
  // The row above writes this key. Storing it does not set is_has_gyro_timestamp, so a sweep time
  // stored on its own is kept in the message but stays out of the output until a "gyro_delay_time"
  // is stored too.
  Add(
      key::kSweepTime, [](const Msg&, MetadataValues&) {},
      [](const MetadataValue& v, Msg& msg) { msg.set_rolling_shutter_time(v.As<double>()); },
      [](Msg& msg) { msg.clear_rolling_shutter_time(); });
  // Written out by hand because NUMBER_ROW would also write 0; here 0 means that there is no key.
  Add(
      key::kTimelapseInterval,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.timelapse_interval() != 0)
          Put(m, key::kTimelapseInterval, msg.timelapse_interval());
      },
      [](const MetadataValue& v, Msg& msg) { msg.set_timelapse_interval(v.As<uint32_t>()); },
      [](Msg& msg) { msg.clear_timelapse_interval(); });
  ENUM_ROW(key::kQuirraStatusMode, quirra_status_mode);
  TEXT_ROW(key::kQuirraStatusId, quirra_status_id);
  TEXT_ROW(key::kOriginalOffset3d, original_offset_3d);
  Add(
      key::kGpsSources,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.gps_sources_size() > 0) PutList(m, key::kGpsSources, msg.gps_sources());
      },
      [](const MetadataValue& v, Msg& msg) {
        // The field sits at the top level, so a value under 4 bytes needs no early return: it adds
        // nothing and creates nothing. Longer values append to what the field already holds.
        AppendList<int32_t>(v, [&msg](int32_t e) {
          msg.add_gps_sources(static_cast<velmora::messages::ExtraMetadata_GpsSource>(e));
        });
      },
      [](Msg& msg) { msg.clear_gps_sources(); });
  NUMBER_ROW(key::kFirstGpsTimestamp, first_gps_timestamp, int64_t);
  NUMBER_ROW(key::kTotalFrames, total_frames, uint32_t);
  FLAG_ROW(key::kIsSelfie, is_selfie);
  FLAG_ROW(key::kIsStillvaneOnline, is_stillvane_online);
  FLAG_ROW(key::kIsDewarp, is_dewarp);
  VEC2_ROW(key::kResolutionSize, resolution_size);
  ENUM_ROW(key::kBatteryType, battery_type);
  ENUM_ROW(key::kCameraPosture, cam_posture);
  ENUM_ROW(key::kFovType, fov_type);
  ENUM_ROW(key::kGyroFilterType, gyro_filter_type);
  ENUM_ROW(key::kGyroDeviceType, gyro_type);
  ENUM_ROW(key::kMediaDataRotateAngel, media_data_rotate_angel);
  TEXT_ROW(key::kOffsetV2, offset_v2);
  TEXT_ROW(key::kOffsetV3, offset_v3);
  TEXT_ROW(key::kOriginalOffsetV2, original_offset_v2);
  TEXT_ROW(key::kOriginalOffsetV3, original_offset_v3);
  ENUM_ROW(key::kFocusSensor, focussensor);
  ENUM_ROW(key::kExpectOutputType, expectoutputtype);
  Add(
      key::kPhotoRot,
      [](const Msg& msg, MetadataValues& m) {
        if (msg.photo_rot_size() > 0) PutList(m, key::kPhotoRot, msg.photo_rot());
      },
      [](const MetadataValue& v, Msg& msg) {
        // Each 4-byte group is taken as the bits of a float, not converted from an integer.
        AppendList<float>(v, [&msg](float e) { msg.add_photo_rot(e); });
      },
      [](Msg& msg) { msg.clear_photo_rot(); });
  ENUM_ROW(key::kAudioMode, audio_mode);
  FLAG_ROW(key::kIsRawGyro, is_raw_gyro);
  ENUM_ROW(key::kRawCaptureType, raw_capture_type);
  ENUM_ROW(key::kVideoPtsType, pts_type);
  Add(
      key::kGyroConfigInfo,
      [](const Msg& msg, MetadataValues& m) {
        if (!msg.has_gyro_cfg_info()) return;
        const auto& g = msg.gyro_cfg_info();
        // acc_range takes bytes 0-3 and gyro_range bytes 4-7.
        Put(m, key::kGyroConfigInfo, RangeRecord{g.acc_range(), g.gyro_range()});
      },
      [](const MetadataValue& v, Msg& msg) {
        const RangeRecord r = Record<RangeRecord>(v);
        msg.mutable_gyro_cfg_info()->set_acc_range(r.acc_range);
        msg.mutable_gyro_cfg_info()->set_gyro_range(r.gyro_range);
      },
      [](Msg& msg) { msg.clear_gyro_cfg_info(); });
#if !EXTRA_INFO_PLAYER_SCHEMA
  ENUM_ROW(key::kOffsetState, offset_states);  // the player's schema ends before this field
#endif
}

#undef TEXT_ROW
#undef NUMBER_ROW
#undef ENUM_ROW
#undef FLAG_ROW
#undef VEC2_ROW
#undef USER_TEXT_ROW
#undef GROUP_ROW

// Hands out the table itself, not a copy, so rows added by SetupItems are visible through a
// reference taken earlier.
const std::map<std::string, MetadataItem>& MetadataItems() { return g_items; }

}  // namespace extra_info
