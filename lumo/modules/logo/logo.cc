/*
 * Hides the choice of logo painter behind one class: the constructor creates the painter for the
 * requested layout and device, and the later calls go to that same object. Settings therefore stay
 * with the painter between frames.
 */
#include "logo/logo.h"

#include "logo/logo_base.h"
#include "logo/logo_cpu.h"
#include "logo/logo_ocl.h"

namespace vlm {
namespace {

std::shared_ptr<LogoBase> makePainter(Logo::LogoType type) {
  switch (type) {
    case Logo::LOGO_CPU_YUV420P: return std::make_shared<LogoCPUYUV420P>();
    case Logo::LOGO_CPU_NV12: return std::make_shared<LogoCPUNV12>();
    case Logo::LOGO_OCL_BGR: return std::make_shared<LogoOCLBGR>();
    case Logo::LOGO_OCL_YUV420P: return std::make_shared<LogoOCLYUV420P>();
    case Logo::LOGO_OCL_NV12: return std::make_shared<LogoOCLNV12>();
    default: return std::make_shared<LogoCPUBGR>();
  }
}

}  // namespace

// An unlisted type is stored in logoType as given, although the painter is then the CPU BGR one.
Logo::Logo(LogoType type) : logoType(type), painter(makePainter(type)) {}
Logo::~Logo() = default;

void Logo::setTransformType(TRANSFORMTYPE transformType) { painter->transformType = transformType; }
void Logo::setPanoType(PANOTYPE panoType) { painter->panoType = panoType; }
// Goes through a method, unlike the two plain settings above, because the painter's sample factor
// has to change with the type.
void Logo::setBitType(BITTYPE bitType) { painter->setBitType(bitType); }
void Logo::setLogoImage(cv::InputArray image, float angle) { painter->setLogoImage(image, angle); }
void Logo::setRotation(cv::InputArray rotation) { painter->setRotation(rotation); }
void Logo::postLogo(cv::InputOutputArray image) { painter->postLogo(image); }

}  // namespace vlm
