/*
 * Ties one core and one graphics object to the context's lifetime, with the graphics pointing back
 * at it.
 */
#include "Core/App/AppContext.h"

#include "Core/Memory.h"
#include "Gfx/Gfx.h"

namespace Oryol {

AppContext::AppContext() {
  core_ = Memory::New<Oryol::Core>();
  gfx_ = Memory::New<Oryol::Gfx>();
  gfx_->SetAppContext(this);
}

AppContext::~AppContext() {
  Memory::Delete(core_);
  Memory::Delete(gfx_);
  platformData_ = nullptr;
}

}  // namespace Oryol
