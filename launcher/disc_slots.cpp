// Disc slots of a multi-disc game: one chosen path per slot, readiness, the
// current slot, and guessing the other discs from the one the user picked.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model.h"
#include "launcher/util.h"

using launcher_util::copy_text;
using launcher_util::empty;
using launcher_util::or_empty;

namespace {

// Must be lower case, because renumber lowers the path's characters but not these. The order is
// the order of the guesses.
constexpr const char* kWords[] = {"disc", "cd"};

// The bounds check behind the public functions; slot_path and slot_number index without one and
// rely on it.
bool has_slot(const LauncherModel* m, int i) { return m && m->discs && i >= 0 && i < m->disc_count; }

// The chosen path wins over the slot's default. The result may point into the model, so it is good
// only until that slot's path is written.
const char* slot_path(const LauncherModel* m, int i) {
  return m->disc_paths[i][0] ? m->disc_paths[i] : or_empty(m->discs[i].default_path);
}

// A slot without a number of its own counts by position: index 0 is disc 1.
int slot_number(const LauncherModel* m, int i) { return m->discs[i].number > 0 ? m->discs[i].number : i + 1; }

// The source path with every "<word><blank><from>" (word in any case, not
// followed by another digit) replaced by the same word text, blank and
// <to>. Empty when nothing matched or the result would not fit a path.
std::string renumber(const char* path, const char* word, bool blank, int from, int to) {
  // With word "disc", a blank, from 1 and to 2, "/Disc 1/Game (Disc 1).cue" becomes "/Disc 2/Game
  // (Disc 2).cue": folder names change along with the file name.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", from);
  const size_t word_len = std::strlen(word);
  const size_t digits_len = std::strlen(digits);
  const size_t n = std::strlen(path);
  std::string out;
  bool replaced = false;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    bool match = n - i >= word_len;
    for (size_t k = 0; match && k < word_len; ++k) {
      match = std::tolower(static_cast<unsigned char>(path[i + k])) == word[k];
    }
    if (match) {
      j = i + word_len;
      if (blank) match = j < n && path[j++] == ' ';
    }
    if (match) match = n - j >= digits_len && std::memcmp(path + j, digits, digits_len) == 0;
    // Keeps "Disc 1" from matching inside "Disc 10". When the digits end the path, this reads the
    // terminator, which is not a digit.
    if (match) match = !std::isdigit(static_cast<unsigned char>(path[j + digits_len]));
    if (!match) {
      out += path[i++];
      continue;
    }
    // Copied from the path rather than from word, which keeps the original case and the blank.
    out.append(path + i, j - i);
    out += std::to_string(to);
    i = j + digits_len;
    replaced = true;
  }
  // A path buffer of 512 bytes holds 511 characters and the terminator.
  if (!replaced || out.size() >= 512) return std::string();
  return out;
}

}  // namespace

int launcher_model_disc_count(const LauncherModel* m) { return m && m->discs ? m->disc_count : 0; }

// Gives -1 when there are no discs; otherwise a stored index outside the slots is pulled back to
// the nearest one.
int launcher_model_disc_selected(const LauncherModel* m) {
  const int count = launcher_model_disc_count(m);
  if (count <= 0) return -1;
  return launcher_util::clamp(m->disc_selected, 0, count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int i) { return has_slot(m, i) ? slot_number(m, i) : 0; }

// Takes a non-const model because the fallback text is written into the slot's own label buffer,
// which the returned pointer then refers to.
const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (!has_slot(m, i)) return "";
  if (!empty(m->discs[i].label)) return m->discs[i].label;
  std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", slot_number(m, i));
  return m->disc_labels[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) { return has_slot(m, i) ? slot_path(m, i) : ""; }

// Uses the default path alone, whatever the user has chosen: "discs/a.cue" gives "a.cue", and a
// path without a separator is returned whole.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (!has_slot(m, i) || empty(m->discs[i].default_path)) return "";
  const char* p = m->discs[i].default_path;
  const char* slash = std::strrchr(p, '/');
  const char* back = std::strrchr(p, '\\');
  const char* sep = slash > back ? slash : back;
  return sep ? sep + 1 : p;
}

int launcher_model_disc_ready(const LauncherModel* m, int i) {
  return has_slot(m, i) && launcher_util::readable_file(slot_path(m, i)) ? 1 : 0;
}

void launcher_model_select_disc(LauncherModel* m, int i) {
  if (!has_slot(m, i) || i == m->disc_selected) return;
  m->disc_selected = i;
  // A copy, since slot_path may point into the very model that the next call changes.
  const std::string path = slot_path(m, i);
  launcher_model_set_rom(m, path.c_str());
}

// Converts an SBI file if one was given, stores the path, then reloads the ROM if this slot is the
// current one. Each failure leaves early with a text in setup_error. A null or empty path clears
// the choice, so the default applies again.
void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (!has_slot(m, i)) return;
  char converted[512] = {};
  if (path && lm_is_sbi_path(path)) {
    // The conversion needs the disc image the SBI file belongs to, which is the slot's path as it
    // stands before this call.
    const char* disc = slot_path(m, i);
    if (!*disc || !m->convert_sbi) {
      copy_text(m->setup_error, sizeof m->setup_error,
                "Select a supported disc first, then select its matching SBI file.");
      return;
    }
    m->setup_error[0] = '\0';
    if (!m->convert_sbi(disc, path, converted, sizeof converted, m->setup_error, sizeof m->setup_error)) return;
    converted[sizeof converted - 1] = '\0';
    // The converter answers with a disc image; another SBI name would only
    // send the selection round again.
    if (lm_is_sbi_path(converted)) {
      copy_text(m->setup_error, sizeof m->setup_error, "The SBI conversion did not produce a disc image.");
      return;
    }
    // converted is declared outside this block, so the pointer stays valid for the copy below.
    path = converted;
  }
  if (!launcher_util::copy_fitting(m->disc_paths[i], sizeof m->disc_paths[i], or_empty(path))) {
    // A shortened path would name another file.
    copy_text(m->setup_error, sizeof m->setup_error,
              "That path is too long (at most 511 characters); move the file to a shorter path.");
    return;
  }
  if (i == m->disc_selected) {
    // Read back through slot_path instead of using path, so that a cleared slot passes on its
    // default.
    const std::string current = slot_path(m, i);
    launcher_model_set_rom(m, current.c_str());
  }
}

// Takes the first ready slot as the source and derives the others from its path by swapping the
// disc number. Returns how many candidates were handed to launcher_model_set_disc_path.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (launcher_model_disc_count(m) < 2) return 0;
  int source = -1;
  for (int i = 0; i < m->disc_count && source < 0; ++i) {
    if (launcher_model_disc_ready(m, i)) source = i;
  }
  if (source < 0) return 0;
  const std::string source_path = slot_path(m, source);
  const int source_number = slot_number(m, source);
  int filled = 0;
  for (int t = 0; t < m->disc_count; ++t) {
    // An equal number would only rebuild the source path.
    if (t == source || slot_number(m, t) == source_number) continue;
    for (const char* word : kWords) {
      // For disc 2 the guesses run "disc 2", "disc2", "cd 2", "cd2"; the first readable file wins.
      for (const bool blank : {true, false}) {
        // A slot that already has a readable file is left alone.
        if (launcher_model_disc_ready(m, t)) break;
        const std::string candidate = renumber(source_path.c_str(), word, blank, source_number, slot_number(m, t));
        if (candidate.empty() || !launcher_util::readable_file(candidate.c_str())) continue;
        launcher_model_set_disc_path(m, t, candidate.c_str());
        ++filled;
        break;
      }
      // The breaks above leave just the inner loop; this one ends the word loop.
      if (launcher_model_disc_ready(m, t)) break;
    }
  }
  return filled;
}
