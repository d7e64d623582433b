// Our BT.709 RGB to I420 encoder beside swscale's conversion of the same pixels with the same
// matrix and range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "TextureReader/Bt709ToI420.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace zelrender;

namespace {

// Smooth colour fields: the two encoders place chroma samples slightly differently, which a
// slowly varying picture makes immaterial.
std::vector<uint8_t> SmoothRgba(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // The sine and cosine terms span 0 to 255 exactly, and the blue ramp stays below 255 because
      // x + y is less than w + h, so no value wraps in the cast.
      p[0] = uint8_t(127.5 + 127.5 * std::sin(x * 0.011 + 0.3));
      p[1] = uint8_t(127.5 + 127.5 * std::cos(y * 0.013 + x * 0.004));
      p[2] = uint8_t(255.0 * (x + y) / (w + h));
      p[3] = 255;
    }
  }
  return px;
}

// Tightly packed I420 planes. Chroma sizes round up, so 641 x 479 has chroma planes of 321 x 240.
struct Planes {
  int w, h, cw, ch;
  // Declared after cw and ch on purpose: members are initialised in declaration order, and the
  // sizes of u and v are computed from those two.
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h)
      : w(w), h(h), cw((w + 1) / 2), ch((h + 1) / 2), y(size_t(w) * h), u(size_t(cw) * ch),
        v(size_t(cw) * ch) {}
};

Planes Swscale(const std::vector<uint8_t>& rgba, int w, int h, bool fullRange) {
  Planes out(w, h);
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  // EXPECT_NE does not leave the function, so the null context is caught here and zeroed planes
  // are returned.
  if (!sws) return out;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The RGB side is marked full range and only the YUV side follows fullRange. Brightness 0 and 1
  // << 16, which is 1.0 in 16.16 fixed point, for contrast and saturation leave the picture
  // unadjusted.
  sws_setColorspaceDetails(sws, bt709, 1, bt709, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[1] = {rgba.data()};
  const int srcStride[1] = {w * 4};
  uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
  const int dstStride[3] = {w, out.cw, out.cw};
  sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// Over the first w x h samples of planes `stride` wide.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int stride, int w,
            int h) {
  // The largest difference decides, not the average, so a single wrong sample is enough to fail a
  // comparison.
  int m = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * stride + x;
      if (std::abs(int(a[i]) - int(b[i])) > m) {
        m = std::abs(int(a[i]) - int(b[i]));
      }
    }
  }
  return m;
}

}  // namespace

TEST(Bt709ToI420Test, MatchesSwscaleWithinOne) {
  struct Case {
    int w, h;
    bool fullRange;
  };
  // swscale treats the last chroma column and row of an odd size its own way: only whole
  // 2 x 2 blocks are compared.
  const Case cases[] = {{642, 480, false}, {642, 480, true}, {1920, 1080, false},
                        {641, 479, false}, {641, 479, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << (c.fullRange ? " full" : " video"));
    const std::vector<uint8_t> rgba = SmoothRgba(c.w, c.h);
    const Planes ref = Swscale(rgba, c.w, c.h, c.fullRange);
    Planes ours(c.w, c.h);
    ASSERT_TRUE(Bt709ToI420(rgba.data(), c.w * 4, RgbByteOrder::RGBA, c.fullRange,
                            ours.y.data(), c.w, ours.u.data(), ours.cw, ours.v.data(), ours.cw,
                            c.w, c.h));
    // Luma has one sample per pixel, so the odd last column and row are compared too.
    EXPECT_LE(MaxDiff(ours.y, ref.y, c.w, c.w, c.h), 1);
    // The stride stays the full chroma width while the compared area rounds down: for 641 x 479,
    // 320 x 239 samples out of planes of 321 x 240.
    EXPECT_LE(MaxDiff(ours.u, ref.u, ours.cw, c.w / 2, c.h / 2), 1);
    EXPECT_LE(MaxDiff(ours.v, ref.v, ours.cw, c.w / 2, c.h / 2), 1);
  }
}

TEST(Bt709ToI420Test, RangesAndByteOrder) {
  // White, black and pure red, 2 x 2 blocks each, in RGBA and in BGRA order.
  const int w = 6, h = 2;
  const uint8_t colours[3][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
  std::vector<uint8_t> rgba(w * h * 4), bgra(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Columns 0 and 1 are white, 2 and 3 black, 4 and 5 red, so each chroma sample covers a
      // single colour and no averaging blurs the expected values.
      const uint8_t* c = colours[x / 2];
      uint8_t* p = &rgba[(y * w + x) * 4];
      uint8_t* q = &bgra[(y * w + x) * 4];
      // Both buffers hold the same picture with red and blue swapped, so one table of expected
      // values serves both orders.
      p[0] = q[2] = c[0];
      p[1] = q[1] = c[1];
      p[2] = q[0] = c[2];
      p[3] = q[3] = 255;
    }
  }
  struct Case {
    bool fullRange;
    uint8_t y[3], u[3], v[3];
  };
  // BT.709: red gives Y 0.2126, Cb -0.1146, Cr 0.5 of full scale.
  const Case cases[] = {{true, {255, 0, 54}, {128, 128, 99}, {128, 128, 255}},
                        {false, {235, 16, 63}, {128, 128, 102}, {128, 128, 240}}};
  // Red worked out: in full range Y is 0.2126 x 255 = 54, Cb 128 - 0.1146 x 255 = 99, and Cr 255.5
  // is held at 255. In video range Y is 16 + 0.2126 x 219 = 63, Cb 128 - 0.1146 x 224 = 102 and Cr
  // 128 + 112 = 240.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fullRange ? "full" : "video");
    for (RgbByteOrder order : {RgbByteOrder::RGBA, RgbByteOrder::BGRA}) {
      const std::vector<uint8_t>& src = order == RgbByteOrder::RGBA ? rgba : bgra;
      uint8_t y[w * h], u[3], v[3];
      ASSERT_TRUE(Bt709ToI420(src.data(), w * 4, order, c.fullRange, y, w, u, 3, v, 3, w, h));
      for (int i = 0; i < 3; ++i) {
        // The top left pixel of each block is checked here and the bottom right one next; for red
        // these are y[4] and y[11].
        EXPECT_NEAR(y[2 * i], c.y[i], 1) << i;
        EXPECT_NEAR(y[w + 2 * i + 1], c.y[i], 1) << i;
        EXPECT_NEAR(u[i], c.u[i], 1) << i;
        EXPECT_NEAR(v[i], c.v[i], 1) << i;
      }
    }
  }
}

// Each refused call differs from the accepted one at the end in one argument, so a refusal can
// only come from that argument.
TEST(Bt709ToI420Test, RefusesBadArguments) {
  uint8_t src[4 * 4 * 4] = {}, y[16], u[4], v[4];
  EXPECT_FALSE(Bt709ToI420(src, 16, RgbByteOrder::RGBA, false, y, 4, u, 2, v, 2, 0, 4));
  EXPECT_FALSE(Bt709ToI420(src, 16, RgbByteOrder::RGBA, false, y, 4, u, 2, v, 2, 4, -1));
  EXPECT_FALSE(Bt709ToI420(nullptr, 16, RgbByteOrder::RGBA, false, y, 4, u, 2, v, 2, 4, 4));
  // Four RGBA pixels need 16 bytes a row, so 15 is one too few; the next two calls shorten the
  // luma and the U stride in the same way.
  EXPECT_FALSE(Bt709ToI420(src, 15, RgbByteOrder::RGBA, false, y, 4, u, 2, v, 2, 4, 4));
  EXPECT_FALSE(Bt709ToI420(src, 16, RgbByteOrder::RGBA, false, y, 3, u, 2, v, 2, 4, 4));
  EXPECT_FALSE(Bt709ToI420(src, 16, RgbByteOrder::RGBA, false, y, 4, u, 1, v, 2, 4, 4));
  // The smallest strides that hold a 4 x 4 picture are accepted, which shows the limits above are
  // exact.
  EXPECT_TRUE(Bt709ToI420(src, 16, RgbByteOrder::RGBA, false, y, 4, u, 2, v, 2, 4, 4));
}
