// gba_kiln: the offline code generator run by the build.
#include "codegen/kiln_driver.h"
#include "codegen/emit_body.h"

// Hands the command line to kiln_main and returns its 0 or 1 as the exit code. The lambda serves
// as the BodyEmitter: it turns fast_stretches on and passes no hook set, whereas emit_overlay_c
// hooks the function's own entry.
int main(int argc, char** argv) {
  return gbakiln::kiln::kiln_main(argc, argv,
                                  [](const gbakiln::Function& fn, const uint8_t* code, uint64_t size, uint32_t base,
                                     const std::unordered_map<uint64_t, std::string>& names) {
                                    gbakiln::BodyOptions options;
                                    options.fast_stretches = true;
                                    return gbakiln::emit_function_body_str(fn, code, size, base, names, nullptr,
                                                                           nullptr, options);
                                  });
}
