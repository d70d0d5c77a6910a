// The digests of the images a game program was translated from, registered
// before main as the images the user's files must match. Compiled into each
// game program together with its generated kiln_identity.h; not part of the
// session library.
#include "kiln_identity.h"
#include "session/run_options.h"

namespace {

[[maybe_unused]] const bool kRegistered =
    (gbakiln::set_expected_images(GBAKILN_BUILT_ROM_SHA1, GBAKILN_BUILT_BIOS_SHA1), true);

}  // namespace
