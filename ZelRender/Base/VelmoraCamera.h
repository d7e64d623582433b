// The camera models whose files the render library understands. One immutable singleton per
// model; code identifies a model by the address of its singleton (the class constants).
#pragma once

#include <string>

namespace zelrender {

class VelmoraCamera {
 public:
  // The render models give the values their meaning.
  enum class Facing : int {};

  // The model with exactly this display name; else the Fenwy model when the lower-cased text
  // contains "fenwy"; else null.
  static const VelmoraCamera* CameraByName(const std::string& name);
  const std::string& Name() const { return *name_; }

  static const VelmoraCamera* const CameraBrac;
  static const VelmoraCamera* const Tobbel;
  static const VelmoraCamera* const Fenwy;
  static const VelmoraCamera* const Sorra;
  static const VelmoraCamera* const Kessa;
  static const VelmoraCamera* const TobbelS;
  static const VelmoraCamera* const SorraK;
  static const VelmoraCamera* const QUIRRA;
  static const VelmoraCamera* const MIRT;
  static const VelmoraCamera* const Ondri;
  static const VelmoraCamera* const SorraKS;
  static const VelmoraCamera* const SorraH;
  static const VelmoraCamera* const MIRT2;
  static const VelmoraCamera* const SorraRS;
  static const VelmoraCamera* const Tarn;

  VelmoraCamera(const VelmoraCamera&) = delete;
  VelmoraCamera& operator=(const VelmoraCamera&) = delete;

 protected:
  explicit VelmoraCamera(const char* name) : name_(new std::string(name)) {}
  ~VelmoraCamera() { delete name_; }

 private:
  const std::string* name_;
};

#define ZELRENDER_CAMERA_MODEL(Class)  \
  class Class : public VelmoraCamera { \
   public:                             \
    static const Class instance;       \
                                       \
   private:                            \
    Class();                           \
  };
ZELRENDER_CAMERA_MODEL(VelmoraCameraBrac)
ZELRENDER_CAMERA_MODEL(VelmoraCameraTobbel)
ZELRENDER_CAMERA_MODEL(VelmoraCameraFenwy)
ZELRENDER_CAMERA_MODEL(VelmoraCameraSorra)
ZELRENDER_CAMERA_MODEL(VelmoraCameraKessa)
ZELRENDER_CAMERA_MODEL(VelmoraCameraTobbelS)
ZELRENDER_CAMERA_MODEL(VelmoraCameraSorraK)
ZELRENDER_CAMERA_MODEL(VelmoraCameraQUIRRA)
ZELRENDER_CAMERA_MODEL(VelmoraCameraMIRT)
ZELRENDER_CAMERA_MODEL(VelmoraCameraOndri)
ZELRENDER_CAMERA_MODEL(VelmoraCameraSorraKS)
ZELRENDER_CAMERA_MODEL(VelmoraCameraSorraH)
ZELRENDER_CAMERA_MODEL(VelmoraCameraMIRT2)
ZELRENDER_CAMERA_MODEL(VelmoraCameraSorraRS)
ZELRENDER_CAMERA_MODEL(VelmoraCameraOrbik)
ZELRENDER_CAMERA_MODEL(VelmoraCameraTarn)
#undef ZELRENDER_CAMERA_MODEL

}  // namespace zelrender
