// The Super Nintendo settings-file reader: arbitrary text over a settings
// record. Reading never touches bytes outside the mapped fields, and every
// text field it fills stays terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LauncherProfile p;
  std::memset(&p, 0, sizeof p);
  p.system_name = "SUPER NINTENDO";
  // The first byte decides which optional rows the profile offers.
  const uint8_t offers = size ? data[0] : 0;
  p.shaders_offered = offers & 1;
  p.snes_display_aspect = (offers >> 1) & 1;
  p.frame_blend_offered = (offers >> 2) & 1;
  p.vsync_offered = (offers >> 3) & 1;
  p.renderer_offered = (offers >> 4) & 1;
  p.has_msu1_patch = (offers >> 5) & 1;
  p.run_ahead_offered = (offers >> 6) & 1;
  p.rewind_offered = (offers >> 7) & 1;
  LauncherSettings s;
  std::memset(&s, 0, sizeof s);
  s.pad_mode[0] = 0x5A5A5A5A;  // a field no key maps to
  lm_settings_apply_ini(&s, &p, reinterpret_cast<const char*>(data), size);
  if (s.pad_mode[0] != 0x5A5A5A5A) std::abort();
  const char* texts[] = {s.shader_path, s.renderer_id, s.msu1_dir, s.pad_guid[0], s.pad_guid[1]};
  const size_t sizes[] = {sizeof s.shader_path, sizeof s.renderer_id, sizeof s.msu1_dir, sizeof s.pad_guid[0],
                          sizeof s.pad_guid[1]};
  for (int i = 0; i < 5; ++i) {
    if (!std::memchr(texts[i], '\0', sizes[i])) std::abort();
  }
  if (s.vsync < 0 || s.vsync > 3 || s.aspect < 0 || s.aspect > 2 || s.output_method < 0 || s.output_method > 2) {
    std::abort();
  }
  return 0;
}
