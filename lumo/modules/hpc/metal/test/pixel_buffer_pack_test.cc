// The pixel-buffer pack: making or wrapping a buffer, and the copies to, from and between them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_context.h"
#include "metal_test_util.h"

namespace lumo {
namespace {

using testing_util::Contains;
using testing_util::LogCapture;
using testing_util::MakePixelBuffer;

// Fills every plane row (pixels and padding) with a pattern of its own.
void Fill(CVPixelBufferRef buffer, uint8_t seed) {
  // The base addresses may be used by the CPU only between this lock and the unlock at the end.
  // The two must stay paired, since a later test checks that no lock is left over.
  CVPixelBufferLockBaseAddress(buffer, 0);
  // A buffer that is not planar reports zero planes; the minimum of one makes the loop run once
  // for it, through the getters without a plane index.
  const size_t planes = std::max<size_t>(1, CVPixelBufferGetPlaneCount(buffer));
  for (size_t p = 0; p < planes; ++p) {
    const bool planar = CVPixelBufferIsPlanar(buffer);
    auto* base = static_cast<uint8_t*>(planar ? CVPixelBufferGetBaseAddressOfPlane(buffer, p)
                                              : CVPixelBufferGetBaseAddress(buffer));
    const size_t stride = planar ? CVPixelBufferGetBytesPerRowOfPlane(buffer, p) : CVPixelBufferGetBytesPerRow(buffer);
    const size_t rows = planar ? CVPixelBufferGetHeightOfPlane(buffer, p) : CVPixelBufferGetHeight(buffer);
    // The loop covers the whole stride, so padding gets known values too. With seed 1, byte 4 of
    // row 2 in plane 1 becomes 1 + 12 + 10 + 17 = 40; larger sums wrap at 256.
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < stride; ++x) base[y * stride + x] = static_cast<uint8_t>(seed + x * 3 + y * 5 + p * 17);
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
}

// Plane p's pixel bytes, row by row without padding.
std::vector<uint8_t> PlaneBytes(CVPixelBufferRef buffer, size_t p, size_t row_bytes) {
  const bool planar = CVPixelBufferIsPlanar(buffer);
  const auto* base = static_cast<const uint8_t*>(planar ? CVPixelBufferGetBaseAddressOfPlane(buffer, p)
                                                        : CVPixelBufferGetBaseAddress(buffer));
  const size_t stride = planar ? CVPixelBufferGetBytesPerRowOfPlane(buffer, p) : CVPixelBufferGetBytesPerRow(buffer);
  const size_t rows = planar ? CVPixelBufferGetHeightOfPlane(buffer, p) : CVPixelBufferGetHeight(buffer);
  std::vector<uint8_t> bytes;
  // Only the first row_bytes of each row are taken, so buffers with different strides compare
  // equal when their pixels do. row_bytes must not exceed the stride.
  for (size_t y = 0; y < rows; ++y) bytes.insert(bytes.end(), base + y * stride, base + y * stride + row_bytes);
  return bytes;
}

TEST(PixelBufferPackTest, AFailedPackReportsOnEveryCopy) {
  LogCapture capture;
  CVPixelBufferPack pack(64, 32, 0, false);
  // The constructor is what logs, so the capture has to begin before it. Text must end that
  // capture before CaptureStderr below, as gtest allows one capture of a stream at a time.
  const std::string log = capture.Text();
  EXPECT_TRUE(Contains(log, "lumo: Invalid format: 0"));
  EXPECT_EQ(pack.cv_px_buf_, nullptr);
  cv::Mat image(32, 64, CV_8UC4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pack.Upload(image).code, -11);
  EXPECT_EQ(pack.Download(image).message, "nullptr == cv_px_buf_");
  // The source is null as well, but the pack's own missing buffer is reported first.
  EXPECT_EQ(pack.CopyFrom(nullptr).message, "nullptr == cv_px_buf_");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(err, "lumo: Upload: nullptr == cv_px_buf_"));
  EXPECT_TRUE(Contains(err, "lumo: CopyFrom: nullptr == cv_px_buf_"));

  LogCapture unknown;
  // A nonzero format passes the check that stopped format 0 and fails only when the buffer is
  // created.
  CVPixelBufferPack odd(64, 32, CVFourCharCode("????"), false);
  EXPECT_TRUE(Contains(unknown.Text(), "lumo: CVPixelBufferCreate error:-6680"));
  EXPECT_EQ(odd.cv_px_buf_, nullptr);
}

TEST(PixelBufferPackTest, UploadChecksTheImageInOrder) {
  CVPixelBufferPack pack(1920, 1080, kCVPixelFormatType_32BGRA, true);
  ASSERT_NE(pack.cv_px_buf_, nullptr);
  EXPECT_TRUE(pack.owned());
  EXPECT_EQ(pack.width(), 1920u);
  struct Case {
    cv::Mat image;
    int code;
    const char* upload;
  };
  // The row check comes first: the image with swapped sides is wrong in both rows and columns, and
  // the empty one in everything, yet both report the rows.
  const Case cases[] = {
      {cv::Mat(1080, 1920, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 0, ""},
      {cv::Mat(1080, 1920, CV_8UC3), -10, "src_mat.elemSize() != GetPixelBufferFormatSize(format_)"},
      {cv::Mat(1079, 1920, CV_8UC4), -10, "src_mat.rows != height_"},
      {cv::Mat(1080, 1921, CV_8UC4), -10, "src_mat.cols != width_"},
      {cv::Mat(1920, 1080, CV_8UC4), -10, "src_mat.rows != height_"},
      {cv::Mat(), -10, "src_mat.rows != height_"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const aError up = pack.Upload(c.image);
    // The target has the image's shape, so Download should trip over the same check as Upload did.
    cv::Mat target = c.image.empty() ? cv::Mat() : cv::Mat(c.image.size(), c.image.type());
    const aError down = pack.Download(target);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(up.code, c.code);
    EXPECT_EQ(up.message, c.upload);
    EXPECT_EQ(down.code, c.code);
    std::string dst_text = c.upload;
    // Download words its errors like Upload but about its own argument: "src_mat.rows != height_"
    // becomes "dst_mat.rows != height_".
    if (!dst_text.empty()) dst_text.replace(0, 3, "dst");
    EXPECT_EQ(down.message, dst_text);
    if (c.code) {
      EXPECT_TRUE(Contains(err, "lumo: Download: " + dst_text)) << err;
    }
  }
  // The pixel buffer's format has no bytes per pixel for the two-plane formats.
  CVPixelBufferPack nv12(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, false);
  testing::internal::CaptureStderr();
  // The image fits the luma plane exactly, but the format's size is 0, which an element size of 1
  // cannot equal.
  EXPECT_EQ(nv12.Upload(cv::Mat(32, 64, CV_8UC1)).message,
            "src_mat.elemSize() != GetPixelBufferFormatSize(format_)");
  testing::internal::GetCapturedStderr();
}

TEST(PixelBufferPackTest, RegionsOfLargerImagesCopyOnlyTheirOwnPixels) {
  // A 37 x 5 BGRA buffer (rows padded to 192 bytes) and the bottom-right 37 x 5 region of a
  // 50 x 9 image: every row of the region is shorter than the image's row step.
  CVPixelBufferPack pack(37, 5, kCVPixelFormatType_32BGRA, false);
  // A pixel row takes 37 * 4 = 148 bytes. Without padding beyond that, the test would not exercise
  // differing row steps.
  ASSERT_GT(CVPixelBufferGetBytesPerRow(pack.cv_px_buf_), 37u * 4);
  cv::Mat big(9, 50, CV_8UC4);
  cv::randu(big, 0, 256);
  const cv::Mat region = big(cv::Rect(13, 4, 37, 5));
  ASSERT_FALSE(region.isContinuous());
  ASSERT_EQ(pack.Upload(region).code, 0);
  // The clone is continuous, so datastart to dataend spans exactly 5 * 148 = 740 pixel bytes, with
  // none of the larger image's columns between rows.
  const cv::Mat packed = region.clone();
  EXPECT_EQ(PlaneBytes(pack.cv_px_buf_, 0, 37 * 4),
            std::vector<uint8_t>(packed.datastart, packed.dataend));

  // Downloading into a region leaves the pixels beside it alone.
  cv::Mat target(9, 50, CV_8UC4, cv::Scalar::all(9));
  cv::Mat window = target(cv::Rect(13, 4, 37, 5));
  ASSERT_EQ(pack.Download(window).code, 0);
  EXPECT_EQ(cv::norm(window, region, cv::NORM_INF), 0.0);
  // The window shares the target's memory. Once it is painted 9 again, the whole target must be 9,
  // unless Download wrote outside the window.
  window.setTo(cv::Scalar::all(9));
  EXPECT_EQ(cv::norm(target, cv::Mat(9, 50, CV_8UC4, cv::Scalar::all(9)), cv::NORM_INF), 0.0);

  // A continuous image whose rows are shorter than the buffer's.
  cv::Mat whole(5, 37, CV_8UC4);
  cv::randu(whole, 0, 256);
  // Here the image could be read as one block of 740 bytes, but the buffer's rows lie further
  // apart, so a single block copy would misplace every row after the first.
  ASSERT_EQ(pack.Upload(whole).code, 0);
  cv::Mat back(5, 37, CV_8UC4);
  ASSERT_EQ(pack.Download(back).code, 0);
  EXPECT_EQ(cv::norm(back, whole, cv::NORM_INF), 0.0);
}

TEST(PixelBufferPackTest, CopyFromMovesEveryPlaneBetweenDifferentStrides) {
  struct Case {
    OSType format;
    size_t planes;  // planes to compare
    std::vector<size_t> row_bytes;
  };
  // At width 101 the chroma plane holds 51 pairs, rounded up, so its rows take 102 bytes against
  // 101 for luma. Ten-bit samples use two bytes each and double both, and BGRA needs 101 * 4 =
  // 404.
  const Case cases[] = {
      {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 2, {101, 102}},
      {kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, 2, {202, 204}},
      {kCVPixelFormatType_32BGRA, 1, {404}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format);
    CVPixelBufferRef src = MakePixelBuffer(101, 31, c.format, 64);
    CVPixelBufferRef dst = MakePixelBuffer(101, 31, c.format, 512);
    // Adding both getters lets one check serve planar and non-planar buffers. Equal strides would
    // make the copies below prove little.
    ASSERT_NE(CVPixelBufferGetBytesPerRowOfPlane(src, 0) + CVPixelBufferGetBytesPerRow(src),
              CVPixelBufferGetBytesPerRowOfPlane(dst, 0) + CVPixelBufferGetBytesPerRow(dst));
    Fill(src, 1);
    // Another seed keeps the destination from matching the source before the copy.
    Fill(dst, 100);
    CVPixelBufferPack pack(dst);
    EXPECT_FALSE(pack.owned());
    ASSERT_EQ(pack.CopyFrom(src).code, 0);
    for (size_t p = 0; p < c.planes; ++p) {
      EXPECT_EQ(PlaneBytes(dst, p, c.row_bytes[p]), PlaneBytes(src, p, c.row_bytes[p])) << "plane " << p;
    }
    // Back the other way, into the narrower buffer.
    Fill(src, 7);
    CVPixelBufferPack narrow(src);
    // The source rows are now longer than the destination's, so copying a full source stride would
    // run over the row's end.
    ASSERT_EQ(narrow.CopyFrom(dst).code, 0);
    for (size_t p = 0; p < c.planes; ++p) {
      EXPECT_EQ(PlaneBytes(src, p, c.row_bytes[p]), PlaneBytes(dst, p, c.row_bytes[p])) << "plane " << p;
    }
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(src, 0), kCVReturnError);  // every lock was undone
    CVPixelBufferRelease(src);
    CVPixelBufferRelease(dst);
  }
}

TEST(PixelBufferPackTest, CopyFromRefusesBuffersThatDoNotMatch) {
  CVPixelBufferRef dst = MakePixelBuffer(64, 32, kCVPixelFormatType_32BGRA);
  Fill(dst, 50);
  // This snapshot is compared after each refusal, to show that a refused copy writes nothing.
  const std::vector<uint8_t> before = PlaneBytes(dst, 0, 64 * 4);
  CVPixelBufferPack pack(dst);
  struct Case {
    CVPixelBufferRef src;
    const char* message;
  };
  // The two-plane buffer differs in format too but reports its plane count, so that check comes
  // before the format check. The last two have four bytes per pixel like BGRA, so pixel size alone
  // could not tell them apart.
  const Case cases[] = {
      {MakePixelBuffer(65, 32, kCVPixelFormatType_32BGRA), "CVPixelBuffer size not match."},
      {MakePixelBuffer(64, 31, kCVPixelFormatType_32BGRA), "CVPixelBuffer size not match."},
      {MakePixelBuffer(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange),
       "CVPixelBuffer PlaneCount not match."},
      // Same size and plane count, another layout.
      {MakePixelBuffer(64, 32, kCVPixelFormatType_32RGBA), "CVPixelBuffer format not match."},
      {MakePixelBuffer(64, 32, kCVPixelFormatType_TwoComponent16Half), "CVPixelBuffer format not match."},
  };
  for (const Case& c : cases) {
    Fill(c.src, 1);
    LogCapture capture;
    const aError err = pack.CopyFrom(c.src);
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, c.message);
    EXPECT_EQ(capture.Text(), "");  // no record
    EXPECT_EQ(PlaneBytes(dst, 0, 64 * 4), before);
    // The table made these buffers and the pack never touches their ownership, so each is released
    // here, once.
    CVPixelBufferRelease(c.src);
  }
  testing::internal::CaptureStderr();
  // Unlike a mismatch, a null source does leave a record.
  EXPECT_EQ(pack.CopyFrom(nullptr).message, "nullptr == src");
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), "lumo: CopyFrom: nullptr == src"));
  CVPixelBufferRelease(dst);
}

TEST(PixelBufferPackTest, CopyFromStopsAtTheDestinationsPlanes) {
  // A source whose planes are taller and wider than the format needs (the caller's memory).
  const size_t w = 16, h = 8;
  std::vector<uint8_t> y(64 * 12, 5), uv(64 * 10, 6);
  void* bases[2] = {y.data(), uv.data()};
  // The source planes are 20 x 12 and 10 x 10, while the destination's are 16 x 8 and 8 x 4.
  // Copying by the source's sizes would go too far.
  size_t widths[2] = {w + 4, w / 2 + 2}, heights[2] = {12, 10}, rows[2] = {64, 64};
  CVPixelBufferRef src = nullptr;
  // The buffer only points at y and uv, so both vectors must outlive src.
  ASSERT_EQ(CVPixelBufferCreateWithPlanarBytes(nullptr, w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                               nullptr, 0, 2, bases, widths, heights, rows, nullptr, nullptr,
                                               nullptr, &src),
            0);
  CVPixelBufferRef dst = MakePixelBuffer(w, h, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  CVPixelBufferPack pack(dst);
  ASSERT_EQ(pack.CopyFrom(src).code, 0);  // the memory tools see any write past the planes
  EXPECT_EQ(PlaneBytes(dst, 0, w), std::vector<uint8_t>(w * h, 5));
  // Chroma has 4 rows of 8 two-byte pairs, 64 bytes, which is half of the 128 luma bytes.
  EXPECT_EQ(PlaneBytes(dst, 1, w), std::vector<uint8_t>(w * h / 2, 6));
  CVPixelBufferRelease(src);
  CVPixelBufferRelease(dst);
}

TEST(PixelBufferPackTest, WrappingLeavesTheRetainCountAlone) {
  CVPixelBufferRef buffer = MakePixelBuffer(8, 8, kCVPixelFormatType_OneComponent8);
  {
    // The inner scope destroys the pack before the second count, so both wrapping and destruction
    // are covered. As the pack takes no reference, the caller must keep the buffer alive while the
    // pack is in use.
    CVPixelBufferPack pack(buffer);
    EXPECT_EQ(pack.cv_px_buf_, buffer);
    EXPECT_EQ(pack.format(), kCVPixelFormatType_OneComponent8);
    EXPECT_EQ(CFGetRetainCount(buffer), 1);
  }
  EXPECT_EQ(CFGetRetainCount(buffer), 1);
  CVPixelBufferRelease(buffer);
}

using PixelBufferPackMetalTest = testing_util::CpuMetalTest;

TEST_F(PixelBufferPackMetalTest, PackBuffersAreSharedWithMetal) {
  CVPixelBufferPack pack(24, 12, kCVPixelFormatType_32BGRA, false);
  std::shared_ptr<MetalTexture> texture;
  // This succeeds only for Metal-compatible buffers, so the pack must create its own that way.
  ASSERT_EQ(ctx_->GetMetalSharedTextures(pack.cv_px_buf_, texture, MetalTextureUsage::kShaderReadWrite).code, 0);
  cv::Mat image(12, 24, CV_8UC4);
  cv::randu(image, 0, 256);
  // The pixels go in through the texture and come out through the pack, with no copy between the
  // two, so they match only if both see the same memory.
  ASSERT_EQ(texture->Upload(image).code, 0);
  cv::Mat back(12, 24, CV_8UC4);
  ASSERT_EQ(pack.Download(back).code, 0);
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace lumo
