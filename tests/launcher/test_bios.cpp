// The BIOS choice as the host's check answers it, and the Play gate.
#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// A scripted host check: accepts files whose name contains "good", asks for
// a rebuild for names containing "regen", and counts its calls.
int g_calls = 0;
int scripted_verify(const char* path, KilnLauncherCBiosVerify* out) {
  ++g_calls;
  const std::string p = path ? path : "";
  if (p.empty()) {
    std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS required (16 KB).");
  } else if (p.find("good") != std::string::npos) {
    out->ok = 1;
    std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS verified (16 KB).");
  } else if (p.find("regen") != std::string::npos) {
    out->ok = 1;
    out->needs_regen = 1;
  } else if (p.find("broken") != std::string::npos) {
    return 0;
  } else {
    std::snprintf(out->message, sizeof out->message, "BIOS SHA-1 mismatch.");
  }
  return 1;
}

class Bios : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    for (const char* n : {"good.bin", "bad.bin", "regen.bin", "broken.bin", "game.gba"}) {
      lt::write_bytes(dir.path() / n, lt::image(16384, 1));
    }
    p.system_name = "GAME BOY ADVANCE";
    p.system_panel_offered = 1;
    p.bios_verify = scripted_verify;
  }
  void init() { launcher_model_init(m.m, nullptr, &p, "game.gba"); }
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
};

TEST_F(Bios, PickingAndClearing) {
  init();
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);
  launcher_model_request_bios_path(m.m, "bad.bin");
  EXPECT_STREQ(m->bios_message, "BIOS SHA-1 mismatch.");
  EXPECT_EQ(m->settings.bios_path[0], '\0');
  launcher_model_request_bios_path(m.m, "good.bin");
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_EQ(launcher_model_can_launch(m.m), 1);
  const std::string chosen = m->settings.bios_path;
  EXPECT_EQ(chosen, fs::canonical("good.bin").string());

  // The same file again does nothing; the same name in other letters is
  // another file here and is asked about.
  const int calls = g_calls;
  launcher_model_request_bios_path(m.m, "good.bin");
  EXPECT_EQ(g_calls, calls);
  launcher_model_request_bios_path(m.m, "GOOD.BIN");
  EXPECT_GT(g_calls, calls);

  // A wrong file keeps the accepted BIOS and its verdict.
  launcher_model_request_bios_path(m.m, "bad.bin");
  EXPECT_EQ(std::string(m->settings.bios_path), chosen);
  EXPECT_EQ(m->bios_ok, 1);
  // Clearing asks the host, which requires a BIOS: nothing changes but the
  // message.
  launcher_model_request_bios_path(m.m, "");
  EXPECT_STREQ(m->bios_message, "Retail Game Boy Advance BIOS required (16 KB).");
  EXPECT_EQ(std::string(m->settings.bios_path), chosen);
}

TEST_F(Bios, FailedCheckAndRebuildRequest) {
  init();
  launcher_model_request_bios_path(m.m, "broken.bin");
  EXPECT_STREQ(m->bios_message, "BIOS verification failed.");
  EXPECT_EQ(m->bios_confirm_open, 1);  // a failed call counts as a rebuild request
  launcher_model_bios_confirm_cancel(m.m);
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(m->bios_pending_path[0], '\0');

  launcher_model_request_bios_path(m.m, "regen.bin");
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_NE(std::string(m->bios_message).find("not compiled into the current build"), std::string::npos);
  // Without setup jobs the accepted switch is put back at once.
  launcher_model_bios_confirm_accept(m.m);
  EXPECT_EQ(m->settings.bios_path[0], '\0');
  EXPECT_EQ(m->bios_previous_saved, 0);
}

TEST_F(Bios, BlocksPlay) {
  init();
  EXPECT_EQ(launcher_model_bios_blocks_play(m.m), 0);  // no BIOS path yet
  launcher_model_set_bios_path(m.m, "bad.bin");
  EXPECT_EQ(launcher_model_bios_blocks_play(m.m), 1);
  launcher_model_bios_play_prompt(m.m);
  EXPECT_EQ(m->bios_play_prompt, 1);
  launcher_model_bios_play_cancel(m.m);
  EXPECT_EQ(m->bios_play_prompt, 0);
  launcher_model_set_bios_path(m.m, "good.bin");
  EXPECT_EQ(launcher_model_bios_blocks_play(m.m), 0);
  m->job_running = 1;
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);
}

TEST_F(Bios, WithoutHostCheck) {
  p.bios_verify = nullptr;
  init();
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");
  launcher_model_set_bios_path(m.m, "missing.bin");
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_STREQ(m->bios_message, "BIOS file not found.");
  launcher_model_set_bios_path(m.m, "bad.bin");
  EXPECT_EQ(m->bios_ok, 1);
}

TEST_F(Bios, TooLongPathRefused) {
  init();
  launcher_model_set_bios_path(m.m, "good.bin");
  const std::string chosen = m->settings.bios_path;
  const std::string longer = "/" + std::string(600, 'b');
  launcher_model_request_bios_path(m.m, longer.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), chosen);
  EXPECT_NE(std::string(m->bios_message).find("too long"), std::string::npos);
}

TEST_F(Bios, SetupGatesWithoutSetupJobs) {
  init();
  EXPECT_EQ(launcher_model_setup_media_confirm_only(m.m), 0);
  EXPECT_EQ(launcher_model_setup_needs_bios_regen(m.m), 0);
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.m), nullptr);
  EXPECT_EQ(launcher_model_can_advance_toolchain(m.m), 1);
  EXPECT_EQ(launcher_model_can_finish_setup(m.m), 0);  // no accepted BIOS yet
  launcher_model_set_bios_path(m.m, "good.bin");
  EXPECT_EQ(launcher_model_can_finish_setup(m.m), 1);
  EXPECT_EQ(launcher_model_netplay_disc_ok(m.m), 0);
}

}  // namespace
