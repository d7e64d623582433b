/*
 * Creates one constant object per camera model, publishes addresses of these objects as class
 * constants and finds a model from its display text. Identity is the address, so lookups hand out
 * pointers to these same objects and callers must not delete them. The objects are built during
 * static initialisation, so names can be read only once that has happened for this translation
 * unit.
 */
#include "Base/VelmoraCamera.h"

#include <cctype>

namespace zelrender {

// Defined in table order, so the names are made in that order during static initialisation.
#define ZELRENDER_DEFINE_MODEL(Class, name) \
  Class::Class() : VelmoraCamera(name) {}   \
  const Class Class::instance;
// The display name need not follow the class name: VelmoraCameraKessa is "Velmora Pimma" and
// VelmoraCameraSorraK is "Velmora Sorra2". Lookup goes by the string given here, so "Velmora
// Kessa" finds nothing.
ZELRENDER_DEFINE_MODEL(VelmoraCameraBrac, "Velmora Brac")
ZELRENDER_DEFINE_MODEL(VelmoraCameraTobbel, "Velmora Tobbel")
ZELRENDER_DEFINE_MODEL(VelmoraCameraFenwy, "Velmora Fenwy")
ZELRENDER_DEFINE_MODEL(VelmoraCameraSorra, "Velmora Sorra")
ZELRENDER_DEFINE_MODEL(VelmoraCameraKessa, "Velmora Pimma")
ZELRENDER_DEFINE_MODEL(VelmoraCameraTobbelS, "Velmora Tobbel S")
ZELRENDER_DEFINE_MODEL(VelmoraCameraSorraK, "Velmora Sorra2")
ZELRENDER_DEFINE_MODEL(VelmoraCameraQUIRRA, "Velmora Quirra")
ZELRENDER_DEFINE_MODEL(VelmoraCameraMIRT, "Velmora Mirt")
ZELRENDER_DEFINE_MODEL(VelmoraCameraOndri, "Velmora SorraR")
ZELRENDER_DEFINE_MODEL(VelmoraCameraSorraKS, "Velmora Sorra K2")
ZELRENDER_DEFINE_MODEL(VelmoraCameraSorraH, "Velmora Sorra H")
ZELRENDER_DEFINE_MODEL(VelmoraCameraMIRT2, "Velmora Mirt 2")
ZELRENDER_DEFINE_MODEL(VelmoraCameraSorraRS, "Velmora SorraRS")
ZELRENDER_DEFINE_MODEL(VelmoraCameraOrbik, "Velmora Orbik")
ZELRENDER_DEFINE_MODEL(VelmoraCameraTarn, "Velmora Tarn")
#undef ZELRENDER_DEFINE_MODEL

const VelmoraCamera* const VelmoraCamera::CameraBrac = &VelmoraCameraBrac::instance;
// The pointers in this block are constant addresses, set before any constructor runs, so comparing
// them is valid even while other statics are still being initialised.
const VelmoraCamera* const VelmoraCamera::Tobbel = &VelmoraCameraTobbel::instance;
const VelmoraCamera* const VelmoraCamera::Fenwy = &VelmoraCameraFenwy::instance;
const VelmoraCamera* const VelmoraCamera::Sorra = &VelmoraCameraSorra::instance;
const VelmoraCamera* const VelmoraCamera::Kessa = &VelmoraCameraKessa::instance;
const VelmoraCamera* const VelmoraCamera::TobbelS = &VelmoraCameraTobbelS::instance;
const VelmoraCamera* const VelmoraCamera::SorraK = &VelmoraCameraSorraK::instance;
const VelmoraCamera* const VelmoraCamera::QUIRRA = &VelmoraCameraQUIRRA::instance;
const VelmoraCamera* const VelmoraCamera::MIRT = &VelmoraCameraMIRT::instance;
const VelmoraCamera* const VelmoraCamera::Ondri = &VelmoraCameraOndri::instance;
const VelmoraCamera* const VelmoraCamera::SorraKS = &VelmoraCameraSorraKS::instance;
const VelmoraCamera* const VelmoraCamera::SorraH = &VelmoraCameraSorraH::instance;
const VelmoraCamera* const VelmoraCamera::MIRT2 = &VelmoraCameraMIRT2::instance;
const VelmoraCamera* const VelmoraCamera::SorraRS = &VelmoraCameraSorraRS::instance;
const VelmoraCamera* const VelmoraCamera::Tarn = &VelmoraCameraTarn::instance;

const VelmoraCamera* VelmoraCamera::CameraByName(const std::string& name) {
  // The names are distinct, so the order changes only how many comparisons a hit takes, not the
  // result. A model missing from this table cannot be found by the exact match.
  static const VelmoraCamera* const lookupOrder[] = {
      &VelmoraCameraSorraK::instance,  &VelmoraCameraSorra::instance,
      &VelmoraCameraTobbel::instance,  &VelmoraCameraQUIRRA::instance,
      &VelmoraCameraTobbelS::instance, &VelmoraCameraKessa::instance,
      &VelmoraCameraFenwy::instance,   &VelmoraCameraBrac::instance,
      &VelmoraCameraMIRT::instance,    &VelmoraCameraOndri::instance,
      &VelmoraCameraSorraKS::instance, &VelmoraCameraSorraH::instance,
      &VelmoraCameraMIRT2::instance,   &VelmoraCameraSorraRS::instance,
      &VelmoraCameraOrbik::instance,   &VelmoraCameraTarn::instance,
  };
  for (const VelmoraCamera* camera : lookupOrder) {
    if (camera->Name() == name) return camera;
  }
  std::string lower(name);
  // "VELMORA FENWY PRO" becomes "velmora fenwy pro", which holds "fenwy" and so gives the Fenwy
  // model.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("fenwy") != std::string::npos) return &VelmoraCameraFenwy::instance;
  // Callers must test for null before calling Name().
  return nullptr;
}

}  // namespace zelrender
