// The game session over the demo game with run options of the tests' own,
// for what this game's own options leave off.
//
// The view: a game that can render a view following the window (up to
// 400x320), says when it learns the margins and which view the frames start
// with (and the view geometry published then), and resizes its window at given picture frames:
//   VIEW_TEST_PLAN="20:1000x480;60:600x600;100:quit"
// VIEW_TEST_POLICY asks for a presentation policy: "fixed" (the native
// view) or "top" (the picture anchored at the top).
//
// Netplay: VIEW_TEST_NETPLAY makes the session a netplay session, with a
// runner whose boot function prints the record it was given and returns 42
// ("boot") or a runner without one ("noboot"). VIEW_TEST_RETAIL=1 takes the
// BIOS stand-in as the retail BIOS; VIEW_TEST_NO_ROM_SHA1=1 leaves the ROM
// digest out of the run options. An exception that leaves the session is
// reported with its kind, as the program's entry reports it.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/ppu_wide.h"
#include "kiln_identity.h"
#include "session/game_session.h"
#include "session/netplay_boot.h"
#include "session/run_options.h"
#include "session/touch_input.h"

namespace {

struct Step {
  unsigned long long frame = 0;
  int w = 0, h = 0;  // 0x0: quit
};

std::vector<Step> g_plan;
size_t g_next = 0;
std::string g_last_view;

std::vector<Step> parse_plan(const char* text) {
  std::vector<Step> out;
  const std::string s = text ? text : "";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(pos, end - pos);
    Step step;
    if (std::sscanf(item.c_str(), "%llu:%dx%d", &step.frame, &step.w, &step.h) == 3 ||
        std::sscanf(item.c_str(), "%llu:quit", &step.frame) == 1)
      out.push_back(step);
    pos = end + 1;
  }
  return out;
}

// Runs on the game thread: at the start of every frame, and from the view
// layout when the view changed.
void frame_started(const gbakiln::FrameStartInfo* info) {
  // The view it is told of, and the geometry published to the widescreen
  // globals (width, left, right, larger margin, active).
  char view[160];
  std::snprintf(view, sizeof view, "view=%ux%u margins=%u/%u/%u/%u published=%u:%u/%u/%u/%d", info->view_width,
                info->view_height, info->margin_left, info->margin_right, info->margin_top, info->margin_bottom,
                g_ws_view_width, g_ws_extra_left, g_ws_extra_right, g_ws_extra, g_ws_active);
  if (g_last_view != view) {
    g_last_view = view;
    std::fprintf(stderr, "frame_start frame=%llu %s\n", static_cast<unsigned long long>(info->frame), view);
    std::fflush(stderr);
  }
  SDL_Window* window = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetWindowFromID(1) : nullptr;
  if (!window) return;
  while (g_next < g_plan.size() && g_plan[g_next].frame <= info->frame) {
    const Step& step = g_plan[g_next++];
    if (step.w > 0) {
      SDL_SetWindowSize(window, step.w, step.h);
    } else {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  }
}

void margins_learned(uint32_t left, uint32_t right) {
  std::fprintf(stderr, "margins_callback left=%u right=%u\n", left, right);
  std::fflush(stderr);
}

void view_policy(gbakiln::ViewPolicy* policy) {
  const char* p = std::getenv("VIEW_TEST_POLICY");
  if (!p) return;
  if (std::strcmp(p, "fixed") == 0) policy->native_view = 1;
  if (std::strcmp(p, "top") == 0) policy->anchor_top = 1;
}

gbakiln::NetplayRunner* g_runner = nullptr;

int print_boot(gbakiln::NetplayRunner* runner, gbakiln::GbaNetplayBoot* b) {
  std::printf(
      "netplay_boot runner=%d bios_sha1=%s rom_bytes=%zu rom_sha1=%s title=%s screen=%s save=%s/%llu/%s "
      "save_path=%s exe_dir=%s rom_path=%s bios_path=%s scale=%d fullscreen=%d volume=%d frames=%d linear=%d "
      "sharp=%d fps=%d affine=%d\n",
      runner == g_runner, b->bios ? b->bios->sha1_hex.c_str() : "-", b->rom ? b->rom->size() : 0, b->rom_sha1.c_str(),
      b->title.c_str(), b->screen.c_str(), gba::save_type_name(b->save.type),
      static_cast<unsigned long long>(b->save.size), gbakiln::save_type_source_name(b->save.source),
      b->save_path.c_str(), b->exe_dir.c_str(), b->rom_path.c_str(), b->bios_path.c_str(), b->scale, b->fullscreen,
      b->volume, b->frame_limit, b->linear_filter, b->sharp_filter, b->fps_readout, b->affine_filter);
  std::fflush(stdout);
  return 42;
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  gbakiln::RunOptions options;
  gbakiln::fill_game_run_options(options, "");
  options.rom_sha1 = env_is("VIEW_TEST_NO_ROM_SHA1", "1") ? nullptr : GBAKILN_BUILT_ROM_SHA1;
  options.resize_capable = true;
  options.resize_max_width = 400;
  options.resize_max_height = 320;
  options.view_policy = view_policy;
  options.margins_callback = margins_learned;
  options.frame_start_hook = frame_started;
  g_plan = parse_plan(std::getenv("VIEW_TEST_PLAN"));

  if (const char* mode = std::getenv("VIEW_TEST_NETPLAY")) {
    auto runner = std::make_shared<gbakiln::NetplayRunner>();
    runner->netplay_session = true;
    if (std::strcmp(mode, "boot") == 0) runner->boot = print_boot;
    g_runner = runner.get();
    options.netplay_runner = runner;
  }
  if (env_is("VIEW_TEST_RETAIL", "1")) gbakiln::set_expected_images(nullptr, GBAKILN_BUILT_BIOS_SHA1);

  try {
    return gbakiln::run_game(argc, argv, options);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "exception invalid_argument: %s\n", e.what());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "exception runtime_error: %s\n", e.what());
  }
  return 1;
}
