// Frames and checks of the encoder tests: synthetic pictures, packets written to a file for
// ffprobe, and FFmpeg decoding of what our encoders wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/packet_util.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {
namespace test {

// A moving gradient; every plane is written, so the encoders see defined bytes.
inline std::shared_ptr<AVFrame> PatternFrame(int width, int height, AVPixelFormat format,
                                             int index) {
  std::shared_ptr<AVFrame> frame = NewAVFrame(width, height, format, 32);
  if (!frame || frame->data[0] == nullptr) return nullptr;
  // UYVY stores two pixels in four bytes in the order U, Y, V, Y, so a row has width * 2 bytes and
  // the odd ones are luma.
  if (format == AV_PIX_FMT_UYVY422) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = 0; x < width * 2; ++x) {
        // With y = 2 and index = 1, byte 5 is luma 16 + (2 + 2 + 3) % 220 = 23 and byte 8 is
        // chroma 128 + 3 - 16 = 115.
        row[x] = (x & 1) ? static_cast<uint8_t>(16 + (x / 2 + y + index * 3) % 220)
                         : static_cast<uint8_t>(128 + ((x / 4 + index) % 32) - 16);
      }
    }
  } else {
    for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
      // Planes after the first get half the rows, rounded up, so a height of 121 gives 61 chroma
      // rows.
      const int rows = p == 0 ? height : (height + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
        // Runs over the whole linesize and not just the width, so the padding at the end of a row
        // is defined too.
        for (int x = 0; x < frame->linesize[p]; ++x) {
          row[x] = p == 0 ? static_cast<uint8_t>(16 + (x + y + index * 5) % 220)
                          : static_cast<uint8_t>(128 + (x + index) % 16);
        }
      }
    }
  }
  return frame;
}

// ffprobe's value of `entry` for the first video stream of the file (e.g. "codec_name").
inline std::string Probe(const std::string& path, const std::string& entry) {
  std::string output;
  const int status = vlm_test::RunProgram(
      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=" + entry, "-of", "default=noprint_wrappers=1:nokey=1", path},
      &output);
  // The failure text takes the place of the value, so a comparison in a test fails and shows what
  // ffprobe printed.
  if (status != 0) return "ffprobe failed: " + output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// Writes the header and then the packet bytes back to back with no framing of its own, so the data
// must be readable as a raw stream. A failed open turns the writes into no-ops and shows up in the
// returned stream state.
inline bool WritePackets(const std::string& path, const std::vector<uint8_t>& header,
                         const std::vector<std::shared_ptr<ZelPacket>>& packets) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  for (const auto& pkt : packets) {
    out.write(reinterpret_cast<const char*>(pkt->data), pkt->size);
  }
  return static_cast<bool>(out);
}

// Decodes every packet with FFmpeg's decoder for the id (with the encoder's extradata); the
// frames, or none on an error.
inline std::vector<std::shared_ptr<AVFrame>> DecodeWithFFmpeg(
    AVCodecID id, const std::vector<std::shared_ptr<ZelPacket>>& packets,
    const AVCodecContext* encoder = nullptr) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx != nullptr && encoder != nullptr && encoder->extradata_size > 0) {
    // The context frees its extradata with FFmpeg's allocator, so it must come from av_mallocz,
    // and the zeroed padding covers readers that run past the end.
    ctx->extradata = static_cast<uint8_t*>(
        av_mallocz(static_cast<size_t>(encoder->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, encoder->extradata, static_cast<size_t>(encoder->extradata_size));
    ctx->extradata_size = encoder->extradata_size;
  }
  if (ctx == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return frames;
  }
  bool ok = true;
  // EAGAIN and EOF are the normal ends of a round; another negative code marks the whole run as
  // failed.
  auto receive = [&] {
    for (;;) {
      std::shared_ptr<AVFrame> frame = NewAVFrame();
      const int ret = avcodec_receive_frame(ctx, frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ok = false;
        return;
      }
      frames.push_back(frame);
    }
  };
  for (const auto& pkt : packets) {
    // A refused packet does not stop the loop, but it clears `ok`, so the caller gets no frames at
    // all in the end.
    if (avcodec_send_packet(ctx, pkt.get()) < 0) ok = false;
    receive();
  }
  // A null packet starts draining, which brings out the pictures still held back for reordering.
  avcodec_send_packet(ctx, nullptr);
  receive();
  avcodec_free_context(&ctx);
  if (!ok) frames.clear();
  return frames;
}

}  // namespace test
}  // namespace vlm
