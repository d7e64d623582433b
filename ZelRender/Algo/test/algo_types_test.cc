// The option tables without GL: printed names and the fatal texts of values outside them, the
// AUTO choices, the accelerator/transfer compatibility table, the converters into lumo and the
// blender, and the crop matrices of padded copies with their log lines.
#include <gtest/gtest.h>

#include <glm/vec4.hpp>
#include <sstream>
#include <string>

#include "Algo/AlgoTypes.h"
#include "Algo/AlgoUtil.h"
#include "Algo/BufferPadding.h"
#include "vlm_test/log_capture.h"

using namespace zelrender;

namespace {

// Values go through the printers and converters as plain numbers and are compared with tables
// written out in each test, so a renumbered enumerator shows up as a failure. Numbers outside an
// enumeration meet two policies: the printers and some converters end the process, while the
// accelerator and buffer-type conversions fall back to a default. The crop test judges a matrix by
// where it sends sample points, and ties each rejected size to its log record.
template <typename T>
std::string Printed(T value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The cast checks no range, which is how the tests reach numbers that no enumerator has.
template <typename T>
T As(int value) {
  return static_cast<T>(value);
}

TEST(AlgoTypesTest, PrintersWriteTheTableNames) {
  struct Case {
    std::string printed;
    const char* want;
  };
  // The names are rendered while the table is built, so a printer that finds its value unknown
  // ends the test before the first comparison.
  const Case cases[] = {
      {Printed(ImageTransferType::AUTO), "AUTO"},
      {Printed(ImageTransferType::AHARDWAREBUFFER), "AHARDWAREBUFFER"},
      {Printed(ImageTransferType::CVPIXELBUFFER), "CVPIXELBUFFER"},
      {Printed(ImageTransferType::CPUMEM), "CPUMEM"},
      {Printed(AlgoAccelType::AUTO), "AUTO"},
      {Printed(AlgoAccelType::VULKAN), "VULKAN"},
      {Printed(AlgoAccelType::METAL), "METAL"},
      {Printed(AlgoAccelType::OPENCL), "OPENCL"},
      {Printed(AlgoAccelType::CPU), "CPU"},
      {Printed(CopyMode::NONE), "NONE"},
      {Printed(CopyMode::DIRECTLY_COPY), "DIRECTLY_COPY"},
      {Printed(CopyMode::DOUBLEBUFFER_COPY), "DOUBLEBUFFER_COPY"},
      {Printed(TessvinMode::NONE), "NONE"},
      {Printed(TessvinMode::HDR_DENOISE), "HDR_DENOISE"},
      {Printed(TessvinMode::HDR), "HDR"},
      {Printed(TessvinMode::DENOISE), "DENOISE"},
      {Printed(TessvinVersion::V1), "V1"},
      {Printed(TessvinVersion::V2), "V2"},
      {Printed(OpticalFlowType::DYNAMICSTITCH), "DYNAMICSTITCH"},
      {Printed(OpticalFlowType::DISFLOW), "DISFLOW"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.want);
  // The operator returns its stream.
  std::ostringstream os;
  os << CopyMode::NONE << "/" << TessvinVersion::V2;
  EXPECT_EQ(os.str(), "NONE/V2");
}

// Each statement runs in a child process, and the text is searched for in what it writes to
// stderr. The number is part of the text, so the message must report the value it was given.
TEST(AlgoTypesDeathTest, ValuesOutsideTheTablesAreFatal) {
  // 3 lies in a gap, not past the end: CPUMEM is 10. The same holds for accelerator 4, between
  // OPENCL at 3 and CPU at 10.
  EXPECT_DEATH(Printed(As<ImageTransferType>(3)), "ImageTransferType not support 3");
  EXPECT_DEATH(Printed(As<AlgoAccelType>(4)), "AlgoAccelType not support 4");
  EXPECT_DEATH(Printed(As<CopyMode>(-1)), "CopyMode not support -1");
  EXPECT_DEATH(Printed(As<TessvinMode>(4)), "TessvinMode not support 4");
  EXPECT_DEATH(Printed(As<TessvinVersion>(0)), "TessvinVersion not support 0");
  EXPECT_DEATH(Printed(As<OpticalFlowType>(2)), "OpticalFlowType not support 2");
  EXPECT_DEATH(AlgoUtil::ConvertStitchModeOfDIS(As<StitchModeOfDIS>(2)),
               "StitchModeOfDIS not support 2");
  EXPECT_DEATH(AlgoUtil::ConvertOptFlowType(As<OpticalFlowType>(7)),
               "OpticalFlowType not support 7");
  // Both sides of the accepted range 0 to 2 are tried.
  EXPECT_DEATH(AlgoUtil::ConvertSpeed(As<OpticalFlowResolutionLevel>(3)),
               "OpticalFlowResolutionLevel not support 3");
  EXPECT_DEATH(AlgoUtil::ConvertSpeed(As<OpticalFlowResolutionLevel>(-1)),
               "OpticalFlowResolutionLevel not support -1");
}

TEST(AlgoUtilTest, AutoChoicesAndBufferTypes) {
  // The two AUTO choices have to suit each other: METAL with CVPIXELBUFFER is an accepted pair in
  // the compatibility table below.
  EXPECT_EQ(AlgoUtil::InferImageTransferAutoType(), ImageTransferType::CVPIXELBUFFER);
  EXPECT_EQ(AlgoUtil::InferAlgoAccelAutoType(), AlgoAccelType::METAL);
  struct Case {
    ImageTransferType transfer;
    AccelerationBuffer::Type want;
  };
  // AUTO is not resolved here: it gives OPENGL although the automatic transfer is CVPIXELBUFFER. A
  // caller that wants the platform's buffer must resolve AUTO first.
  const Case cases[] = {
      {ImageTransferType::AUTO, AccelerationBuffer::Type::OPENGL},
      {ImageTransferType::AHARDWAREBUFFER, AccelerationBuffer::Type::AHARDWAREBUFFER},
      {ImageTransferType::CVPIXELBUFFER, AccelerationBuffer::Type::CVPIXELBUFFER},
      {ImageTransferType::CPUMEM, AccelerationBuffer::Type::OPENGL},
      {As<ImageTransferType>(5), AccelerationBuffer::Type::OPENGL},
  };
  for (const Case& c : cases) {
    // Streamed as an int because the printer would end the process on the out-of-table value 5.
    EXPECT_EQ(AlgoUtil::InferAcceBufferType(c.transfer), c.want) << int(c.transfer);
  }
}

TEST(AlgoUtilTest, ConvertersIntoLumoAndTheBlender) {
  struct Accel {
    // The two numberings differ: VULKAN goes from 1 to 7, METAL from 2 to 3 and OPENCL from 3 to
    // 4, so a plain cast would select another compute type.
    int accel;
    int want;
  };
  // CPU and AUTO, and values outside the table, run on the CPU.
  const Accel accels[] = {{0, 1}, {1, 7}, {2, 3}, {3, 4}, {10, 1}, {4, 1}, {-1, 1}};
  for (const Accel& c : accels) {
    EXPECT_EQ(int(AlgoUtil::ConverAlgoType(As<AlgoAccelType>(c.accel))), c.want) << c.accel;
  }
  EXPECT_EQ(int(AlgoUtil::ConvertStitchModeOfDIS(As<StitchModeOfDIS>(0))), 0);
  EXPECT_EQ(int(AlgoUtil::ConvertStitchModeOfDIS(As<StitchModeOfDIS>(1))), 1);
  EXPECT_EQ(int(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DYNAMICSTITCH)), 4);
  EXPECT_EQ(int(AlgoUtil::ConvertOptFlowType(OpticalFlowType::DISFLOW)), 5);
  // Levels keep their number on the way into the blender.
  for (int level = 0; level <= 2; level++) {
    EXPECT_EQ(int(AlgoUtil::ConvertSpeed(As<OpticalFlowResolutionLevel>(level))), level);
  }
}

TEST(AlgoUtilTest, AccelTransferCompatibility) {
  const int accels[] = {0, 1, 2, 3, 10};     // AUTO, VULKAN, METAL, OPENCL, CPU
  const int transfers[] = {0, 1, 2, 10};     // AUTO, AHARDWAREBUFFER, CVPIXELBUFFER, CPUMEM
  // Rows follow accels and columns follow transfers, so reordering one list means reordering the
  // table. CPUMEM suits every accelerator; OPENCL is the one that refuses even AUTO.
  const bool want[5][4] = {
      {true, true, true, true},      // AUTO
      {true, true, false, true},     // VULKAN
      {true, false, true, true},     // METAL
      {false, false, false, true},   // OPENCL
      {true, false, false, true},    // CPU
  };
  for (int a = 0; a < 5; a++) {
    for (int t = 0; t < 4; t++) {
      EXPECT_EQ(AlgoUtil::CheckAccelTypeCompatibility(As<AlgoAccelType>(accels[a]),
                                                      As<ImageTransferType>(transfers[t])),
                want[a][t])
          << "accel " << accels[a] << " transfer " << transfers[t];
    }
  }
  // Values outside the enumerations are compatible.
  EXPECT_TRUE(AlgoUtil::CheckAccelTypeCompatibility(As<AlgoAccelType>(5),
                                                    ImageTransferType::CVPIXELBUFFER));
  // METAL refuses the known AHARDWAREBUFFER but accepts the unknown 7, so this check cannot serve
  // to validate a value.
  EXPECT_TRUE(AlgoUtil::CheckAccelTypeCompatibility(AlgoAccelType::METAL,
                                                    As<ImageTransferType>(7)));
}

// (u, v) through the matrix.
glm::vec2 Map(const glm::mat4& m, float u, float v) {
  // The 1 in w lets the matrix's translation act; with 0 the crop offset would vanish.
  const glm::vec4 r = m * glm::vec4(u, v, 0.0f, 1.0f);
  return {r.x, r.y};
}

TEST(BufferPaddingTest, CropMatrices) {
  struct Case {
    const char* name;
    // padding is the PaddingType number: 0 none, 1 repeat, 2 mirror.
    int srcW, srcH, dstW, dstH, padding;
    // Refused sizes expect 1, 0, 1, the identity, so a failed crop samples the whole texture.
    float scaleU, offsetU, scaleV;  // u' = scaleU u + offsetU, v' = scaleV v
    const char* log;                // the record written, or null for none
  };
  // Repeat crops the width about its centre: 1000 over 800 scales by 800 / 1000 = 0.8 and shifts
  // by half the difference, 100 / 1000 = 0.1, so u runs from 0.1 to 0.9. A destination one pixel
  // wider is tolerated with no shift, two pixels wider is refused. Mirror scales both axes from
  // the origin, 800 / 1000 and 400 / 500, and refuses a destination larger in either direction,
  // while equal sizes pass.
  const Case cases[] = {
      {"repeat 1000 over 800", 1000, 500, 800, 500, 1, 0.8f, 0.1f, 1.0f, nullptr},
      {"repeat difference -1", 1000, 500, 1001, 500, 1, 1.001f, 0.0f, 1.0f, nullptr},
      {"repeat ignores heights", 1000, 10, 800, 999, 1, 0.8f, 0.1f, 1.0f, nullptr},
      {"repeat difference -2", 1000, 500, 1002, 500, 1, 1, 0, 1,
       "repeat-padding cropMat-resolve failed, error setting of src-width or dst-width."},
      {"repeat src width 0", 0, 500, 800, 500, 1, 1, 0, 1,
       "repeat-padding cropMat-resolve failed, error setting of src-width or dst-width."},
      {"repeat src and dst width 0", 0, 500, 0, 500, 1, 1, 0, 1,
       "repeat-padding cropMat-resolve failed, error setting of src-width or dst-width."},
      {"mirror higher dst", 800, 400, 800, 401, 2, 1, 0, 1,
       "mirror-padding cropMat-resolve failed, dstSize should be smaller than srcSize."},
      {"mirror wider dst", 800, 400, 801, 400, 2, 1, 0, 1,
       "mirror-padding cropMat-resolve failed, dstSize should be smaller than srcSize."},
      {"mirror equal", 800, 400, 800, 400, 2, 1, 0, 1, nullptr},
      {"mirror smaller", 1000, 500, 800, 400, 2, 0.8f, 0.0f, 0.8f, nullptr},
      {"none", 1000, 500, 800, 400, 0, 1, 0, 1, nullptr},
      {"unknown 7", 1000, 500, 800, 400, 7, 1, 0, 1,
       "unknown paddingType,no need do texture-crop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glm::mat4 m;
    const std::string log = vlm_test::CapturedLog([&] {
      m = ResolvePaddedTexCropMat(c.srcW, c.srcH, c.dstW, c.dstH,
                                  static_cast<PaddingType>(c.padding));
    });
    // (0, 0) shows the offsets and (1, 1) the scales. The third point has u unlike v, so it
    // catches a matrix that mixes the axes; for the first case its u gives 0.8 x 0.25 + 0.1 = 0.3.
    for (const glm::vec2 uv : {glm::vec2(0, 0), glm::vec2(1, 1), glm::vec2(0.25f, 0.75f)}) {
      const glm::vec2 got = Map(m, uv.x, uv.y);
      EXPECT_NEAR(got.x, c.scaleU * uv.x + c.offsetU, 1e-6f);
      EXPECT_NEAR(got.y, c.scaleV * uv.y, 1e-6f);
    }
    if (c.log == nullptr) {
      // Accepted sizes must log nothing at all.
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(vlm_test::Contains(log, c.log)) << log;
      // An unknown padding type is logged as a warning, a refused size as an error.
      const bool warning = c.padding == 7;
      EXPECT_TRUE(vlm_test::Contains(log, warning ? " W BufferPadding.cc:" : " E BufferPadding.cc:"))
          << log;
    }
  }
}

}  // namespace
