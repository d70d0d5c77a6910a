// The runtime's side of the run-time overlays: dispatch and the miss handler
// ask whatever overlay service is installed (the overlay loader installs one
// while it runs).
#include "runtime/selfheal.h"

#include "runtime/machine_internal.h"
#include "runtime/runtime_inline.h"
#include "runtime/runtime_internal.h"

namespace gbakiln {
namespace {

const OverlayService* s_service = nullptr;

}  // namespace

void set_overlay_service(const OverlayService* service) { s_service = service; }

bool overlay_service_request_compile(uint32_t pc, bool thumb) {
  return s_service != nullptr && s_service->request_compile(pc, thumb);
}

void overlay_charge(uint32_t cycles) { rt_fast_tick(cycles); }

int overlay_should_yield() { return rt_fast_should_yield() ? 1 : 0; }

}  // namespace gbakiln

// Overlays take the in-line paths as generated code does, so they are
// entered with the in-line view up to date, whoever asks: the dispatcher or
// the miss handler after a compile.
extern "C" int overlay_try_dispatch(uint32_t pc, int thumb) {
  const gbakiln::OverlayService* s = gbakiln::s_service;
  if (s == nullptr) return 0;
  gbakiln::refresh_attention();
  return s->try_dispatch(pc, thumb);
}
