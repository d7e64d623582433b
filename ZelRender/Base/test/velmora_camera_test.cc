/*
 * Checks that each model is the same object whether reached by its class constant, its instance or
 * its display name, and that inexact names give either the Fenwy model or null. Models are
 * compared by address, so an equal name on another object would not pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "Base/VelmoraCamera.h"

namespace {

using namespace zelrender;

TEST(VelmoraCameraTest, EveryRowByItsName) {
  struct Row {
    // The Orbik row repeats its instance here because VelmoraCamera declares no constant for that
    // model.
    const VelmoraCamera* constant;
    const VelmoraCamera* instance;
    const char* name;
  };
  const Row rows[] = {
      {VelmoraCamera::CameraBrac, &VelmoraCameraBrac::instance, "Velmora Brac"},
      {VelmoraCamera::Tobbel, &VelmoraCameraTobbel::instance, "Velmora Tobbel"},
      {VelmoraCamera::Fenwy, &VelmoraCameraFenwy::instance, "Velmora Fenwy"},
      {VelmoraCamera::Sorra, &VelmoraCameraSorra::instance, "Velmora Sorra"},
      {VelmoraCamera::Kessa, &VelmoraCameraKessa::instance, "Velmora Pimma"},
      {VelmoraCamera::TobbelS, &VelmoraCameraTobbelS::instance, "Velmora Tobbel S"},
      {VelmoraCamera::SorraK, &VelmoraCameraSorraK::instance, "Velmora Sorra2"},
      {VelmoraCamera::QUIRRA, &VelmoraCameraQUIRRA::instance, "Velmora Quirra"},
      {VelmoraCamera::MIRT, &VelmoraCameraMIRT::instance, "Velmora Mirt"},
      {VelmoraCamera::Ondri, &VelmoraCameraOndri::instance, "Velmora SorraR"},
      {VelmoraCamera::SorraKS, &VelmoraCameraSorraKS::instance, "Velmora Sorra K2"},
      {VelmoraCamera::SorraH, &VelmoraCameraSorraH::instance, "Velmora Sorra H"},
      {VelmoraCamera::MIRT2, &VelmoraCameraMIRT2::instance, "Velmora Mirt 2"},
      {VelmoraCamera::SorraRS, &VelmoraCameraSorraRS::instance, "Velmora SorraRS"},
      {&VelmoraCameraOrbik::instance, &VelmoraCameraOrbik::instance, "Velmora Orbik"},
      {VelmoraCamera::Tarn, &VelmoraCameraTarn::instance, "Velmora Tarn"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.constant, row.instance) << row.name;
    // Compares characters, not pointers, because Name() returns a std::string.
    EXPECT_EQ(row.instance->Name(), row.name);
    EXPECT_EQ(VelmoraCamera::CameraByName(row.name), row.instance) << row.name;
  }
}

TEST(VelmoraCameraTest, InexactTexts) {
  struct Case {
    const char* text;
    const VelmoraCamera* expected;
  };
  // "superfenwyish" shows that the fallback matches inside a word, while "fenw" lacks the last
  // letter and gives null.
  const Case cases[] = {
      {"velmora tarn", nullptr},           // exact match is case-sensitive
      {"Velmora Sorra ", nullptr},         // and length-sensitive
      {"Velmora Sorra", VelmoraCamera::Sorra},  // not the longer "Velmora Sorra2"
      {"VELMORA FENWY PRO", VelmoraCamera::Fenwy},
      {"superfenwyish", VelmoraCamera::Fenwy},
      {"FeNwY", VelmoraCamera::Fenwy},
      {"fenw", nullptr},
      {"", nullptr},
      {"ab", nullptr},
  };
  for (const Case& c : cases) {
    // The quotes make a trailing space or an empty text visible in a failure message.
    EXPECT_EQ(VelmoraCamera::CameraByName(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(VelmoraCamera::CameraByName("Velmora Pimma")->Name(), "Velmora Pimma");
  // The explicit length 14 keeps the zero byte and the "x" after the twelve characters of the
  // name; the full string is compared, so it does not match.
  EXPECT_EQ(VelmoraCamera::CameraByName(std::string("Velmora Tarn\0x", 14)), nullptr);
}

}  // namespace
