// The pad-binding store: one base mapping every controller starts from and
// one profile per controller GUID, kept in an INI file that is rewritten
// after every change.
#include "launcher/pad_store.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/bind_text.h"
#include "launcher/util.h"

namespace {

using namespace bind_text;

// Size of the mapping arrays. buttons() clamps a spec's count to it, so a button_count of 30 is
// used as 24 and a negative one as 0.
constexpr int kMaxButtons = 24;

// One slot of a store's profile table. A default-constructed value is a free slot, so assigning
// PadBindProfile{} is how a slot is both cleared and released.
struct PadBindProfile {
  std::string guid;  // at most 39 characters, lower case
  std::string name;  // at most 63
  bool custom = false;
  int deadzone = 0;
  // An empty text means unbound. The file spells that as "none", and source_value() turns it back
  // into the empty text.
  std::string map[kMaxButtons];
  bool in_use = false;
};

// The memory copy of one INI file, owned by the spec whose address is in spec. A store holds one
// path at a time; ensure_init() reloads it when the path changes or loaded is false.
struct PadBindStore {
  const PadBindSpec* spec = nullptr;
  std::string base[kMaxButtons];
  PadBindProfile profiles[KUI_PAD_MAX_PROFILES];
  bool loaded = false;
  std::string path;  // at most 1023 characters
};

// A slot stays with its spec until kui_pad_binds_forget() runs.
PadBindStore s_stores[KUI_PAD_MAX_STORES];

// Counts bytes, not characters. The limits have to agree wherever the same text is stored and
// looked up, as with the 39 bytes of a GUID.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

int buttons(const PadBindSpec* spec) { return launcher_util::clamp(spec->button_count, 0, kMaxButtons); }

std::string default_of(const PadBindSpec* spec, int i) {
  return spec->defaults && spec->defaults[i] ? spec->defaults[i] : "";
}

// The store bound to spec, binding a free one on first use.
PadBindStore* store_for(const PadBindSpec* spec) {
  // Specs are matched by address, not by content, so a copied spec would claim a second store.
  for (PadBindStore& s : s_stores)
    if (s.spec == spec) return &s;
  for (PadBindStore& s : s_stores)
    if (!s.spec) {
      s = PadBindStore{};
      s.spec = spec;
      return &s;
    }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise KUI_PAD_MAX_STORES\n",
               static_cast<const void*>(spec));
  return nullptr;
}

// The GUID as the store keeps it, or empty for one it refuses.
std::string norm_guid(const char* guid) {
  // A line break in the GUID would split the "[mapping.<guid>]" header when the file is written.
  if (launcher_util::empty(guid) || has_line_break(guid)) return {};
  return cut(lower(guid), 39);
}

// Compares exactly, so the caller passes the GUID already in lower case and cut to 39 bytes.
PadBindProfile* find_map(PadBindStore& st, const std::string& guid) {
  for (PadBindProfile& p : st.profiles)
    if (p.in_use && p.guid == guid) return &p;
  return nullptr;
}

// Returns the existing profile when there is one, so a GUID met first under [gamepads] and then as
// its own section ends up in one slot. Null means that every slot is in use.
PadBindProfile* alloc_map(PadBindStore& st, const std::string& guid) {
  if (PadBindProfile* p = find_map(st, guid)) return p;
  for (PadBindProfile& p : st.profiles) {
    if (p.in_use) continue;
    p = PadBindProfile{};
    p.in_use = true;
    p.guid = cut(guid, 39);
    p.deadzone = st.spec->default_deadzone;
    // Takes a copy of the base as it stands now; later changes to the base do not reach the
    // profile. While the file is still being read, only the [mapping] rows already seen count. An
    // unbound base button starts from the spec's default.
    for (int i = 0; i < buttons(st.spec); ++i) p.map[i] = st.base[i].empty() ? default_of(st.spec, i) : st.base[i];
    return &p;
  }
  return nullptr;
}

// A button's source as the file gives it: the first listed source, lower
// case; "none" and "disabled" are unbound.
std::string source_value(const std::string& value) {
  // Without a comma, find() gives npos and the whole value is kept. "A, b" becomes "a".
  std::string v = lower(cut(trim_space(value.substr(0, value.find(','))), 47));
  return v == "none" || v == "disabled" ? std::string() : v;
}

// The key is lowered because the spec's keys are lower case. For -1 the callers skip the row, and
// since write_ini() writes only known keys, such a row is gone after the next write.
int button_of(const PadBindSpec* spec, const std::string& key) {
  const std::string k = lower(cut(key, 31));
  for (int i = 0; i < buttons(spec); ++i)
    if (k == spec->keys[i]) return i;
  return -1;
}

// Undoes a duplicated direction: a cardinal holding another cardinal's
// default while that one still has it gets its own default back.
bool heal_cardinals(const PadBindSpec* spec, std::string* map) {
  const int first = launcher_util::clamp(spec->first_cardinal, 0, kMaxButtons);
  // The range stops at the last used button: with first 4 and a count of 4 it covers buttons 4 to
  // 7.
  const int end = std::min(first + std::max(spec->cardinal_count, 0), buttons(spec));
  bool changed = false;
  for (int i = first; i < end; ++i) {
    const std::string own = default_of(spec, i);
    if (map[i] == own) continue;
    for (int j = first; j < end; ++j) {
      const std::string other = default_of(spec, j);
      // Both conditions are needed to tell a duplicate from a swap. If up and down both hold
      // "dpdown", up returns to "dpup". If up holds "dpdown" and down holds "dpup", nothing is
      // duplicated and the user's swap stays.
      if (j != i && !other.empty() && map[i] == other && map[j] == other) {
        map[i] = own;
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// What load_ini() learned about the file itself; ensure_init() uses it to decide whether the file
// must be written anew.
struct LoadResult {
  bool exists = false;
  bool marked = false;
};

// Replaces the whole memory copy: the base goes back to the defaults and all profiles are freed
// before the first line is read, so a key absent from [mapping] keeps its default. A return inside
// the line handler only skips that line.
LoadResult load_ini(PadBindStore& st) {
  const PadBindSpec* spec = st.spec;
  for (int i = 0; i < kMaxButtons; ++i) st.base[i] = i < buttons(spec) ? default_of(spec, i) : "";
  for (PadBindProfile& p : st.profiles) p = PadBindProfile{};
  LoadResult r;
  std::string section;
  r.exists = for_each_line(st.path.c_str(), 255, [&](const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t b = 0;
    while (b < line.size() && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
    line.erase(0, b);
    // Tested before comment lines are skipped, so a marker may itself be a comment. The match is a
    // case-sensitive prefix of the trimmed line.
    if (spec->markers)
      for (const char* const* m = spec->markers; *m; ++m)
        if (line.rfind(*m, 0) == 0) r.marked = true;
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name.
      section = lower(cut(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), 95));
      // "mapping." has 8 characters, so a longer name is one with a GUID after the dot. The
      // profile is created at the header, which keeps a section that has no rows.
      if (section.rfind("mapping.", 0) == 0 && section.size() > 8) alloc_map(st, section.substr(8));
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = line.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    std::string value = line.substr(eq + 1);
    size_t v = 0;
    while (v < value.size() && std::isspace(static_cast<unsigned char>(value[v]))) ++v;
    value.erase(0, v);
    if (section == "mapping") {
      const int i = button_of(spec, key);
      if (i >= 0) st.base[i] = source_value(value);
    } else if (section == "gamepads") {
      const std::string guid = lower(cut(key, 39));
      if (guid.empty()) return;
      // Being listed here is enough to create a profile. With the table full the line is ignored.
      if (PadBindProfile* p = alloc_map(st, guid)) p->name = cut(value, 63);
    } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
      // Only looks the profile up, since the header line has already tried to create it; null here
      // means there was no free slot.
      PadBindProfile* p = find_map(st, cut(section.substr(8), 39));
      if (!p) return;
      const std::string k = lower(key);
      if (k == "deadzone") {
        // atoi() gives 0 for text that is not a number, and 150 is stored as 100.
        p->deadzone = launcher_util::clamp(std::atoi(value.c_str()), 0, 100);
      } else if (k == "name_custom") {
        p->custom = std::atoi(value.c_str()) != 0;
      } else if (k == "name") {
        // A non-empty name from [gamepads] wins in either order: read earlier it blocks this one,
        // read later it overwrites it.
        if (p->name.empty()) p->name = cut(value, 63);
      } else {
        const int i = button_of(spec, key);
        if (i >= 0) p->map[i] = source_value(value);
      }
    }
  });
  return r;
}

// Sections the store owns. write_ini() drops them from the old text and writes them again from
// memory, so anything added to them by hand that load_ini() does not understand is lost.
bool store_section(const std::string& name) {
  return name == "mapping" || name == "gamepads" || name.rfind("mapping.", 0) == 0;
}

// Builds the complete new text in memory: first the foreign lines of the present file, then the
// store's sections. Because the file is read again here, foreign sections edited since loading are
// kept, while edits to the store's own sections are overwritten.
void write_ini(const PadBindStore& st) {
  const PadBindSpec* spec = st.spec;
  const int n = buttons(spec);
  int width = spec->key_width;
  if (width <= 0) {
    // 11 is the length of "name_custom", the longest key that does not come from the spec.
    width = 11;
    for (int i = 0; i < n; ++i) width = std::max(width, static_cast<int>(std::strlen(spec->keys[i])));
  }
  // The user's own sections and comments survive, ahead of the store's.
  std::string out;
  // Starts false so that lines ahead of the first section are kept. It changes only at a section
  // header, so comments inside a store section go with that section.
  bool dropping = false;
  for (std::string line : read_lines(st.path.c_str())) {
    if (line.empty()) continue;
    const size_t b = skip_blanks(line);
    if (b < line.size() && line[b] == '[') {
      const size_t close = line.find(']', b);
      dropping =
          store_section(lower(line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1)));
    }
    if (!dropping) out += line + "\n";
  }
  // Used only when no foreign text was left. A header made of comments counts as foreign text on
  // the next write and is therefore not added twice.
  if (out.empty() && spec->header) out = spec->header;

  auto row = [&out, width](const std::string& key, const std::string& value) {
    char buf[160];
    // Pads the key on the right: at width 11, "deadzone" gets three spaces before " = ".
    std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, key.c_str(), value.c_str());
    out += buf;
  };
  // The [gamepads] section is left out when no profile has a name. Unnamed profiles still get
  // their own section below.
  bool named = false;
  for (const PadBindProfile& p : st.profiles) named = named || (p.in_use && !p.name.empty());
  if (named) {
    out += "[gamepads]\n";
    for (const PadBindProfile& p : st.profiles)
      if (p.in_use && !p.name.empty()) out += p.guid + " = " + p.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  // An unbound button is written as "none" and not left out, because a missing row would load as
  // the default.
  for (int i = 0; i < n; ++i) row(spec->keys[i], st.base[i].empty() ? "none" : st.base[i]);
  out += "\n";
  for (const PadBindProfile& p : st.profiles) {
    if (!p.in_use) continue;
    out += "[mapping." + p.guid + "]\n";
    row("deadzone", std::to_string(launcher_util::clamp(p.deadzone, 0, 100)));
    row("name_custom", p.custom ? "1" : "0");
    for (int i = 0; i < n; ++i) row(spec->keys[i], p.map[i].empty() ? "none" : p.map[i]);
    out += "\n";
  }
  launcher_util::rewrite_file(st.path, out);
}

// The spec's store, loaded from path; null when no store is free.
PadBindStore* ensure_init(const PadBindSpec* spec, const char* path) {
  // Null is also returned for a spec without keys, as both reading and writing look buttons up by
  // key.
  if (!spec || !spec->keys) return nullptr;
  PadBindStore* st = store_for(spec);
  if (!st) return nullptr;
  const std::string p = cut(launcher_util::empty(path) ? "input.ini" : path, 1023);
  // The file is not read again while the path stays the same, so outside edits to the bindings go
  // unseen until kui_pad_binds_init() clears loaded.
  if (st->loaded && st->path == p) return st;
  // Must be set before load_ini() and write_ini(), which both take the path from the store.
  st->path = p;
  const LoadResult r = load_ini(*st);
  bool healed = heal_cardinals(spec, st->base);
  // The call stands to the left of the || so that every profile is healed, even after an earlier
  // one has set the flag.
  for (PadBindProfile& prof : st->profiles)
    if (prof.in_use) healed = heal_cardinals(spec, prof.map) || healed;
  // Creates a missing file, saves healed directions, and rewrites a file in which none of the
  // spec's markers was found.
  if (!r.exists || healed || (spec->markers && !r.marked)) write_ini(*st);
  st->loaded = true;
  return st;
}

// The store and the profile of guid, created when asked; null pointers when
// the GUID is refused or no profile is free.
struct Target {
  PadBindStore* store = nullptr;
  PadBindProfile* profile = nullptr;
};

Target target(const PadBindSpec* spec, const char* path, const char* guid, bool create) {
  Target t;
  const std::string g = norm_guid(guid);
  if (g.empty()) return t;
  t.store = ensure_init(spec, path);
  // A profile is only ever set together with its store, so callers test the profile alone before
  // using both. The pointers lead into s_stores, and a reload reuses those slots.
  if (t.store) t.profile = create ? alloc_map(*t.store, g) : find_map(*t.store, g);
  return t;
}

bool usable_name(const char* name) { return !launcher_util::empty(name) && !has_line_break(name); }

}  // namespace

// Clearing loaded forces a fresh read even for an unchanged path.
void kui_pad_binds_init(const PadBindSpec* spec, const char* path) {
  if (!spec) return;
  if (PadBindStore* st = store_for(spec)) st->loaded = false;
  ensure_init(spec, path);
}

// Creates the profile if the GUID is new. A kind other than 1 (button) or 2 (axis), or a button
// index SDL has no name for, leaves the source empty and so unbinds the button.
void kui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* guid, int button, int kind, int index,
                       int direction) {
  if (!spec || button < 0 || button >= buttons(spec)) return;
  Target t = target(spec, path, guid, true);
  if (!t.profile) return;
  std::string source;
  if (kind == 1) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    if (n) source = n;
  } else if (kind == 2) {
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    // A direction of -1 on the left vertical axis gives "lefty-"; zero counts as positive.
    source = std::string(n && *n ? n : "axis") + (direction < 0 ? "-" : "+");
  }
  t.profile->map[button] = cut(source, 47);
  write_ini(*t.store);
}

// Goes back to the spec's defaults, not to the base mapping. Name, custom flag and deadzone stay.
void kui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* guid) {
  Target t = target(spec, path, guid, true);
  if (!t.profile) return;
  for (int i = 0; i < buttons(spec); ++i) t.profile->map[i] = default_of(spec, i);
  write_ini(*t.store);
}

void kui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
  if (has_line_break(name)) return;
  Target t = target(spec, path, guid, true);
  if (!t.profile) return;
  // A name the user chose is not replaced by the one the controller reports, and the generic
  // "Gamepad" is not stored. A custom profile with an empty name still takes the reported one.
  if (usable_name(name) && std::strcmp(name, "Gamepad") != 0 && (!t.profile->custom || t.profile->name.empty()))
    t.profile->name = cut(name, 63);
  // A negative value keeps the stored deadzone, unlike in kui_pad_binds_save_profile(), where it
  // restores the spec's default.
  if (deadzone >= 0) t.profile->deadzone = std::min(deadzone, 100);
  write_ini(*t.store);
}

void kui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
  if (has_line_break(name)) return;
  Target t = target(spec, path, guid, true);
  if (!t.profile) return;
  // An unusable name leaves the old one in place, while the custom flag and the deadzone are still
  // overwritten.
  if (usable_name(name)) t.profile->name = cut(name, 63);
  t.profile->custom = custom != 0;
  t.profile->deadzone = deadzone < 0 ? spec->default_deadzone : std::min(deadzone, 100);
  write_ini(*t.store);
}

void kui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* guid, const char* name) {
  if (!usable_name(name)) return;
  Target t = target(spec, path, guid, true);
  if (!t.profile) return;
  t.profile->name = cut(name, 63);
  // The flag is what stops kui_pad_binds_remember() from putting the reported name back.
  t.profile->custom = true;
  write_ini(*t.store);
}

void kui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* guid) {
  // Passes false so that deleting an unknown GUID neither creates a profile nor writes the file.
  Target t = target(spec, path, guid, false);
  if (!t.profile) return;
  *t.profile = PadBindProfile{};
  write_ini(*t.store);
}

void kui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* guid, int button, char* out,
                         unsigned out_size) {
  if (!out || out_size == 0) return;
  std::string text = "(unbound)";
  PadBindStore* st = spec ? ensure_init(spec, path) : nullptr;
  if (st && button >= 0 && button < buttons(spec)) {
    const std::string g = norm_guid(guid);
    const PadBindProfile* p = g.empty() ? nullptr : find_map(*st, g);
    // The first non-empty source of profile, base and default is shown; "(unbound)" stays when all
    // three are empty or the button is out of range.
    if (p && !p->map[button].empty())
      text = p->map[button];
    else if (!st->base[button].empty())
      text = st->base[button];
    else if (!default_of(spec, button).empty())
      text = default_of(spec, button);
  }
  launcher_util::copy_text(out, out_size, text.c_str());
}

int kui_pad_binds_known_count(const PadBindSpec* spec, const char* path) {
  // Even this query may create or rewrite the file, when it is the first use of the store.
  PadBindStore* st = ensure_init(spec, path);
  int n = 0;
  if (st)
    for (const PadBindProfile& p : st->profiles) n += p.in_use ? 1 : 0;
  return n;
}

int kui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int i, char* guid_out, unsigned guid_size,
                           char* name_out, unsigned name_size) {
  PadBindStore* st = ensure_init(spec, path);
  if (!st || i < 0) return 0;
  for (const PadBindProfile& p : st->profiles) {
    // i counts down only on used slots, because the || skips the decrement for free ones. With
    // slots 0, 2 and 5 in use, i = 1 selects slot 2. Deleting a profile therefore shifts the
    // indexes after it.
    if (!p.in_use || i-- > 0) continue;
    std::string name = p.name;
    // Only the returned text gets this substitute, made from the last 8 characters of the GUID to
    // tell nameless controllers apart; the stored name is unchanged.
    if (name.empty() || name == "Gamepad")
      name = p.guid.size() < 8 ? "Controller" : "Controller \xE2\x80\xA6" + p.guid.substr(p.guid.size() - 8);
    if (guid_out && guid_size) launcher_util::copy_text(guid_out, guid_size, p.guid.c_str());
    if (name_out && name_size) launcher_util::copy_text(name_out, name_size, name.c_str());
    return 1;
  }
  return 0;
}

void kui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* guid, char* out, unsigned out_size) {
  if (!out || out_size == 0) return;
  Target t = target(spec, path, guid, false);
  // An unknown GUID gives the empty text, and no substitute is made as in
  // kui_pad_binds_known_at().
  launcher_util::copy_text(out, out_size, t.profile ? t.profile->name.c_str() : "");
}

int kui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* guid) {
  Target t = target(spec, path, guid, false);
  return t.profile && t.profile->custom ? 1 : 0;
}

int kui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* guid) {
  // target() copes with a null spec, but the fallback below reads the spec's default.
  if (!spec) return 0;
  Target t = target(spec, path, guid, false);
  return t.profile ? t.profile->deadzone : spec->default_deadzone;
}

void kui_pad_binds_sibling_path(const char* base, const char* name, char* out, unsigned out_size) {
  if (!out || out_size == 0) return;
  if (launcher_util::empty(name)) {
    out[0] = '\0';
    return;
  }
  std::string p = name;
  if (base) {
    const char* cut_at = nullptr;
    for (const char* c = base; *c; ++c)
      if (*c == '/' || *c == '\\') cut_at = c;
    // The + 1 keeps the separator: "cfg/input.ini" with "input.cfg" gives "cfg/input.cfg". A base
    // without a separator gives the name alone.
    if (cut_at) p = std::string(base, static_cast<size_t>(cut_at - base + 1)) + name;
  }
  launcher_util::copy_text(out, out_size, p.c_str());
}

// Clears memory only. The files stay, and the next call binds a store and reads its file again.
void kui_pad_binds_forget(void) {
  for (PadBindStore& s : s_stores) s = PadBindStore{};
}
