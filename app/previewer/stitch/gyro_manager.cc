/*
 * Builds the list of motion samples from two kinds of source. For camera files, loadTrack demuxes
 * packets, ReadCammRecords cuts them into records, and gyroscope and accelerometer records are
 * paired into samples, while exposure records go to their own lists. For raw files, ReadRawGyro
 * appends samples until a read throws, and the caller then filters and sorts the whole list. Both
 * loaders set or clamp the window indices, which jump later narrows around a time range, so a load
 * has to come before jump.
 */
#include "stitch/gyro_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "av_toolbox/demuxer.h"
#include "iosource/ffmpeg_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// The loader's own name in its parse-failure record.
constexpr const char* kGyroManagerSource = "src/model/gyro_manager";

// Assembled byte by byte as little-endian, so the result does not depend on the host: bytes 03 00
// give 3.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const uint8_t* p) {
  const uint32_t bits = ReadU32(p);
  float value;
  // Copying the bits avoids the aliasing and alignment trouble of reading the packet bytes through
  // a float pointer.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Reads one value in the host's own byte order. A short read throws `failure`, and that exception
// is what stops the loop in ReadRawGyro.
template <typename T>
T ReadValue(FILE* file, const char* failure) {
  if (std::feof(file)) throw std::runtime_error("gyro data reach eof");
  T value;
  if (std::fread(&value, sizeof(value), 1, file) != 1) throw std::runtime_error(failure);
  return value;
}

double ReadDouble(FILE* file) { return ReadValue<double>(file, "read double failed"); }
int64_t ReadInt64(FILE* file) { return ReadValue<int64_t>(file, "read int64_t failed"); }

// Takes 48 bytes: three doubles of angular rate, then three of acceleration.
void ReadSixValues(FILE* file, vlm::Stabilizer::GyroData& sample) {
  for (int i = 0; i < 3; ++i) sample.gyro[i] = ReadDouble(file);
  for (int i = 0; i < 3; ++i) sample.acc[i] = ReadDouble(file);
}

void LogParseFailure(const std::string& text) {
  LLOG(E) << kGyroManagerSource << ": Exception occurred while parsing gyro data: " << text;
}

}  // namespace

std::vector<CammRecord> ReadCammRecords(const uint8_t* data, size_t size) {
  std::vector<CammRecord> records;
  if (data == nullptr || size < 3) return records;
  size_t offset = 0;
  // A record is two skipped bytes, a two-byte type and a payload. A 32-byte packet with a
  // gyroscope and then an accelerometer record moves the offset 0, 16, 32 and ends.
  while (offset + 2 < size) {
    // A type field cut by the end of the packet cannot be read: nothing more follows.
    if (offset + 4 > size) break;
    const uint16_t type = ReadU16(data + offset + 2);
    const uint8_t* payload = data + offset + 4;
    // Cannot wrap below zero, since the check above guarantees that four bytes remain.
    const size_t rest = size - offset - 4;
    if (type == 1 && rest >= 8) {
      CammRecord r;
      r.type = type;
      // The value is a signed count of nanoseconds: 10000000 becomes 0.01 s. The other four
      // payload bytes are stepped over unread.
      r.exposure = static_cast<int32_t>(ReadU32(payload)) / 1000000000.0;
      records.push_back(r);
      offset += 12;
    } else if ((type == 2 || type == 3) && rest >= 12) {
      CammRecord r;
      r.type = type;
      r.x = ReadF32(payload);
      r.y = ReadF32(payload + 4);
      r.z = ReadF32(payload + 8);
      records.push_back(r);
      offset += 16;
    } else {
      offset += 4;
    }
  }
  return records;
}

std::string ReadRawGyro(FILE* file, int version, std::vector<GyroManager::Item>& out) {
  if (file == nullptr) return "read double failed";
  try {
    // feof turns true only after a read has run past the end, so a file that stops exactly after a
    // sample still enters the loop once more and leaves through the exception.
    while (!std::feof(file)) {
      auto sample = std::make_shared<vlm::Stabilizer::GyroData>();
      if (version <= 0) {
        ReadSixValues(file, *sample);
      } else if (version == 1) {
        // Doubles below 1000 are skipped until one can serve as the time: 0, 0, 1500 gives a time
        // of 1500, and the six values follow it.
        double t = ReadDouble(file);
        while (t < 1000.0) t = ReadDouble(file);
        sample->time = t;
        ReadSixValues(file, *sample);
      } else {
        // Negative markers are skipped; the first one that is not negative only announces the
        // sample and is not stored.
        int64_t marker = ReadInt64(file);
        while (marker < 0) marker = ReadInt64(file);
        sample->time = ReadDouble(file);
        ReadSixValues(file, *sample);
      }
      // Reached only when all values were read, so a sample cut short by the end of the file is
      // dropped.
      out.push_back(std::move(sample));
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

void GyroManager::addExposure(size_t k, double timeMs, double exposure) {
  // Lists appear on demand: a packet with two exposure records writes to lists 0 and 1.
  if (exposureLists.size() <= k) exposureLists.resize(k + 1);
  exposureLists[k].emplace_back(timeMs, exposure);
}

// Appends to `items` without clearing them. A video must have a data stream; a photo without one
// simply yields no samples, as dataIndex stays -1 and no packet is taken.
void GyroManager::loadTrack(const std::string& path, bool video, double timeOffset) {
  vlm::InitFFmpeg();
  vlm::Demuxer demuxer(path, 0);
  if (demuxer.Open(nullptr, nullptr) != 0) {
    LLOG(E) << "Failed to open demuxer for loading gyro";
    return;
  }
  AVStream* data = demuxer.data_stream();
  if (video && data == nullptr) {
    LLOG(E) << "Failed to find data stream in data file: " << path;
    demuxer.Close();
    return;
  }
  std::shared_ptr<vlm::IDemuxer> impl = demuxer.demuxer();
  const int videoIndex = impl ? impl->video_stream_index() : -1;
  const int audioIndex = impl ? impl->audio_stream_index() : -1;
  const int subtitleIndex = impl ? impl->subtitle_stream_index() : -1;
  const int dataIndex = data ? data->index : -1;
  const AVRational timeBase = data ? data->time_base : AVRational{1, 1000};

  std::shared_ptr<vlm::ZelPacket> packet;
  for (;;) {
    const int ret = demuxer.NextPacket(packet);
    if (ret == AVERROR_EOF) break;
    if (ret < 0) {
      if (ret == AVERROR(EAGAIN)) continue;
      break;
    }
    if (!packet) continue;
    const int index = packet->stream_index;
    // A video accepts packets from every stream other than the chosen video, audio and subtitle
    // ones, whereas a photo accepts only the data stream.
    const bool taken = video ? (index != videoIndex && index != audioIndex && index != subtitleIndex)
                             : (index == dataIndex && dataIndex >= 0);
    if (!taken || packet->size <= 0) continue;

    const double timeMs =
        static_cast<double>(av_rescale_q(packet->pts, timeBase, AVRational{1, 1000}));
    size_t k = 0;
    Item photoSample;
    if (!video) {
      photoSample = std::make_shared<vlm::Stabilizer::GyroData>();
      // Photo time comes straight from the pts divided by a million, without the stream's time
      // base: 2500000 becomes 2.5.
      photoSample->time = static_cast<double>(packet->pts) / 1000000.0;
    }
    Item current;
    for (const CammRecord& r : ReadCammRecords(packet->data, static_cast<size_t>(packet->size))) {
      if (r.type == 1) {
        addExposure(k++, timeMs, r.exposure);
      } else if (r.type == 2) {
        if (video) {
          current = std::make_shared<vlm::Stabilizer::GyroData>();
          // Both terms are milliseconds and the result is seconds: a packet at 2500 with an offset
          // of 500 gives 2.0.
          current->time = (timeMs - timeOffset) / 1000.0;
        } else {
          current = photoSample;
        }
        current->gyro = Eigen::Vector3d(r.x, r.y, r.z);
      } else if (r.type == 3) {
        // The accelerometer record completes a sample and adds it to the list; a gyroscope record
        // with none after it in the packet adds nothing. A photo's sample exists from the start,
        // so there an accelerometer record alone is enough.
        Item target = video ? current : photoSample;
        if (!target) continue;  // accelerometer before any gyroscope record of the packet
        target->acc = Eigen::Vector3d(r.x, r.y, r.z);
        items.push_back(target);
      }
    }
  }
  windowBegin = 0;
  windowEnd = items.empty() ? 0 : items.size() - 1;
  demuxer.Close();
  if (!video) LLOG(I) << "Gyro data count: " << items.size();
}

void GyroManager::loadImageGyro(const std::string& path) { loadTrack(path, false, 0.0); }

void GyroManager::loadVideoGyro(const std::string& path, double timeOffset) {
  loadTrack(path, true, timeOffset);
}

void GyroManager::loadVideoGyro(const std::string& path, bool append, int version) {
  if (!append) {
    items.clear();
    windowBegin = 0;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  // A file that could not be opened is passed on as null, which ReadRawGyro answers with a failure
  // text.
  const std::string failure = ReadRawGyro(file, version, items);
  if (!failure.empty()) LogParseFailure(failure);
  if (file) std::fclose(file);
  LLOG(I) << "check gyro size: " << items.size();
  // A NaN time stamp would break the ordering the sort relies on.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const Item& s) { return !std::isfinite(s->time); }),
              items.end());
  // Sorts earlier samples together with the new ones, so appended files merge into one time order.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a->time < b->time; });
  // Clearing or filtering may have shortened the list, so indices from an earlier load are brought
  // back within it.
  if (windowBegin > items.size()) windowBegin = 0;
  if (windowEnd > items.size()) windowEnd = items.size();
}

void GyroManager::jump(double start, double end) {
  if (items.empty()) {
    LLOG(E) << "Gyro item collection is empty!";
    return;
  }
  // Linear searches: a track load keeps the packets' order, which need not be sorted.
  size_t p = 0;
  while (p < items.size() && !(items[p]->time > start)) ++p;
  // The last sample at or before `start`, or the first sample if all are later. Stepping back up
  // to 500 more leaves a margin: with p = 800 the anchor is 799 and the window begins at 299.
  const size_t anchor = p == 0 ? 0 : p - 1;
  windowBegin = anchor >= 500 ? anchor - 500 : 0;
  std::printf("jump to :%f", items[windowBegin]->time);
  // The text has no newline, so without the flush it could stay in the buffer.
  std::fflush(stdout);
  size_t q = 0;
  while (q < items.size() && !(items[q]->time > end)) ++q;
  // q is the first sample later than `end`; 1200 gives 1701, cut to the list size.
  windowEnd = std::min(items.size(), q + 501);
}
