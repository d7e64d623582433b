/*
 * Turns a 16-bit TIFF or DNG tag number into text that people can recognise. DngTagLabel asks the
 * file-local TagName for a name and adds the number whether or not one is found, so a tag outside
 * the table still gets a usable label. Neither function keeps state, so labels can be built on
 * several threads at once.
 */
#include "platform/dng/dng_tags.h"

namespace {

// Gives back a string literal, which lives as long as the program and must not be freed, or null
// for a tag without a case. A new tag needs just one more case here; until then its label falls
// back to the bare number. Two constants with the same value would not compile.
const char* TagName(uint16_t tag) {
  switch (tag) {
    case tcNewSubFileType: return "NewSubFileType";
    case tcImageWidth: return "ImageWidth";
    case tcImageLength: return "ImageLength";
    case tcBitsPerSample: return "BitsPerSample";
    case tcCompression: return "Compression";
    case tcPhotometricInterpretation: return "PhotometricInterpretation";
    case tcMake: return "Make";
    case tcModel: return "Model";
    case tcStripOffsets: return "StripOffsets";
    case tcOrientation: return "Orientation";
    case tcSamplesPerPixel: return "SamplesPerPixel";
    case tcRowsPerStrip: return "RowsPerStrip";
    case tcStripByteCounts: return "StripByteCounts";
    case tcPlanarConfiguration: return "PlanarConfiguration";
    case tcTileWidth: return "TileWidth";
    case tcTileLength: return "TileLength";
    case tcTileOffsets: return "TileOffsets";
    case tcTileByteCounts: return "TileByteCounts";
    case tcSubIFDs: return "SubIFDs";
    case tcSampleFormat: return "SampleFormat";
    case tcCFARepeatPatternDim: return "CFARepeatPatternDim";
    case tcCFAPattern: return "CFAPattern";
    case tcDNGVersion: return "DNGVersion";
    case tcDNGBackwardVersion: return "DNGBackwardVersion";
    case tcUniqueCameraModel: return "UniqueCameraModel";
    case tcCFAPlaneColor: return "CFAPlaneColor";
    case tcCFALayout: return "CFALayout";
    case tcLinearizationTable: return "LinearizationTable";
    case tcBlackLevelRepeatDim: return "BlackLevelRepeatDim";
    case tcBlackLevel: return "BlackLevel";
    case tcBlackLevelDeltaH: return "BlackLevelDeltaH";
    case tcBlackLevelDeltaV: return "BlackLevelDeltaV";
    case tcWhiteLevel: return "WhiteLevel";
    case tcDefaultScale: return "DefaultScale";
    case tcDefaultCropOrigin: return "DefaultCropOrigin";
    case tcDefaultCropSize: return "DefaultCropSize";
    case tcColorMatrix1: return "ColorMatrix1";
    case tcColorMatrix2: return "ColorMatrix2";
    case tcCameraCalibration1: return "CameraCalibration1";
    case tcCameraCalibration2: return "CameraCalibration2";
    case tcAnalogBalance: return "AnalogBalance";
    case tcAsShotNeutral: return "AsShotNeutral";
    case tcAsShotWhiteXY: return "AsShotWhiteXY";
    case tcBaselineExposure: return "BaselineExposure";
    case tcBaselineNoise: return "BaselineNoise";
    case tcBaselineSharpness: return "BaselineSharpness";
    case tcBayerGreenSplit: return "BayerGreenSplit";
    case tcLinearResponseLimit: return "LinearResponseLimit";
    case tcCalibrationIlluminant1: return "CalibrationIlluminant1";
    case tcCalibrationIlluminant2: return "CalibrationIlluminant2";
    case tcBestQualityScale: return "BestQualityScale";
    case tcActiveArea: return "ActiveArea";
    case tcMaskedAreas: return "MaskedAreas";
    case tcForwardMatrix1: return "ForwardMatrix1";
    case tcForwardMatrix2: return "ForwardMatrix2";
    case tcRawImageDigest: return "RawImageDigest";
    case tcOpcodeList1: return "OpcodeList1";
    case tcOpcodeList2: return "OpcodeList2";
    case tcOpcodeList3: return "OpcodeList3";
    default: return nullptr;
  }
}

}  // namespace

// With the standard tag numbers, 50714 becomes "BlackLevel (50714)", while 50740, which has no
// case above, becomes "tag 50740". The reader tests search error texts for the number in
// parentheses, so keep that form for named tags.
std::string DngTagLabel(uint16_t tag) {
  const char* name = TagName(tag);
  // This check has to come before the name is used, since building a std::string from a null
  // pointer is undefined.
  if (name == nullptr) return "tag " + std::to_string(tag);
  return std::string(name) + " (" + std::to_string(tag) + ")";
}
