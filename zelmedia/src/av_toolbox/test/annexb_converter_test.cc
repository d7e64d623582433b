// The Annex B converter against FFmpeg's own filter: every packet of files encoded here, and
// damaged packets, must come out byte for byte as the filter gives them (or fail as it fails).
#include "av_toolbox/annexb_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "av_toolbox/bsf_filter.h"
#include "av_toolbox/test/av_test_support.h"
#include "iosource/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace vlm {
namespace {

using Octets = std::vector<uint8_t>;
using test::MediaFixtures;

// FFmpeg's filter for the stream's codec, with `extradata` in place of the stream's own when
// given; null when it does not initialise.
AVBSFContext* OpenLibavAnnexB(const AVCodecParameters* par, const Octets* extradata = nullptr) {
  const char* name = par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb";
  AVBSFContext* bsf = nullptr;
  if (av_bsf_alloc(av_bsf_get_by_name(name), &bsf) < 0) return nullptr;
  bool ok = avcodec_parameters_copy(bsf->par_in, par) >= 0;
  if (ok && extradata != nullptr) {
    // The copied parameters own their extradata, so the old block is freed first and the new one
    // comes from FFmpeg's allocator, with zeroed padding for parsers that read ahead.
    av_freep(&bsf->par_in->extradata);
    bsf->par_in->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(bsf->par_in->extradata, extradata->data(), extradata->size());
    bsf->par_in->extradata_size = static_cast<int>(extradata->size());
  }
  // av_bsf_init reads the input parameters and time base, so both have to be set before it runs.
  bsf->time_base_in = AVRational{1, 90000};
  // av_bsf_free also sets the pointer to null, which is how a failed setup reaches the caller.
  if (!ok || av_bsf_init(bsf) < 0) av_bsf_free(&bsf);
  return bsf;
}

// Gives the converter both sides of the filter: the extradata that went in and the extradata the
// filter made of it. par_out is filled by av_bsf_init, so `bsf` must be initialised already.
bool InitFrom(AnnexBConverter& converter, const AVBSFContext* bsf) {
  return converter.Init(bsf->par_in->codec_id, bsf->par_in->extradata,
                        bsf->par_in->extradata_size, bsf->par_out->extradata,
                        bsf->par_out->extradata_size);
}

// A packet with its own buffer of exactly `bytes` (no padding: ASan sees any read past the
// end), or the usual zeroed padding; properties from `props`.
AVPacket* PacketOf(const Octets& bytes, const AVPacket* props, bool padded) {
  AVPacket* pkt = av_packet_alloc();
  pkt->buf = av_buffer_alloc(bytes.size() + (padded ? AV_INPUT_BUFFER_PADDING_SIZE : 0));
  if (padded) std::memset(pkt->buf->data, 0, pkt->buf->size);
  if (!bytes.empty()) std::memcpy(pkt->buf->data, bytes.data(), bytes.size());
  pkt->data = pkt->buf->data;
  pkt->size = static_cast<int>(bytes.size());
  if (props != nullptr) av_packet_copy_props(pkt, props);
  return pkt;
}

// Outcome of one conversion: 0 with the output bytes, or a negative AVERROR code with `bytes` left
// empty.
struct Result {
  int code = 0;
  Octets bytes;
};

Result LibavConvert(AVBSFContext* bsf, const Octets& bytes, const AVPacket* props) {
  // The padding also gives an empty input a data pointer. A packet with neither data nor side data
  // would tell the filter that the stream has ended, and later packets would then be refused.
  AVPacket* pkt = PacketOf(bytes, props, true);
  Result r;
  r.code = av_bsf_send_packet(bsf, pkt);
  // A successful send moves the contents into the filter and leaves `pkt` blank, so the same
  // packet can take the output. After a failed send it still owns its input, and av_packet_free
  // releases either.
  if (r.code == 0) r.code = av_bsf_receive_packet(bsf, pkt);
  if (r.code == 0) r.bytes.assign(pkt->data, pkt->data + pkt->size);
  av_packet_free(&pkt);
  return r;
}

// The length-prefixed units of a packet (4-byte lengths), empty when it is not one.
std::vector<Octets> Units(const uint8_t* data, size_t size) {
  std::vector<Octets> units;
  size_t pos = 0;
  // `pos` never passes `size`, because each unit is checked against what remains, so the unsigned
  // subtraction cannot wrap. The bytes 0 0 0 2 0x65 0x88 give one unit of two bytes.
  while (size - pos >= 4) {
    const size_t n = (size_t{data[pos]} << 24) | (size_t{data[pos + 1]} << 16) |
                     (size_t{data[pos + 2]} << 8) | data[pos + 3];
    pos += 4;
    if (n > size - pos) return {};
    units.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  // One to three bytes left over mean the packet was not purely length-prefixed, and the units
  // found so far are dropped.
  return pos == size ? units : std::vector<Octets>{};
}

// The units again with `length` bytes per length; empty when one does not fit.
Octets WithLengthSize(const std::vector<Octets>& units, int length) {
  Octets out;
  for (const Octets& u : units) {
    // With one length byte a unit of 256 bytes or more does not fit. A unit of 300 bytes fits two
    // and is written big-endian as 0x01 0x2c.
    if (length < 4 && u.size() >> (8 * length) != 0) return {};
    for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

Octets ExtradataWithLengthSize(const AVCodecParameters* par, int length) {
  Octets extradata(par->extradata, par->extradata + par->extradata_size);
  // avcC keeps the length size minus one in the low two bits of byte 4, hvcC in those of byte 21.
  // The upper bits stay as they are: 0xff with `length` 2 becomes 0xfd.
  const size_t at = par->codec_id == AV_CODEC_ID_HEVC ? 21 : 4;
  extradata[at] = static_cast<uint8_t>((extradata[at] & ~3) | (length - 1));
  return extradata;
}

// The NAL type from the first header byte: HEVC has it in the six bits below the top one, H.264 in
// the low five. So 0x40 is HEVC type 32 and 0x65 is H.264 type 5.
int NalType(AVCodecID codec, uint8_t first) {
  return codec == AV_CODEC_ID_HEVC ? (first >> 1) & 0x3f : first & 0x1f;
}

struct Fixture {
  const char* name;
  std::vector<std::string> args;  // after the test source
  std::vector<int> in_band_types;  // NAL types the file must carry in its packets
  bool some_in_place;  // packets that keep their buffer
  bool some_copied;    // packets that get parameter sets inserted
};

// Damage done to a packet's bytes.
struct Damage {
  const char* what;
  std::function<Octets(const Octets&)> apply;
};

// The cases need an input of at least five bytes. They are written for 4-byte lengths; with
// shorter ones the same bytes mean other damage. "A length alone" then reads, with two-byte
// lengths, as an empty unit followed by a length of 9 with nothing behind it. That is fine, since
// the tests compare with FFmpeg's result and expect no particular one.
const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"length past the end",
       [](const Octets& b) {
         Octets d = b;
         // The packet's size includes the length field itself, so a 100-byte packet now claims a
         // unit of 100 bytes where 96 follow.
         const uint32_t n = static_cast<uint32_t>(b.size());
         d[0] = n >> 24, d[1] = n >> 16, d[2] = n >> 8, d[3] = n;
         return d;
       }},
      {"cut short", [](const Octets& b) { return Octets(b.begin(), b.end() - 5); }},
      {"length all ones",
       [](const Octets& b) {
         Octets d = b;
         d[0] = d[1] = d[2] = d[3] = 0xff;
         return d;
       }},
      {"empty unit in front",
       [](const Octets& b) {
         Octets d = {0, 0, 0, 0};
         d.insert(d.end(), b.begin(), b.end());
         return d;
       }},
      {"zero tail shorter than a length",
       [](const Octets& b) {
         Octets d = b;
         d.push_back(0);
         d.push_back(0);
         return d;
       }},
      {"garbage tail shorter than a length",
       [](const Octets& b) {
         Octets d = b;
         d.push_back(0);
         d.push_back(7);
         return d;
       }},
      {"a length alone", [](const Octets&) { return Octets{0, 0, 0, 9}; }},
      {"nothing", [](const Octets&) { return Octets{}; }},
  };
  return damages;
}

// Every video packet of `path` through FFmpeg's filter and through the converter (in the
// read packet's own buffer), with `length` bytes per NAL length; damaged copies of every
// seventh packet go through both first. Returns the packets compared.
int CompareFile(const std::string& path, int length, const std::vector<int>& in_band_types,
                AnnexBConverter* used = nullptr) {
  test::OpenedMedia media(path);
  EXPECT_NE(media.video(), nullptr) << path;
  if (media.video() == nullptr) return 0;
  const AVCodecParameters* par = media.video()->codecpar;
  const Octets extradata = ExtradataWithLengthSize(par, length);
  AVBSFContext* libav = OpenLibavAnnexB(par, &extradata);
  EXPECT_NE(libav, nullptr) << path << " length " << length;
  if (libav == nullptr) return 0;
  AnnexBConverter local;
  // A caller that passes its own converter can read its in-place and copy counters after the run.
  AnnexBConverter& ours = used != nullptr ? *used : local;
  EXPECT_TRUE(InitFrom(ours, libav)) << path;
  EXPECT_EQ(ours.length_size(), length);

  std::vector<int> seen_types;
  int compared = 0;
  int index = 0;
  AVPacket* read = av_packet_alloc();
  while (av_read_frame(media.format(), read) >= 0) {
    // Counts the packets of all streams, so the numbers in failure messages match the file's
    // packet order.
    const int packet_index = index++;
    if (read->stream_index != media.video()->index) {
      av_packet_unref(read);
      continue;
    }
    const std::vector<Octets> units = Units(read->data, static_cast<size_t>(read->size));
    EXPECT_FALSE(units.empty()) << path << " packet " << packet_index;
    for (const Octets& u : units) seen_types.push_back(NalType(par->codec_id, u[0]));
    const Octets bytes = WithLengthSize(units, length);
    if (bytes.empty()) {  // a unit too long for the length size: both skip it
      av_packet_unref(read);
      continue;
    }
    const std::string where = path + " length " + std::to_string(length) + " packet " +
                              std::to_string(packet_index);

    // Packets 3, 10, 17 and so on. The damaged copies go through the same two contexts as the
    // intact packets, so the comparisons that follow also show whether both sides carry the same
    // state on after bad input.
    if (packet_index % 7 == 3) {
      for (const Damage& d : Damages()) {
        const Octets damaged = d.apply(bytes);
        // The converter gets the buffer without padding, while LibavConvert pads its copy, as
        // FFmpeg expects of its input.
        AVPacket* mine = PacketOf(damaged, read, false);
        const int code = ours.Convert(mine);
        const Result theirs = LibavConvert(libav, damaged, read);
        EXPECT_EQ(code, theirs.code) << where << " " << d.what;
        if (code == 0 && theirs.code == 0) {
          EXPECT_EQ(Octets(mine->data, mine->data + mine->size), theirs.bytes)
              << where << " " << d.what;
        }
        // A failed conversion must leave no bytes that a caller could take for output.
        if (code < 0) {
          EXPECT_EQ(mine->size, 0) << where;
        }
        av_packet_free(&mine);
      }
    }

    // Both sides must see the same packets in the same order, because the parameter sets a packet
    // gets can depend on the pictures before it.
    const Result theirs = LibavConvert(libav, bytes, read);
    EXPECT_EQ(theirs.code, 0) << where;
    AVPacket* mine = PacketOf(bytes, read, true);
    // The address is compared only when the in-place counter went up; a packet that had sets
    // inserted may have moved to a new buffer.
    const uint8_t* before = mine->data;
    const int64_t in_place = ours.in_place_count();
    EXPECT_EQ(ours.Convert(mine), 0) << where;
    EXPECT_EQ(Octets(mine->data, mine->data + mine->size), theirs.bytes) << where;
    if (ours.in_place_count() > in_place) {
      EXPECT_EQ(mine->data, before) << where;
    }
    EXPECT_EQ(mine->pts, read->pts) << where;
    EXPECT_EQ(mine->dts, read->dts) << where;
    EXPECT_EQ(mine->flags, read->flags) << where;
    EXPECT_EQ(mine->side_data_elems, read->side_data_elems) << where;
    // The output must end in zeroed padding as well, since decoders may read past the last byte.
    const Octets padding(mine->data + mine->size,
                        mine->data + mine->size + AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_EQ(padding, Octets(AV_INPUT_BUFFER_PADDING_SIZE, 0)) << where;
    av_packet_free(&mine);
    av_packet_unref(read);
    ++compared;
  }
  av_packet_free(&read);
  av_bsf_free(&libav);
  // Guards the fixtures themselves: if the encoder stopped writing, say, in-band parameter sets,
  // the byte comparison would still pass without testing them.
  for (int type : in_band_types) {
    EXPECT_NE(std::find(seen_types.begin(), seen_types.end(), type), seen_types.end())
        << path << " carries no NAL of type " << type;
  }
  return compared;
}

std::string MakeFixture(const Fixture& f, const std::string& size = "320x240") {
  std::vector<std::string> args = MediaFixtures::TestSource(size, "2");
  args.insert(args.end(), f.args.begin(), f.args.end());
  return MediaFixtures::Get().Make(f.name, args);
}

// Other tests pick entries by position (0, 1, 5 and 6), so add new fixtures at the end or adjust
// those indices.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      // Key frames every 10 frames, no B-frames; x264's first frame carries its SEI.
      {"annexb_h264_p.mp4", {"-c:v", "libx264", "-bf", "0", "-g", "10"}, {5, 1, 6}, true, true},
      {"annexb_h264_b.mp4", {"-c:v", "libx264", "-bf", "3", "-g", "12"}, {5, 1, 6}, true, true},
      // Several slices per picture: units after the first get 3-byte start codes.
      {"annexb_h264_slices.mp4",
       {"-c:v", "libx264", "-g", "15", "-x264-params", "slices=4"},
       {5, 1},
       true,
       true},
      // Parameter sets in band too, before every key frame.
      {"annexb_h264_inband.mp4",
       {"-c:v", "libx264", "-g", "10", "-x264-params", "repeat-headers=1"},
       {7, 8, 5},
       true,
       false},
      // Only IDR pictures: each follows another IDR picture and gets the sets again.
      {"annexb_h264_intra.mp4", {"-c:v", "libx264", "-g", "1"}, {5}, false, true},
      {"annexb_hevc_p.mp4",
       {"-c:v", "libx265", "-g", "10", "-x265-params", "log-level=error:bframes=0"},
       {1},
       true,
       true},
      {"annexb_hevc_b.mp4",
       {"-c:v", "libx265", "-g", "12", "-x265-params", "log-level=error:bframes=3"},
       {1},
       true,
       true},
      {"annexb_hevc_inband.mp4",
       {"-c:v", "libx265", "-g", "10", "-x265-params",
        "log-level=error:repeat-headers=1:slices=2"},
       {32, 33, 34},
       true,
       true},
  };
  return fixtures;
}

TEST(AnnexBConverter, GivesTheLibavFilterBytesForEveryPacket) {
  InitFFmpeg();
  for (const Fixture& f : Fixtures()) {
    const std::string path = MakeFixture(f);
    ASSERT_FALSE(path.empty()) << f.name;
    AnnexBConverter ours;
    // The count is exact so that a file which ends early, or packets skipped on the way, cannot
    // pass unnoticed.
    EXPECT_EQ(CompareFile(path, 4, f.in_band_types, &ours), 60) << f.name;
    // Pictures without inserted parameter sets stay in their buffer.
    EXPECT_EQ(ours.in_place_count() > 0, f.some_in_place) << f.name;
    // Both flags are tested in each direction: a fixture marked false must leave its counter at
    // zero, and the damaged copies count too, as they go through the same converter.
    EXPECT_EQ(ours.copied_count() > 0, f.some_copied) << f.name;
  }
}

TEST(AnnexBConverter, GivesTheLibavFilterBytesForShorterLengths) {
  InitFFmpeg();
  // Small pictures at low quality, so that most units fit one- and two-byte lengths.
  const std::vector<Fixture> small = {
      {"annexb_small_h264.mp4",
       {"-c:v", "libx264", "-g", "10", "-qp", "45", "-x264-params", "slices=2"},
       {},
       true,
       true},
      {"annexb_small_hevc.mp4",
       {"-c:v", "libx265", "-g", "10", "-x265-params", "log-level=error:qp=45:slices=2"},
       {},
       true,
       true},
  };
  for (const Fixture& f : small) {
    const std::string path = MakeFixture(f, "64x48");
    ASSERT_FALSE(path.empty()) << f.name;
    for (int length : {1, 2, 3}) {
      // A lower bound here, because packets with a unit too long for the length size are skipped;
      // with one byte that is any unit above 255 bytes.
      EXPECT_GE(CompareFile(path, length, {}), 30) << f.name << " length " << length;
    }
  }
}

TEST(AnnexBConverter, LeavesToTheFilterWhatItCannotMatch) {
  InitFFmpeg();
  const std::string path = MakeFixture(Fixtures()[0]);
  test::OpenedMedia media(path);
  ASSERT_NE(media.video(), nullptr);
  AVBSFContext* libav = OpenLibavAnnexB(media.video()->codecpar);
  ASSERT_NE(libav, nullptr);
  const AVCodecParameters* in = libav->par_in;
  const AVCodecParameters* out = libav->par_out;
  Octets other(out->extradata, out->extradata + out->extradata_size);
  // One flipped bit in the last byte keeps the size equal, so Init has to compare contents to
  // notice the difference.
  other.back() ^= 1;
  AnnexBConverter c;
  EXPECT_TRUE(c.Init(in->codec_id, in->extradata, in->extradata_size, out->extradata,
                     out->extradata_size));
  // Output extradata other than what the stream's parameter sets give.
  EXPECT_FALSE(c.Init(in->codec_id, in->extradata, in->extradata_size, other.data(),
                      static_cast<int>(other.size())));
  // Cut inside the SPS.
  EXPECT_FALSE(c.Init(in->codec_id, in->extradata, 10, out->extradata, out->extradata_size));
  // The avcC record is unchanged here and only the codec differs, so it must be refused when read
  // as HEVC.
  EXPECT_FALSE(c.Init(AV_CODEC_ID_HEVC, in->extradata, in->extradata_size, out->extradata,
                      out->extradata_size));
  EXPECT_FALSE(c.Init(AV_CODEC_ID_MPEG4, in->extradata, in->extradata_size, out->extradata,
                      out->extradata_size));
  AVPacket* pkt = av_packet_alloc();
  // The latest Init failed, so EINVAL is expected even though the first Init on this converter
  // succeeded.
  EXPECT_EQ(c.Convert(pkt), AVERROR(EINVAL));
  av_packet_free(&pkt);
  av_bsf_free(&libav);
}

TEST(AnnexBConverter, BitstreamFilterConvertsInThePacketsOwnBuffer) {
  InitFFmpeg();
  // One H.264 and one HEVC file, both with B-frames.
  for (const Fixture& f : {Fixtures()[1], Fixtures()[6]}) {
    test::OpenedMedia media(MakeFixture(f));
    ASSERT_NE(media.video(), nullptr) << f.name;
    const char* name = media.video()->codecpar->codec_id == AV_CODEC_ID_HEVC
                           ? "hevc_mp4toannexb"
                           : "h264_mp4toannexb";
    BSFFilter filter;
    ASSERT_EQ(filter.Open(name, media.video()), 0);
    ASSERT_NE(filter.converter(), nullptr) << f.name;
    AVBSFContext* libav = OpenLibavAnnexB(media.video()->codecpar);
    ASSERT_NE(libav, nullptr);
    int packets = 0;
    for (;;) {
      std::shared_ptr<ZelPacket> in = NewPacket();
      if (av_read_frame(media.format(), in.get()) < 0) break;
      if (in->stream_index != media.video()->index) continue;
      // The reference result is taken first, because SendPacket empties `in`.
      const Result theirs =
          LibavConvert(libav, Octets(in->data, in->data + in->size), in.get());
      const uint8_t* buffer = in->data;
      ASSERT_EQ(filter.SendPacket(in), 0);
      EXPECT_EQ(in->data, nullptr);  // taken, as FFmpeg's filter takes it
      // One packet is still waiting inside the filter, so a second is refused with EAGAIN until
      // the first has been received.
      EXPECT_EQ(filter.SendPacket(NewPacketFromBuf(buffer, 4, 0, 0, false, 0)), AVERROR(EAGAIN));
      std::shared_ptr<ZelPacket> out = NewPacket();
      const int64_t in_place = filter.converter()->in_place_count();
      ASSERT_EQ(filter.ReceivePacket(out), 0);
      EXPECT_EQ(Octets(out->data, out->data + out->size), theirs.bytes) << f.name << packets;
      if (filter.converter()->in_place_count() > in_place) {
        EXPECT_EQ(out->data, buffer);
      }
      // Each packet sent gives exactly one back; the next receive has to ask for more input.
      EXPECT_EQ(filter.ReceivePacket(out), AVERROR(EAGAIN));
      ++packets;
    }
    EXPECT_EQ(packets, 60);
    // Key frames come every 12 frames, so most of the 60 packets need no inserted sets and should
    // stay in their buffers.
    EXPECT_GT(filter.converter()->in_place_count(), 40) << f.name;
    // A null packet marks the end of the stream, after which receiving reports EOF instead of
    // EAGAIN.
    ASSERT_EQ(filter.SendPacket(nullptr), 0);
    std::shared_ptr<ZelPacket> out = NewPacket();
    EXPECT_EQ(filter.ReceivePacket(out), AVERROR_EOF);
    av_bsf_free(&libav);
  }
}

TEST(AnnexBConverter, BitstreamFilterKeepsFFmpegsFilterForShortHevcExtradata) {
  InitFFmpeg();
  // hvcC shorter than its fixed header: FFmpeg's filter passes packets through unchanged.
  test::OpenedMedia media(MakeFixture(Fixtures()[5]));
  ASSERT_NE(media.video(), nullptr);
  AVStream* video = media.video();
  // Twenty bytes end before byte 21, where hvcC keeps its length size.
  Octets shortened(video->codecpar->extradata, video->codecpar->extradata + 20);
  // The replacement has to be in place before Open, which is given this stream. The stream owns
  // the block and frees it later, hence FFmpeg's allocator.
  av_freep(&video->codecpar->extradata);
  video->codecpar->extradata =
      static_cast<uint8_t*>(av_mallocz(shortened.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(video->codecpar->extradata, shortened.data(), shortened.size());
  video->codecpar->extradata_size = static_cast<int>(shortened.size());
  BSFFilter filter;
  ASSERT_EQ(filter.Open("hevc_mp4toannexb", video), 0);
  // A null converter shows that the packets go through FFmpeg's filter instead.
  EXPECT_EQ(filter.converter(), nullptr);
  std::shared_ptr<ZelPacket> in = NewPacket();
  // Stops at the first video packet; a packet of another stream is released before `in` is read
  // into again.
  while (av_read_frame(media.format(), in.get()) >= 0 && in->stream_index != video->index) {
    av_packet_unref(in.get());
  }
  // Copied before sending, as SendPacket takes the packet's data.
  const Octets bytes(in->data, in->data + in->size);
  ASSERT_EQ(filter.SendPacket(in), 0);
  std::shared_ptr<ZelPacket> out = NewPacket();
  ASSERT_EQ(filter.ReceivePacket(out), 0);
  EXPECT_EQ(Octets(out->data, out->data + out->size), bytes);
}

}  // namespace
}  // namespace vlm
