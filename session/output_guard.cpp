/*
 * Decides whether an output path may be written and, if not, words the refusal. A path goes
 * through three stages: its links are followed, the file it leads to is compared with a list of
 * guarded files, and then what already stands there is checked against the kind of output. The
 * first objection ends the check and becomes the returned text, while an empty string means there
 * is none. The guarded list comes in from the caller; program_files builds the part that lies in
 * the program's folder. switch_output_refusal applies the same stages to a table of developer
 * switches, with a shorter check for a switch that names a folder.
 */
#include "session/output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "gba/bus.h"
#include "host/host_window.h"
#include "platform/file_write.h"
#include "platform/null_device.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"
#include "session/frame_loop.h"
#include "session/game_session.h"
#include "session/run_options.h"
#include "session/window_module.h"

namespace fs = std::filesystem;
namespace sw = gbakiln::switches;

namespace gbakiln {

namespace {

// Links and dot segments resolved as far as the path exists.
fs::path resolved(const std::string& path) {
  // weakly_canonical resolves the part of the path that exists and appends the rest, so a file not
  // written yet still gets a form that can be compared. If that fails, the path is only made
  // absolute and tidied as text, with its links left unresolved.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(fs::u8path(path), ec), ec);
  if (ec) p = fs::absolute(fs::u8path(path), ec).lexically_normal();
  return p;
}

// True when path is folder or lies anywhere inside it.
bool lies_in(const std::string& path, const std::string& folder) {
  // Going by file identity first catches the folder itself under another name.
  if (same_file(path, folder)) return true;
  const fs::path p = resolved(path), f = resolved(folder);
  auto pi = p.begin();
  // The paths are compared part by part, not as strings: "assets/a.png" lies in "assets", but
  // "assets2/a.png" does not, although its text begins the same way.
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    // A folder written as "assets/" ends in an empty part. Without this stop, that part would be
    // compared with "a.png" and the file would be judged to lie outside.
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// True when the regular file at path starts with magic.
bool starts_with(const std::string& path, std::string_view magic) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(magic.size(), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so reading goes on from the offset reached. An
  // interrupted read is repeated; end of file or another error ends the loop with what has
  // arrived.
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file shorter than magic leaves got below the full length and does not match.
  return got == head.size() && head == magic;
}

// Why the program's own files forbid path; "" when none of them is there.
std::string owner_refusal(const std::string& target, const std::vector<GuardedFile>& guarded) {
  // Entries are tried in list order and the first match supplies the wording. An entry with an
  // empty path guards nothing.
  for (const GuardedFile& g : guarded) {
    if (g.path.empty()) continue;
    if (g.folder ? lies_in(target, g.path) : same_file(target, g.path)) {
      return std::string(g.folder ? "that is in " : "that file is ") + g.what;
    }
  }
  return {};
}

// The common opening of a refusal; the caller appends the reason.
std::string head_of(const char* output, const std::string& path) {
  return std::string("refusing to write ") + output + " to " + path + ": ";
}

}  // namespace

std::vector<GuardedFile> program_files(const std::string& exe_dir, const RunOptions& o, const std::string& toml_path) {
  const fs::path dir = fs::u8path(exe_dir.empty() ? "." : exe_dir);
  // Joining with the path operator means that an absolute name replaces dir instead of being
  // appended to it, so an override may point outside the program's folder.
  auto beside = [&](const char* name) { return (dir / fs::u8path(name)).string(); };
  std::vector<GuardedFile> files = {
      {"the window module", beside(kWindowModuleFile)},
      {"the launcher's settings file", beside(kConfigIniName)},
      {"the key bindings file", beside(kKeybindsIniName)},
      {"the remembered cartridge image path", beside(kRomCfgName)},
      {"the remembered BIOS path", beside(kBiosCfgName)},
      {"the per-game TOML file", toml_path},
      {"the program's assets folder", beside(kAssetsDirName), true},
      {"the overlay toolchain folder", beside(kOverlayToolchainDir), true},
  };
  // The names the run options give the same files, where they differ.
  const struct {
    const char* name;
    const char* what;
  } overrides[] = {{o.config_ini_name, "the launcher's settings file"},
                   {o.keybinds_ini_name, "the key bindings file"},
                   {o.rom_cfg_name, "the remembered cartridge image path"},
                   {o.bios_cfg_name, "the remembered BIOS path"},
                   {o.game_toml, "the per-game TOML file"}};
  for (const auto& entry : overrides) {
    // An override is added to the default name, not put in its place, so both files stay guarded.
    if (entry.name && *entry.name) files.push_back({entry.what, beside(entry.name)});
  }
  return files;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  // stat follows links, so a link and its target compare as equal. A stat that fails for whatever
  // reason counts as "does not exist".
  struct stat sa {
  }, sb{};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // When just one of the two exists, they cannot be the same file.
  if (a_exists != b_exists) return false;
  return resolved(a) == resolved(b);
}

std::string output_refusal(const OutputKind& kind, const std::string& path, const std::vector<GuardedFile>& guarded) {
  if (path.empty()) return {};
  // The writers open the name, so they follow a link to the file it leads to.
  std::string target, why;
  if (!platform::resolve_link(path, &target, &why)) return head_of(kind.output, path) + why;
  // The guarded list is asked before the file is looked up, so a guarded file that does not exist
  // yet is refused as well.
  if (std::string owner = owner_refusal(target, guarded); !owner.empty()) return head_of(kind.output, path) + owner;
  struct stat st {};
  // The links were followed above, so lstat describes the target itself; a link still standing
  // there is refused below as not a regular file.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // a new file
    return head_of(kind.output, path) + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return head_of(kind.output, path) + "it is a folder";
  if (!S_ISREG(st.st_mode)) return head_of(kind.output, path) + "it is not a regular file";
  // An empty file holds nothing that could be lost, so its kind does not matter.
  if (st.st_size == 0) return {};
  // A magic takes precedence and size is looked at only without one. With neither, being a regular
  // file is enough.
  const bool own = !kind.magic.empty() ? starts_with(target, kind.magic)
                   : kind.size != 0    ? static_cast<uint64_t>(st.st_size) == kind.size
                                       : true;
  if (own) return {};
  return head_of(kind.output, path) + "it is not " + kind.kind;
}

std::span<const SwitchOutput> switch_outputs() {
  using gba::GbaBus;
  // The table is static because the returned span only points to it. Text outputs are recognised
  // by their header or line start, raw memory dumps, which have none, by their exact size.
  static const SwitchOutput table[] = {
      {sw::GBAKILN_INPUT_RECORD, {"the key-input record", kKeyTraceHeader, 0, "a key-input record"}},
      {sw::GBAKILN_WRAM_TRACE, {"the memory trace", kMemoryTraceLineStart, 0, "a memory trace"}},
      {sw::GBAKILN_FRAME_PHASE, {"the frame-phase CSV", FramePhaseRing::kCsvHeader, 0, "a frame-phase CSV"}},
      {sw::GBAKILN_FRAMEDUMP_DIR, {"the frame dumps", {}, 0, "a folder"}, true},
      {sw::GBAKILN_WINDOW_CAPTURE, {"the window capture", kPngSignature, 0, "a PNG file"}},
      {sw::GBAKILN_PRESENT_CADENCE_DUMP,
       {"the presentation cadence CSV", kPresentCadenceCsvHeader, 0, "a presentation cadence CSV"}},
      {sw::GBAKILN_MISS_FRAG, {"the dispatch-miss proposals", kSelfHealReportHeader, 0, "a dispatch-miss proposal"}},
      {sw::GBAKILN_COVERAGE_JSON, {"the coverage JSON", kSelfHealCoverageStart, 0, "a coverage JSON file"}},
      {sw::GBAKILN_FP_SAVE, {"the fingerprint ring", RUNTIME_FP_FILE_MAGIC, 0, "a fingerprint file"}},
      {sw::GBAKILN_IRQ_LOG, {"the interrupt log", RUNTIME_IRQ_LOG_HEADER, 0, "an interrupt log"}},
      {sw::GBAKILN_SWI_LOG, {"the software-interrupt log", RUNTIME_SWI_LOG_HEADER, 0, "a software-interrupt log"}},
      {sw::GBAKILN_IWRAM_DUMP, {"the IWRAM dump", {}, GbaBus::kIwramSize, "an IWRAM dump"}},
      {sw::GBAKILN_EWRAM_DUMP, {"the EWRAM dump", {}, GbaBus::kEwramSize, "an EWRAM dump"}},
      {sw::GBAKILN_VRAM_DUMP, {"the VRAM dump", {}, GbaBus::kVramSize, "a VRAM dump"}},
      {sw::GBAKILN_PAL_DUMP, {"the palette dump", {}, GbaBus::kPaletteSize, "a palette dump"}},
      {sw::GBAKILN_MMIO_DUMP, {"the I/O capture CSV", kMmioCsvHeader, 0, "an I/O capture CSV"}},
      {sw::GBAKILN_WS_PROBE_DUMP,
       {"the provenance probe report", kWsProvenanceReportHeader, 0, "a provenance probe report"}},
      {sw::GBAKILN_WS_SC_DUMP, {"the sidecar report", kWsSidecarReportHeader, 0, "a sidecar report"}},
      {sw::GBAKILN_MISS_EWRAM_DUMP, {"the dispatch-miss EWRAM dump", {}, GbaBus::kEwramSize, "an EWRAM dump"}},
      {sw::GBAKILN_MISS_IWRAM_DUMP, {"the dispatch-miss IWRAM dump", {}, GbaBus::kIwramSize, "an IWRAM dump"}},
  };
  return table;
}

std::optional<std::string> switch_output_path(const SwitchOutput& out) {
  const auto& v = sw::value(out.id);
  if (!v) return std::nullopt;
  if (v->empty()) {
    // The memory trace is the exception among the switches: set but empty, it still writes, to its
    // default file. For the others an empty value means no output.
    if (out.id == sw::GBAKILN_WRAM_TRACE) return std::string(kMemoryTraceDefaultFile);
    return std::nullopt;
  }
  if (platform::is_disabled_path(*v)) return std::nullopt;
  return *v;
}

std::string switch_output_refusal(const std::vector<GuardedFile>& guarded) {
  for (const SwitchOutput& out : switch_outputs()) {
    const auto path = switch_output_path(out);
    if (!path) continue;
    std::string refusal;
    if (out.folder) {
      // The dumps inside take names of their own; the folder itself must
      // not be the program's or lie inside one of its folders.
      if (std::string owner = owner_refusal(*path, guarded); !owner.empty())
        refusal = head_of(out.kind.output, *path) + owner;
    } else {
      refusal = output_refusal(out.kind, *path, guarded);
    }
    // The switch name is appended so that the user can tell which setting to change.
    if (!refusal.empty()) return refusal + " (" + sw::info(out.id).name + ")";
  }
  return {};
}

}  // namespace gbakiln
