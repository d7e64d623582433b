/*
 * Computes one lens's flow map with a compute kernel: an output pixel becomes a direction, is
 * projected into the lens image, and is projected again with the rotation that held when that
 * image position was read out. Init creates the pipeline, texture and buffers; Submit fills the
 * buffers and starts the kernel; Wait blocks until it is done and copies the texture into the map
 * given to Submit. The pending command buffer and that map are the state carried between the two,
 * so there is one run at a time and Submit needs a successful Init.
 */
#include "stillvane/stillvane_map_metal.h"

#include <cmath>
#include <cstring>

#include "logging/llog.h"
#include "metal/metal_context.h"
#include "platform/metal/mtl_kernel.h"
#include "stabilizer/gyro/gyro_guard.h"

namespace stillvane {
namespace {

using metal::float2;
using metal::float3;
using metal::float4;

// The kernel's struct, as the device sees buffer 0.
using StillvaneParam = StillvaneGpuParam;

// The kernel declaration the context compiles; its body is CalcMapKernel below.
constexpr const char* kStillvaneSource = R"(
#include <metal_stdlib>
using namespace metal;
kernel void CalcMap(texture2d<float, access::write> map [[texture(0)]],
                    constant StillvaneParam& param [[buffer(0)]],
                    constant float4* quats [[buffer(1)]],
                    uint2 gid [[thread_position_in_grid]]);
)";

constexpr float kPi = 3.14159265358979323846f;

// Four-quadrant arctangent: for y = 1, x = -1 it is atan(-1) + pi, or 135 degrees. The origin
// gives -1, which PolynomialProjection depends on.
float m_atan2(float y, float x) {
  if (x > 0) return std::atan(y / x);
  if (x < 0) return y >= 0 ? std::atan(y / x) + kPi : std::atan(y / x) - kPi;
  if (y > 0) return kPi / 2;
  if (y < 0) return -kPi / 2;
  return -1.0f;
}

namespace quaternion {

// Hamilton product with w stored last; in a rotation, b acts before a.
float4 multiply(const float4& a, const float4& b) {
  return float4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

float3 cross(const float3& a, const float3& b) {
  return float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Rotates without building a matrix, through two cross products; q must have unit length.
float3 rotate(const float4& q, const float3& v) {
  const float3 u(q.x, q.y, q.z);
  const float3 t = 2.0f * cross(u, v);
  return v + q.w * t + cross(u, t);
}

// Takes the shorter arc by negating q2 when the dot product is negative.
float4 slerp(const float4& q1, float4 q2, float t) {
  float c = metal::dot(q1, q2);
  if (c < 0) {
    q2 = -q2;
    c = -c;
  }
  float k0 = 1.0f - t, k1 = t;
  // Nearly equal quaternions keep the linear weights, which avoids dividing by a tiny sine. A dot
  // product rounded to just above 1 goes the same way, so the root below gets no negative value.
  if (!(c > 0.9995f)) {
    const float s = std::sqrt(1.0f - c * c);
    const float a = m_atan2(s, c);
    k0 = std::sin((1.0f - t) * a) / s;
    k1 = std::sin(t * a) / s;
  }
  return k0 * q1 + k1 * q2;
}

}  // namespace quaternion

// c[0] to c[2] scale the radial powers r^2, r^4 and r^6; c[3] and c[4] are the tangential terms.
// With c[0] = 0.1 and the others 0, the point (0.5, 0) has r2 = 0.25 and moves to (0.5125, 0).
float2 RadtanDistort(const float2& p, const float* c) {
  const float r2 = p.x * p.x + p.y * p.y;
  const float d = c[0] * r2 + c[1] * r2 * r2 + c[2] * r2 * r2 * r2;
  return float2(p.x + p.x * d + 2 * c[3] * p.x * p.y + c[4] * (r2 + 2 * p.x * p.x),
                p.y + p.y * d + 2 * c[4] * p.x * p.y + c[3] * (r2 + 2 * p.y * p.y));
}

bool PinholeProjection(const StillvaneParam& prm, const float3& ray, float2& pos) {
  const float2 p = RadtanDistort(float2(ray.x / ray.z, ray.y / ray.z), prm.distort_coeffs);
  // flip acts on the offset before the centre is added, so a mirrored lens is reversed about its
  // principal point.
  pos = float2(prm.center[0] + p.x * prm.focal[0] * prm.flip, prm.center[1] + p.y * prm.focal[1]);
  return true;
}

bool OmniProjection(const StillvaneParam& prm, const float3& ray, float2& pos) {
  const float rho2 = ray.x * ray.x + ray.y * ray.y;
  if (!(rho2 > 0)) {
    pos = float2(prm.center[0], prm.center[1]);
    return true;
  }
  const float r = std::sqrt(rho2 + ray.z * ray.z);
  // Compares cosines to avoid an arccosine, with 0.01 of slack: a limit of 105 degrees (cosine
  // -0.259) rejects rays below -0.269, about 105.6 degrees.
  if (ray.z / r < std::cos(prm.max_fov) - 0.01f) {
    pos = float2(-1, -1);
    return false;
  }
  // The ray is scaled to the unit sphere and viewed from a point shifted by xi along the axis;
  // with xi = 0 this is the pinhole division by z.
  const float k = 1.0f / (ray.z + prm.xi * r);
  const float2 p = RadtanDistort(float2(k * ray.x, k * ray.y), prm.distort_coeffs);
  pos = float2(p.x * prm.focal[0] * prm.flip + prm.center[0], p.y * prm.focal[1] + prm.center[1]);
  return true;
}

// Distorted radius for the angle theta. With c[0] = 1 and the other coefficients 0 it equals
// theta, the equidistant fisheye.
float PolynomialDistort(float theta, const float* c) {
  return theta * (c[0] + c[1] * theta + c[2] * theta * theta + c[3] * theta * theta * theta);
}

bool PolynomialProjection(const StillvaneParam& prm, const float3& ray, float2& pos) {
  const float rho = std::sqrt(ray.x * ray.x + ray.y * ray.y);
  // A ray on the optical axis has no azimuth and gets -1 here; that does no harm in front of the
  // lens, where theta and so the radius are 0.
  const float phi = m_atan2(ray.y, ray.x);
  float theta = m_atan2(rho, ray.z);
  // Negative only for the -1 of a zero-length ray; it becomes about 5.28, which lies beyond a
  // field-of-view limit of half a turn and is rejected.
  if (theta < 0) theta += 2 * kPi;
  if (prm.max_fov > theta) {
    const float td = PolynomialDistort(theta, prm.distort_coeffs);
    pos = float2(prm.center[0] + td * std::cos(phi) * prm.focal[0] * prm.flip,
                 prm.center[1] + td * std::sin(phi) * prm.focal[1]);
    return true;
  }
  pos = float2(-1, -1);
  return false;
}

// Row angle 0 looks along +z. Longitude runs downwards from 2 pi, so column 0 looks along +x and
// the column at a quarter of the width along -y.
float3 BackProject(const float2& pos) {
  const float theta = kPi / 2 - pos.y;
  const float phi = 2 * kPi - pos.x;
  return float3(std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta));
}

bool RemapFunc(const StillvaneParam& prm, const float2& dst, float2& src, const float4& q) {
  const float3 ray = quaternion::rotate(q, BackProject(dst));
  bool ok;
  if (prm.camera_model == 2) {
    ok = PinholeProjection(prm, ray, src);
  } else if (prm.camera_model == 3) {
    ok = OmniProjection(prm, ray, src);
  } else {
    ok = PolynomialProjection(prm, ray, src);
  }
  // Applied to rejected rays too: their -1 becomes a value just below 0. Positions leave here as
  // fractions of the image, 0 at the first pixel and 1 at the last.
  src.x *= 1.0f / (prm.src_size[0] - 1);
  src.y *= 1.0f / (prm.src_size[1] - 1);
  return ok;
}

// Spreads the readout over 50 intervals, so the buffer must hold at least 51 samples. A factor of
// 0.33 gives 16.5, halfway between samples 16 and 17; factors below 0 take the first sample, and 1
// or more takes the last.
float4 GetQuat(const float4* buffer, float factor) {
  const float f = factor * 50;
  const float fi = std::floor(f);
  if (fi >= 0 && fi < 50) {
    const int i = static_cast<int>(fi);
    return quaternion::slerp(buffer[i], buffer[i + 1], f - fi);
  }
  return fi < 0 ? buffer[0] : buffer[50];
}

void CalcMapKernel(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<float> map = args.texture<float>(0);
  const StillvaneParam& prm = *args.buffer<const StillvaneParam>(0);
  const float4* quats = args.buffer<const float4>(1);
  const metal::uint2 gid = ids.gid();
  const uint32_t width = map.get_width(), height = map.get_height();
  if (gid.x >= width || gid.y >= height) return;
  // Stays at -1 for a pixel that the lens does not see. The texture has two channels, so x and y
  // are what is kept.
  float4 value(-1, -1, -1, -1);
  // Columns divide by the width because the longitude wraps round; rows divide by height - 1 so
  // that both poles are included.
  const float2 dst(static_cast<float>(gid.x) * 2 * kPi / static_cast<float>(width),
                   static_cast<float>(gid.y) * kPi / static_cast<float>(height - 1));
  const float4 qci(prm.qci[0], prm.qci[1], prm.qci[2], prm.qci[3]);
  const float4 qwm(prm.qwm[0], prm.qwm[1], prm.qwm[2], prm.qwm[3]);
  const float4 q0(prm.q_c0_f0[0], prm.q_c0_f0[1], prm.q_c0_f0[2], prm.q_c0_f0[3]);
  auto rotationAt = [&](const float2& src) {
    const float factor = prm.is_horizon_sweep ? src.x * prm.inv_src_size[0]
                                              : src.y * prm.inv_src_size[1];
    // A direction is turned by qwm, then by the gyro rotation of its readout time, then by qci.
    return quaternion::multiply(quaternion::multiply(qci, GetQuat(quats, factor)), qwm);
  };
  float2 src;
  // The first mapping uses one fixed rotation, since no position and therefore no readout time is
  // known yet.
  if (RemapFunc(prm, dst, src, q0)) {
    // Position and readout time depend on each other, so the position is fed back into the
    // rotation, at most four times.
    for (int k = 0; k < 4; ++k) {
      const float2 pre = src;
      RemapFunc(prm, dst, src, rotationAt(src));
      const float dx = pre.x - src.x, dy = pre.y - src.y;
      if (std::sqrt(dx * dx + dy * dy) < 4.0f) break;
    }
    // This last mapping decides whether the pixel is valid; the results inside the loop are not
    // tested.
    if (RemapFunc(prm, dst, src, rotationAt(src))) {
      // The shift is added after the iteration, so it does not influence the readout time.
      value.x = src.x + prm.shift[0];
      value.y = src.y + prm.shift[1];
    }
  }
  map.write(value, gid);
}

// Registration happens during static initialisation, and the name must match the one Init passes
// to NewPipelineState.
const bool kCalcMapRegistered = metal::register_kernel("CalcMap", CalcMapKernel);

#define STILLVANE_LOG(function) \
  ::vlm::LLogMessage("StillvaneMapMetal", function, __LINE__, ::vlm::LOG_LEVEL_E).stream()

}  // namespace

// The size is recorded last. If a step fails, the pointer it should have set is null and submit
// refuses to run.
int StillvaneMapMetal::Init(int width, int height) {
  context_ = lumo::MetalContext::GetDefaultContext();
  if (!context_ || !kCalcMapRegistered) return -1;
  pipeline_ = context_->NewPipelineState("stillvane", kStillvaneSource, "CalcMap");
  if (!pipeline_) {
    STILLVANE_LOG("Init") << "new pipeline fail";
    return -1;
  }
  // Two floats per pixel, matching the CV_32FC2 map that submit demands.
  mapTexture_ = context_->NewTexture(width, height, lumo::MetalPixelFormat::kRG32Float,
                                     lumo::MetalTextureUsage::kShaderWrite,
                                     lumo::MetalStorageMode::kDefault);
  if (!mapTexture_) {
    STILLVANE_LOG("Init") << "new texture fail";
    return -1;
  }
  paramBuffer_ = context_->NewBuffer(sizeof(StillvaneGpuParam), true);
  if (!paramBuffer_) {
    STILLVANE_LOG("Init") << "new buffer fail";
    return -1;
  }
  quatBuffer_ = context_->NewBuffer(kReadoutSamples * 4 * sizeof(float), true);
  if (!quatBuffer_) {
    STILLVANE_LOG("Init") << "new buffer fail";
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

// Call Wait before the next Submit: a new one drops the pending command buffer and overwrites the
// same parameter and quaternion buffers.
int StillvaneMapMetal::Submit(const StillvaneGpuParam& param, const double* quats, cv::Mat& map) {
  return vlm::Stabilizer::GuardedCall("Submit", [&] { return submit(param, quats, map); },
                                      "StillvaneMapMetal");
}

int StillvaneMapMetal::submit(const StillvaneGpuParam& param, const double* quats, cv::Mat& map) {
  // A failed submission leaves nothing for Wait to wait on or write through.
  commandBuffer_.reset();
  output_ = cv::Mat();
  if (!context_ || !pipeline_ || !mapTexture_ || !paramBuffer_ || !quatBuffer_) return -1;
  // The texture has a fixed size, so another map size needs a new Init.
  if (width_ != map.cols || height_ != map.rows) {
    STILLVANE_LOG("Submit") << "map size change:" << "[" << map.cols << " x " << map.rows << "]";
    return -1;
  }
  if (map.type() != CV_32FC2 || !map.isContinuous() || quats == nullptr) return -1;
  float* q = static_cast<float*>(quatBuffer_->content());
  if (q == nullptr) return -1;
  // Narrowed to float in unchanged order; the kernel reads four values as one (x, y, z, w) sample.
  for (int i = 0; i < kReadoutSamples * 4; ++i) q[i] = static_cast<float>(quats[i]);
  paramBuffer_->Upload(&param, sizeof(param));

  std::shared_ptr<lumo::MetalCommandBuffer> commands = context_->NewCommandBuffer();
  if (!commands) return -1;
  auto encoder = std::make_shared<lumo::MetalComputeCommandEncoder>();
  // Each step runs only if the ones before it succeeded, so err keeps the first failure for the
  // log. The slots must match the kernel: texture 0, parameters in buffer 0, quaternions in buffer
  // 1.
  lumo::aError err = encoder->Create(commands);
  if (err.code == 0) err = encoder->SetComputePipelineSate(pipeline_);
  if (err.code == 0) {
    encoder->SetTexture(mapTexture_, 0, true);
    encoder->SetBuffer(paramBuffer_, 0, 0, false);
    encoder->SetBuffer(quatBuffer_, 1, 0, false);
    err = encoder->Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
  }
  if (err.code == 0) err = encoder->EndEncoding();
  if (err.code != 0) {
    STILLVANE_LOG("Submit") << "lumo: " << err.toString();
    return -1;
  }
  if (commands->Commit().code != 0) return -1;
  // Stored only after a successful commit, so Wait never blocks on work that was not started.
  commandBuffer_ = std::move(commands);
  // Copying a cv::Mat shares its pixels, so Wait writes into the caller's map. If the Mat wraps
  // outside memory, that memory must live until then.
  output_ = map;
  return 0;
}

// Takes the pending state out before waiting, so a second Wait, or one after a failed Submit,
// returns -1 and touches no map.
int StillvaneMapMetal::Wait() {
  if (!commandBuffer_) return -1;
  std::shared_ptr<lumo::MetalCommandBuffer> commands = std::move(commandBuffer_);
  cv::Mat out = output_;
  output_ = cv::Mat();
  // The texture is read only after the kernel has finished; on failure the map keeps its old
  // contents.
  if (commands->WaitUntilCompleted().code != 0) return -1;
  return mapTexture_->Download(out).code == 0 ? 0 : -1;
}

}  // namespace stillvane
