/*
 * Runs decompression and compression sessions on real media and compares the results with
 * FFmpeg's. A short H.264 clip is encoded once, its codec record becomes a format description, and
 * its packets become sample buffers that are fed to a session. The session's callback stores
 * refcons, statuses and pictures in a mutex-guarded collector, which the tests read after waiting
 * for or invalidating the session. The session tests open a VTTestSeamScope first, since it
 * decides whether sessions can be created at all, and some then inject statuses or hold output.
 * The clip needs /usr/bin/ffmpeg with libx264.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/videotoolbox/core_media.h"
#include "platform/videotoolbox/video_toolbox.h"
#include "platform/videotoolbox/vt_test_seam.h"
#include "vlm_test/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// A clip encoded at test time and its packets as the demuxer gives them.
struct Clip {
  // For the H.264 mp4 clip this is the avcC record, which holds the SPS and PPS that the packets
  // rely on.
  std::vector<uint8_t> extradata;
  // In decode order, with each NAL unit preceded by its length as mp4 stores it, not by a start
  // code.
  std::vector<std::vector<uint8_t>> packets;
  int width = 0;
  int height = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
};

// Encodes, then demuxes the result into memory, so the returned clip no longer needs the file. On
// failure the packets stay empty, which is why tests assert on the clip before using it.
Clip MakeClip(const std::vector<std::string>& encoder_args, const std::string& name) {
  Clip clip;
  vlm_test::TempDir dir("vt_standin");
  const std::string path = dir.File(name);
  // Twenty frames at 25 per second make 0.8 s of video. The synthetic source needs no input file
  // and has no audio, so stream 0 is the video.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f",
                                   "lavfi", "-i", "testsrc=size=160x96:rate=25", "-frames:v",
                                   "20"};
  // ffmpeg applies options to the next file named, so the encoder arguments must come after the
  // input and before the output path.
  argv.insert(argv.end(), encoder_args.begin(), encoder_args.end());
  argv.push_back(path);
  std::string output;
  if (vlm_test::RunProgram(argv, &output) != 0) {
    // ADD_FAILURE rather than an ASSERT macro, because a fatal assertion cannot be used in a
    // function that returns a value. It reports ffmpeg's own messages.
    ADD_FAILURE() << output;
    return clip;
  }
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return clip;
  avformat_find_stream_info(format, nullptr);
  AVCodecParameters* par = format->streams[0]->codecpar;
  // Copied because the stream's parameters are freed with the format context below.
  clip.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  clip.width = par->width;
  clip.height = par->height;
  clip.codec = par->codec_id;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(format, pkt) >= 0) {
    // The bytes are copied before the unref drops the packet's buffer, so the same packet can be
    // used for the next read.
    clip.packets.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&format);
  return clip;
}

const Clip& H264Clip() {
  // Made on the first call and shared by the tests after that, so encoding runs once per process.
  // The B-frames from "-bf 2" make decode order differ from display order, which the decode-order
  // test needs. "-g 10" puts a key frame at least every ten frames.
  static const Clip clip = MakeClip({"-c:v", "libx264", "-bf", "2", "-g", "10"}, "h264.mp4");
  return clip;
}

// What the output callback saw, in call order.
struct Outputs {
  // Guards the vectors below, since frames decoded asynchronously may be delivered on a thread
  // other than the test's.
  std::mutex mutex;
  // The callback appends to all three vectors together, so the same index in each describes the
  // same delivered frame.
  std::vector<intptr_t> refcons;
  std::vector<OSStatus> statuses;
  std::vector<NSRef<__CVBuffer>> pictures;

  // self is the second member of the callback record, refcon the value passed with the individual
  // frame.
  static void Callback(void* self, void* refcon, OSStatus status, VTDecodeInfoFlags,
                       CVImageBufferRef image, CMTime, CMTime) {
    auto* outputs = static_cast<Outputs*>(self);
    std::lock_guard<std::mutex> lock(outputs->mutex);
    outputs->refcons.push_back(reinterpret_cast<intptr_t>(refcon));
    outputs->statuses.push_back(status);
    // The image is only lent for the duration of the callback, so a reference is taken to keep it
    // for later comparison. A failed frame leaves an empty entry here.
    outputs->pictures.push_back(NSRef<__CVBuffer>::Retain(image));
  }
};

// Nests the record two levels deep: the extensions map the atoms key to a dictionary, which maps
// the atom name, such as "avcC", to the bytes. The caller owns the returned description.
CMFormatDescriptionRef AtomsDescription(const Clip& clip, const char* atom) {
  CFDataRef record = CFDataCreate(nullptr, clip.extradata.data(),
                                  static_cast<CFIndex>(clip.extradata.size()));
  CFMutableDictionaryRef atoms = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef key = CFStringCreateWithCString(nullptr, atom, kCFStringEncodingUTF8);
  CFDictionarySetValue(atoms, key, record);
  CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                       atoms);
  CMFormatDescriptionRef description = nullptr;
  CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_H264, clip.width, clip.height,
                                 extensions, &description);
  // Each container retained what was put into it and the description retained the extensions, so
  // dropping the local references leaves the whole chain alive until the description goes.
  CFRelease(extensions);
  CFRelease(key);
  CFRelease(atoms);
  CFRelease(record);
  return description;
}

// Asks a session for pictures in one pixel format. The caller releases the dictionary.
CFDictionaryRef Attributes(OSType format) {
  CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // OSType is unsigned but the number type is a signed 32-bit one, so the same four bytes are
  // passed on under a signed type.
  const int32_t value = static_cast<int32_t>(format);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(attributes, kCVPixelBufferPixelFormatTypeKey, number);
  CFRelease(number);
  return attributes;
}

// Atomic because the last reference to a sample may be dropped on the session's thread. Tests that
// read it set it to 0 first, as other tests add to it too.
std::atomic<int> g_blocks_freed{0};
void FreeBlock(void*, void* block, size_t) {
  ++g_blocks_freed;
  // av_free matches the av_malloc that made the blocks; plain free() would not be a correct
  // partner for it.
  av_free(block);
}

// A sample whose block buffer owns a copy of the bytes and frees it through FreeBlock.
CMSampleBufferRef OwningSample(const std::vector<uint8_t>& bytes,
                               CMFormatDescriptionRef description) {
  void* copy = av_malloc(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  // No AllocateBlock is needed because the memory is handed in. FreeBlock runs when the block
  // buffer is destroyed.
  CMBlockBufferCustomBlockSource source{0, nullptr, FreeBlock, nullptr};
  CMBlockBufferRef block = nullptr;
  EXPECT_EQ(noErr, CMBlockBufferCreateWithMemoryBlock(nullptr, copy, bytes.size(), nullptr,
                                                      &source, 0, bytes.size(), 0, &block));
  // Decoding here does not depend on times, so they are left invalid; frames are told apart by
  // refcon or by order.
  CMSampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  // One sample, one timing entry and no size entries, so the total size is taken from the block
  // buffer.
  EXPECT_EQ(noErr, CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, description, 1, 1,
                                        &timing, 0, nullptr, &sample));
  // The sample retained the block, so from here the sample alone keeps it alive and the end of the
  // sample is what triggers FreeBlock.
  CFRelease(block);
  return sample;
}

// Plain FFmpeg decoding of the clip, frames in display order.
std::vector<std::vector<uint8_t>> PlainLuma(const Clip& clip) {
  std::vector<std::vector<uint8_t>> lumas;
  const AVCodec* codec = avcodec_find_decoder(clip.codec);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // FFmpeg requires extradata to come from its own allocator with zeroed padding after it. The
  // context takes ownership, and avcodec_free_context frees it.
  ctx->extradata = static_cast<uint8_t*>(
      av_mallocz(clip.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(ctx->extradata, clip.extradata.data(), clip.extradata.size());
  ctx->extradata_size = static_cast<int>(clip.extradata.size());
  // A single thread avoids the extra frame delay that frame threading brings.
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Collects whatever is ready: with B-frames a packet may yield no frame, and a later one
  // several.
  auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      std::vector<uint8_t> luma;
      // Rows are copied one by one to leave out the padding that linesize may include. A 160 by 96
      // frame gives 15360 bytes.
      for (int y = 0; y < frame->height; ++y) {
        luma.insert(luma.end(), frame->data[0] + y * frame->linesize[0],
                    frame->data[0] + y * frame->linesize[0] + frame->width);
      }
      lumas.push_back(luma);
    }
  };
  for (const auto& bytes : clip.packets) {
    av_new_packet(pkt, static_cast<int>(bytes.size()));
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    take();
  }
  // A null packet starts draining, which brings out the frames still held back for reordering.
  // Without it the last pictures would be missing.
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return lumas;
}

// Uses the same tightly packed layout as PlainLuma, so the two results can be compared byte for
// byte.
std::vector<uint8_t> LumaOf(CVPixelBufferRef picture) {
  std::vector<uint8_t> luma;
  const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 0));
  const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(picture, 0);
  for (size_t y = 0; y < CVPixelBufferGetHeight(picture); ++y) {
    luma.insert(luma.end(), base + y * stride, base + y * stride + CVPixelBufferGetWidth(picture));
  }
  return luma;
}

TEST(VideoToolboxStandIn, SessionsFailWithoutTheSoftwareBacking) {
  // Passing false turns the software backing off, so both create calls must report that no codec
  // was found and leave the session null.
  vtseam::VTTestSeamScope seam(false);
  ASSERT_FALSE(H264Clip().packets.empty());
  CMFormatDescriptionRef description = AtomsDescription(H264Clip(), "avcC");
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef session = nullptr;
  EXPECT_EQ(kVTCouldNotFindVideoDecoderErr,
            VTDecompressionSessionCreate(nullptr, description, nullptr, nullptr, &record, &session));
  EXPECT_EQ(nullptr, session);
  VTCompressionSessionRef encoder = nullptr;
  EXPECT_EQ(kVTCouldNotFindVideoEncoderErr,
            VTCompressionSessionCreate(nullptr, 64, 64, kCMVideoCodecType_JPEG, nullptr, nullptr,
                                       nullptr, [](void*, void*, OSStatus, VTEncodeInfoFlags,
                                                   CMSampleBufferRef) {},
                                       nullptr, &encoder));
  CFRelease(description);
}

// Pictures come out in decode order, equal to FFmpeg's own decoding, and each sample's bytes
// stay alive (owned by its block buffer) until its picture has been delivered.
TEST(VideoToolboxStandIn, DecodesInDecodeOrderAndKeepsSamplesUntilDelivered) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_FALSE(clip.packets.empty());
  CMFormatDescriptionRef description = AtomsDescription(clip, "avcC");
  CFDictionaryRef attributes = Attributes(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(noErr, VTDecompressionSessionCreate(nullptr, description, nullptr, attributes,
                                                &record, &session));
  // Other tests free blocks through the same counter, so it has to start from 0 here.
  g_blocks_freed = 0;
  for (size_t i = 0; i < clip.packets.size(); ++i) {
    CMSampleBufferRef sample = OwningSample(clip.packets[i], description);
    // The refcon is the packet number counted from 1, so packet 0 carries a value other than null
    // and the callbacks should report 1, 2, 3 and so on.
    ASSERT_EQ(noErr, VTDecompressionSessionDecodeFrame(
                         session, sample, kVTDecodeFrame_EnableAsynchronousDecompression,
                         reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)), nullptr));
    CFRelease(sample);  // the session holds its own reference
  }
  // Once this returns, all frames have been delivered and the session has let go of their samples,
  // so the count of freed blocks must equal the number of packets.
  EXPECT_EQ(noErr, VTDecompressionSessionWaitForAsynchronousFrames(session));
  EXPECT_EQ(static_cast<int>(clip.packets.size()), g_blocks_freed.load());
  VTDecompressionSessionInvalidate(session);
  // Invalidating does not destroy the session: the reference is still ours, calls on it fail with
  // a status, and it still has to be released.
  EXPECT_EQ(kVTInvalidSessionErr, VTDecompressionSessionWaitForAsynchronousFrames(session));
  CFRelease(session);

  ASSERT_EQ(clip.packets.size(), outputs.refcons.size());
  for (size_t i = 0; i < outputs.refcons.size(); ++i) {
    EXPECT_EQ(static_cast<intptr_t>(i + 1), outputs.refcons[i]);
    EXPECT_EQ(noErr, outputs.statuses[i]);
  }
  // Decode order differs from display order; the set of pictures is FFmpeg's.
  std::vector<std::vector<uint8_t>> plain = PlainLuma(clip);
  ASSERT_EQ(plain.size(), outputs.pictures.size());
  std::vector<std::vector<uint8_t>> ours;
  for (auto& picture : outputs.pictures) {
    ASSERT_TRUE(picture);
    EXPECT_EQ(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
              CVPixelBufferGetPixelFormatType(picture.get()));
    ours.push_back(LumaOf(picture.get()));
  }
  // Guards against a session that reorders: plain is in display order, so equal lists would mean
  // that the pictures did not come out in decode order.
  EXPECT_NE(plain, ours);
  // Sorting both lists removes the order, so what remains is a check that the same pictures came
  // out the same number of times.
  std::sort(plain.begin(), plain.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(plain, ours);
  CFRelease(attributes);
  CFRelease(description);
}

TEST(VideoToolboxStandIn, InjectedStatusesReachTheirCalls) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_FALSE(clip.packets.empty());
  CMFormatDescriptionRef description = AtomsDescription(clip, "avcC");
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef session = nullptr;
  // The injected status is used up by one create call, so the second attempt below succeeds.
  vtseam::InjectCreateStatus(kVTVideoDecoderMalfunctionErr);
  EXPECT_EQ(kVTVideoDecoderMalfunctionErr,
            VTDecompressionSessionCreate(nullptr, description, nullptr, nullptr, &record, &session));
  ASSERT_EQ(noErr,
            VTDecompressionSessionCreate(nullptr, description, nullptr, nullptr, &record, &session));

  vtseam::InjectDecodeFrameStatus(kVTInvalidSessionErr);
  // The 2 is the number of outputs that get this status. The first packet is refused at submission
  // and never reaches the output, so the count covers the second and third packets.
  vtseam::InjectOutputStatus(kVTVideoDecoderBadDataErr, 2);
  vtseam::InjectWaitStatus(kVTVideoDecoderMalfunctionErr);
  vtseam::InjectPropertyStatus(kVTInvalidSessionErr);
  std::vector<OSStatus> submitted;
  for (size_t i = 0; i < 4; ++i) {
    CMSampleBufferRef sample = OwningSample(clip.packets[i], description);
    // The 1 in the flags position requests asynchronous decoding, and the refcon is null because
    // this test tells frames apart by order alone.
    submitted.push_back(VTDecompressionSessionDecodeFrame(session, sample, 1, nullptr, nullptr));
    CFRelease(sample);
  }
  EXPECT_EQ((std::vector<OSStatus>{kVTInvalidSessionErr, noErr, noErr, noErr}), submitted);
  CFNumberRef count = nullptr;
  // The call fails, so count stays null and there is nothing to release.
  EXPECT_EQ(kVTInvalidSessionErr,
            VTSessionCopyProperty(reinterpret_cast<VTSessionRef>(session),
                                  kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded, nullptr,
                                  &count));
  EXPECT_EQ(kVTVideoDecoderMalfunctionErr, VTDecompressionSessionWaitForAsynchronousFrames(session));
  // Four submitted less the one refused makes three outputs. They arrive even though the wait
  // itself reports the injected malfunction.
  ASSERT_EQ(3u, outputs.statuses.size());
  EXPECT_EQ(kVTVideoDecoderBadDataErr, outputs.statuses[0]);
  EXPECT_EQ(kVTVideoDecoderBadDataErr, outputs.statuses[1]);
  // A frame that failed is still reported, with its status and without a picture.
  EXPECT_FALSE(outputs.pictures[0]);
  CFRelease(session);
  CFRelease(description);
}

TEST(VideoToolboxStandIn, HeldSamplesCountAsBeingDecoded) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_FALSE(clip.packets.empty());
  CMFormatDescriptionRef description = AtomsDescription(clip, "avcC");
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(noErr,
            VTDecompressionSessionCreate(nullptr, description, nullptr, nullptr, &record, &session));
  // Set before the first submission, so no picture can slip out ahead of the count.
  vtseam::HoldOutput(true);
  for (size_t i = 0; i < 3; ++i) {
    CMSampleBufferRef sample = OwningSample(clip.packets[i], description);
    ASSERT_EQ(noErr, VTDecompressionSessionDecodeFrame(session, sample, 1, nullptr, nullptr));
    CFRelease(sample);
  }
  CFNumberRef count = nullptr;
  ASSERT_EQ(noErr, VTSessionCopyProperty(reinterpret_cast<VTSessionRef>(session),
                                         kVTDecompressionPropertyKey_NumberOfFramesBeingDecoded,
                                         nullptr, &count));
  int value = 0;
  CFNumberGetValue(count, kCFNumberIntType, &value);
  // The property was returned by a Copy call, so this reference is the test's to release.
  CFRelease(count);
  EXPECT_EQ(3, value);
  {
    // The session is still running with frames pending, so the collector is read under its lock.
    std::lock_guard<std::mutex> lock(outputs.mutex);
    EXPECT_TRUE(outputs.refcons.empty());
  }
  EXPECT_EQ(noErr, VTDecompressionSessionWaitForAsynchronousFrames(session));  // overrides the hold
  EXPECT_EQ(3u, outputs.refcons.size());
  CFRelease(session);
  CFRelease(description);
}

TEST(VideoToolboxStandIn, ParameterSetDescriptionsDecodeLikeTheAtoms) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  // Makes sure the bytes up to the first SPS length can be read. It also catches a clip that could
  // not be made, since its extradata is empty.
  ASSERT_GT(clip.extradata.size(), 8u);
  // SPS and PPS out of the avcC record, as they stand there.
  const std::vector<uint8_t>& avcc = clip.extradata;
  // An avcC record has five bytes of version, profile and length-size data and one byte with the
  // SPS count, so the first SPS length sits at offset 6.
  size_t at = 6;
  // Lengths are 16-bit big-endian: bytes 0x00 and 0x19 give (0 << 8) | 25 = 25.
  const size_t sps_size = (avcc[at] << 8) | avcc[at + 1];
  const uint8_t* sps = &avcc[at + 2];
  // Steps over the length field, the SPS and the one-byte PPS count. With an SPS of 25 bytes, at
  // becomes 6 + 2 + 25 + 1 = 34, where the PPS length starts.
  at += 2 + sps_size + 1;
  const size_t pps_size = (avcc[at] << 8) | avcc[at + 1];
  const uint8_t* pps = &avcc[at + 2];
  const uint8_t* sets[2] = {sps, pps};
  const size_t sizes[2] = {sps_size, pps_size};
  CMFormatDescriptionRef description = nullptr;
  // The 4 is the size of the length field in front of each NAL unit in the packets. The
  // description copies both sets and has no width or height, so the session has to manage without
  // them.
  ASSERT_EQ(noErr, CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, 2, sets, sizes, 4,
                                                                       &description));
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(noErr,
            VTDecompressionSessionCreate(nullptr, description, nullptr, nullptr, &record, &session));
  for (const auto& bytes : clip.packets) {
    CMSampleBufferRef sample = OwningSample(bytes, description);
    ASSERT_EQ(noErr, VTDecompressionSessionDecodeFrame(session, sample, 1, nullptr, nullptr));
    CFRelease(sample);
  }
  // There is no explicit wait here, so the checks below also require that invalidating delivers
  // the frames still pending.
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  ASSERT_EQ(clip.packets.size(), outputs.pictures.size());
  for (size_t i = 0; i < outputs.pictures.size(); ++i) {
    EXPECT_TRUE(outputs.pictures[i]) << i;
  }
  CFRelease(description);
}

TEST(VideoToolboxStandIn, CompressesToJpegThatDecodesBack) {
  vtseam::VTTestSeamScope seam;
  struct Encoded {
    // The callback may run on another thread, so it fills both vectors under this lock.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> pts;
  } encoded;
  auto callback = [](void* self, void*, OSStatus status, VTEncodeInfoFlags,
                     CMSampleBufferRef sample) {
    auto* out = static_cast<Encoded*>(self);
    std::lock_guard<std::mutex> lock(out->mutex);
    // Failed frames are skipped, which is why three packets are expected from four submitted
    // pictures.
    if (status != noErr || sample == nullptr) return;
    // Sized from the sample and filled by a copy, because the sample is only lent to the callback.
    std::vector<uint8_t> bytes(CMSampleBufferGetTotalSampleSize(sample));
    CMBlockBufferCopyDataBytes(CMSampleBufferGetDataBuffer(sample), 0, bytes.size(), bytes.data());
    out->packets.push_back(bytes);
    out->pts.push_back(CMSampleBufferGetPresentationTimeStamp(sample).value);
  };
  VTCompressionSessionRef encoder = nullptr;
  ASSERT_EQ(noErr, VTCompressionSessionCreate(nullptr, 64, 48, kCMVideoCodecType_JPEG, nullptr,
                                              nullptr, nullptr, callback, &encoded, &encoder));
  CVPixelBufferRef picture = nullptr;
  ASSERT_EQ(kCVReturnSuccess, CVPixelBufferCreate(nullptr, 64, 48,
                                                  kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                                  nullptr, &picture));
  auto* luma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 0));
  // Fills 48 full rows including any row padding, so the plane is a uniform 200.
  for (size_t i = 0; i < 48 * CVPixelBufferGetBytesPerRowOfPlane(picture, 0); ++i) luma[i] = 200;
  // In this 4:2:0 format the interleaved chroma plane has half the rows, 24 for a height of 48. A
  // value of 128 means no colour, which leaves a flat grey picture.
  std::memset(CVPixelBufferGetBaseAddressOfPlane(picture, 1), 128,
              24 * CVPixelBufferGetBytesPerRowOfPlane(picture, 1));
  vtseam::InjectEncodeOutputStatus(kVTVideoEncoderMalfunctionErr);  // the first frame fails
  for (int i = 0; i < 4; ++i) {
    // The times are 0, 40, 80 and 120 ms. The frame at 0 takes the injected failure, so 40, 80 and
    // 120 remain in encoded.pts.
    ASSERT_EQ(noErr, VTCompressionSessionEncodeFrame(encoder, picture, CMTimeMake(i * 40, 1000),
                                                     kCMTimeInvalid, nullptr, nullptr, nullptr));
  }
  // An indefinite time asks for all pending frames, not just those up to some timestamp.
  ASSERT_EQ(noErr, VTCompressionSessionCompleteFrames(encoder, kCMTimeIndefinite));
  ASSERT_EQ(3u, encoded.packets.size());
  EXPECT_EQ((std::vector<int64_t>{40, 80, 120}), encoded.pts);
  CVPixelBufferRelease(picture);
  VTCompressionSessionInvalidate(encoder);
  CFRelease(encoder);

  CMFormatDescriptionRef description = nullptr;
  // A JPEG image carries its own tables, so the description needs no extensions, only codec and
  // size.
  ASSERT_EQ(noErr, CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_JPEG, 64, 48,
                                                  nullptr, &description));
  // Full range, as in the source picture, so no range conversion shifts the luma value compared at
  // the end.
  CFDictionaryRef attributes = Attributes(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  VTDecompressionSessionRef decoder = nullptr;
  ASSERT_EQ(noErr, VTDecompressionSessionCreate(nullptr, description, nullptr, attributes, &record,
                                                &decoder));
  CMSampleBufferRef sample = OwningSample(encoded.packets[0], description);
  ASSERT_EQ(noErr, VTDecompressionSessionDecodeFrame(decoder, sample, 1, nullptr, nullptr));
  CFRelease(sample);
  ASSERT_EQ(noErr, VTDecompressionSessionWaitForAsynchronousFrames(decoder));
  ASSERT_EQ(1u, outputs.pictures.size());
  ASSERT_TRUE(outputs.pictures[0]);
  const auto* decoded =
      static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(outputs.pictures[0].get(), 0));
  // JPEG is lossy, so the flat 200 is allowed to be off by up to 3.
  EXPECT_NEAR(200, decoded[10], 3);
  CFRelease(decoder);
  CFRelease(attributes);
  CFRelease(description);
}

// 'apcn' sessions take '2vuy' pictures, write ProRes 422 standard with the colour tags of the
// session's properties, and mark every sample as a sync sample; other pictures fail.
TEST(VideoToolboxStandIn, CompressesToProResWithTagsAndSyncAttachments) {
  vtseam::VTTestSeamScope seam;
  struct Encoded {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<OSStatus> statuses;
    // Each encoded sample adds to exactly one of the two counters, depending on its NotSync value.
    int not_sync = 0;
    int sync = 0;
  } encoded;
  auto callback = [](void* self, void*, OSStatus status, VTEncodeInfoFlags,
                     CMSampleBufferRef sample) {
    auto* out = static_cast<Encoded*>(self);
    std::lock_guard<std::mutex> lock(out->mutex);
    out->statuses.push_back(status);
    if (status != noErr || sample == nullptr) return;
    std::vector<uint8_t> bytes(CMSampleBufferGetTotalSampleSize(sample));
    CMBlockBufferCopyDataBytes(CMSampleBufferGetDataBuffer(sample), 0, bytes.size(), bytes.data());
    out->packets.push_back(bytes);
    // Passing false keeps the call from making an empty array. If the encoder attached nothing the
    // result is null, its count is 0, and the next assertion fails.
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
    ASSERT_EQ(1, CFArrayGetCount(attachments));
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    const void* value = CFDictionaryGetValue(entry, kCMSampleAttachmentKey_NotSync);
    // The key has to be present even for a sync sample: it must say false, not merely be absent.
    ASSERT_NE(nullptr, value);
    (CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? out->not_sync : out->sync) += 1;
  };
  VTCompressionSessionRef encoder = nullptr;
  ASSERT_EQ(noErr, VTCompressionSessionCreate(nullptr, 64, 48, kCMVideoCodecType_AppleProRes422,
                                              nullptr, nullptr, nullptr, callback, &encoded,
                                              &encoder));
  // The property functions take the general session type, so the compression session is cast to
  // it.
  VTSessionRef session = reinterpret_cast<VTSessionRef>(encoder);
  EXPECT_EQ(noErr, VTSessionSetProperty(session, kVTCompressionPropertyKey_ColorPrimaries,
                                        kCVImageBufferColorPrimaries_ITU_R_709_2));
  EXPECT_EQ(noErr, VTSessionSetProperty(session, kVTCompressionPropertyKey_TransferFunction,
                                        kCVImageBufferTransferFunction_ITU_R_709_2));
  // Deliberately unlike the BT.709 primaries and transfer function, so the decoded frame shows
  // that the matrix tag travels on its own and is not derived from the others.
  EXPECT_EQ(noErr, VTSessionSetProperty(session, kVTCompressionPropertyKey_YCbCrMatrix,
                                        kCVImageBufferYCbCrMatrix_ITU_R_601_4));
  // A value of the wrong type is refused. The colour space check at the end shows that the matrix
  // set just before is still in force.
  EXPECT_EQ(kVTParameterErr,
            VTSessionSetProperty(session, kVTCompressionPropertyKey_YCbCrMatrix, kCFBooleanTrue));
  CVPixelBufferRef picture = nullptr;
  ASSERT_EQ(kCVReturnSuccess, CVPixelBufferCreate(nullptr, 64, 48, kCVPixelFormatType_422YpCbCr8,
                                                  nullptr, &picture));
  auto* bytes = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(picture));
  for (size_t y = 0; y < 48; ++y) {
    uint8_t* row = bytes + y * CVPixelBufferGetBytesPerRow(picture);
    // Two bytes per pixel make 64 pixels 128 bytes wide. Even bytes are chroma at a neutral 128,
    // odd bytes are luma at 180.
    for (size_t x = 0; x < 128; ++x) row[x] = (x & 1) ? 180 : 128;  // U Y V Y
  }
  CVPixelBufferRef nv12 = nullptr;
  ASSERT_EQ(kCVReturnSuccess,
            CVPixelBufferCreate(nullptr, 64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                nullptr, &nv12));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(noErr, VTCompressionSessionEncodeFrame(encoder, picture, CMTimeMake(i, 30),
                                                     kCMTimeInvalid, nullptr, nullptr, nullptr));
  }
  // Submitting the wrong pixel format succeeds; the failure comes later through the callback, as
  // the fourth status and without a packet.
  ASSERT_EQ(noErr, VTCompressionSessionEncodeFrame(encoder, nv12, CMTimeMake(3, 30),
                                                   kCMTimeInvalid, nullptr, nullptr, nullptr));
  ASSERT_EQ(noErr, VTCompressionSessionCompleteFrames(encoder, kCMTimeIndefinite));
  CVPixelBufferRelease(picture);
  CVPixelBufferRelease(nv12);
  VTCompressionSessionInvalidate(encoder);
  CFRelease(encoder);
  ASSERT_EQ(3u, encoded.packets.size());
  EXPECT_EQ(3, encoded.sync);
  EXPECT_EQ(0, encoded.not_sync);
  ASSERT_EQ(4u, encoded.statuses.size());
  EXPECT_EQ(kVTVideoEncoderMalfunctionErr, encoded.statuses[3]);  // not '2vuy'

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // FFmpeg's own ProRes decoder reads the first packet, so the result does not rest on the code
  // under test.
  ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ASSERT_EQ(0, av_new_packet(pkt, static_cast<int>(encoded.packets[0].size())));
  std::memcpy(pkt->data, encoded.packets[0].data(), encoded.packets[0].size());
  ASSERT_EQ(0, avcodec_send_packet(ctx, pkt));
  ASSERT_EQ(0, avcodec_receive_frame(ctx, frame));
  EXPECT_EQ(AV_PIX_FMT_YUV422P10LE, frame->format);
  EXPECT_EQ(64, frame->width);
  // A ProRes frame begins with a four-byte size, so the "icpf" marker is found at bytes 4 to 7.
  EXPECT_EQ(0, std::memcmp(encoded.packets[0].data() + 4, "icpf", 4));  // a ProRes frame
  EXPECT_EQ(AVCOL_PRI_BT709, frame->color_primaries);
  EXPECT_EQ(AVCOL_TRC_BT709, frame->color_trc);
  EXPECT_EQ(AVCOL_SPC_SMPTE170M, frame->colorspace);
  // Samples are 10 bits wide, so 8-bit 180 becomes about 720, and shifting right by 2 brings it
  // back to 180. The margin of 2 allows for lossy coding.
  EXPECT_NEAR(180, reinterpret_cast<const uint16_t*>(frame->data[0])[5] >> 2, 2);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

// A destination format the session cannot make is refused after the codec was opened; the
// refused session must give its codec back (the leak checker sees it otherwise).
TEST(VideoToolboxStandIn, RefusedDestinationFormatLeavesNothingBehind) {
  vtseam::VTTestSeamScope seam;
  const Clip& clip = H264Clip();
  ASSERT_FALSE(clip.packets.empty());
  CMFormatDescriptionRef description = AtomsDescription(clip, "avcC");
  CFDictionaryRef attributes = Attributes(kCVPixelFormatType_32BGRA);
  Outputs outputs;
  VTDecompressionOutputCallbackRecord record{&Outputs::Callback, &outputs};
  // Repeating the refusal shows that it gives the same answer each time and lets a leak add up
  // instead of showing only once.
  for (int i = 0; i < 3; ++i) {
    VTDecompressionSessionRef session = nullptr;
    EXPECT_EQ(kVTPixelTransferNotSupportedErr,
              VTDecompressionSessionCreate(nullptr, description, nullptr, attributes, &record,
                                           &session));
    EXPECT_EQ(nullptr, session);
  }
  CFRelease(attributes);
  CFRelease(description);
}

TEST(VideoToolboxStandIn, BlockBuffersKeepOrFreeTheirMemoryAsAsked) {
  struct Case {
    const char* name;
    bool null_allocator;
    int frees_expected;
  };
  // The first case passes a null allocator, so the buffer takes the memory over and frees it once
  // through the source. The second passes kCFAllocatorNull and no source, so nothing may be freed.
  for (const Case& c : {Case{"custom source frees", false, 1}, Case{"kCFAllocatorNull keeps", true, 0}}) {
    g_blocks_freed = 0;
    void* memory = av_malloc(16);
    CMBlockBufferCustomBlockSource source{0, nullptr, FreeBlock, nullptr};
    CMBlockBufferRef block = nullptr;
    ASSERT_EQ(noErr, CMBlockBufferCreateWithMemoryBlock(
                         nullptr, memory, 16, c.null_allocator ? kCFAllocatorNull : nullptr,
                         c.null_allocator ? nullptr : &source, 0, 16, 0, &block));
    // Offset 8 plus 9 bytes would reach 17 in a 16-byte buffer. The call is refused before
    // copying, so using the block's own memory as the source does no harm.
    EXPECT_EQ(kCMBlockBufferBadOffsetParameterErr,
              CMBlockBufferReplaceDataBytes(memory, block, 8, 9));
    CFRelease(block);
    EXPECT_EQ(c.frees_expected, g_blocks_freed.load()) << c.name;
    // With kCFAllocatorNull the memory never left the test's hands, so the test frees it. In the
    // other case this would free it twice.
    if (c.null_allocator) av_free(memory);
  }
  CMBlockBufferRef block = nullptr;
  // Offset 2 plus length 3 needs 5 bytes, but the block has 4. The call fails before making a
  // buffer, so there is nothing to release.
  EXPECT_EQ(kCMBlockBufferBadLengthParameterErr,
            CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 4, nullptr, nullptr, 2, 3, 0,
                                               &block));
}

}  // namespace
