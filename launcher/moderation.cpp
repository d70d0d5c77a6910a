// The moderation list and its file, "moderation.ini":
//
//   [ignored]
//   <account id> = <name>
//   [blocked]
//   <account id> = <name>
//
// Lines are trimmed, "#" and ";" start comments, section names are matched
// exactly. The writer only stores entries that read back as themselves.
#include "launcher/moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/util.h"

namespace {

struct ModerationEntry {
  char id[kModerationIdSize];
  char name[kModerationNameSize];
  int level;
};

// The list of one launcher run: its entries, and the file it was loaded
// from and is written back to.
struct ModerationList {
  ModerationEntry entries[kModerationMaxEntries];
  int count = 0;
  char path[1024] = {};
  bool loaded = false;
};
ModerationList g_list;

// The longest line the reader looks at; the rest of a longer line is
// dropped, never read as a line of its own.
constexpr size_t kLineMax = 511;

bool blank(char c) { return c == ' ' || c == '\t'; }

// Trims as the reader does: leading blanks and tabs, trailing tabs, line
// ends and blanks.
void trim(const char*& b, const char*& e) {
  while (b < e && blank(*b)) ++b;
  while (e > b && (blank(e[-1]) || e[-1] == '\n' || e[-1] == '\r')) --e;
}

int find(const char* id) {
  if (!id || !*id) return -1;
  for (int i = 0; i < g_list.count; ++i) {
    if (std::strcmp(g_list.entries[i].id, id) == 0) return i;
  }
  return -1;
}

void parse_line(const char* b, const char* e, int* level, bool* in_section, bool* full) {
  trim(b, e);
  if (b == e || *b == '#' || *b == ';') return;
  const std::string line(b, e);
  if (*b == '[') {
    *in_section = true;
    *level = line == "[ignored]" ? 1 : (line == "[blocked]" ? 2 : 0);
    return;
  }
  if (!*in_section || *level == 0) return;
  if (g_list.count >= kModerationMaxEntries) {
    *full = true;
    return;
  }
  const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
  const char* kb = b;
  const char* ke = eq ? eq : e;
  const char* vb = eq ? eq + 1 : e;
  const char* ve = e;
  trim(kb, ke);
  trim(vb, ve);
  const size_t klen = static_cast<size_t>(ke - kb);
  if (klen == 0 || klen >= kModerationIdSize) return;
  // A carriage return inside a line cannot be written back as one line.
  if (std::memchr(kb, '\r', klen)) return;
  ModerationEntry& en = g_list.entries[g_list.count];
  std::memset(&en, 0, sizeof en);
  std::memcpy(en.id, kb, klen);
  size_t vlen = static_cast<size_t>(ve - vb);
  if (vlen > kModerationNameSize - 1) {
    // Cut, then trimmed again so the label reads back as it is kept.
    vlen = kModerationNameSize - 1;
    while (vlen > 0 && (blank(vb[vlen - 1]) || vb[vlen - 1] == '\r')) --vlen;
  }
  std::memcpy(en.name, vb, vlen);
  en.name[vlen] = '\0';
  en.level = *level;
  ++g_list.count;
}

// An id the file can hold: it reads back as itself.
bool storable_id(const char* id) {
  const size_t n = std::strlen(id);
  if (n == 0 || n >= kModerationIdSize) return false;
  if (id[0] == '#' || id[0] == ';' || id[0] == '[') return false;
  if (blank(id[0]) || blank(id[n - 1])) return false;
  return std::strpbrk(id, "\r\n=") == nullptr;
}

// The name as the file will give it back: line breaks become blanks, blanks
// at either end go, and it is cut to 63 bytes without splitting a
// character.
void label_for_file(const char* name, char* out) {
  std::string s = name ? name : "";
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
  size_t n = static_cast<size_t>(e - b);
  if (n > kModerationNameSize - 1) {
    n = kModerationNameSize - 1;
    while (n > 0 && (static_cast<unsigned char>(b[n]) & 0xC0) == 0x80) --n;
    while (n > 0 && blank(b[n - 1])) --n;
  }
  std::memcpy(out, b, n);
  out[n] = '\0';
}

void render(std::string* out) {
  static const char* const kHeader[] = {
      "# Players you have chosen not to hear from, or not to meet.",
      "#",
      "# The key on the left is an opaque account id from the lobby server.",
      "# The name on the right is only a LABEL, so this file is readable --",
      "# it is never matched on, and it is whatever the player was last",
      "# called. Renaming does not escape this list, and nobody inherits an",
      "# entry by taking a name.",
      "#",
      "#   [ignored]  their chat is hidden",
      "#   [blocked]  hidden everywhere, and the matchmaker is asked not to",
      "#              pair you",
      "#",
      "# Written by the launcher; safe to edit by hand while it is closed.",
  };
  for (const char* line : kHeader) {
    *out += line;
    *out += '\n';
  }
  for (int level = 1; level <= 2; ++level) {
    bool first = true;
    for (int i = 0; i < g_list.count; ++i) {
      if (g_list.entries[i].level != level) continue;
      if (first) {
        *out += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
        first = false;
      }
      *out += g_list.entries[i].id;
      *out += " = ";
      *out += g_list.entries[i].name;
      *out += '\n';
    }
  }
}

}  // namespace

extern "C" {

void kiln_moderation_parse(const char* text, size_t size) {
  g_list.count = 0;
  int level = 0;
  bool in_section = false, full = false;
  size_t pos = 0;
  while (pos < size && !full) {
    const char* start = text + pos;
    const void* nl = std::memchr(start, '\n', size - pos);
    const size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : size - pos;
    pos += len + (nl ? 1 : 0);
    // A text-mode reader stops a line at a NUL; so does this one.
    const void* nul = std::memchr(start, '\0', len);
    size_t used = nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : len;
    if (used > kLineMax) used = kLineMax;
    parse_line(start, start + used, &level, &in_section, &full);
  }
}

size_t kiln_moderation_render(char* buffer, size_t size) {
  std::string s;
  render(&s);
  if (buffer && size > 0) launcher_util::copy_text(buffer, size, s.c_str());
  return s.size();
}

void kiln_moderation_load(const char* directory) {
  g_list.count = 0;
  g_list.loaded = true;
  const char* dir = launcher_util::empty(directory) ? "." : directory;
  const std::string path = std::string(dir) + "/moderation.ini";
  if (path.size() >= sizeof g_list.path) {
    // Too long to keep: no path, so nothing is ever written to a cut one.
    g_list.path[0] = '\0';
    return;
  }
  launcher_util::copy_text(g_list.path, sizeof g_list.path, path.c_str());
  std::string text;
  if (launcher_util::read_text_file(g_list.path, text) != launcher_util::FileRead::Read) return;
  kiln_moderation_parse(text.data(), text.size());
}

int kiln_moderation_save(void) {
  if (!g_list.loaded || !g_list.path[0]) return -1;
  std::string s;
  render(&s);
  return launcher_util::rewrite_file(g_list.path, s) ? 0 : -1;
}

int kiln_moderation_level(const char* account_id) {
  const int i = find(account_id);
  return i < 0 ? 0 : g_list.entries[i].level;
}

int kiln_moderation_is_ignored(const char* account_id) { return kiln_moderation_level(account_id) != 0 ? 1 : 0; }

int kiln_moderation_is_blocked(const char* account_id) { return kiln_moderation_level(account_id) == 2 ? 1 : 0; }

int kiln_moderation_set(const char* account_id, const char* name, int level) {
  if (!account_id || !*account_id) return 0;
  level = launcher_util::clamp(level, 0, 2);
  char label[kModerationNameSize];
  label_for_file(name, label);
  const int i = find(account_id);
  if (i >= 0) {
    if (level == 0) {
      g_list.entries[i] = g_list.entries[g_list.count - 1];
      --g_list.count;
    } else {
      if (label[0]) std::memcpy(g_list.entries[i].name, label, sizeof label);
      g_list.entries[i].level = level;
    }
    kiln_moderation_save();
    return 1;
  }
  if (level == 0) return 0;
  if (!storable_id(account_id)) return -1;
  if (g_list.count >= kModerationMaxEntries) return 0;
  ModerationEntry& en = g_list.entries[g_list.count++];
  std::memset(&en, 0, sizeof en);
  std::memcpy(en.id, account_id, std::strlen(account_id) + 1);
  std::memcpy(en.name, label, sizeof label);
  en.level = level;
  kiln_moderation_save();
  return 1;
}

int kiln_moderation_count(void) { return g_list.count; }

int kiln_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level) {
  if (index < 0 || index >= g_list.count) return 0;
  const ModerationEntry& en = g_list.entries[index];
  if (id && id_size) launcher_util::copy_text(id, id_size, en.id);
  if (name && name_size) launcher_util::copy_text(name, name_size, en.name);
  if (level) *level = en.level;
  return 1;
}

size_t kiln_moderation_blocked_list(char* buffer, size_t size) {
  const bool write = buffer && size > 0;
  if (write) buffer[0] = '\0';
  size_t total = 0, used = 0;
  bool stopped = false, any = false;
  for (int i = 0; i < g_list.count; ++i) {
    if (g_list.entries[i].level != 2) continue;
    const size_t n = std::strlen(g_list.entries[i].id);
    const size_t piece = n + (any ? 1 : 0);
    if (write && !stopped) {
      if (used + piece + 1 <= size) {
        if (any) buffer[used++] = ';';
        std::memcpy(buffer + used, g_list.entries[i].id, n);
        used += n;
        buffer[used] = '\0';
      } else {
        stopped = true;
      }
    }
    total += piece;
    any = true;
  }
  return total;
}

}  // extern "C"
