// The mod lists of the mods page: the packages that failed to load, the
// features screen and the packages screen, with the option editors and the
// author line both screens share. Everything comes from the host's mod
// table each frame; the launcher keeps only a selection, a search text and
// one status line in the model.
//
// Texts from the host are data: they are drawn with TextUnformatted or as
// "%s" arguments, never as a format or as a widget label (widgets carry ids
// of their own and the text is drawn beside or over them).
#include "launcher/screens/screens_mods.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/screens/imgui_compat.h"
#include "launcher/screens/screens.h"
#include "launcher/util.h"

namespace {

// Draws the mod pages in immediate mode, rebuilding them each frame from the host's callback
// table. draw_mod_lists is the entry: it shows load failures, then hands over to the features or
// the packages screen. Each of those copies records out of the host into zeroed structs,
// terminates their texts, filters them by the shared search text and draws a list, then fetches
// the selected record again for the detail pane. Option editors only return a committed value as
// text; the detail pane passes it to the host, and a refusal goes through set_failure into the
// model's status line. Edits in progress live in mods_state, keyed by ImGui ids.
const char* tr(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kFailed = "The mod operation failed.";

// Every text field of a record the host filled ends within its field.
template <size_t N>
void term(char (&s)[N]) {
  // A text that fills its field is cut before its last whole character.
  if (::strnlen(s, N) == N) s[launcher_util::utf8_boundary(s, N - 1)] = '\0';
}
// n has to be the length of the record's link array. Both callers pass 8, and
// draw_linkified_mod_author clamps its count to the same 8, so it reads no link that was skipped
// here. Change these numbers together.
void terminate(KilnLauncherCModAuthorLink* l, int n) {
  for (int i = 0; i < n; ++i) {
    term(l[i].name);
    term(l[i].url);
  }
}
// term deduces the field size from the array type, so it works on the record's own char arrays and
// not on pointers. A text field added to the record needs its own term call here before it is
// compared, formatted or drawn.
void terminate(KilnLauncherCModFeature* f) {
  term(f->id), term(f->package_id), term(f->package_version), term(f->package_name), term(f->title);
  term(f->author), term(f->description), term(f->source_label), term(f->source_url), term(f->group);
  term(f->warning);
  terminate(f->author_links, 8);
}
void terminate(KilnLauncherCModPackage* p) {
  term(p->id), term(p->version), term(p->display_name), term(p->author), term(p->description), term(p->license);
  term(p->source_label), term(p->source_url), term(p->warning);
  terminate(p->author_links, 8);
}
void terminate(KilnLauncherCModOption* o) {
  term(o->id), term(o->label), term(o->description), term(o->group), term(o->value);
}
void terminate(KilnLauncherCModChoice* c) { term(c->value), term(c->label); }
void terminate(KilnLauncherCModVersion* v) { term(v->text); }
void terminate(KilnLauncherCModFileSlot* s) {
  term(s->id), term(s->label), term(s->description), term(s->path), term(s->status), term(s->patterns), term(s->kind);
}
void terminate(KilnLauncherCModDiagnostic* d) { term(d->resource), term(d->message), term(d->item_a), term(d->item_b); }

// Success and failure texts share this one line, so each call replaces what the previous action
// reported. The copy is bounded by the size of mod_error.
void set_status(LauncherModel* m, const char* text) {
  launcher_util::copy_text_utf8(m->mod_error, sizeof m->mod_error, text);
}

// The host's reason when it gives one, else the generic text.
std::string host_error(const KilnLauncherCModCallbacks* t) {
  // The text slot is optional and may also give null or an empty text. Each of these cases ends in
  // the empty string, which set_failure turns into kFailed. The result is a copy, so it does not
  // depend on how long the host keeps its buffer.
  if (t && t->error_text) {
    const char* e = t->error_text(t->user);
    if (e && *e) return e;
  }
  return "";
}
// Call this right after the host call that failed, since the reason is asked for at this moment
// and another host call in between could change it.
void set_failure(LauncherModel* m) {
  const std::string e = host_error(m->mods);
  set_status(m, e.empty() ? kFailed : e.c_str());
}

// These five slots decide whether the features screen exists. Code reached through
// draw_mod_features calls them without testing again, while slots outside this set, such as
// get_feature_option_choice, are tested where they are used.
bool has_feature_slots(const KilnLauncherCModCallbacks* t) {
  return t && t->feature_count && t->get_feature && t->get_feature_option && t->set_feature_enabled &&
         t->set_feature_option;
}

// The result is used as a file pattern suffix and on the install buttons, so it includes the
// leading dot. A null or empty host text selects the fallback.
const char* package_extension(const KilnLauncherCModCallbacks* t) {
  return (t && t->package_file_extension && *t->package_file_extension) ? t->package_file_extension : ".psxcrate";
}
const char* package_description(const KilnLauncherCModCallbacks* t) {
  return (t && t->package_file_description && *t->package_file_description) ? t->package_file_description
                                                                            : "PSXKiln mod package (.psxcrate)";
}

void text_col(const LauncherRgba& c, const char* t) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  ImGui::TextUnformatted(t);
  ImGui::PopStyleColor();
  screens_log_item(t);
}
void text_wrapped_col(const LauncherRgba& c, const char* t, float wrap = 0.0f) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(c));
  // A wrap position of 0 makes ImGui wrap at the right edge of the window's content area; a
  // positive value is a position in window coordinates.
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(t);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  screens_log_item(t);
}
void text_plain(const char* t) {
  ImGui::TextUnformatted(t);
  screens_log_item(t);
}
// The hover test refers to the last submitted item, so this has to follow its widget directly.
// Disabled items count too, so their tooltips still appear.
void tooltip_now(const char* t) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", t);
}
void tooltip_wrapped(const char* t) {
  // Descriptions are often long, hence the wrap at 420. Null and empty texts return before the
  // tooltip opens, which avoids an empty box.
  if (!t || !*t || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(420.0f);
  ImGui::TextUnformatted(t);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}
// A button whose text is data: the widget has its own id, the text is drawn
// over it.
bool data_button(const char* id, const char* text, ImVec2 size = ImVec2(0, 0)) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // A size of zero or less in either direction means fit to the text plus the padding on both
  // sides, the same rule ImGui uses for its own buttons when the size is 0.
  if (size.x <= 0) size.x = ts.x + st.FramePadding.x * 2;
  if (size.y <= 0) size.y = ts.y + st.FramePadding.y * 2;
  ImGui::PushID(id);
  const bool r = ImGui::Button("##data_button", size);
  ImGui::PopID();
  const ImVec2 a = ImGui::GetItemRectMin();
  // Centres the text, but keeps it at least one padding from the left. With a width of 100, a text
  // of 60 and a padding of 4 it starts at 20; with a text of 98 the centred offset would be 1, so
  // 4 is used and the text runs on to the right.
  const ImVec2 at(a.x + std::max(st.FramePadding.x, (size.x - ts.x) * 0.5f), a.y + (size.y - ts.y) * 0.5f);
  ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, at, ImGui::GetColorU32(ImGuiCol_Text), text, nullptr, 0.0f,
                                      nullptr);
  screens_log_item(text);
  return r;
}

// Touches only A to Z, independent of the locale. The bytes of multi-byte UTF-8 characters are
// above that range and stay intact, so accented letters still compare case-sensitively.
void lower_ascii(std::string* s) {
  for (char& c : *s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
// Takes both texts by value because it lowers them in place. The query is matched as one substring
// including its spaces, not word by word, and an empty query matches everything.
bool contains_ci(std::string hay, std::string needle) {
  lower_ascii(&hay);
  lower_ascii(&needle);
  return hay.find(needle) != std::string::npos;
}

// Values other than 1 and 2 give an empty text. Callers test for 1 or 2 before they draw a badge,
// so the empty case does not leave a blank item behind.
const char* stability_word(int stability) {
  return stability == 1 ? "EXPERIMENTAL" : stability == 2 ? "DEVELOPER" : "";
}
const char* stability_explanation(int stability) {
  if (stability == 1)
    return "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks "
           "wrong.";
  if (stability == 2)
    return "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
           "seeing it because this is a local build.";
  return "";
}
// Only meaningful for 1 and 2: any value but 2 gets the warning colour, so the caller has to rule
// out ordinary features first.
const LauncherRgba& stability_colour(const LauncherTheme& th, int stability) {
  return stability == 2 ? th.link : th.warn;
}

// Accepts both separators whatever the platform, so "C:\games\disc.cue" and "/games/disc.cue" both
// give "disc.cue". A path without a separator is returned whole. The result points into p and
// lives as long as p does.
const char* last_component(const char* p) {
  const char* s = p;
  for (const char* c = p; *c; ++c)
    if (*c == '/' || *c == '\\') s = c + 1;
  return s;
}

// A collapsing header whose label is data.
bool data_header(const char* id, const char* label) {
  // The open state is stored by ImGui under this id, so a group keeps its state across frames as
  // long as the id stays the same. The visible text plays no part in it.
  ImGui::PushID(id);
  const bool open =
      ImGui::CollapsingHeader("##group", ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_AllowItemOverlap);
  ImGui::PopID();
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 a = ImGui::GetItemRectMin();
  // Leaves room for the arrow ImGui draws at the left: its width is about one font size, with
  // padding on both sides. The item rectangle read above still belongs to the header, as nothing
  // has been submitted since.
  ImGui::GetWindowDrawList()->AddText(
      ImVec2(a.x + st.FramePadding.x * 2 + ImGui::GetFontSize(), a.y + st.FramePadding.y),
      ImGui::GetColorU32(ImGuiCol_Text), label);
  screens_log_item(label);
  return open;
}

// The option editor of both screens. fetch_choice fills the choice of an
// index; on a committed change out holds the new value.
template <typename FetchChoice>
bool draw_option_editor(const KilnLauncherCModOption& o, FetchChoice fetch_choice, char* out, size_t out_size) {
  // The widget ids in the cases below are fixed, so the caller must push the option's id first or
  // two options would share one widget state. Text and integer options write up to 128 bytes to
  // out without looking at out_size; both callers pass a buffer of that size.
  switch (o.kind) {
    case 0: {
      // Only the exact text "true" is on; "1", "True" and an empty value show as off. A click
      // writes back "true" or "false".
      bool on = std::strcmp(o.value, "true") == 0;
      const bool clicked = ImGui::Checkbox("##on", &on);
      screens_log_item(o.label);
      ImGui::SameLine();
      ImGui::TextUnformatted(o.label);
      if (clicked) launcher_util::copy_text(out, out_size, on ? "true" : "false");
      return clicked;
    }
    case 1: {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(o.label);
      ImGui::SameLine(260);
      std::vector<KilnLauncherCModChoice> choices;
      for (int i = 0; i < o.choice_count; ++i) {
        KilnLauncherCModChoice c;
        std::memset(&c, 0, sizeof c);
        // A choice the host does not deliver is left out, so positions in the vector can differ
        // from the host's indexes. That does no harm because what gets committed is the choice's
        // value, not its index.
        if (!fetch_choice(i, &c)) continue;
        terminate(&c);
        choices.push_back(c);
      }
      // Starts with the raw value, so a stored value that matches none of the choices is still
      // visible in the closed combo instead of showing as blank.
      std::string preview = o.value;
      for (const KilnLauncherCModChoice& c : choices) {
        if (std::strcmp(c.value, o.value) == 0) {
          preview = c.label[0] ? c.label : c.value;
          break;
        }
      }
      bool committed = false;
      ImGui::SetNextItemWidth(230);
      if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (size_t i = 0; i < choices.size(); ++i) {
          const KilnLauncherCModChoice& c = choices[i];
          const bool selected = std::strcmp(c.value, o.value) == 0;
          // The position serves as id because two choices may carry the same label.
          ImGui::PushID(static_cast<int>(i));
          const char* shown = c.label[0] ? c.label : c.value;
          if (data_selectable(shown, selected)) {
            // The value is stored, not the label shown. Picking the choice that is already
            // selected counts as a commit as well, so the host is told again.
            launcher_util::copy_text(out, out_size, c.value);
            committed = true;
          }
          screens_log_item(shown);
          if (selected) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      screens_log_item(preview.c_str());
      return committed;
    }
    case 3: return draw_mod_text_option(o, out);
    // Any kind not handled above is edited as an integer, including values this code does not
    // know.
    default: return draw_mod_integer_option(o, out);
  }
}

// ---------------------------------------------------------------------------
// Features.

struct ModFeatureListItem {
  // The host's index, kept because sorting and searching move the entry within the list. The
  // selection in the model is this index and not a row number.
  int32_t index;
  KilnLauncherCModFeature feature;
};

// Runs when the file dialog answers; a null path means nothing was chosen and leaves the status
// line as it was. translated affects only the success text: the features screen asks for
// translation, the packages screen does not.
void install_handler(LauncherModel* m, bool translated, const char* path) {
  if (!path || !m->mods) return;
  const KilnLauncherCModCallbacks* t = m->mods;
  if (t->install_package && t->install_package(t->user, path)) {
    const char* ok = "Package installed. Changes apply when you press PLAY.";
    set_status(m, translated ? tr(ok) : ok);
  } else {
    set_failure(m);
  }
}

void pick_install(LauncherModel* m, bool translated) {
  // The pattern is a star plus the extension, so the fallback extension gives "*.psxcrate". The
  // description is the host's text for that kind of file.
  const std::string ext = package_extension(m->mods);
  ui_pick_file(m, "Install Mod Package", {"*" + ext}, package_description(m->mods),
               [m, translated](const char* path) { install_handler(m, translated, path); });
}

void draw_feature_item(LauncherModel* m, const LauncherTheme& th, const ModFeatureListItem& it) {
  const KilnLauncherCModCallbacks* t = m->mods;
  const KilnLauncherCModFeature& f = it.feature;
  // Two ids are pushed because a feature id need not be unique across packages. With both in
  // place, the fixed "##enabled" below is a different widget for each feature.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##enabled", &on)) {
    // f is a copy fetched earlier in this frame, so the tooltip and the rest of the row still show
    // the old state; the next frame reads the new one from the host. If the host refuses, the box
    // falls back the same way.
    if (!t->set_feature_enabled(t->user, f.package_id, f.id, on ? 1 : 0)) set_failure(m);
  }
  char line[512];
  std::snprintf(line, sizeof line, "%s %s", tr(f.enabled ? "Disable" : "Enable"), f.title);
  // Has to come before the next widget, because it asks about the checkbox. The warning mark and
  // the stability badge below follow the same order for their own tooltips.
  tooltip_now(line);
  if (f.warning_flag) {
    ImGui::SameLine();
    ImGui::TextColored(col(th.warn), "!");
    if (f.warning[0]) tooltip_now(f.warning);
  }
  if (f.stability == 1 || f.stability == 2) {
    ImGui::SameLine();
    text_col(stability_colour(th, f.stability), tr(f.stability == 1 ? "EXP" : "DEV"));
    std::snprintf(line, sizeof line, "%s\n%s", tr(stability_word(f.stability)), stability_explanation(f.stability));
    tooltip_now(line);
  }
  ImGui::SameLine();
  const char* from = f.package_name[0] ? f.package_name : f.package_id;
  // Two lines in one row: the title, then the package name with its version. The package id stands
  // in for a missing name, and the two spaces appear only if there is a version.
  std::snprintf(line, sizeof line, "%s\n%s%s%s", f.title, from, f.package_version[0] ? "  " : "", f.package_version);
  if (data_selectable(line, it.index == m->mod_feature_selected, ImVec2(0, 44))) m->mod_feature_selected = it.index;
  screens_log_item(f.title);
  ImGui::PopID();
  ImGui::PopID();
}

void draw_feature_files(LauncherModel* m, const LauncherTheme& th, const KilnLauncherCModFeature& f) {
  const KilnLauncherCModCallbacks* t = m->mods;
  // File slots are an optional part of the host table. Unless all three callbacks are present, the
  // section is left out.
  if (!t->file_slot_count || !t->get_file_slot || !t->set_file_slot) return;
  const int n = t->file_slot_count(t->user, f.package_id, &f);
  if (n <= 0) return;
  ImGui::Separator();
  text_col(th.accent, "Files");
  for (int i = 0; i < n; ++i) {
    KilnLauncherCModFileSlot s;
    std::memset(&s, 0, sizeof s);
    if (!t->get_file_slot(t->user, f.package_id, &f, i, &s)) continue;
    terminate(&s);
    ImGui::PushID(s.id);
    text_plain(s.label);
    if (!s.required) {
      ImGui::SameLine();
      text_col(th.text_muted, "(optional)");
    }
    if (s.description[0]) text_wrapped_col(th.text, s.description);
    const bool chosen = s.path[0] != '\0';
    // A verified file gets the link colour. A slot that still needs attention, being required or
    // holding an unverified choice, gets the warning colour, and an optional slot left empty stays
    // muted.
    const LauncherRgba& c = s.verified ? th.link : (s.required || chosen) ? th.warn : th.text_muted;
    text_col(c, s.status[0] ? s.status : "Not selected");
    if (chosen) {
      text_col(th.text_muted, last_component(s.path));
      tooltip_now(s.path);
    }
    const bool folder = std::strcmp(s.kind, "directory") == 0 || std::strcmp(s.kind, "folder") == 0;
    const char* label =
        folder ? (chosen ? "Change folder" : "Select folder") : (chosen ? "Change file" : "Select file");
    // Copies for the callback below: f and s are locals of this frame, and a picker may answer
    // after they are gone. The callback also keeps m and t, which therefore must still exist when
    // it runs.
    const std::string pkg = f.package_id, feat = f.id, slot = s.id, title = s.label;
    auto done = [m, t, pkg, feat, slot, title](const char* path) {
      if (!path) return;
      // The host checks the file as part of taking it, so a true result is what the "verified"
      // message rests on. A cancelled dialog returned above without touching slot or status.
      if (t->set_file_slot(t->user, pkg.c_str(), feat.c_str(), slot.c_str(), path)) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "%s verified. Changes apply on PLAY.", title.c_str());
        set_status(m, msg);
      } else {
        set_failure(m);
      }
    };
    if (screens_logged_button(label)) {
      if (folder) {
        ui_pick_folder(m, s.label, done);
      } else {
        std::vector<std::string> patterns;
        std::string piece;
        // Splits the comma list and trims spaces: "*.bin, *.cue ," gives "*.bin" and "*.cue",
        // since blank pieces are dropped. The end of the text is handled like a comma so that the
        // last piece is stored too, and the loop leaves after that.
        for (const char* p = s.patterns;; ++p) {
          if (*p == ',' || *p == '\0') {
            const size_t a = piece.find_first_not_of(' '), b = piece.find_last_not_of(' ');
            if (a != std::string::npos) patterns.push_back(piece.substr(a, b - a + 1));
            piece.clear();
            if (*p == '\0') break;
          } else {
            piece += *p;
          }
        }
        ui_pick_file(m, s.label, patterns, s.label, done);
      }
    }
    // Only an optional slot with a selection can be cleared; a required one can just be changed.
    // Clearing is done by setting an empty path.
    if (!s.required && chosen) {
      ImGui::SameLine();
      if (screens_logged_button("Clear selection")) {
        if (t->set_file_slot(t->user, f.package_id, f.id, s.id, "")) {
          char msg[256];
          std::snprintf(msg, sizeof msg, "%s selection cleared. Changes apply on PLAY.", s.label);
          set_status(m, msg);
        } else {
          set_failure(m);
        }
      }
    }
    ImGui::PopID();
  }
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme& th, const KilnLauncherCModFeature& f) {
  const KilnLauncherCModCallbacks* t = m->mods;
  text_col(th.link, f.title);
  if (f.stability == 1 || f.stability == 2) {
    ImGui::SameLine();
    text_col(stability_colour(th, f.stability), tr(stability_word(f.stability)));
  }
  if (f.group[0]) {
    ImGui::SameLine();
    text_col(th.text_muted, f.group);
  }
  char line[512];
  // line is reused for several texts in this function. Each one is drawn before the next is
  // formatted, and snprintf cuts a text that does not fit.
  std::snprintf(line, sizeof line, "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                f.package_version[0] ? " " : "", f.package_version);
  text_col(th.text_muted, line);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
  if (f.source_url[0]) {
    text_col(th.text_muted, "Source: ");
    ImGui::SameLine(0, 0);
    draw_mod_link(f.source_label[0] ? f.source_label : "Project page", f.source_url, th);
  }
  if (f.stability == 1 || f.stability == 2) {
    text_wrapped_col(stability_colour(th, f.stability), stability_explanation(f.stability));
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (f.description[0]) {
    text_wrapped_col(th.text, f.description);
    ImGui::Dummy(ImVec2(0, 4));
  }
  if (f.camera_controls) {
    ImGui::Separator();
    text_col(th.accent, "3D camera controls");
    // Camera bindings are offered only while the feature is on; otherwise the page explains how to
    // make them appear.
    if (f.enabled) {
      text_wrapped_col(th.text,
                       "This mod adds live camera input. Review the current right-stick and keyboard bindings before "
                       "playing.");
      if (screens_logged_button("Review Camera Bindings")) launcher_model_open_config(m, 0);
    } else {
      text_wrapped_col(th.text, "Enable this feature to expose its camera bindings on the Controller page.");
    }
  }
  draw_feature_files(m, th, f);
  // The warning text is shown even without its flag; the flag just raises it from the muted to the
  // warning colour.
  if (f.warning[0]) text_wrapped_col(f.warning_flag ? th.warn : th.text_muted, f.warning);
  // Validation is optional in the host table. An entry that cannot be fetched is skipped, and the
  // heading depends on the reported count alone.
  if (t->validation_count && t->get_validation_entry) {
    const int n = t->validation_count(t->user, f.package_id, &f);
    if (n > 0) {
      text_plain("Validation");
      ImGui::Separator();
      for (int i = 0; i < n; ++i) {
        KilnLauncherCModDiagnostic d;
        std::memset(&d, 0, sizeof d);
        if (!t->get_validation_entry(t->user, f.package_id, &f, i, &d)) continue;
        terminate(&d);
        ImGui::PushID(i);
        text_wrapped_col(d.severity == 2 ? th.warn : th.text_muted, d.message);
        if (d.resource[0]) {
          std::snprintf(line, sizeof line, "Resource: %s", d.resource);
          text_wrapped_col(th.text_muted, line);
        }
        // The second item decides whether this line appears. With "a" and "b" it reads "a / b",
        // with the first one empty just "b".
        if (d.item_b[0]) {
          std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.item_a, d.item_a[0] ? " / " : "", d.item_b);
          text_wrapped_col(th.text_muted, line);
        }
        ImGui::PopID();
      }
    }
  }
  if (f.option_count > 0) {
    ImGui::Separator();
    bool first = true;
    std::string group;
    for (int i = 0; i < f.option_count; ++i) {
      KilnLauncherCModOption o;
      std::memset(&o, 0, sizeof o);
      if (!t->get_feature_option(t->user, f.package_id, &f, i, &o)) continue;
      terminate(&o);
      // A heading is drawn whenever the group differs from the previous option's, so options of
      // one group must arrive next to each other or their heading is repeated. first is needed
      // because an empty group on the first option would equal the initial empty text and lose its
      // "Configuration" heading.
      if (first || group != o.group) {
        first = false;
        group = o.group;
        ImGui::Dummy(ImVec2(0, 4));
        text_col(th.accent, o.group[0] ? o.group : "Configuration");
        ImGui::Separator();
      }
      ImGui::PushID(o.id);
      ImGui::BeginDisabled(o.disabled != 0);
      char value[128] = {};
      // Choices are optional: without the slot each fetch returns false and the combo has no
      // entries. Capturing f and o by reference is fine here because the editor finishes with the
      // callback before it returns.
      auto fetch = [t, &f, &o](int k, KilnLauncherCModChoice* c) {
        return t->get_feature_option_choice && t->get_feature_option_choice(t->user, f.package_id, &f, &o, k, c);
      };
      const bool committed = draw_option_editor(o, fetch, value, sizeof value);
      ImGui::EndDisabled();
      tooltip_wrapped(o.description);
      // The disabled state is tested again here, so a commit reported for an option that is
      // disabled this frame does not reach the host.
      if (committed && !o.disabled) {
        if (!t->set_feature_option(t->user, f.package_id, &f, &o, value)) set_failure(m);
      }
      ImGui::PopID();
    }
  }
}

// ---------------------------------------------------------------------------
// Packages.

// What the mods screen keeps between frames, built on first use: whether
// the remove dialog is open, the text option being edited with its buffer,
// and the integer options' edited texts.
struct IntegerEdit {
  int64_t value = 0;
  // The host text that value was parsed from, or the text last committed. As long as it equals the
  // option's value, the number being edited is left alone.
  std::string source;
};
struct ModsScreenState {
  // The request for the dialog, separate from ImGui's own popup state. The Remove button sets it,
  // and it is cleared on Cancel, on confirmation or when the popup turns out to be closed.
  bool remove_open = false;
  // Id of the text field that owns text_edit, 0 when none is being edited. The buffer has a single
  // owner at a time.
  ImGuiID text_owner = 0;
  char text_edit[128];
  std::unordered_map<ImGuiID, IntegerEdit> integer_edits;
};

ModsScreenState& mods_state() {
  // One instance for both screens, living until the program ends. The first call creates it.
  static ModsScreenState s;
  return s;
}

void draw_package_detail(LauncherModel* m, const LauncherTheme& th, const KilnLauncherCModPackage& p, bool features) {
  const KilnLauncherCModCallbacks* t = m->mods;
  text_col(th.link, p.display_name);
  ImGui::SameLine();
  text_col(th.text_muted, p.version);
  if (p.author[0]) draw_linkified_mod_author(p.author, p.author_links, p.author_link_count, th);
  if (p.description[0]) text_wrapped_col(th.text, p.description);
  if (p.source_url[0]) {
    text_col(th.text_muted, "Source: ");
    ImGui::SameLine(0, 0);
    draw_mod_link(p.source_label[0] ? p.source_label : "Project page", p.source_url, th);
  }
  char line[512];
  if (p.license[0]) {
    std::snprintf(line, sizeof line, "License: %s", p.license);
    text_col(th.text_muted, line);
  }
  ImGui::Dummy(ImVec2(0, 4));
  bool row = false;
  // With feature slots, enabling is done on the features screen, so the package gets no checkbox
  // here. row remembers whether something already stands on this line, so that the version list
  // and the Remove button join it or start a new one.
  if (!features) {
    bool on = p.enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      // A host without the slot is treated like a host that refused: the user gets a message
      // instead of a checkbox that silently does nothing.
      if (!t->set_package_enabled || !t->set_package_enabled(t->user, &p, on ? 1 : 0)) set_failure(m);
    }
    screens_log_item(tr("Enabled"));
    row = true;
  }
  if (t->version_count && t->get_version && t->select_version) {
    const int n = t->version_count(t->user, &p);
    // With a single version there is nothing to pick, so the list is left out.
    if (n > 1) {
      if (row) ImGui::SameLine();
      row = true;
      ImGui::SetNextItemWidth(170);
      if (ImGui::BeginCombo("##mod_version", p.version)) {
        for (int i = 0; i < n; ++i) {
          KilnLauncherCModVersion v;
          std::memset(&v, 0, sizeof v);
          if (!t->get_version(t->user, &p, i, &v)) continue;
          terminate(&v);
          ImGui::PushID(i);
          if (data_selectable(v.text, v.current != 0)) {
            if (!t->select_version(t->user, &p, &v)) set_failure(m);
          }
          screens_log_item(v.text);
          if (v.current) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      screens_log_item(p.version);
      tooltip_now("Select an installed version (rollback)");
    }
  }
  ModsScreenState& st = mods_state();
  if (p.removable) {
    if (row) ImGui::SameLine();
    if (screens_logged_button("Remove")) st.remove_open = true;
  }
  // Opens the popup in the same id scope in which BeginPopupModal looks for it; ImGui would not
  // connect the two from different scopes. The test for an open popup keeps the request from
  // reopening it on later frames.
  if (st.remove_open && !ImGui::IsPopupOpen("Remove mod package?")) ImGui::OpenPopup("Remove mod package?");
  if (kui_compat::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    std::snprintf(line, sizeof line, "Remove %s %s from this installation?", p.display_name, p.version);
    ImGui::PushTextWrapPos(420);
    text_plain(line);
    ImGui::PopTextWrapPos();
    bool close = false;
    if (screens_logged_button("Cancel", ImVec2(110, 0))) close = true;
    ImGui::SameLine();
    if (screens_logged_button("Remove##confirm", ImVec2(110, 0))) {
      if (t->remove_package && t->remove_package(t->user, &p, p.version)) {
        // Moves the selection to the entry before the removed one; at 0 it stays. If the new index
        // is not a listed package, the list picks the first listed one on the next frame.
        if (m->mod_package_selected > 0) --m->mod_package_selected;
      } else {
        set_failure(m);
      }
      close = true;
    }
    if (close || !st.remove_open) {
      st.remove_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  } else {
    // Reached when no popup is showing, for instance after it was closed with Escape. Without this
    // reset the request would still be set and the dialog would come back on the next frame.
    st.remove_open = false;
  }
  ImGui::Separator();
  // With feature slots the options are edited on the features screen, so the package detail ends
  // here.
  if (features) return;
  std::string group;
  bool first = true;
  for (int i = 0; i < p.option_count; ++i) {
    if (!t->get_package_option) break;
    KilnLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    if (!t->get_package_option(t->user, &p, i, &o)) continue;
    terminate(&o);
    if (m->mod_search[0]) {
      // Reuses the package matcher for an option by putting the option's label and its description
      // plus group into a copy of the package. The id and author in the copy are still the
      // package's, so a query that hits one of them keeps all options visible, while other queries
      // narrow them down.
      KilnLauncherCModPackage probe = p;
      launcher_util::copy_text(probe.display_name, sizeof probe.display_name, o.label);
      const std::string about = std::string(o.description) + " " + o.group;
      launcher_util::copy_text_utf8(probe.description, sizeof probe.description, about.c_str());
      if (!mod_text_matches(m->mod_search, probe)) continue;
    }
    if (first || group != o.group) {
      first = false;
      group = o.group;
      ImGui::Dummy(ImVec2(0, 4));
      text_col(th.accent, o.group[0] ? o.group : "General");
      ImGui::Separator();
    }
    ImGui::PushID(o.id);
    char value[128] = {};
    auto fetch = [t, &p, &o](int k, KilnLauncherCModChoice* c) {
      return t->get_package_option_choice && t->get_package_option_choice(t->user, &p, &o, k, c);
    };
    const bool committed = draw_option_editor(o, fetch, value, sizeof value);
    tooltip_wrapped(o.description);
    if (committed) {
      // value holds the committed text for each option kind. As with the checkbox above, a missing
      // slot counts as a failure.
      if (!t->set_package_option || !t->set_package_option(t->user, &p, &o, value)) set_failure(m);
    }
    ImGui::PopID();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces.

bool mod_link_openable(const char* url) {
  if (!url) return false;
  for (const char* c = url; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F || *c == ' ') return false;
  auto prefix = [url](const char* p) {
    const size_t n = std::strlen(p);
    for (size_t i = 0; i < n; ++i) {
      // Reading url[i] cannot run past the end: a shorter text has its terminator compared with a
      // prefix character, which differs, and the loop returns.
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p[i]) return false;
    }
    return url[n] != '\0';
  };
  return prefix("http://") || prefix("https://");
}

bool draw_mod_link(const char* label, const char* url, const LauncherTheme& th) {
  if (!mod_link_openable(url)) {
    // Only web links are opened; anything else shows as plain text.
    text_col(th.text_muted, label);
    // The refused address can still be read in the tooltip. The return value is false, as nothing
    // was clicked.
    if (url && *url) tooltip_now(url);
    return false;
  }
  const bool clicked = kui_compat::TextLinkOpenURL(label, url);
  screens_log_item(label);
  tooltip_now(url);
  return clicked;
}

void draw_linkified_mod_author(const char* author, const KilnLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& th) {
  if (!author || !*author) return;
  text_col(th.text_muted, "by: ");
  // A null array or a negative count means no links, and the upper limit of 8 matches the number
  // of links that terminate has dealt with.
  const int n = links ? std::clamp(link_count, 0, 8) : 0;
  const size_t len = std::strlen(author);
  size_t pos = 0;
  int piece = 0;
  // Walks the author text from left to right and turns known names into links. With "Ann & Bo" and
  // links for Bo and Ann, the first round finds Ann at 0, the second draws " & " and links Bo at
  // 6. The order of the links does not matter unless two names start at the same place; then the
  // lower index wins.
  while (pos < len) {
    int best = -1;
    size_t best_at = len;
    for (int i = 0; i < n; ++i) {
      // An entry without a name or address is passed over. The name test also guarantees progress:
      // an empty name would match at pos, move it by nothing and loop forever.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const char* hit = std::strstr(author + pos, links[i].name);
      if (!hit) continue;
      const size_t at = static_cast<size_t>(hit - author);
      if (at < best_at) {
        best_at = at;
        best = i;
      }
    }
    ImGui::SameLine(0, 0);
    // No name occurs in the rest of the text, so it is drawn as one plain piece and the walk ends.
    if (best < 0) {
      text_col(th.text_muted, author + pos);
      break;
    }
    if (best_at > pos) {
      const std::string before(author + pos, best_at - pos);
      text_col(th.text_muted, before.c_str());
      ImGui::SameLine(0, 0);
    }
    // The piece number keeps ids apart when the same name appears twice in one author line.
    ImGui::PushID(piece++);
    draw_mod_link(links[best].name, links[best].url, th);
    ImGui::PopID();
    pos = best_at + std::strlen(links[best].name);
  }
}

bool mod_text_matches(const char* query, const KilnLauncherCModPackage& p) {
  // No query means no filter. The spaces between the fields keep the end of one field from running
  // into the start of the next and producing false hits.
  if (!query || !*query) return true;
  std::string hay = std::string(p.display_name) + " " + p.id + " " + p.author + " " + p.description;
  return contains_ci(hay, query);
}

bool mod_feature_text_matches(const char* query, const KilnLauncherCModFeature& f) {
  if (!query || !*query) return true;
  std::string hay = std::string(f.title) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.warning;
  // Adds the badge word as it is shown, so a search in the user's language finds experimental or
  // developer features.
  if (f.stability == 1 || f.stability == 2) hay += std::string(" ") + tr(stability_word(f.stability));
  return contains_ci(hay, query);
}

bool mod_feature_less(const KilnLauncherCModFeature& a, const KilnLauncherCModFeature& b) {
  // Group is the first key because draw_mod_features starts a header wherever the group changes;
  // sorted any other way, a group would appear several times. An empty group sorts first. The
  // package and feature ids settle equal titles, so the order stays the same from frame to frame.
  int c = std::strcmp(a.group, b.group);
  if (c == 0) c = std::strcmp(a.title, b.title);
  if (c == 0) c = std::strcmp(a.package_id, b.package_id);
  if (c == 0) c = std::strcmp(a.id, b.id);
  return c < 0;
}

bool draw_mod_text_option(const KilnLauncherCModOption& o, char* out) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  // Computes the id InputText will get below, which requires the same id stack and the same text.
  // It is needed beforehand to decide which buffer the field uses this frame.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##text");
  // The field being edited keeps the user's typing in the shared buffer;
  // every other field shows its value from a buffer of its own, so two text
  // options never overwrite each other's edit.
  ModsScreenState& st = mods_state();
  char local[128];
  char* buf = st.text_edit;
  if (st.text_owner != id) {
    launcher_util::copy_text_utf8(local, sizeof local, o.value);
    buf = local;
  }
  ImGui::SetNextItemWidth(230);
  ImGui::InputText("##text", buf, 128);
  screens_log_item(o.label);
  // The field was drawn from its local buffer on the frame it became active. That text moves into
  // the shared buffer now, because from the next frame on the field reads from there and local is
  // gone.
  if (ImGui::IsItemActivated()) {
    st.text_owner = id;
    if (buf != st.text_edit) std::memcpy(st.text_edit, buf, sizeof st.text_edit);
  }
  bool committed = false;
  // True on the frame the field is left, provided its text was edited. Typing alone therefore does
  // not call the host. out must hold 128 bytes.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    launcher_util::copy_text(out, 128, buf);
    committed = true;
  }
  // Ownership is given up after the commit above has read the buffer, and only if this field still
  // holds it, since another field may have taken over in the meantime.
  if (ImGui::IsItemDeactivated() && st.text_owner == id) st.text_owner = 0;
  return committed;
}

int64_t parse_mod_integer(const char* text, int64_t minimum) {
  // An empty text is 0, while a text that is no clean decimal number gives the minimum: with a
  // minimum of 5, "12px" becomes 5. A number too large for 64 bits does the same. The result may
  // lie outside the option's range, so the caller clamps it.
  if (!text || !*text) return 0;
  // strtoll sets errno only on failure, so an old ERANGE would otherwise make a good number look
  // out of range.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno == ERANGE || end == text || *end != '\0') return minimum;
  return static_cast<int64_t>(v);
}

int64_t snap_mod_integer(int64_t v, int64_t minimum, int64_t maximum, int64_t step) {
  // A step below 1 would divide by zero or turn into a huge unsigned value further down.
  if (step < 1) step = 1;
  // The minimum is applied last, so it wins if the range is reversed.
  if (v > maximum) v = maximum;
  if (v < minimum) v = minimum;
  // Steps count from the minimum, not from 0, and the value is rounded down. With a range of 2 to
  // 20 and a step of 5, 19 is 17 above the minimum, 17 % 5 is 2, and the result is 17; 50 is first
  // clamped to 20 and also ends at 17. The subtraction is unsigned because the distance between
  // two int64 values may not fit in an int64.
  const uint64_t over = static_cast<uint64_t>(v) - static_cast<uint64_t>(minimum);
  return static_cast<int64_t>(static_cast<uint64_t>(v) - over % static_cast<uint64_t>(step));
}

bool draw_mod_integer_option(const KilnLauncherCModOption& o, char* out) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  // The id without marking it alive: the input's own group must see its
  // item become active this frame.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##integer");
  IntegerEdit& e = mods_state().integer_edits[id];
  // Parses again only when the host's text is not the one last seen. This keeps a half-typed
  // number across frames and still picks up a change made elsewhere, or the old value after the
  // host refused a commit.
  if (e.source != o.value) {
    int64_t v = parse_mod_integer(o.value, o.min);
    if (v > o.max) v = o.max;
    if (v < o.min) v = o.min;
    e.value = v;
    e.source = o.value;
  }
  const int64_t step = o.step < 1 ? 1 : o.step;
  ImGui::SetNextItemWidth(230);
  // The normal and the fast step are the same, so holding Ctrl on the buttons makes no larger
  // jumps. The value may be out of range at this point; it is snapped on commit.
  const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step, "%" PRId64);
  screens_log_item(o.label);
  const bool finished = ImGui::IsItemDeactivatedAfterEdit();
  if (!changed && !finished) return false;
  // While the item is still active a change stays in e.value and is not reported. The commit
  // follows when the item is released after an edit, or at once for a change that leaves it
  // inactive.
  if (changed && ImGui::IsItemActive()) return false;
  e.value = snap_mod_integer(e.value, o.min, o.max, step);
  std::snprintf(out, 128, "%lld", static_cast<long long>(e.value));
  // Records the committed text as seen, so the next frame does not parse it again if the host
  // reports it back unchanged.
  e.source = out;
  return true;
}

// ---------------------------------------------------------------------------
// Bulk action.

void set_all_mod_features(LauncherModel* m, bool enable) {
  // Works as one action: the records are read first, then changed, and a refusal undoes the
  // changes made so far. It needs fewer slots than the features screen, so it tests for its own
  // three.
  if (!m || !m->mods) return;
  const KilnLauncherCModCallbacks* t = m->mods;
  if (!t->feature_count || !t->get_feature || !t->set_feature_enabled) return;
  const char* done =
      enable ? "All mod features enabled. Changes apply on PLAY." : "All mod features disabled. Changes apply on PLAY.";
  const int count = t->feature_count(t->user);
  if (count < 1) {
    set_status(m, done);
    return;
  }
  // A snapshot of the state before the action. It tells which features need a change and supplies
  // the old states for the way back. If one record cannot be read, the action stops here, before
  // anything has been changed.
  std::vector<KilnLauncherCModFeature> all(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::memset(&all[i], 0, sizeof all[i]);
    if (!t->get_feature(t->user, i, &all[i])) {
      set_failure(m);
      return;
    }
    terminate(&all[i]);
  }
  std::vector<int> changed;
  for (int i = 0; i < count; ++i) {
    const KilnLauncherCModFeature& f = all[i];
    // Concealed features are left as they are. Those already in the wanted state are skipped too,
    // so they do not enter the list of changes to undo.
    if (launcher_mod_feature_concealed(t, &f)) continue;
    if ((f.enabled != 0) == enable) continue;
    if (!t->set_feature_enabled(t->user, f.package_id, f.id, enable ? 1 : 0)) {
      char reason[256];
      // The reason is copied before the undo calls below, because they go to the same host and
      // could replace its error text.
      launcher_util::copy_text_utf8(reason, sizeof reason, host_error(t).c_str());
      // Put back what this action already changed, newest first.
      for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        const KilnLauncherCModFeature& back = all[*it];
        t->set_feature_enabled(t->user, back.package_id, back.id, back.enabled ? 1 : 0);
      }
      if (reason[0]) {
        set_status(m, reason);
      } else {
        set_failure(m);
      }
      return;
    }
    // Recorded only after the host accepted, so the undo covers exactly what was changed and not
    // the feature that failed.
    changed.push_back(i);
  }
  set_status(m, done);
}

// ---------------------------------------------------------------------------
// The two screens.

void draw_mod_features(LauncherModel* m, const LauncherTheme* th_ptr) {
  if (!m || !th_ptr || !has_feature_slots(m->mods)) return;
  const LauncherTheme& th = *th_ptr;
  const KilnLauncherCModCallbacks* t = m->mods;

  char install[160];
  std::snprintf(install, sizeof install, "Install %s", package_extension(t));
  if (data_button("install", install)) pick_install(m, true);
  ImGui::SameLine();
  if (screens_logged_button("Enable all")) set_all_mod_features(m, true);
  tooltip_now("Enable every installed mod feature");
  ImGui::SameLine();
  if (screens_logged_button("Disable all")) set_all_mod_features(m, false);
  tooltip_now("Disable every installed mod feature");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  // The search text lives in the model and is the same buffer the packages screen uses, so it
  // carries over when the user switches.
  ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mod_search, sizeof m->mod_search);
  if (m->mod_error[0]) text_wrapped_col(th.warn, m->mod_error);
  ImGui::Dummy(ImVec2(0, 4));

  std::vector<ModFeatureListItem> list;
  int listed = 0, first_listed = -1;
  bool selected_listed = false;
  const int count = t->feature_count(t->user);
  if (count < 1) {
    m->mod_feature_selected = 0;
  } else {
    // Features can disappear between frames, so the index is brought back into range before the
    // loop compares against it.
    if (m->mod_feature_selected >= count) m->mod_feature_selected = count - 1;
    for (int i = 0; i < count; ++i) {
      ModFeatureListItem it;
      std::memset(&it, 0, sizeof it);
      it.index = i;
      if (!t->get_feature(t->user, i, &it.feature)) continue;
      terminate(&it.feature);
      if (!launcher_mod_feature_listed(t, &it.feature)) continue;
      ++listed;
      if (first_listed < 0) first_listed = i;
      // Noted before the search filter, so a selected feature hidden by the query stays selected
      // and its detail stays on view.
      if (i == m->mod_feature_selected) selected_listed = true;
      if (mod_feature_text_matches(m->mod_search, it.feature)) list.push_back(it);
    }
    std::stable_sort(list.begin(), list.end(), [](const ModFeatureListItem& a, const ModFeatureListItem& b) {
      return mod_feature_less(a.feature, b.feature);
    });
    // Moves the selection only when the selected index is not a listed feature. The first visible
    // row is preferred; if the query hides everything, the first listed feature is taken.
    if (listed > 0 && !selected_listed) m->mod_feature_selected = list.empty() ? first_listed : list.front().index;
  }

  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  if (list.empty()) {
    // Tells an empty search result from a host without listed features: listed counts entries
    // before the query is applied.
    text_col(th.text_muted, tr(listed > 0 ? "No matching features." : "No mod features installed."));
  }
  bool open = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const KilnLauncherCModFeature& f = list[i].feature;
    // The list is sorted by group, so comparing with the previous entry finds each group's start.
    // open then holds for all rows up to the next header.
    if (i == 0 || std::strcmp(f.group, list[i - 1].feature.group) != 0) {
      // Forces groups open in each frame of a search, so a match cannot hide in a collapsed one.
      if (m->mod_search[0]) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
      open = data_header(f.group[0] ? f.group : "##general", f.group[0] ? f.group : tr("General"));
    }
    if (open) draw_feature_item(m, th, list[i]);
  }
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  KilnLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  // Fetched again because a click in the list may have moved the selection or toggled the feature
  // after the records were read. The comma expression terminates the texts before the listing test
  // sees them.
  if (listed > 0 && t->get_feature(t->user, m->mod_feature_selected, &f) &&
      (terminate(&f), launcher_mod_feature_listed(t, &f))) {
    draw_feature_detail(m, th, f);
  } else {
    text_col(th.text_muted, "Install or select a feature to configure it.");
  }
  ImGui::EndChild();
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme* th_ptr) {
  if (!m || !th_ptr || !m->mods || !m->mods->package_count || !m->mods->get_package) return;
  const LauncherTheme& th = *th_ptr;
  const KilnLauncherCModCallbacks* t = m->mods;
  // Decides how much this screen offers: with feature slots it leaves enabling and options to the
  // other screen and omits the enabled mark in the rows.
  const bool features = has_feature_slots(t);

  char install[160];
  std::snprintf(install, sizeof install, "%s %s", tr("Install"), package_extension(t));
  if (data_button("install", install)) pick_install(m, false);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
  if (m->mod_error[0]) {
    ImGui::SameLine();
    text_col(th.warn, m->mod_error);
  }
  ImGui::Dummy(ImVec2(0, 4));

  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  const int n = t->package_count(t->user);
  int first_listed = -1, drawn = 0;
  bool selected_listed = false;
  for (int i = 0; i < n; ++i) {
    KilnLauncherCModPackage p;
    std::memset(&p, 0, sizeof p);
    if (!t->get_package(t->user, i, &p)) continue;
    terminate(&p);
    // Unlisted packages are dropped before the selection is checked, so they can neither be
    // selected by default nor keep the selection.
    if (!launcher_mod_package_listed(t, p.id)) continue;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_package_selected) selected_listed = true;
    if (!mod_text_matches(m->mod_search, p)) continue;
    // The host's index is the row's id, which keeps two rows with the same name and version apart.
    ImGui::PushID(i);
    char line[512];
    if (features) {
      std::snprintf(line, sizeof line, "%s\n%s", p.display_name, p.version);
    } else {
      std::snprintf(line, sizeof line, "%s\n%s  %s", p.display_name, p.version, p.enabled ? "[enabled]" : "[disabled]");
    }
    if (data_selectable(line, i == m->mod_package_selected, ImVec2(0, 52))) m->mod_package_selected = i;
    screens_log_item(p.display_name);
    if (p.warning_flag) text_wrapped_col(th.warn, p.warning);
    ImGui::PopID();
    ++drawn;
  }
  if (drawn == 0) text_col(th.text_muted, "No matching packages.");
  // Done after the loop, so the detail pane below already shows the new package in this frame,
  // while the highlight in the list follows in the next one. A selection hidden only by the search
  // is kept.
  if (first_listed >= 0 && !selected_listed) m->mod_package_selected = first_listed;
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  KilnLauncherCModPackage p;
  std::memset(&p, 0, sizeof p);
  if (n > 0 && t->get_package(t->user, m->mod_package_selected, &p) &&
      (terminate(&p), launcher_mod_package_listed(t, p.id))) {
    draw_package_detail(m, th, p, features);
  } else {
    text_col(th.text_muted, "Install or select a package to configure it.");
  }
  ImGui::EndChild();
}

void draw_mod_lists(LauncherModel* m, const LauncherTheme* th_ptr, bool after_patch_box) {
  if (!m || !m->mods || !th_ptr) return;
  const LauncherTheme& th = *th_ptr;
  const KilnLauncherCModCallbacks* t = m->mods;
  if (after_patch_box) ImGui::Dummy(ImVec2(0, 8));
  // Packages that failed to load are reported above the tabs and therefore show on either screen,
  // if the host offers both slots.
  if (t->broken_package_count && t->broken_package_query) {
    const int n = t->broken_package_count(t->user);
    if (n > 0) {
      char head[128];
      // The text doubles as the header's id. When the count changes, ImGui sees a new header,
      // which starts open again.
      std::snprintf(head, sizeof head,
                    n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded", n);
      if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
        screens_log_item(head);
        text_col(th.text_muted,
                 "These are not installed. Fix the manifest and restart, or run: psxcrate validate <path>");
        for (int i = 0; i < n; ++i) {
          KilnLauncherCModDiagnostic d;
          std::memset(&d, 0, sizeof d);
          if (!t->broken_package_query(t->user, i, &d)) continue;
          terminate(&d);
          ImGui::PushID(i);
          text_wrapped_col(th.warn, d.message);
          if (d.resource[0]) text_wrapped_col(th.text_muted, d.resource);
          ImGui::PopID();
        }
      }
      ImGui::Separator();
      ImGui::Spacing();
    }
  }
  if (has_feature_slots(t)) {
    if (ImGui::RadioButton(tr("Features"), m->mods_tab == 0)) m->mods_tab = 0;
    screens_log_item(tr("Features"));
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
    screens_log_item(tr("Installed packages"));
    if (m->mods_tab == 0) {
      draw_mod_features(m, th_ptr);
    } else {
      draw_mod_packages(m, th_ptr);
    }
  } else {
    // Without feature slots there is only the packages screen, so the tab is set to match and no
    // radio buttons appear.
    m->mods_tab = 1;
    draw_mod_packages(m, th_ptr);
  }
}

int launcher_mods_apply(LauncherModel* m) {
  // Returns 1 when the host accepted or has nothing to apply, and 0 when it refused, with the
  // reason left in the status line. A missing table or slot therefore does not block the caller.
  if (!m || !m->mods || !m->mods->apply) return 1;
  if (m->mods->apply(m->mods->user, launcher_model_effective_rom_path(m))) return 1;
  set_failure(m);
  return 0;
}
