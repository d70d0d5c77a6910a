// Which BIOS the game boots with, whether the host accepts it, and the gates
// of the Play button and the setup wizard.
#include <cstring>
#include <string>

#include "launcher/model.h"
#include "launcher/setup_worker.h"
#include "launcher/util.h"

using launcher_util::copy_text;
using launcher_util::empty;

namespace {

constexpr const char kVerifyFailed[] = "BIOS verification failed.";
constexpr const char kRegenMessage[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";
constexpr const char kBiosPathTooLong[] = "That BIOS path is too long (at most 511 characters).";

char* bios_path(LauncherModel* m) { return m->settings.bios_path; }
const char* bios_path(const LauncherModel* m) { return m->settings.bios_path; }

bool disc_media(const LauncherModel* m) { return m->system && m->system->disc_media == 1; }
// Verdicts 0 and 3 are refused and other values pass. This is looser than
// launcher_model_netplay_disc_ok, which wants verdict 1 exactly.
bool disc_accepted(const LauncherModel* m) { return m->disc_id.disc_verdict != 0 && m->disc_id.disc_verdict != 3; }
bool has_prepare(const LauncherModel* m) { return m->prepare || m->prepare_progress; }
// A size text of "--" counts as no usable ROM even when a path is set, the same test
// launcher_model_can_launch applies.
bool rom_ready(const LauncherModel* m) {
  return m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}

// The full form of a picked path; false when it does not fit the field.
bool full_request(const char* path, std::string* out) {
  *out = launcher_util::full_path(path);
  // A path of 511 characters passes and one of 512 is refused, which leaves room for the ending
  // zero. Cutting the path short instead would make it name another file.
  return out->size() < 512;
}

// Commits a BIOS as the settled choice: the pending and the saved previous path are dropped, so a
// later restore_previous_bios has nothing to go back to. An empty string is valid and selects
// OpenBIOS.
void store_bios(LauncherModel* m, const std::string& full) {
  copy_text(bios_path(m), sizeof m->settings.bios_path, full.c_str());
  m->bios_pending_path[0] = '\0';
  m->bios_previous_saved = 0;
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

void restore_previous_bios(LauncherModel* m) {
  // The flag, not the text, tells whether there is something to restore, because an empty previous
  // path is a real choice: OpenBIOS. With no saved path this does nothing, so callers need not
  // test first.
  if (!m->bios_previous_saved) return;
  copy_text(bios_path(m), sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_pending_path[0] = '\0';
  m->bios_previous_saved = 0;
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Regenerates the build for a pending BIOS: the toolchain must be ready,
// then the setup worker prepares the selected disc (and rebuilds, when the
// host chains the two); the BIOS stays tentative until that job ends.
void kick_generate(LauncherModel* m) {
  m->wizard_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt = 0;
  if (m->toolchain_step) {
    if (m->toolchain_check && m->toolchain_check(m)) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      // When the setup wizard is involved, it opens at the toolchain step and the tentative BIOS
      // is kept, so the user can fix the toolchain and go on. Otherwise the previous BIOS comes
      // back at once.
      if (m->bios_reopen_wizard || m->build_required) {
        m->wizard_open = 1;
        m->wizard_step = 0;
        m->bios_reopen_wizard = 0;
      } else {
        restore_previous_bios(m);
      }
      return;
    }
  }
  if (m->rom_selected && has_prepare(m)) {
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->rom_path);
    return;
  }
  restore_previous_bios(m);
  m->wizard_open = 1;
  m->wizard_step = 1;
  m->bios_reopen_wizard = 0;
}

}  // namespace

extern "C" {

void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_ok = m->bios_notice = m->bios_needs_regen = 0;
  m->bios_message[0] = '\0';
  // This is a starting value. It survives where the code below returns without setting bios_ok:
  // after a failed verifier call or a missing file, bios_ok stays 1 without a system panel and 0
  // with one. When the verifier answers, its result replaces it.
  if (!m->system_panel_offered) m->bios_ok = 1;
  KilnLauncherCBiosVerify rec;
  std::memset(&rec, 0, sizeof rec);
  if (!bios_path(m)[0]) {
    // An empty path stands for OpenBIOS. Without a verifier it is accepted outright; with one, the
    // verifier is asked about the empty path too. bios_needs_regen stays 0 in this case, whatever
    // the record says.
    if (!m->bios_verify) {
      m->bios_ok = 1;
      copy_text(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
      return;
    }
    if (!m->bios_verify("", &rec)) {
      copy_text(m->bios_message, sizeof m->bios_message, kVerifyFailed);
      return;
    }
    m->bios_ok = rec.ok ? 1 : 0;
    m->bios_notice = rec.notice ? 1 : 0;
    rec.message[sizeof rec.message - 1] = '\0';
    if (rec.message[0]) {
      copy_text(m->bios_message, sizeof m->bios_message, rec.message);
    } else if (rec.ok) {
      copy_text(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
    }
    return;
  }
  if (!m->bios_verify) {
    if (launcher_util::readable_file(bios_path(m))) {
      m->bios_ok = 1;
    } else {
      copy_text(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
    }
    return;
  }
  if (!m->bios_verify(bios_path(m), &rec)) {
    copy_text(m->bios_message, sizeof m->bios_message, kVerifyFailed);
    return;
  }
  rec.message[sizeof rec.message - 1] = '\0';
  m->bios_ok = rec.ok ? 1 : 0;
  m->bios_notice = rec.notice ? 1 : 0;
  m->bios_needs_regen = rec.needs_regen ? 1 : 0;
  copy_text(m->bios_message, sizeof m->bios_message, rec.message);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  std::string full;
  if (!full_request(path, &full)) {
    copy_text(m->bios_message, sizeof m->bios_message, kBiosPathTooLong);
    return;
  }
  store_bios(m, full);
}

// Decides what happens to a BIOS the user picked. An unchanged path returns early, an accepted one
// is stored at once, and a refused one changes just the message. One that needs a rebuild becomes
// pending: outside the wizard a dialog asks first, inside it the path is put in the settings
// tentatively.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  std::string req;
  if (!full_request(path, &req)) {
    copy_text(m->bios_message, sizeof m->bios_message, kBiosPathTooLong);
    return;
  }
  // Paths name files exactly: a path in other letters is another file.
  if (req.empty() && !bios_path(m)[0]) return;
  if (!req.empty() && req == bios_path(m)) return;
  if (!m->bios_verify) {
    store_bios(m, req);
    return;
  }
  KilnLauncherCBiosVerify rec;
  std::memset(&rec, 0, sizeof rec);
  if (!m->bios_verify(req.c_str(), &rec)) {
    std::memset(&rec, 0, sizeof rec);
    copy_text(rec.message, sizeof rec.message, kVerifyFailed);
    // A failed verifier call leaves ok at 0. The empty path then ends with the message alone,
    // while a real path is treated as needing a rebuild and goes on to the pending steps.
    rec.needs_regen = req.empty() ? 0 : 1;
  }
  rec.message[sizeof rec.message - 1] = '\0';
  if (req.empty()) {
    if (rec.ok) {
      store_bios(m, req);
    } else if (rec.message[0]) {
      copy_text(m->bios_message, sizeof m->bios_message, rec.message);
    }
    return;
  }
  if (!rec.needs_regen) {
    if (rec.ok) {
      launcher_model_set_bios_path(m, req.c_str());
    } else if (rec.message[0]) {
      copy_text(m->bios_message, sizeof m->bios_message, rec.message);
    }
    return;
  }
  copy_text(m->bios_pending_path, sizeof m->bios_pending_path, req.c_str());
  copy_text(m->bios_message, sizeof m->bios_message, rec.message[0] ? rec.message : kRegenMessage);
  if (!m->wizard_open) {
    m->bios_confirm_open = 1;
    return;
  }
  // Saved on the first tentative pick only. If the user goes from A to B and then to C in the
  // wizard, the previous path stays A, the last settled one; saving again would bring back B,
  // which was never built.
  if (!m->bios_previous_saved) {
    copy_text(m->bios_previous_path, sizeof m->bios_previous_path, bios_path(m));
    m->bios_previous_saved = 1;
  }
  copy_text(bios_path(m), sizeof m->settings.bios_path, req.c_str());
  launcher_model_refresh_bios_status(m);
  // The refresh has replaced the message set above, so the rebuild notice is put back when the
  // verifier gave no text.
  if (!m->bios_message[0]) copy_text(m->bios_message, sizeof m->bios_message, kRegenMessage);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_pending_path[0] = '\0';
  if (m->bios_reopen_wizard) {
    m->bios_reopen_wizard = 0;
    m->wizard_open = 1;
  }
  // The settings path was not changed while the dialog was open, so dropping the pending path is
  // enough. The refresh replaces the rebuild message with the status of the BIOS still in use.
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_confirm_open = 0;
  // The old path is saved before it is overwritten, and the flag is set before kick_generate runs,
  // because its early exits rely on both to go back.
  copy_text(m->bios_previous_path, sizeof m->bios_previous_path, bios_path(m));
  copy_text(bios_path(m), sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_previous_saved = 1;
  launcher_model_refresh_bios_status(m);
  if (m->job_running) return;
  if (m->setup_jobs_offered) {
    kick_generate(m);
    return;
  }
  restore_previous_bios(m);
  m->bios_reopen_wizard = 0;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->system_panel_offered || m->job_running) return 0;
  if (!m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  if (disc_media(m) && !disc_accepted(m)) return 0;
  if (!bios_path(m)[0]) return 0;
  // A BIOS that needs a rebuild blocks even when the verifier calls it ok. The returns above give
  // 0 for a missing ROM or refused disc, since then the BIOS is not what stands in the way;
  // launcher_model_can_launch deals with those.
  return m->bios_needs_regen ? 1 : (m->bios_ok ? 0 : 1);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_play_prompt = 0;
  if (m->setup_jobs_offered) {
    kick_generate(m);
    return;
  }
  restore_previous_bios(m);
  m->bios_reopen_wizard = 0;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return (m && m->setup_jobs_offered && !m->build_required && has_prepare(m)) ? 1 : 0;
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return (m && m->setup_jobs_offered && m->system_panel_offered && bios_path(m)[0] && m->bios_needs_regen) ? 1 : 0;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  // Null can mean that no rebuild is needed or that nothing blocks one, so
  // launcher_model_can_start_bios_regen tests the need as well. When several reasons apply, the
  // first in this order is the one given.
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  if (!has_prepare(m)) return "Generate is unavailable (project/SDK not found)";
  if (!rom_ready(m)) return "Select a disc image first";
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) < m->disc_count) {
    return "Locate every disc of the set first";
  }
  if (disc_media(m) && !disc_accepted(m)) return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return (launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m)) ? 1 : 0;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Has to be noted before kick_generate, which closes the wizard and later reads this flag to
  // decide whether to open it again.
  if (m->wizard_open) m->bios_reopen_wizard = 1;
  if (!m->job_running) kick_generate(m);
}

int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (disc_media(m)) {
    if (!disc_accepted(m)) return 0;
  } else {
    // Other media are judged by checksums, and each is compared only when an expected value
    // exists. With both a CRC32 and a SHA-1 given, both must match.
    if (m->has_expected_crc32 && !m->rom_crc32_ok) return 0;
    if (m->expected_sha256 && m->expected_sha256_count > 0 && !m->rom_sha256_ok) return 0;
    if (m->expected_sha1 && m->expected_sha1_count > 0 && !m->rom_sha1_ok) return 0;
  }
  if (m->system_panel_offered && !m->bios_ok) return 0;
  return m->job_running ? 0 : 1;
}

// Asks for more than launcher_model_can_launch in some respects: the whole disc set, a finished
// build where one is required, and a disc fit for netplay when that is enabled. With disc_count 3
// and two discs ready, setup cannot finish.
int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_running || !m->rom_selected || !m->rom_path[0]) return 0;
  if (m->system_panel_offered && !m->bios_ok) return 0;
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
  if (m->build_required && !m->build_done) return 0;
  if (disc_media(m)) {
    if (!disc_accepted(m)) return 0;
    if (m->netplay_enabled && !m->disc_id.netplay_ok) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->wizard_open = 0;
  m->job_message[0] = '\0';
  m->setup_error[0] = '\0';
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_enabled) return 0;
  if (!disc_media(m)) return 1;
  return (m->rom_selected && m->disc_id.disc_verdict == 1 && m->disc_id.netplay_ok && m->disc_id.title[0]) ? 1 : 0;
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m) return 0;
  if (!m->toolchain_step) return 1;
  if (m->job_running) return 0;
  // A ready toolchain passes unless an update is waiting that the user has not skipped. In that
  // case, or with none ready, going on takes an automatic download or a chosen zip file.
  if (m->toolchain_ready && !(m->toolchain_update_available && !m->toolchain_update_skipped)) return 1;
  return (m->toolchain_auto_download || m->toolchain_zip_path[0]) ? 1 : 0;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
  // This flag lets launcher_model_can_advance_toolchain return 1 while the update is still marked
  // available.
  m->toolchain_update_skipped = 1;
  copy_text(m->job_message, sizeof m->job_message,
            "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  m->wizard_step = 1;
  m->setup_error[0] = '\0';
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->pgo_optimize) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->fmv_timing) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = 0;
}

}  // extern "C"
