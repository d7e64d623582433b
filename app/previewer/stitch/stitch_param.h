// StitchParam: the record of one preview job, read from the host's stitch-parameter XML and
// written back (partially) on "Save And Apply".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isp/white_balance.h"
#include "stitch/gyro_data.h"

class TiXmlElement;

class StitchStrategy;  // made by makeupStrategy
class LensImageCache;

struct Rational {
  int32_t num = 0;
  int32_t den = 0;
};

// A file per lens for one moment, exposure bracket or video.
class SourceFileGroup {
 public:
  virtual ~SourceFileGroup() = default;
  // Appends the `src` of every `file` child; with `pattern`, the last '%' and the character
  // after it are replaced by `index`.
  virtual void read(const TiXmlElement* element, bool pattern, int index);
  virtual bool isValid() const { return true; }

  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::string> files;
};

class VideoFileGroup : public SourceFileGroup {
 public:
  double ptsOffset = 0;
  bool enable = true;
  float trimStart = 0;
  float trimEnd = 0;
  float duration = 0;
  Rational avgFrameRate;
  Rational rFrameRate;
  int32_t pixelFormat = 0;
};

struct InputParam {
  enum StitchStrategyType : int { PreviewWindow = 0, PreviewCmd = 1 };

  static int str2Type(const std::string& text);
  static int str2Generation(const std::string& text);
  static int str2EnableStitching(const std::string& text);
  static int str2BurstOutType(const std::string& text);

  bool read(const TiXmlElement* element);

  int32_t type = 0;
  int32_t generation = 0;
  int32_t lensCount = 6;
  std::vector<std::shared_ptr<SourceFileGroup>> fileGroups;
  std::vector<std::shared_ptr<SourceFileGroup>> rawFileGroups;
  std::string audioSrc;
  float interval = 3.0f;
  bool hdrAllReserved = false;
  int32_t enableStitching = 0;
  int32_t outType = 0;
  int32_t usedNums = -1;
  float amount = 1.0f;
  int32_t threshold = 5;
  float radius = 1.0f;
  bool useAnotherAlgrithm = false;
  float validScopeStart = 0;
  float validScopeEnd = 0;
  std::string fwVersion;

 private:
  bool readTimelapseGroups(const TiXmlElement* element);
};

class BlendParam {
 public:
  virtual ~BlendParam() = default;
  virtual bool write(TiXmlElement* element) const;
  virtual bool read(const TiXmlElement* element);

  static int prjCropType2StitcherCropType(int type);

  std::string panoOffset;
  std::string stereoLeftOffset;
  std::string stereoRightOffset;
  int32_t type = 0;
  bool useOpticalFlow = true;
  bool useNewOpticalFlow = true;
  bool useDefaultCircle = false;
  bool optimize = false;
  std::string originalOffset;
  std::string savedOffsetPath;
  int32_t lensVersion = 0;
  int32_t lensType = 0;
  int32_t captureTimeIndex = 0;
  int64_t captureTime = 0;
  int64_t previewTime = 0;
  bool hasCalibration = false;
  bool useDefaultOffset = false;
  bool useTopFixer = false;
  float vr180Yaw = 3.14159265358979323846f;
  float templateBlendAngle = 0.5f;
  float opticalBlendAngle = 20.0f;
  bool enableColorAdjustment = false;
  bool enableDefectPixelCorrection = true;
  bool enableVantrel = true;
  bool useOriginalOffset = false;
  std::string lutPath;
  std::string modelPath;
  lumo::DngImageParams dngParams;
  int32_t blendAlgorithm = 2;
  bool hasDngParams = false;
  int32_t mode = 0;
  int32_t samplingLevel = 1;
  std::vector<bool> leftEyeSelection;
  std::vector<bool> rightEyeSelection;
};

class StitchingPreference {
 public:
  virtual ~StitchingPreference() = default;
  virtual bool read(const TiXmlElement* element);

  bool auto_ = false;  // the XML attribute "auto"
  bool encodeUseHardware = false;
  bool decodeUseHardware = false;
  int32_t encodeThreads = 4;
  int32_t decodeThreads = 2;
  int32_t decodeCount = 6;
  int32_t blenderType = 5;
  std::string preset = "ultrafast";
  std::string profile = "baseline";
  bool hdrPreferSaturation = false;
};

struct GyroParam {
  bool read(const TiXmlElement* element);

  double timeOffset = 9223372036854775808.0;  // 2^63: not given
  std::vector<double> startTs;
  int32_t version = 1;
  int32_t type = 3;
  bool enable = true;
  bool enableStillvane = false;
  bool stillvaneModeTwo = false;
  int32_t stillvaneMode = 1;
  int32_t filter = 6;
  std::vector<std::string> files;
  std::shared_ptr<vlm::ostra::GyroData> gyroData;
  double gravityX = 0, gravityY = 0, gravityZ = 1.0;
  double diffQuatX = 0, diffQuatY = 0, diffQuatZ = 0, diffQuatW = 1.0;
  double sweepTime = 0;
  double delayTime = 0;
  float imuRotationX = 0, imuRotationY = 0, imuRotationZ = 0, imuRotationW = 1.0f;
  bool hasCalibration = false;
};

struct OutputParam {
  static int str2AVPixelFormat(const std::string& text);
  bool read(const TiXmlElement* element);

  int32_t width = 1920;
  int32_t height = 960;
  std::string dst;
  float bitrate = 30000.0f;
  int32_t fpsNum = 0;
  int32_t fpsDen = 0;
  int32_t codec = 27;
  bool isVideo = true;
  bool useInterpolation = false;
  int32_t audioType = 1;
  int32_t audioDevice = 0;
  int32_t format = 0;
  int32_t pixelFormat = 0;
};

struct ColorParam {
  bool read(const TiXmlElement* element);

  int32_t brightness = 0, contrast = 0, highlight = 0, shadow = 0, saturation = 0,
          tempture = 0, tint = 0, sharpness = 0;
  bool isDefault = true;
};

struct DepthMapParam {
  bool read(const TiXmlElement* element);

  bool enable = false;
  std::string path;
  bool inverse = true;
  bool isDefault = true;
};

struct LogoParam {
  bool read(const TiXmlElement* element);

  std::string src;
  float angle = 30.0f;
  float rotationX = 0, rotationY = 0, rotationZ = 0, rotationW = 1.0f;
  bool isDefault = true;
};

struct GpsParam {
  bool read(const TiXmlElement* element);

  int32_t status = 0;
  double latitude = 0, longitude = 0, altitude = 0, velocity_east = 0, velocity_north = 0,
         velocity_up = 0, h_accuracy = 0, v_accuracy = 0, speed_accuracy = 0;
  bool valid = false;
};

class StitchParam : public std::enable_shared_from_this<StitchParam> {
 public:
  StitchParam() = default;
  StitchParam(const StitchParam& other)
      : std::enable_shared_from_this<StitchParam>(),
        input(other.input),
        blend(other.blend),
        preference(other.preference),
        gyro(other.gyro),
        output(other.output),
        color(other.color),
        depthMap(other.depthMap),
        logo(other.logo),
        gps(other.gps),
        strategy(other.strategy) {}
  StitchParam& operator=(const StitchParam&) = default;

  // Reads the file at `path`; false (with a log record) when the job is unusable.
  bool parseXml(const std::string& path);
  // The same from a document held in memory; `path` is only named in log records.
  bool parseXmlText(const std::string& text, const std::string& path);
  // Writes the partial document for the host; false when nothing (or not all) was written.
  bool DumpXml(const std::string& path) const;
  // The document DumpXml writes; false when an element could not be added.
  bool DumpXmlText(const std::string& path, std::string* text) const;

  // Completes the groups from the media: 0, or 1003 when the sources cannot be used. A photo
  // is read through `photos` when one is given, so that a caller that keeps its lens photos
  // does not decode the first one again.
  int detectSourceInfo(LensImageCache* photos = nullptr);
  int detectImageInfo(LensImageCache* photos = nullptr);
  int detectVideoInfo();
  // Replaces `strategy` by a resolved one of the class `type` chooses.
  void makeupStrategy(InputParam::StitchStrategyType type);

  InputParam input;
  BlendParam blend;
  StitchingPreference preference;
  GyroParam gyro;
  OutputParam output;
  ColorParam color;
  DepthMapParam depthMap;
  LogoParam logo;
  GpsParam gps;
  std::shared_ptr<StitchStrategy> strategy;
};
