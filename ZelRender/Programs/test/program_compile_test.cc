// Every program set-up compiles and links on llvmpipe, and every uniform block it registers is
// active in the linked program (a missing one would be logged as "not found" and ignored).
#include <gtest/gtest.h>

#include "Gfx/private/gfxState.h"
#include "Programs/ShaderPrograms.h"
#include "program_draw_util.h"

using namespace Oryol;
using Oryol::_priv::glt;
using namespace zelrender;
using program_test::ProgramTest;

namespace {

// One row of the table. `setup` points at a program's static `Setup`, so the ShaderSetup is built
// only inside the test loop and the table itself needs no graphics context.
struct Program {
  const char* name;
  ShaderSetup (*setup)();
  int samplersRead;  // samplers the fragment stage reads (the Right group is never read)
};

// Adding a program means adding a row here, as the loop below knows of no others. `samplersRead`
// is 1 for a single RGBA picture, 2 for NV12 (Y and interleaved UV) and 3 for planar YUV. The
// remap programs read a map texture as well, so PlaneRemap_YUV has 4.
const Program kPrograms[] = {
    {"EquiPlaneProgram", EquiPlaneProgram::Setup, 1},
    {"EquiPlaneProgram_NV12", EquiPlaneProgram_NV12::Setup, 2},
    {"EquiPlaneProgram_YUV", EquiPlaneProgram_YUV::Setup, 3},
    {"MercatorPlaneProgram", MercatorPlaneProgram::Setup, 1},
    {"MercatorPlaneProgram_NV12", MercatorPlaneProgram_NV12::Setup, 2},
    {"MercatorPlaneProgram_YUV", MercatorPlaneProgram_YUV::Setup, 3},
    {"NormalProgram", NormalProgram::Setup, 1},
    {"NormalProgramSingleFetch", NormalProgramSingleFetch::Setup, 1},
    {"NormalProgram_NV12", NormalProgram_NV12::Setup, 2},
    {"NormalProgram_YUV", NormalProgram_YUV::Setup, 3},
    {"NormalProgram2", NormalProgram2::Setup, 1},
    {"QuadProgram", QuadProgram::Setup, 1},
    {"RepeatPaddingProgram", RepeatPaddingProgram::Setup, 1},
    {"MirrorPaddingProgram", MirrorPaddingProgram::Setup, 1},
    {"Remap", Remap::Setup, 2},
    {"PlaneRemap", PlaneRemap::Setup, 2},
    {"PlaneRemap_NV12", PlaneRemap_NV12::Setup, 3},
    {"PlaneRemap_YUV", PlaneRemap_YUV::Setup, 4},
    {"RGBToYUV_YPlnaeProgram", RGBToYUV_YPlnaeProgram::Setup, 1},
    {"RGBToYUV_UVPlnaeProgram", RGBToYUV_UVPlnaeProgram::Setup, 1},
    {"StickerFlattenProgram", StickerFlattenProgram::Setup, 1},
    {"NV12ToRGBProgram", NV12ToRGBProgram::Setup, 2},
    {"YUV420PToRGBProgram", YUV420PToRGBProgram::Setup, 3},
};

}  // namespace

TEST_F(ProgramTest, EveryProgramLinksWithAllBlocksAndReadSamplersActive) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // The log is emptied first so that both counts below belong to this program alone.
    gfx_test::Logger().Clear();
    const ShaderSetup setup = p.setup();
    const Id id = gfx.CreateResource(setup);
    // This one has to be an ASSERT, because the lookups below use the linked GL program. It leaves
    // the whole test, so rows after a broken program are not tried.
    ASSERT_EQ(state().resourceContainer.shaders.QueryState(id), ResourceState::Valid);
    EXPECT_EQ(gfx_test::Logger().Count("not found"), 0);
    EXPECT_EQ(gfx_test::Logger().Count("failed"), 0);
    const auto* shd = state().resourceContainer.shaders.Lookup(id);
    ASSERT_NE(shd, nullptr);
    int active = 0;
    for (int i = 0; i < setup.NumTextures(); i++) {
      // GL returns -1 for a name that is not an active uniform of the linked program, which
      // includes a sampler the linker dropped as unread. The comparison is exact, so a sampler
      // that becomes read fails the test just as a lost one does.
      if (glt->GetUniformLocation(shd->glProgram, setup.TexName(i).AsCStr()) != -1) active++;
    }
    EXPECT_EQ(active, p.samplersRead);
    // The first registered sampler is always read.
    EXPECT_NE(glt->GetUniformLocation(shd->glProgram, setup.TexName(0).AsCStr()), -1);
  }
}

TEST_F(ProgramTest, TheShaderCacheSharesOneShaderPerSetupName) {
  // The two QuadProgram setups are separate objects, so equal ids show that the cache matches by
  // content and not by address.
  const Id a = gfx.CreateOrGetResourceFromCache(QuadProgram::Setup());
  const Id b = gfx.CreateOrGetResourceFromCache(QuadProgram::Setup());
  const Id c = gfx.CreateOrGetResourceFromCache(NormalProgram::Setup());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}
