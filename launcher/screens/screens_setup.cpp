// The set-up screens of hosts that run setup jobs: the "First-run setup"
// wizard (toolchain page, then BIOS and media), the "Setup progress" modal
// shown while the setup worker runs, and the disc verdict block that the
// wizard shares with the game panel.
//
// Every text that comes from the host or the user (titles, nouns, paths,
// job messages) is drawn as data: never as a format string, and never as a
// widget label, whose "##" would be read as an identifier.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "launcher/setup_worker.h"
#include "launcher/util.h"

namespace {

// The sizeof of this array counts the terminator, so it is 4 for three bytes of UTF-8.
// setup_fit_message() subtracts that 4 to leave room for both the mark and the final zero.
constexpr const char kEllipsis[] = "\xE2\x80\xA6";
constexpr const char kDash[] = "\xE2\x80\x94";
// The first digits of the retail Game Boy Advance BIOS SHA-1 that the
// game's BIOS check expects (the full digest is the host's).
constexpr const char kGbaBiosSha1Prefix[] = "300c20df";
constexpr const char kToolchainRepo[] = "anvilry/anvilry-toolchains";
constexpr const char kToolchainUrl[] = "https://github.com/anvilry/anvilry-toolchains";
constexpr const char kToolchainReleasesUrl[] = "https://github.com/anvilry/anvilry-toolchains/releases";
constexpr const char kRedumperUrl[] = "https://github.com/superg/redumper";
// The array has six entries, and draw_disc_section() passes the count as a literal 6. Adding or
// removing a pattern means changing that number and the filter text beside it.
constexpr const char* kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
// The title is also the popup's ImGui identifier. Opening, testing, beginning and closing the
// wizard must use this same string, or they would address different popups.
constexpr const char kWizardTitle[] = "First-run setup";
constexpr const char kProgressTitle[] = "Setup progress";

const char* tr(const char* s) { return launcher_i18n_text(s); }
// Null and the empty string count as the same thing: no text. The host's optional strings go
// through this test before a default replaces them.
bool has(const char* s) { return s && *s; }
const char* noun(const LauncherModel* m) { return has(m->media_noun) ? m->media_noun : "ROM"; }
const char* game(const LauncherModel* m) { return has(m->title) ? m->title : "this game"; }

// printf into a std::string; the arguments are data, the format is ours.
template <typename... A>
std::string fmt(const char* f, A... args) {
  // Longer results are cut at 639 bytes and still terminated. The arguments go through C varargs,
  // so pass C strings and plain numbers here, not std::string objects.
  char buf[640];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

// The spacer is itself an ImGui item and becomes the last item. A tooltip() meant for a button
// therefore has to come before the gap, not after it.
void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

void log_tooltip(const std::string& tip) { screens_log_item(("tooltip:" + tip).c_str()); }

// A tooltip over the last item, also while it is disabled.
void tooltip(const std::string& tip) {
  // ImGui reports a disabled item as not hovered unless this flag is given. The flag matters
  // because many of these tips explain why a button is greyed out. The test refers to the most
  // recent item, so call this directly after the widget.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", tip.c_str());
    log_tooltip(tip);
  }
}

void text(const LauncherRgba& c, const std::string& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  // TextUnformatted reads neither "%" nor "##", so a title such as "100%##x" appears exactly as
  // written.
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  screens_log_item(t.c_str());
}

// A wrap of 0 breaks lines at the right edge of the content area. A positive value is an x
// position inside the window, not a width, so a caller with a width has to add the cursor's x
// first.
void wrapped(const LauncherRgba& c, const std::string& t, float wrap = 0.0f) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  screens_log_item(t.c_str());
}

// The newest job message and setup error, then the gap before the buttons.
void job_messages(const LauncherModel* m, const LauncherTheme& th) {
  if (m->job_message[0]) {
    gap(8);
    wrapped(th.ok, m->job_message);
  }
  if (m->setup_error[0]) {
    gap(6);
    wrapped(th.warn, m->setup_error);
  }
  // This gap is added even when both messages are empty, so the buttons below keep their distance
  // from the page content.
  gap(14);
}

// A button with a fixed label of ours (the label may carry a "##" id).
bool button(const char* label, ImVec2 size, bool enabled = true) {
  // BeginDisabled is called for enabled buttons too, with false, because EndDisabled below runs
  // unconditionally and the pair must balance.
  ImGui::BeginDisabled(!enabled);
  const bool r = ImGui::Button(label, size);
  ImGui::EndDisabled();
  screens_log_item(label, enabled);
  return r && enabled;
}

// A button whose caption holds host text: the id is ours, the caption is
// drawn as plain text centred on the frame.
bool data_button(const char* id, const std::string& caption, ImVec2 size, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  // The visible label is empty and "##data" is the same for every such button, so the pushed id is
  // what tells two of them apart. Give each button in a window its own id.
  ImGui::PushID(id);
  const bool r = ImGui::Button("##data", size);
  ImGui::PopID();
  // The rectangle belongs to the last item, so it has to be read before anything else is drawn.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // The final false measures the text after a "##" as well. AddText draws those characters, so
  // leaving them out would put the caption off centre.
  const ImVec2 ts = ImGui::CalcTextSize(caption.c_str(), nullptr, false);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // A caption wider than the button is cut at the frame. In a button 128 wide, a caption of 90
  // starts 19 in from the left. One of 150 would give -11, which is raised to 0, so its beginning
  // stays readable and its end is clipped.
  dl->PushClipRect(a, b, true);
  dl->AddText(ImVec2(a.x + std::max(0.0f, (b.x - a.x - ts.x) * 0.5f), a.y + (b.y - a.y - ts.y) * 0.5f),
              ImGui::GetColorU32(ImGuiCol_Text), caption.c_str());
  dl->PopClipRect();
  // The caption is drawn before the disabled state ends, because GetColorU32 applies the current
  // style alpha. Drawn later, a disabled button would show a caption at full strength.
  ImGui::EndDisabled();
  screens_log_item(caption.c_str(), enabled);
  return r && enabled;
}

// A path shortened from the left to max_width.
void path_text(const LauncherRgba& c, const char* path, float max_width) {
  char buf[600];
  // The shortened copy is only for display. Callers that show the full path in a tooltip use their
  // own pointer, not this buffer.
  elide_left(path, max_width, buf, sizeof buf);
  text(c, buf);
}

// A link to one of our fixed web addresses, opened by the desktop's opener.
void link(const char* label, const char* url) {
  // The label is a widget label here, so "##" in it would be read as an identifier. That is why
  // this helper takes fixed text and not host data.
  kui_compat::TextLinkOpenURL(label, url);
  screens_log_item(label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// ImGui combines the name with the current ID stack. The result is right only at the same stack
// level at which the popup was opened.
bool popup_open(const char* name) { return ImGui::IsPopupOpen(name); }

// Closes a popup that is open although its screen is no longer shown.
void close_stale(const char* name) {
  if (!popup_open(name)) return;
  // CloseCurrentPopup works only between a successful begin and its end, so the stale popup is
  // begun once more just to be closed. EndPopup belongs to the successful begin and must stay
  // inside the branch.
  if (kui_compat::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

bool contains(const char* s, const char* what) { return s && std::strstr(s, what) != nullptr; }

bool rom_chosen(const LauncherModel* m) {
  // A size text of "--" counts as no usable file even when a path is set. All three conditions
  // have to hold before the selection may be handed to a prepare job.
  return m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}

bool shows_disc_verdict(const LauncherModel* m) { return m->system && m->system->disc_media == 1; }

// ---------------------------------------------------------------------------
// Toolchain page.

bool update_mode(const LauncherModel* m) {
  // A skipped update makes this false and the page falls back to its plain install wording. The
  // Back button on the media page clears the skip, so the update is offered again there.
  return m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
}

// Draws the page; true when it started a job.
bool draw_toolchain_page(LauncherModel* m, const LauncherTheme& th) {
  // This is taken once at the top so that one frame uses a single wording throughout, even if a
  // button further down changes the model.
  const bool upd = update_mode(m);
  const bool download = launcher_model_toolchain_download_available(m) != 0;
  text(th.accent, upd ? "Toolchain update" : "Build tools");
  wrapped(th.text_muted,
          upd ? fmt("%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install "
                    "for this session, or install from an offline zip.",
                    game(m))
              : fmt("%s builds game sources on your machine. Install the portable cmake/clang pack (cmake-clang-v1), "
                    "or provide a matching zip for offline setup.",
                    game(m)));
  gap(12);
  text(th.text, "1. Portable toolchain");
  const LauncherToolchainInfo* info = m->toolchain_info;
  if (download) {
    // The format "%.12s" prints only the first 12 characters of the checksum, and the ellipsis
    // shows that more follow. The display does not affect which checksum is compared.
    wrapped(th.text_muted,
            fmt("Automatic download fetches the cmake-clang-v1 release %s that this build names, checks its SHA-256 "
                "(%.12s%s) before installing, and keeps it for reuse across titles. Untick the box to browse for a "
                "local zip instead (for offline machines, a release asset from the repository linked below).",
                info->pinned_version, info->pinned_sha256, kEllipsis));
  } else {
    wrapped(th.warn,
            "Automatic download is unavailable: this build names no pinned toolchain release and checksum. Browse "
            "for a local cmake-clang-v1 zip instead (a release asset from the repository linked below).");
  }
  const char* installed = info && has(info->installed_version) ? info->installed_version : "";
  const char* latest = info && has(info->latest_version) ? info->latest_version : "";
  // The version line appears when there is an update or at least one version is known. With only
  // "v1" installed it reads "Installed: v1" and a dash for the latest version.
  if (upd || installed[0] || latest[0]) {
    gap(4);
    char line[160];
    std::snprintf(line, sizeof line, "Installed: %s   Latest: %s", installed[0] ? installed : kDash,
                  latest[0] ? latest : kDash);
    text(upd ? th.warn : th.ok, line);
  }
  gap(4);
  text(th.text_muted, "Source / manual download:");
  ImGui::SameLine();
  link(kToolchainRepo, kToolchainUrl);
  gap(6);
  // Without a pinned download the choice is forced off in every frame, before the checkbox reads
  // it. A value left over from earlier settings therefore cannot hide the zip controls, which are
  // the only way forward in that case.
  if (!download) m->toolchain_auto_download = 0;
  // The model stores an int and Checkbox needs a bool, so the value is copied out here and written
  // back only when the user clicks.
  bool on = m->toolchain_auto_download != 0;
  ImGui::BeginDisabled(!download);
  const char* box = upd ? "Download toolchain update##tc" : "Download latest portable toolchain##tc";
  if (ImGui::Checkbox(tr(box), &on)) m->toolchain_auto_download = on ? 1 : 0;
  ImGui::EndDisabled();
  screens_log_item(box, download);
  if (m->toolchain_auto_download) {
    m->setup_error[0] = '\0';
  } else {
    gap(8);
    text(th.text, "Toolchain zip");
    wrapped(th.text_muted, "Select a cmake-clang-v1-*.zip from the toolchain repository's releases.");
    link("Open anvilry-toolchains releases", kToolchainReleasesUrl);
    gap(4);
    const bool set = m->toolchain_zip_path[0] != '\0';
    text(set ? th.ok : th.warn, set ? "OK" : "Needed");
    ImGui::SameLine();
    path_text(set ? th.text : th.text_muted, set ? m->toolchain_zip_path : "(none selected)", 320);
    ImGui::SameLine();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32))) {
      PickRequest r;
      r.title = "Select cmake-clang-v1 toolchain zip";
      r.filters = {"*.zip"};
      r.filter_label = "Toolchain zip archives";
      if (set) r.start_path = m->toolchain_zip_path;
      // An embedded picker is drawn inside the wizard's own popup by draw_setup_wizard_modal().
      // While it is open it takes the place of this page.
      r.embedded = true;
      // The callback holds the model by pointer and may run after this function has returned, so
      // the model must outlive the picker. A null path means nothing was chosen, and the earlier
      // zip is kept.
      r.callback = [m](const char* path) {
        if (!path) return;
        launcher_util::copy_text(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
        // An error shown for the previous choice no longer applies once a new zip has been chosen.
        m->setup_error[0] = '\0';
      };
      ui_pick(m, std::move(r));
    }
    ImGui::PopStyleVar();
  }
  job_messages(m, th);
  const bool can = launcher_model_can_advance_toolchain(m) != 0;
  const char* next = upd ? "Update##tc_next" : "Next##tc_next";
  if (button(next, ImVec2(140, 34), can)) launcher_model_start_ensure_toolchain(m);
  // The tip attaches to the Next button because that is still the last item. Anything drawn
  // between the two lines would take the tip over.
  if (!can) tooltip("Enable automatic download or select a toolchain zip");
  // The result comes from the model and not from the click, so a press that starts no job leaves
  // the wizard open with its messages. On true the caller closes the popup.
  if (m->job_running) return true;
  if (upd) {
    ImGui::SameLine();
    if (button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    tooltip("Keep the installed toolchain for this session.");
  }
  return false;
}

// ---------------------------------------------------------------------------
// Media page.

void draw_headline(LauncherModel* m, const LauncherTheme& th, int kind, bool bios, bool confirm_only, bool regen) {
  std::string head, desc;
  if (regen) {
    head = "Rebuild required for this BIOS";
    desc =
        fmt("%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
            "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
            game(m));
  } else if (confirm_only) {
    head = bios ? fmt("Confirm BIOS and %s", noun(m)) : fmt("Confirm %s", noun(m));
    if (kind == 1 && bios) {
      desc =
          fmt("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style "
              ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
              "settings.",
              game(m));
    } else if (!bios) {
      desc =
          fmt("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was cleared "
              "from settings.",
              noun(m));
    } else {
      desc =
          fmt("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 previous "
              "picks were cleared from settings.",
              noun(m));
    }
  } else {
    head = "Setup required";
    // Console kind 3 is tested before the BIOS flag, so its own wording is used whether or not a
    // BIOS section is offered. Kinds 1 and 2 get their wording only when bios is true. Otherwise
    // the general text about the game file applies.
    if (kind == 3) {
      desc =
          fmt("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
              "own this dump).",
              game(m), noun(m));
    } else if (!bios) {
      desc =
          fmt("%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
              "dump).",
              game(m), noun(m));
    } else if (kind == 1) {
      desc = fmt("%s needs a %s to launch. You must legally own the dumps.", game(m), noun(m));
    } else if (kind == 2) {
      desc =
          fmt("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
              "(you must legally own these dumps).",
              game(m), noun(m));
    } else {
      desc =
          fmt("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
              "own these dumps).",
              game(m), noun(m));
    }
  }
  text(th.accent, head);
  wrapped(th.text_muted, desc);
  gap(10);
}

void draw_bios_section(LauncherModel* m, const LauncherTheme& th, int kind) {
  // These are the texts for a console without a special case. Kinds 1 and 2 replace them below,
  // and kind 2 keeps the default text for an empty path.
  const char* heading = "1. BIOS";
  std::string hint = "Browse for a BIOS image required by this console.";
  const char* empty_text = "(none selected)";
  const char* title = "Select BIOS file";
  if (kind == 2) {
    heading = "1. GBA BIOS (required)";
    hint =
        fmt("Browse for your gba_bios.bin dump (16 KB; the retail BIOS SHA-1 begins %s%s). Dump it from your own "
            "Game Boy Advance: setup packages do not ship a redistributable GBA BIOS.",
            kGbaBiosSha1Prefix, kEllipsis);
    title = "Select GBA BIOS (gba_bios.bin)";
  } else if (kind == 1) {
    heading = "1. PlayStation BIOS (optional)";
    hint = "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
    empty_text = "OpenBIOS";
    title = "Select PlayStation BIOS (SCPH1001.BIN)";
  }
  text(th.text, heading);
  wrapped(th.text_muted, hint);
  const bool set = m->settings.bios_path[0] != '\0';
  // The state comes from bios_ok and not from whether a path is set. An empty path can thus be
  // shown as OK, which kind 1 needs because its BIOS file is optional.
  text(m->bios_ok ? th.ok : th.warn, m->bios_ok ? "OK" : "Needed");
  ImGui::SameLine();
  path_text(set ? th.text : th.text_muted, set ? m->settings.bios_path : empty_text, 300);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  if (button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, title, true);
  if (kind == 1) {
    ImGui::SameLine();
    // An empty path is the request for the bundled BIOS. The button is disabled when the path is
    // already empty, and the tip below changes with it to say why.
    if (button("Use OpenBIOS##setup", ImVec2(128, 32), set)) launcher_model_request_bios_path(m, "");
    tooltip(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
  }
  ImGui::PopStyleVar();
  if (m->bios_message[0]) {
    // A BIOS that passed its check still gets the warning colour if the game has to be rebuilt for
    // it.
    const bool bad = !m->bios_ok || m->bios_needs_regen;
    wrapped(bad ? th.warn : th.text_muted, m->bios_message);
  }
  gap(12);
}

constexpr const char kDumpAdvice[] =
    "These games need a .cue + .bin dump of the disc, a .chd compressed dump or an official re-release image "
    "(.car). The number of tracks matters: multitrack discs are usually Redump-formatted dumps. You can make your "
    "own with the redumper tool. A single-track .bin or .iso cannot be converted to multitrack.";

void draw_rom_section(LauncherModel* m, const LauncherTheme& th, int kind, const char* step) {
  // The step number arrives as text because it depends on the page: "2" after a BIOS section, "1"
  // without one.
  text(th.text, fmt("%s. %s image", step, noun(m)));
  if (kind == 1) {
    wrapped(th.text_muted, kDumpAdvice);
    link("Open redumper", kRedumperUrl);
  } else {
    wrapped(th.text_muted, kind == 2   ? "Select your verified Game Boy Advance ROM (.gba)."
                           : kind == 3 ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                       : "Select your game ROM file.");
  }
  const int verdict = m->disc_id.disc_verdict;
  // For a game with a disc verdict, 0 (not recognized) and 3 (failed) keep the mark at "Needed".
  // Verdict 2, verified with warnings, counts as OK just like 1. Other games need only a selected
  // file with a known size.
  const bool needed = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                      (shows_disc_verdict(m) && (verdict == 0 || verdict == 3));
  text(needed ? th.warn : th.ok, needed ? "Needed" : "OK");
  ImGui::SameLine();
  path_text(th.text, m->rom_path[0] ? m->rom_path : "(none selected)", 360);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  char label[48];
  // The array holds 47 characters plus the terminator. "Browse " uses 7 of them, so a noun longer
  // than 40 bytes is cut.
  std::snprintf(label, sizeof label, "Browse %s", noun(m));
  if (data_button("browse_rom##setup", label, ImVec2(128, 32))) {
    char title[96];
    if (kind == 1) {
      std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", noun(m));
    } else {
      std::snprintf(title, sizeof title, "Select %s", noun(m));
    }
    // The host's patterns are used only if both the list and a positive count are present.
    // Otherwise the list, count and filter text are all passed as empty together, so that they
    // cannot disagree.
    const bool pats = m->system && m->system->file_patterns && m->system->file_pattern_count > 0;
    request_rom_picker(m, title, pats ? m->system->file_patterns : nullptr, pats ? m->system->file_pattern_count : 0,
                       pats ? m->system->file_filter_text : nullptr, true);
  }
  ImGui::PopStyleVar();
  if (shows_disc_verdict(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  if (kind == 1 && m->rom_path[0]) {
    const char* dot = std::strrchr(m->rom_path, '.');
    const char* slash = std::strrchr(m->rom_path, '/');
    // The dot counts as an extension only if it comes after the last slash. In
    // "/games/disc.v2/track" the last dot is in the folder name, so no hint appears.
    // "/games/track01.BIN" does bring it up, because the comparison ignores case.
    if (dot && (!slash || dot > slash) && (lps_streq_ci(dot + 1, "bin") || lps_streq_ci(dot + 1, "img"))) {
      wrapped(th.warn, fmt("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                           "discs are handled correctly.",
                           dot));
    }
  }
}

void draw_disc_section(LauncherModel* m, const LauncherTheme& th, const char* step) {
  const int n = launcher_model_disc_count(m);
  const int ready = launcher_model_discs_ready_count(m);
  text(th.text, fmt("%s. Disc images (%d)", step, n));
  // The count and its colour use the same two numbers. With 2 of 3 discs located the line is in
  // the warning colour, and it changes only when all three are there.
  text(ready == n ? th.ok : th.warn, fmt("%d of %d located", ready, n));
  ImGui::SameLine();
  text(th.text_muted, "- all discs are required.");
  ImGui::SameLine();
  text(th.text_muted, "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(kDumpAdvice);
    ImGui::TextUnformatted("Always point Generate at the .cue when one exists.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The list gets exactly the height of its rows, since it has no scrollbar that could reveal a
  // hidden one. With a padding of 8 and rows of 24, three discs need 16 + 72 = 88.
  const float h = st.WindowPadding.y * 2 + n * ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
  for (int i = 0; i < n; ++i) {
    // Every row has a button labelled "Browse". The row index on the ID stack keeps these buttons
    // apart, so a click reaches the right disc.
    ImGui::PushID(i);
    const float row_w = ImGui::GetContentRegionAvail().x;
    text(th.text, launcher_model_disc_label(m, i));
    ImGui::SameLine();
    const float w = std::max(0.0f, row_w - 100.0f);
    if (launcher_model_disc_ready(m, i)) {
      const char* path = launcher_model_disc_path(m, i);
      path_text(th.text, path, w);
      // The row may show a shortened path, so the tooltip gives the whole one. It has to follow
      // the text directly, as it asks about the last item.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else {
      const char* want = launcher_model_disc_suggested_name(m, i);
      // A missing disc shows the file name to look for in the muted colour, to set it apart from a
      // located path. With no suggested name the row says that nothing is selected.
      if (has(want)) {
        path_text(th.text_muted, want, w);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", want);
      } else {
        text(th.text_muted, "(not selected)");
      }
    }
    ImGui::SameLine();
    const float left = ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX();
    // Moves the button, which is 88 wide, to the right edge if there is room. With the edge at 600
    // and the cursor at 400 it goes to 512. With the cursor at 530 only 70 are left, so the button
    // stays where it is and never moves back over the text.
    if (left > 88) ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 88);
    if (button("Browse", ImVec2(88, 0))) {
      char title[96];
      std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", launcher_model_disc_label(m, i));
      request_disc_slot_picker(m, i, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The search needs one located disc to start from and at least one that is missing. With four
  // discs the button works for 1 to 3 located and is disabled for 0 and 4.
  const bool can_find = ready > 0 && ready < n;
  if (button("Find other discs", ImVec2(150, 28), can_find)) {
    const int found = launcher_model_autofill_sibling_discs(m);
    if (found > 0) {
      // The outcome goes into job_message, which draw_media_page() prints further down the page
      // through job_messages(). No separate text is needed here.
      std::snprintf(m->job_message, sizeof m->job_message, "Located %d more disc image(s).", found);
    } else {
      launcher_util::copy_text(m->job_message, sizeof m->job_message,
                               "No sibling disc images found next to the one you picked -- browse for them.");
    }
  }
  // This explains only the case of no located disc. When all are located the button is disabled as
  // well, but the count above already says so.
  if (ready == 0) tooltip("Pick one disc first, then this looks for the rest.");
}

// The prepare section; true when it started a job.
bool draw_prepare_section(LauncherModel* m, const LauncherTheme& th, int kind, bool bios) {
  gap(12);
  // The prepare step follows the game file, so it is the third step with a BIOS section and the
  // second without one.
  const char* step = bios ? "3" : "2";
  if (has(m->prepare_step_label)) {
    text(th.text, fmt("%s. %s", step, m->prepare_step_label));
  } else {
    text(th.text, fmt("%s. %s", step, kind == 1 ? "Generate from disc" : "Convert raw dump (optional)"));
  }
  if (has(m->prepare_step_description)) {
    wrapped(th.text_muted, m->prepare_step_description);
  } else if (kind == 1) {
    wrapped(th.text_muted,
            "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the local SDK, "
            "then verifies digests against the game identity. Always point Generate at the .cue when one exists.");
  } else {
    wrapped(th.text_muted,
            "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
            "written next to the game.");
  }
  std::string label;
  // A label from the host wins over the built-in ones. Next comes the rebuild wording, which needs
  // both build flags, and last the wording by console kind.
  if (has(m->prepare_button_label)) {
    label = m->prepare_button_label;
  } else if (m->build_after_prepare && m->rebuild_with_bios) {
    label = "Generate & rebuild\xE2\x80\xA6";
  } else if (kind == 1) {
    label = "Prepare disc\xE2\x80\xA6";
  } else {
    label = "Convert raw dump\xE2\x80\xA6";
  }
  // There are two ways to get the input. Here the user picks a file for the job and the callback
  // starts it with that path. In the other branch the file already selected above is used, so the
  // button waits until rom_chosen() accepts it.
  if (!m->prepare_from_selection) {
    if (data_button("prepare##setup", label, ImVec2(240, 32))) {
      PickRequest r;
      if (kind == 1) {
        r.title = "Select disc (.cue/.bin/.car)";
        r.filters = {"*.cue", "*.bin", "*.car"};
        r.filter_label = "PlayStation disc (.cue/.bin/.car)";
      } else {
        r.title = "Select raw disc dump to convert";
        r.filters = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
        r.filter_label = "Disc dump";
      }
      r.embedded = true;
      r.callback = [m](const char* path) {
        if (path) launcher_model_start_prepare_disc(m, path);
      };
      ui_pick(m, std::move(r));
    }
  } else {
    const bool ok = rom_chosen(m);
    if (data_button("prepare##setup", label, ImVec2(240, 32), ok)) launcher_model_start_prepare_disc(m, m->rom_path);
    if (!ok) tooltip(fmt("Select a verified %s first", noun(m)));
  }
  // This reports the state of the job and not the click. Opening the file picker therefore does
  // not close the wizard, which still has to draw the picker.
  return m->job_running != 0;
}

// Gives the first reason that blocks the confirm button, in the order the user would have to
// resolve them. An empty result means none of these reasons applies, and the caller then shows no
// tip.
std::string confirm_tooltip(const LauncherModel* m, bool bios) {
  if (!m->rom_selected) return fmt("Select a %s first", noun(m));
  if (m->job_running) return "Wait for the current job to finish";
  if (bios && launcher_model_setup_needs_bios_regen(m))
    return "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
  if (bios && !m->bios_ok) return "BIOS check required";
  // Track layout matters here only if netplay is enabled and the game has a disc verdict. Without
  // netplay this check gives no reason to wait.
  if (m->netplay_enabled && shows_disc_verdict(m) && !m->disc_id.netplay_ok)
    return "Disc mount / track layout not accepted";
  return "";
}

// The footer of the media page; true when the popup was closed.
bool draw_media_footer(LauncherModel* m, bool bios, bool confirm_only, bool regen, bool callbacks) {
  if (m->toolchain_step) {
    if (button("Back", ImVec2(100, 34))) {
      m->wizard_step = 0;
      // Clearing the skip lets update_mode() become true again, so going back offers an update
      // that was put off. The two messages are cleared because both pages print the same fields.
      m->toolchain_update_skipped = 0;
      m->job_message[0] = '\0';
      m->setup_error[0] = '\0';
    }
    ImGui::SameLine();
  }
  bool closed = false;
  // This is the exact opposite of the condition under which draw_media_page() draws the prepare
  // section. The rebuild button thus appears in the footer only when that section, with its own
  // button, is absent.
  if (regen && (confirm_only || !callbacks)) {
    // Null means that the rebuild may start. Any other value is the text that explains why not, so
    // it both disables the button and serves as its tip.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    if (button("Generate & rebuild", ImVec2(220, 34), blocker == nullptr)) launcher_model_setup_start_bios_regen(m);
    if (blocker) tooltip(blocker);
    ImGui::SameLine();
    if (button("Use OpenBIOS", ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
    tooltip("Play now with the bundled OpenBIOS (no rebuild).");
    ImGui::SameLine();
  } else if (!m->build_required) {
    std::string label = "Continue to launcher";
    if (confirm_only) label = bios ? fmt("Confirm BIOS and %s", noun(m)) : fmt("Confirm %s", noun(m));
    // The caption is limited to 63 bytes. The cut is moved to a character boundary so that a long
    // noun does not end in half of a multi-byte character.
    if (label.size() > 63) label.resize(launcher_util::utf8_boundary(label.c_str(), 63));
    const bool can = launcher_model_can_finish_setup(m) != 0;
    if (data_button("confirm##setup", label, ImVec2(220, 34), can)) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      // The caller reopens the wizard when its popup vanishes while wizard_open is set. This
      // result tells it that the popup was closed on purpose.
      closed = true;
    }
    if (!can) {
      const std::string tip = confirm_tooltip(m, bios);
      if (!tip.empty()) tooltip(tip);
    }
    ImGui::SameLine();
  } else if (launcher_model_can_finish_setup(m) && m->action != 3) {
    launcher_model_finish_setup(m);
    ImGui::CloseCurrentPopup();
    closed = true;
  }
  if (button("Quit", ImVec2(100, 34))) m->action = 2;
  return closed;
}

// Draws the media page; true when the popup was closed (a job started or
// the setup finished).
bool draw_media_page(LauncherModel* m, const LauncherTheme& th) {
  const int kind = setup_console_kind(m->system_name);
  const bool bios = m->system_panel_offered != 0;
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
  // One of the three callbacks is enough to count as the host being able to prepare or rebuild.
  // With none of them the prepare section is left out.
  const bool callbacks = m->prepare || m->prepare_progress || m->rebuild;
  draw_headline(m, th, kind, bios, confirm_only, regen);
  if (bios) draw_bios_section(m, th, kind);
  const char* step = bios ? "2" : "1";
  // The list with one row for each disc is for games with two or more discs. A count of 0 or 1
  // uses the single file section.
  if (launcher_model_disc_count(m) < 2) {
    draw_rom_section(m, th, kind, step);
  } else {
    draw_disc_section(m, th, step);
  }
  // The order of the conditions matters: the section is drawn by the last call, so it stays hidden
  // unless the first two hold. If a job started, the popup closes and the footer is skipped for
  // this frame.
  if (!confirm_only && callbacks && draw_prepare_section(m, th, kind, bios)) {
    ImGui::CloseCurrentPopup();
    return true;
  }
  job_messages(m, th);
  return draw_media_footer(m, bios, confirm_only, regen, callbacks);
}

}  // namespace

// ---------------------------------------------------------------------------

int setup_console_kind(const char* system_name) {
  // The kind is found by searching for known words anywhere in the name, ignoring case: "My psx
  // game" gives 1. A null, empty or unknown name gives 0, for which callers use their general
  // texts.
  if (!has(system_name)) return 0;
  std::string s = system_name;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of non-ASCII names can have where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Kind {
    const char* needle;
    int kind;
  } const kinds[] = {{"PLAYSTATION", 1},    {"PSX", 1}, {"PS1", 1}, {"GAME BOY ADVANCE", 2}, {"GBA", 2},
                     {"SUPER NINTENDO", 3}, {"SNES", 3}};
  // The first entry that matches decides, so a name containing words of two consoles takes the one
  // listed earlier.
  for (const Kind& k : kinds) {
    if (s.find(k.needle) != std::string::npos) return k.kind;
  }
  return 0;
}

// Returns the text unchanged if it fits the given height when wrapped, and otherwise a shorter
// prefix with an ellipsis. Null is treated as empty. It measures with the current font, so it has
// to be called while the interface is being drawn.
std::string setup_fit_message(const char* text, float wrap_width, float max_height) {
  const std::string t = text ? text : "";
  if (ImGui::CalcTextSize(t.c_str(), nullptr, false, wrap_width).y <= max_height) return t;
  // The longest prefix that still fits with the ellipsis, found by halving;
  // every candidate ends on a character boundary. The result fits 260 bytes.
  const size_t cap = 260 - sizeof kEllipsis;
  // The prefix of length lo is known to fit, and no length above hi needs trying. Both limits move
  // towards each other until they meet.
  size_t lo = 0, hi = std::min(t.size(), cap);
  // If not even one character fits next to the ellipsis, the ellipsis alone is returned.
  std::string best = kEllipsis;
  while (lo < hi) {
    // Adding 1 rounds the midpoint up, so two neighbouring limits still make progress. Take 300
    // plain characters of which 100 fit: from 0 and 256 the tries are 128, 64, 96, 112, 104, 100,
    // 102 and 101. The tries of 64, 96 and 100 raise lo, the others lower hi, and the loop ends at
    // 100.
    const size_t mid = launcher_util::utf8_boundary(t.c_str(), lo + (hi - lo + 1) / 2);
    if (mid <= lo) {
      // No boundary between lo and the midpoint: try the next one up.
      size_t next = lo + 1;
      while (next < hi && (static_cast<unsigned char>(t[next]) & 0xC0) == 0x80) ++next;
      if (next >= hi) break;
      const std::string cand = t.substr(0, next) + kEllipsis;
      if (ImGui::CalcTextSize(cand.c_str(), nullptr, false, wrap_width).y <= max_height) {
        lo = next;
        best = cand;
      } else {
        // A longer prefix would be at least as tall, so there is no point in going on.
        break;
      }
      continue;
    }
    const std::string cand = t.substr(0, mid) + kEllipsis;
    if (ImGui::CalcTextSize(cand.c_str(), nullptr, false, wrap_width).y <= max_height) {
      lo = mid;
      best = cand;
    } else {
      // The new limit may fall inside a character. That does no harm, because the next midpoint is
      // moved to a boundary before it is used.
      hi = mid - 1;
    }
  }
  return best;
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
  // A modal has to be opened before it can begin, and opening it again in each frame would restart
  // it. The test limits the call to frames in which it is closed.
  if (!popup_open(kProgressTitle)) ImGui::OpenPopup(kProgressTitle);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the window's middle, not its corner, on the centre of the screen. Doing
  // this in every frame keeps it centred when the main window changes size.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  if (kui_compat::BeginPopupModal(kProgressTitle, nullptr,
                                  ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // The job's own title comes first, then the host's label for the prepare button, then a plain
    // default, so the heading is never empty.
    const char* title =
        m->job_title[0] ? m->job_title : (has(m->prepare_button_label) ? m->prepare_button_label : "Setup");
    text(th.accent, title);
    wrapped(th.text_muted, fmt("Please wait \xE2\x80\x94 %s is working. Do not close this window.", game(m)));
    gap(14);
    const char* msg = m->job_message[0] ? m->job_message : "Working\xE2\x80\xA6";
    // A message is coloured as a warning by its wording, and upper and lower case matter.
    // "WARNING" counts only at the start, the other two phrases anywhere in the text.
    const bool warn = std::strncmp(msg, "WARNING", 7) == 0 || contains(msg, "Do not close") || contains(msg, "DO NOT");
    // Space for two lines, plus one pixel so that rounding does not reject a text of exactly two
    // lines. A line height of 16 gives 33.
    const float area = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    const float wrap_w = ImGui::GetContentRegionAvail().x;
    const float y0 = ImGui::GetCursorPosY();
    wrapped(warn ? th.warn : th.accent, setup_fit_message(msg, wrap_w, area));
    // The cursor goes to the end of the reserved area whatever the message needed. Without this
    // the bar would jump whenever the text changes between one line and two.
    ImGui::SetCursorPosY(y0 + area);
    gap(8);
    // A negative progress means that the fraction is not known, and the bar then shows job_pulse.
    // With 0.25 it is a quarter full.
    const float frac = m->job_progress >= 0.0f ? m->job_progress : m->job_pulse;
    // A width of -1 fills the row. The empty string replaces the percentage that ImGui would
    // otherwise print on the bar, which would mislead while the pulse is shown.
    ImGui::ProgressBar(frac, ImVec2(-1.0f, 14.0f), "");
    screens_log_item(fmt("progress:%.2f", frac).c_str());
    if (m->setup_error[0]) {
      gap(8);
      wrapped(th.warn, m->setup_error);
    }
    ImGui::EndPopup();
  }
  // ImGui can close a popup during the frame. While the job is still running it is opened again at
  // once, so the progress stays visible.
  if (m->job_running && !popup_open(kProgressTitle)) ImGui::OpenPopup(kProgressTitle);
}

// Runs once for each frame and decides which of the two modals is visible. Each path closes the
// other one first, because the two are not meant to be open together.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m->setup_jobs_offered || !(m->wizard_open || m->job_running)) {
    close_stale(kProgressTitle);
    close_stale(kWizardTitle);
    return;
  }
  // The worker is polled before job_running is read, so the decisions below use the state of this
  // frame and not of the last one.
  launcher_model_poll_prepare_disc(m);
  if (m->job_running) {
    close_stale(kWizardTitle);
    draw_setup_progress_modal(m, th);
    return;
  }
  close_stale(kProgressTitle);
  // The function may have been entered only because a job was running. If the poll has just ended
  // that job, wizard_open can be false here and there is nothing left to show.
  if (!m->wizard_open) {
    close_stale(kWizardTitle);
    return;
  }
  if (!popup_open(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The built-in file picker is drawn inside the wizard, not as a second popup. It gets a width of
  // 720 where the pages have 640.
  const bool browser = g_picker.open && g_picker.embedded;
  const float w = std::max(520.0f, browser ? 720.0f : 640.0f);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Equal lower and upper widths fix the width, while the height may follow the content up to 92
  // percent of the work area. In a work area 1000 high that is 920.
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, 0.92f * vp->WorkSize.y));
  bool closed = false;
  if (kui_compat::BeginPopupModal(
          kWizardTitle, nullptr,
          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // The picker is tested first because it takes the place of whichever page opened it. When it
    // closes, wizard_step is unchanged and the same page returns.
    if (browser) {
      draw_builtin_rom_picker_contents(m, th, false);
    } else if (m->toolchain_step && m->wizard_step == 0) {
      if (draw_toolchain_page(m, th)) {
        ImGui::CloseCurrentPopup();
        closed = true;
      } else {
        // The toolchain page ends with its last button when it returns false, so this puts Quit on
        // the same row.
        ImGui::SameLine();
        if (button("Quit", ImVec2(100, 34))) m->action = 2;
      }
    } else {
      closed = draw_media_page(m, th);
    }
    ImGui::EndPopup();
  }
  // A page may have started a job in this frame, and its progress is then shown without waiting
  // for the next one. This comes after EndPopup so that the popup is opened at the same ID level
  // as in the branch above.
  if (m->job_running) {
    draw_setup_progress_modal(m, th);
    return;
  }
  // While wizard_open is set, a popup that vanished without being closed by a page is opened
  // again. Skipping this for a deliberate close keeps the wizard from coming straight back.
  if (!closed && m->wizard_open && !popup_open(kWizardTitle)) ImGui::OpenPopup(kWizardTitle);
}

// ---------------------------------------------------------------------------
// Disc verdict block.

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
  const bool sel = m->rom_selected != 0;
  // This is a reference into the model and not a copy, so a disc chosen in the list below can
  // change what the table shows in the same frame.
  const LauncherDiscId& id = m->disc_id;
  const int kind = id.disc_verdict;
  const char* head = "Disc not recognized";
  const LauncherTexture* icon = &g_verdict_none;
  LauncherRgba c = th.warn;
  // The missing selection is tested before the verdict, so that a verdict left from an earlier
  // disc is not shown for an empty slot.
  if (!sel) {
    head = "No disc selected";
    c = th.text_muted;
  } else if (kind == 1) {
    head = "Disc verified";
    icon = &g_verdict_ok;
    c = th.ok;
  } else if (kind == 2) {
    head = "Disc verified (warnings)";
    icon = &g_verdict_warn;
  } else if (kind == 3) {
    head = "Disc verification failed";
    icon = &g_verdict_bad;
    c = LauncherRgba{0.945f, 0.322f, 0.322f, 1.0f};
  }
  head = tr(head);
  const float ih = 1.35f * ImGui::GetTextLineHeight();
  const bool has_icon = icon->id != 0 && icon->height > 0;
  // The width follows the picture's proportions: an icon of 64 by 32 drawn 27 high becomes 54
  // wide. The height was checked above, so the division cannot be by zero.
  const float iw = has_icon ? ih * icon->width / icon->height : ih;
  const float total = iw + 6 + ImGui::CalcTextSize(head).x;
  // Centres the icon and heading together. With a width of 360 and a total of 200 they move 80 to
  // the right. If they are wider than the block they start at its left edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - total) * 0.5f));
  if (has_icon) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(icon->id)), ImVec2(iw, ih));
  } else if (sel) {
    state_mark(kind == 1, th);
  } else {
    // An empty item of the same size takes the icon's place, so SameLine below has something to
    // follow and the heading keeps its position.
    ImGui::Dummy(ImVec2(iw, ih));
  }
  ImGui::SameLine(0, 6);
  text(c, head);
  gap(8);
  const int discs = launcher_model_disc_count(m);
  if (discs > 1) {
    text(th.text_muted, "Disc Selection");
    gap(4);
    const int cur = launcher_model_disc_selected(m);
    ImGui::SetNextItemWidth(width);
    // A negative index means that no disc is current, and the closed list then shows an empty
    // caption instead of asking for a label that does not exist.
    if (ImGui::BeginCombo("##disc_selection", cur >= 0 ? launcher_model_disc_label(m, cur) : "")) {
      for (int i = 0; i < discs; ++i) {
        // The index is pushed because two discs may carry the same label, and ImGui would
        // otherwise treat their entries as one.
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_model_disc_label(m, i), i == cur)) launcher_model_select_disc(m, i);
        if (i == cur) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    gap(10);
  }
  // The record's fields as the verdict shows them: identified is the ISO
  // header check, disc_detail the track count, netplay_ok the track check,
  // note the track note and panel_verdict the SBI state.
  const char* dash = kDash;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                            std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    // mark: -1 none, 0 cross, 1 tick
    auto row = [&](const char* key, const std::string& value, int mark) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      text(th.text_muted, tr(key));
      ImGui::TableSetColumnIndex(1);
      text(th.text, value);
      ImGui::TableSetColumnIndex(2);
      if (sel && mark >= 0) state_mark(mark == 1, th);
    };
    if (!sel) {
      // The basic rows stay in place with dashes while no disc is selected, so the block does not
      // collapse and grow again when one is chosen.
      for (const char* k : {"Serial", "Region", "ISO header", "SBI File"}) row(k, dash, -1);
      if (m->netplay_enabled) row("Tracks", dash, -1);
    } else {
      row("Serial", id.serial[0] ? id.serial : dash, id.serial[0] ? 1 : 0);
      row("Region", id.region[0] ? id.region : dash, id.region[0] ? 1 : 0);
      row("ISO header", id.identified ? "OK" : "Mismatch", id.identified ? 1 : 0);
      const int sbi = id.panel_verdict;
      // State 2 shows OK with a tick and state 1 shows Missing with a cross. State 0 shows N/A
      // without a mark, since a disc that needs no such file has neither passed nor failed.
      row("SBI File", sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A", sbi == 2 ? 1 : sbi == 0 ? -1 : 0);
      if (m->netplay_enabled) {
        // A known track count is shown as a number. Without a count, a note still brings up the
        // row with a dash, and with neither the row is left out. The mark follows netplay_ok in
        // both cases.
        if (id.disc_detail > 0) {
          row("Tracks", fmt("%d", id.disc_detail), id.netplay_ok ? 1 : 0);
        } else if (id.note[0]) {
          row("Tracks", dash, id.netplay_ok ? 1 : 0);
        }
      }
    }
    ImGui::EndTable();
  }
  if (m->netplay_enabled && sel && id.note[0] && !id.netplay_ok) {
    gap(4);
    // The wrap argument is a position in the window, so the cursor's x is added to the width. The
    // width alone would break the lines too early in a block that does not start at the left edge.
    wrapped(th.warn, id.note, ImGui::GetCursorPosX() + width);
  }
}

void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns, int count,
                              const char* label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, label, embedded);
  // Replaces the callback of the general request, so the chosen path goes to this disc slot. The
  // slot number is copied, because the loop that asked has moved on by the time the user chooses.
  // A null path leaves the slot as it was.
  r.callback = [model, slot](const char* path) {
    if (path) launcher_model_set_disc_path(model, slot, path);
  };
  ui_pick(model, std::move(r));
}
