/*
 * Rewrites H.264 and HEVC packets from length-prefixed units to start-code form, inserting the
 * parameter sets from the extradata where the stream needs them. Init must succeed first; it
 * prepares those sets and the length size. For each packet, Convert has a planning pass list the
 * output as pieces without touching the data, then writes them either inside the packet's buffer
 * or into a new one. The H.264 state carried between packets is committed only after the write
 * succeeds, so packets must come in stream order.
 */
#include "av_toolbox/annexb_converter.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

namespace vlm {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

constexpr int kH264Slice = 1;
constexpr int kH264IdrSlice = 5;
constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;

// Big-endian: with length_size 4, the bytes 00 00 01 2C give 300.
uint32_t ReadLength(const uint8_t* p, int length_size) {
  uint32_t n = 0;
  for (int i = 0; i < length_size; ++i) n = (n << 8) | p[i];
  return n;
}

// The units of `count` 16-bit-length-prefixed parameter sets at `*pos`, each appended to `out`
// after a 4-byte start code; false when one runs past `size` (or leaves fewer than `reserve`
// bytes after it).
bool AppendUnits(const uint8_t* data, size_t size, size_t* pos, int count, size_t reserve,
                 std::vector<uint8_t>* out) {
  for (int k = 0; k < count; ++k) {
    if (size - *pos < 2) return false;
    const size_t unit = (static_cast<size_t>(data[*pos]) << 8) | data[*pos + 1];
    *pos += 2;
    // Passing this check keeps *pos at or below size, which the unsigned subtractions here and in
    // Init depend on.
    if (size - *pos < unit + reserve) return false;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), data + *pos, data + *pos + unit);
    *pos += unit;
  }
  return true;
}

}  // namespace

// Rebuilds the start-code form of the mp4 extradata and accepts the codec only if the result
// equals the caller's annexb bytes exactly. A false return means the converter can't be used.
bool AnnexBConverter::Init(AVCodecID codec, const uint8_t* mp4, int mp4_size,
                           const uint8_t* annexb, int annexb_size) {
  // codec_ doubles as the ready flag: it is cleared first and set last, so after a failed Init,
  // Convert returns EINVAL.
  codec_ = AV_CODEC_ID_NONE;
  if (mp4 == nullptr || mp4_size < 1 || mp4[0] != 1 || annexb_size < 0 ||
      (annexb == nullptr && annexb_size > 0)) {
    return false;
  }
  const size_t size = static_cast<size_t>(mp4_size);
  std::vector<uint8_t> expected;
  size_t sps_size = 0;
  size_t pos = 0;
  if (codec == AV_CODEC_ID_H264) {
    if (size < 7) return false;
    // The low two bits hold the length size minus one: 0xFF gives 4-byte lengths. Likewise, 0xE1
    // in byte 5 means one SPS.
    length_size_ = (mp4[4] & 3) + 1;
    pos = 6;
    // The filter wants a byte after the SPS units for the PPS count.
    if (!AppendUnits(mp4, size, &pos, mp4[5] & 0x1f, 1, &expected)) return false;
    // Marks where the SPS units end in the joined sets, so PlanH264 can insert either part alone.
    sps_size = expected.size();
    if (pos >= size) return false;
    const int pps_count = mp4[pos++];
    if (!AppendUnits(mp4, size, &pos, pps_count, 0, &expected)) return false;
  } else if (codec == AV_CODEC_ID_HEVC) {
    // Shorter hvcC is taken for Annex B already and passed through by the filter.
    if (size < 23) return false;
    length_size_ = (mp4[21] & 3) + 1;
    const int arrays = mp4[22];
    pos = 23;
    for (int a = 0; a < arrays; ++a) {
      if (size - pos < 3) return false;
      const int count = (mp4[pos + 1] << 8) | mp4[pos + 2];
      pos += 3;
      if (!AppendUnits(mp4, size, &pos, count, 0, &expected)) return false;
    }
  } else {
    return false;
  }
  if (expected.size() != static_cast<size_t>(annexb_size) ||
      (annexb_size > 0 && std::memcmp(expected.data(), annexb, expected.size()) != 0)) {
    return false;
  }
  annexb_ = std::move(expected);
  sps_size_ = sps_size;
  // Starts as if a new IDR picture were due, so the first IDR slice gets the stored sets unless
  // the stream brings its own.
  new_idr_ = true;
  sps_seen_ = false;
  pps_seen_ = false;
  in_place_ = 0;
  copied_ = 0;
  codec_ = codec;
  return true;
}

// Appends one piece to the plan and tracks whether writing in place is still possible. Pieces hold
// pointers, not copies, so the packet data and annexb_ must stay unchanged until the write.
void AnnexBConverter::Add(const uint8_t* data, uint32_t size, int ps, bool in_packet,
                          const uint8_t* base) {
  // The filter's rule: parameter sets and the first unit get 4 bytes, other units 3, blocks of
  // the extradata none.
  const uint8_t start_code = ps < 0 ? 0 : (out_size_ == 0 || ps > 0) ? 4 : 3;
  // With 4-byte lengths the first unit lies at offset 4 and its start code ends at 4, so it fits.
  // With 2-byte lengths it lies at 2, and the packet must be copied.
  if (in_packet) {
    // In place only while every unit's output begins no later than its input.
    if (out_size_ + start_code > static_cast<uint64_t>(data - base)) in_place_ok_ = false;
  } else if (size > 0) {
    in_place_ok_ = false;
  }
  pieces_.push_back(Piece{data, size, start_code, in_packet});
  out_size_ += start_code + static_cast<uint64_t>(size);
}

// Works on local copies of the state and leaves the results in the next_ fields, so a packet that
// fails midway doesn't disturb new_idr_ and its companions.
int AnnexBConverter::PlanH264(const uint8_t* data, size_t size) {
  bool new_idr = new_idr_;
  bool sps_seen = sps_seen_;
  bool pps_seen = pps_seen_;
  const size_t length = static_cast<size_t>(length_size_);
  size_t pos = 0;
  do {
    // Also an empty packet: the filter reads one length before it looks at the size.
    if (size - pos < length) return AVERROR_INVALIDDATA;
    const uint32_t nal_size = ReadLength(data + pos, length_size_);
    pos += length;
    if (nal_size > size - pos) return AVERROR_INVALIDDATA;
    // An empty unit is dropped. In a do-while, continue still evaluates the condition, so a
    // trailing one ends the loop.
    if (nal_size == 0) continue;
    const uint8_t* nal = data + pos;
    const int type = nal[0] & 0x1f;
    if (type == kH264Sps) {
      sps_seen = new_idr = true;
    } else if (type == kH264Pps) {
      pps_seen = new_idr = true;
      // A PPS arriving without an SPS gets the stored SPS in front of it, since a PPS refers to
      // one.
      if (!sps_seen && sps_size_ > 0) {
        Add(annexb_.data(), static_cast<uint32_t>(sps_size_), -1, false, data);
        sps_seen = true;
      }
    }
    // A new IDR picture right after another: its first slice starts at macroblock 0.
    const uint8_t second = pos + 1 < size ? data[pos + 1] : 0;
    // The slice header opens with the first macroblock number in Exp-Golomb code, where 0 is a
    // single 1 bit; hence the test of the top bit.
    if (!new_idr && type == kH264IdrSlice && (second & 0x80)) new_idr = true;
    if (new_idr && type == kH264IdrSlice && !sps_seen && !pps_seen) {
      if (!annexb_.empty()) {
        Add(annexb_.data(), static_cast<uint32_t>(annexb_.size()), -1, false, data);
      }
      // Keeps the remaining slices of this picture from getting the sets again.
      new_idr = false;
    } else if (new_idr && type == kH264IdrSlice && sps_seen && !pps_seen) {
      // The stream supplied its own SPS, so only the stored PPS part is added.
      if (annexb_.size() > sps_size_) {
        Add(annexb_.data() + sps_size_, static_cast<uint32_t>(annexb_.size() - sps_size_), -1,
            false, data);
      }
    }
    Add(nal, nal_size, type == kH264Sps || type == kH264Pps ? 1 : 0, true, data);
    // After an IDR picture has cleared new_idr, the first ordinary slice arms it again, so the
    // next IDR slice gets the stored sets unless new ones arrive in band.
    if (!new_idr && type == kH264Slice) {
      new_idr = true;
      sps_seen = false;
      pps_seen = false;
    }
    pos += nal_size;
  } while (pos < size);
  next_new_idr_ = new_idr;
  next_sps_seen_ = sps_seen;
  next_pps_seen_ = pps_seen;
  return 0;
}

// Needs no state between packets: the stored sets go in front of the first random-access unit of
// each packet that has one.
int AnnexBConverter::PlanHevc(const uint8_t* data, size_t size) {
  const size_t length = static_cast<size_t>(length_size_);
  bool got_irap = false;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < length) return AVERROR_INVALIDDATA;
    const uint32_t nal_size = ReadLength(data + pos, length_size_);
    pos += length;
    // An HEVC unit header takes two bytes, so anything shorter is invalid.
    if (nal_size < 2 || nal_size > size - pos) return AVERROR_INVALIDDATA;
    // The type sits in bits 1 to 6 of the first byte: 0x26 gives 19, inside the random-access
    // range 16 to 23.
    const int type = (data[pos] >> 1) & 0x3f;
    const bool irap = type >= 16 && type <= 23;
    // Every random-access picture gets the parameter sets, in band or not.
    if (irap && !got_irap && !annexb_.empty()) {
      Add(annexb_.data(), static_cast<uint32_t>(annexb_.size()), -1, false, data);
    }
    got_irap = got_irap || irap;
    // Passing 1 gives each unit a 4-byte start code, which exactly replaces a 4-byte length.
    Add(data + pos, nal_size, 1, true, data);
    pos += nal_size;
  }
  return 0;
}

int AnnexBConverter::WriteInPlace(AVPacket* packet) {
  // A shared buffer is copied first; the copy has the same layout.
  const uint8_t* planned = packet->data;
  const int made = av_packet_make_writable(packet);
  if (made < 0) return made;
  uint8_t* base = packet->data;
  size_t out = 0;
  for (const Piece& piece : pieces_) {
    if (!piece.in_packet) continue;  // only empty blocks get here
    // The pieces point into the buffer that was planned on, so their offsets are carried over to
    // the possibly new one.
    uint8_t* src = base + (piece.data - planned);
    std::memcpy(base + out, kStartCode + 4 - piece.start_code, piece.start_code);
    out += piece.start_code;
    // Source and target can overlap, hence memmove. With 4-byte lengths and H.264 slices of 10 and
    // 20 bytes, the second moves from offset 18 to 17, because its start code has only 3 bytes.
    if (base + out != src) std::memmove(base + out, src, piece.size);
    out += piece.size;
  }
  packet->size = static_cast<int>(out);
  // Decoders may read the padding, which now begins earlier.
  const size_t room = static_cast<size_t>(packet->buf->data + packet->buf->size - (base + out));
  std::memset(base + out, 0, room < AV_INPUT_BUFFER_PADDING_SIZE ? room
                                                                  : AV_INPUT_BUFFER_PADDING_SIZE);
  ++in_place_;
  return 0;
}

int AnnexBConverter::WriteCopy(AVPacket* packet) {
  AVBufferRef* buf = av_buffer_alloc(out_size_ + AV_INPUT_BUFFER_PADDING_SIZE);
  if (buf == nullptr) return AVERROR(ENOMEM);
  uint8_t* out = buf->data;
  for (const Piece& piece : pieces_) {
    std::memcpy(out, kStartCode + 4 - piece.start_code, piece.start_code);
    out += piece.start_code;
    if (piece.size > 0) std::memcpy(out, piece.data, piece.size);
    out += piece.size;
  }
  // av_buffer_alloc doesn't clear the memory, and decoders expect zeroed padding.
  std::memset(out, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The old buffer may go only now, because the pieces copied above pointed into it. Timestamps
  // and side data stay on the packet.
  av_buffer_unref(&packet->buf);
  packet->buf = buf;
  packet->data = buf->data;
  packet->size = static_cast<int>(out_size_);
  ++copied_;
  return 0;
}

// Converts the packet in place of the caller's data. On a planning or write error the packet is
// unreferenced and comes back empty; the EINVAL return leaves it alone.
int AnnexBConverter::Convert(AVPacket* packet) {
  if (codec_ == AV_CODEC_ID_NONE || packet == nullptr) return AVERROR(EINVAL);
  const uint8_t* data = packet->data;
  const size_t size = packet->size > 0 && data != nullptr ? static_cast<size_t>(packet->size) : 0;
  pieces_.clear();
  out_size_ = 0;
  in_place_ok_ = true;
  int ret = codec_ == AV_CODEC_ID_H264 ? PlanH264(data, size) : PlanHevc(data, size);
  // The packet size is an int, and the allocation adds padding to it.
  if (ret == 0 && out_size_ > static_cast<uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    ret = AVERROR_INVALIDDATA;
  }
  if (ret == 0) ret = in_place_ok_ ? WriteInPlace(packet) : WriteCopy(packet);
  if (ret < 0) {
    av_packet_unref(packet);
    return ret;
  }
  if (codec_ == AV_CODEC_ID_H264) {
    new_idr_ = next_new_idr_;
    sps_seen_ = next_sps_seen_;
    pps_seen_ = next_pps_seen_;
  }
  return 0;
}

}  // namespace vlm
