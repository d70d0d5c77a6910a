// The C source of one run-time overlay: the guest function at the missed
// address, found by a fresh function finder over the current code image and
// wrapped with the exports the loader looks up.
#include "codegen/overlay_source.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/appendf.h"
#include "codegen/emit_body.h"
#include "codegen/function_finder.h"

namespace gbakiln {

std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                           uint32_t* end_out) {
  if (code == nullptr || code_size == 0) return "";
  FunctionFinder finder(code, code_size, code_base);
  FunctionSeed seed;
  seed.addr = pc;
  seed.mode = thumb ? kModeThumb : kModeArm;
  finder.add_seed(seed);
  finder.run(256);
  const Function* found = nullptr;
  for (const Function& f : finder.functions) {
    if (f.start == pc && is_thumb(f.mode) == thumb) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) return "";
  if (end_out != nullptr) *end_out = found->end;

  const std::unordered_set<uint64_t> hooks{static_cast<uint64_t>(found->start) * 2u + (thumb ? 1u : 0u)};
  const std::unordered_map<uint64_t, std::string> no_names;
  const std::string body = emit_function_body_str(*found, code, code_size, code_base, no_names, nullptr, &hooks);

  std::string s;
  s += "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
  appendf(s, "// function 0x%08X mode=%s end=0x%08X\n", pc, thumb ? "thumb" : "arm", found->end);
  s += "#include \"overlay_runtime_arm.h\"\n\n";
  s += "#ifdef _WIN32\n"
       "#define OVL_DLLEXPORT __declspec(dllexport)\n"
       "#else\n"
       "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n"
       "#endif\n"
       "#ifdef __cplusplus\n"
       "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n"
       "#else\n"
       "#define OVL_EXPORT OVL_DLLEXPORT\n"
       "#endif\n"
       "\n";
  s += "const GbaOverlayCallbacks* g_ovl = 0;\n";
  appendf(s, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n", kOverlayAbi);
  s += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
  appendf(s, "OVL_EXPORT void func_%08X(void) {\n", pc);
  s += body;
  s += "}\n";
  return s;
}

}  // namespace gbakiln
