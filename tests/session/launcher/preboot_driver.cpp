// The program's start-up with a stand-in launcher window (the window stack is
// linked in, its launcher replaced) and a stand-in game session, so the pre-boot can be watched from outside: the
// launcher answers as PREBOOT_RESULT, PREBOOT_ROM and PREBOOT_BIOS say and logs what it was handed to launcher.log; the
// session prints its arguments, the battery save of the run options and the key-input trace switch. With
// PREBOOT_SESSION set to "real" the real game session runs instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/switches.h"
#include "launcher/launcher.h"
#include "session/game_session.h"
#include "session/startup.h"
#include "session/window_module.h"

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int print_args(int argc, char** argv, const gbakiln::RunOptions& options) {
  for (int i = 0; i < argc; ++i) std::printf("ARG %s\n", argv[i]);
  std::printf("SAVE %s\n", options.save_path ? options.save_path : "(null)");
  const auto& replay = gbakiln::switches::value(gbakiln::switches::GBAKILN_INPUT_REPLAY);
  std::printf("REPLAY %s\n", replay ? replay->c_str() : "(unset)");
  return 0;
}

int stand_in_launcher(const char* title, LauncherSettings* s, const LauncherProfile* p, const char* base_dir,
                      const char* start_rom, char* out, size_t out_size) {
  std::FILE* log = std::fopen("launcher.log", "w");
  if (log) {
    std::fprintf(log, "title=%s\nbase=%s\nstart_rom=%s\n", title, base_dir, start_rom ? start_rom : "(null)");
    std::fprintf(log, "scale=%d volume=%d screen=%d fullscreen=%d audio=%d rate=%d output=%d p1=%d p2=%d\n",
                 s->window_scale, s->volume, s->screen_kind, s->fullscreen, s->audio_enabled, s->audio_rate,
                 s->output_method, s->player_source[0], s->player_source[1]);
    std::fprintf(log, "bios_path=%s\nassist=%d ff=%d keys=%d,%d pads=%d,%d\n", s->bios_path, s->assist_tools_on,
                 s->ff_multiplier, s->assist_keys[0], s->assist_keys[1], s->assist_pads[0], s->assist_pads[1]);
    std::fprintf(log, "system=%s tag=%s noun=%s players=%d screen_offered=%d bios_required=%d\n", p->system_name,
                 p->console_tag, p->media_noun, p->player_count, p->screen_kind_offered, p->system_panel_offered);
    std::fprintf(log, "sha1_count=%llu sha1=%s\nsave=%s\nconfig=%s\nkeybinds=%s\n",
                 static_cast<unsigned long long>(p->expected_sha1_count),
                 p->expected_sha1_count ? p->expected_sha1[0] : "", p->save_path ? p->save_path : "(null)",
                 p->config_path, p->keybinds_path);
    if (const LauncherConfigKeys* k = p->config_keys) {
      std::fprintf(log, "skip=[%s] %s\nhotkeys=", k->skip_section ? k->skip_section : "(null)",
                   k->skip_key ? k->skip_key : "(null)");
      for (const char* const* pair = k->hotkey_defaults; pair && pair[0]; pair += 2)
        std::fprintf(log, "%s:%s,", pair[0], pair[1] ? pair[1] : "(null)");
      std::fprintf(log, "\n");
    }
    KilnLauncherCBiosVerify v;
    for (const char* path : {"", env("PREBOOT_BIOS"), env("PREBOOT_ROM")}) {
      std::memset(&v, 0, sizeof v);
      const int rc = p->bios_verify(path, &v);
      std::fprintf(log, "verify[%s]=%d ok=%d %s\n", path, rc, v.ok, v.message);
    }
    std::fclose(log);
  }
  const int result = std::atoi(env("PREBOOT_RESULT"));
  // The player's changes, whether Play follows or the window is closed.
  if (*env("PREBOOT_SCALE")) s->window_scale = std::atoi(env("PREBOOT_SCALE"));
  if (*env("PREBOOT_FULLSCREEN")) s->fullscreen = std::atoi(env("PREBOOT_FULLSCREEN"));
  if (*env("PREBOOT_SCREEN")) s->screen_kind = std::atoi(env("PREBOOT_SCREEN"));
  if (result == 0 || result == 3) {
    std::snprintf(out, out_size, "%s", env("PREBOOT_ROM"));
    std::snprintf(s->bios_path, sizeof s->bios_path, "%s", env("PREBOOT_BIOS"));
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // The window stack linked in, with the stand-in in place of its launcher.
  static GkWindowModule table = *gbakiln::window_stack_table();
  table.run_launcher = &stand_in_launcher;
  gbakiln::use_linked_window_module(&table);
  const bool real = std::strcmp(env("PREBOOT_SESSION"), "real") == 0;
  return gbakiln::run_startup(argc, argv, real ? &gbakiln::run_game : print_args);
}
