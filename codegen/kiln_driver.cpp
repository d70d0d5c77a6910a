#include "codegen/kiln_driver.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "codegen/function_finder.h"
#include "base/sha1.h"
#include "platform/file_read.h"
#include "platform/dir_swap.h"

namespace gbakiln::kiln {

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: gba_kiln [--rom ROM] [--bios BIOS] [--config game.toml] --out DIR [--units K] [--progress]\n"
    "  at least one of --rom and --bios is needed";

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

bool read_whole_file(const std::string& path, const char* what, std::vector<uint8_t>* out, std::string* error) {
  ::platform::ReadError why;
  if (!::platform::read_regular_file(path, kRomMaxSize, *out, &why)) {
    *error = std::string("cannot read ") + what + " " + why.message;
    return false;
  }
  return true;
}

// What a user waiting for a large build sees: one line per phase and a
// running count while the functions are emitted (rewritten in place on a
// terminal, every tenth otherwise), then a summary. Silent unless asked for.
class Progress {
 public:
  explicit Progress(bool on) : on_(on), tty_(on && isatty(STDERR_FILENO)) {}
  bool on() const { return on_; }
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!on_) return;
    end_count();
    std::va_list ap;
    va_start(ap, format);
    std::fputs("gba_kiln: ", stderr);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  // done of total items of the phase named by what.
  void count(const char* what, uint64_t done, uint64_t total) {
    if (!on_ || total == 0) return;
    const unsigned step = tty_ ? 100 : 10;
    const unsigned at = unsigned(done * step / total);
    if (at == last_ && done != total) return;
    last_ = at;
    std::fprintf(stderr, "%sgba_kiln: %s %llu/%llu (%u%%, %.1f s)%s", tty_ ? "\r" : "", what,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 unsigned(done * 100 / total), seconds(), tty_ ? "" : "\n");
    std::fflush(stderr);
    counting_ = tty_;
    if (done == total) end_count();
  }

 private:
  void end_count() {
    if (counting_) std::fputc('\n', stderr);
    counting_ = false;
    last_ = ~0u;
  }
  bool on_;
  bool tty_;
  bool counting_ = false;
  unsigned last_ = ~0u;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

double peak_memory_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// ---------------------------------------------------------------------------
// Configuration

struct SeedEntry {
  uint32_t addr = 0;
  CpuMode mode = kModeArm;
  std::string name;
  bool resume = false;
  int line = 0;
};
struct JumpTableEntry {
  uint32_t addr = 0;
  uint32_t count = 0;
  std::string entries_mode;  // auto, thumb, arm
  int line = 0;
};
struct DataEntry {
  uint32_t start = 0, end = 0;
  std::string name;
  int line = 0;
};
struct CopyEntry {
  uint32_t rom_offset = 0, dest = 0, length = 0;
  std::string name;
  int line = 0;
};
struct ExcludeEntry {
  uint32_t addr = 0;
  std::string reason;
  int line = 0;
};
struct Config {
  std::vector<SeedEntry> seeds;
  std::vector<JumpTableEntry> jump_tables;
  std::vector<DataEntry> data;
  std::vector<CopyEntry> copies;
  std::vector<ExcludeEntry> excludes;
};

struct ConfigError {
  int line;
  std::string what;
};

int line_of(const toml::node& n) { return int(n.source().begin.line); }

bool valid_c_name(const std::string& s) {
  if (s.empty() || s.size() > 120) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

class EntryReader {
 public:
  EntryReader(const toml::table& t, const char* kind, std::initializer_list<const char*> allowed) : t_(t), kind_(kind) {
    for (auto&& [k, v] : t) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || k.str() == a;
      if (!ok)
        throw ConfigError{line_of(v), std::string("unknown key '") + std::string(k.str()) + "' in [[" + kind + "]]"};
    }
  }
  int line() const { return line_of(t_); }
  bool has(const char* key) const { return t_.contains(key); }
  uint32_t u32(const char* key, bool required, uint32_t def = 0) const {
    const toml::node* n = t_.get(key);
    if (!n) {
      if (required) throw ConfigError{line(), std::string("[[") + kind_ + "]] needs '" + key + "'"};
      return def;
    }
    auto v = n->value<int64_t>();
    if (!n->is_integer() || !v || *v < 0 || *v > int64_t(UINT32_MAX))
      throw ConfigError{line_of(*n), std::string("'") + key + "' must be an integer from 0 to 0xFFFFFFFF"};
    return uint32_t(*v);
  }
  std::string str(const char* key, bool required, const std::string& def = "") const {
    const toml::node* n = t_.get(key);
    if (!n) {
      if (required) throw ConfigError{line(), std::string("[[") + kind_ + "]] needs '" + key + "'"};
      return def;
    }
    if (!n->is_string()) throw ConfigError{line_of(*n), std::string("'") + key + "' must be a string"};
    return std::string(*n->value<std::string_view>());
  }
  bool boolean(const char* key, bool def) const {
    const toml::node* n = t_.get(key);
    if (!n) return def;
    if (!n->is_boolean()) throw ConfigError{line_of(*n), std::string("'") + key + "' must be true or false"};
    return *n->value<bool>();
  }
  CpuMode mode(const char* key) const {
    std::string m = str(key, true);
    if (m == "thumb") return kModeThumb;
    if (m == "arm") return kModeArm;
    throw ConfigError{line_of(*t_.get(key)), std::string("'") + key + "' must be \"thumb\" or \"arm\""};
  }

 private:
  const toml::table& t_;
  const char* kind_;
};

void for_each_entry(const toml::table& root, const char* key, const std::function<void(const toml::table&)>& fn) {
  const toml::node* n = root.get(key);
  if (!n) return;
  const toml::array* arr = n->as_array();
  if (!arr) throw ConfigError{line_of(*n), std::string("'") + key + "' must be an array of tables ([[" + key + "]])"};
  for (const toml::node& e : *arr) {
    const toml::table* t = e.as_table();
    if (!t) throw ConfigError{line_of(e), std::string("each '") + key + "' entry must be a table"};
    fn(*t);
  }
}

void parse_config_text(const std::string& text, const std::string& path, Config* cfg) {
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw ConfigError{int(e.source().begin.line), std::string(e.description())};
  }
  static const char* const kKnown[] = {"seed", "extra_func", "jump_table", "data", "code_copy", "exclude"};
  for (auto&& [k, v] : root) {
    bool ok = false;
    for (const char* a : kKnown) ok = ok || k.str() == a;
    if (!ok) throw ConfigError{line_of(v), "unknown entry '" + std::string(k.str()) + "'"};
  }
  auto add_seed = [&](const toml::table& t, const char* kind, bool allow_name) {
    EntryReader r(t, kind,
                  allow_name ? std::initializer_list<const char*>{"addr", "mode", "name", "resume", "note"}
                             : std::initializer_list<const char*>{"addr", "mode", "note"});
    SeedEntry s;
    s.line = r.line();
    s.addr = r.u32("addr", true);
    s.mode = r.mode("mode");
    if (allow_name) {
      s.name = r.str("name", false);
      s.resume = r.boolean("resume", false);
      if (!s.name.empty() && !valid_c_name(s.name))
        throw ConfigError{s.line, "name '" + s.name + "' is not a C identifier"};
    }
    if (s.addr & (is_thumb(s.mode) ? 1u : 3u))
      throw ConfigError{
          s.line, "address " + hex8(s.addr) + " is not aligned for " + (is_thumb(s.mode) ? "Thumb" : "ARM") + " code"};
    cfg->seeds.push_back(std::move(s));
  };
  for_each_entry(root, "seed", [&](const toml::table& t) { add_seed(t, "seed", true); });
  for_each_entry(root, "extra_func", [&](const toml::table& t) { add_seed(t, "extra_func", false); });
  for_each_entry(root, "jump_table", [&](const toml::table& t) {
    EntryReader r(t, "jump_table", {"addr", "stride", "count", "format", "entries_mode", "note"});
    JumpTableEntry j;
    j.line = r.line();
    j.addr = r.u32("addr", true);
    j.count = r.u32("count", true);
    if (r.u32("stride", false, 4) != 4) throw ConfigError{j.line, "jump_table stride must be 4"};
    if (r.str("format", false, "abs32") != "abs32") throw ConfigError{j.line, "jump_table format must be \"abs32\""};
    j.entries_mode = r.str("entries_mode", false, "auto");
    if (j.entries_mode != "auto" && j.entries_mode != "thumb" && j.entries_mode != "arm")
      throw ConfigError{j.line, "entries_mode must be \"auto\", \"thumb\" or \"arm\""};
    if (j.count == 0 || j.count > 1024) throw ConfigError{j.line, "jump_table count must be 1 to 1024"};
    if (j.addr & 3u) throw ConfigError{j.line, "jump_table address " + hex8(j.addr) + " is not word aligned"};
    cfg->jump_tables.push_back(j);
  });
  for_each_entry(root, "data", [&](const toml::table& t) {
    EntryReader r(t, "data", {"start", "end", "name", "note"});
    DataEntry d;
    d.line = r.line();
    d.start = r.u32("start", true);
    d.end = r.u32("end", true);
    d.name = r.str("name", false, "data");
    if (d.end <= d.start) throw ConfigError{d.line, "data range end must be above its start"};
    cfg->data.push_back(std::move(d));
  });
  for_each_entry(root, "code_copy", [&](const toml::table& t) {
    EntryReader r(t, "code_copy", {"rom_offset", "dest", "length", "name", "note"});
    CopyEntry c;
    c.line = r.line();
    c.rom_offset = r.u32("rom_offset", true);
    c.dest = r.u32("dest", true);
    c.length = r.u32("length", true);
    c.name = r.str("name", false, "code copy");
    if (c.length == 0) throw ConfigError{c.line, "code_copy length must not be 0"};
    const bool ewram = c.dest >= 0x02000000u && uint64_t(c.dest) + c.length <= 0x02040000u;
    const bool iwram = c.dest >= 0x03000000u && uint64_t(c.dest) + c.length <= 0x03008000u;
    if (!ewram && !iwram) throw ConfigError{c.line, "code_copy destination must lie inside EWRAM or IWRAM"};
    cfg->copies.push_back(std::move(c));
  });
  for_each_entry(root, "exclude", [&](const toml::table& t) {
    EntryReader r(t, "exclude", {"addr", "reason", "note"});
    ExcludeEntry e;
    e.line = r.line();
    e.addr = r.u32("addr", true);
    e.reason = r.str("reason", false);
    cfg->excludes.push_back(std::move(e));
  });
}

// ---------------------------------------------------------------------------
// Naming

struct ImageJob {
  bool bios = false;
  std::vector<uint8_t> bytes;
  uint32_t base = 0;
  std::unique_ptr<FunctionFinder> finder;
  std::unordered_map<uint64_t, std::string> config_names;
  std::vector<std::string> c_names;  // parallel to finder->functions
};

// Where walks met the plain end of code: every padding run once, with its
// length, and the other stops counted, so that what was not translated is
// visible.
void report_code_ends(const ImageJob& job) {
  const char* image = job.bios ? "BIOS" : "ROM";
  std::set<uint32_t> seen;
  size_t undefined = 0, never = 0;
  for (const CodeEnd& e : job.finder->code_ends) {
    if (e.why.rfind("padding", 0) == 0) {
      if (!seen.insert(e.pc).second) continue;
      std::fprintf(stderr, "gba_kiln: %s code ends at 0x%08X (walk from 0x%08X): %llu bytes of %s not translated\n",
                   image, e.pc, e.function, static_cast<unsigned long long>(e.bytes), e.why.c_str());
    } else if (e.why == "never condition") {
      ++never;
    } else {
      ++undefined;
    }
  }
  if (undefined + never > 0) {
    std::fprintf(stderr, "gba_kiln: %s walks stopped at %zu undefined encoding(s) and %zu never-condition word(s)\n",
                 image, undefined, never);
  }
}

std::string bios_vector_name(uint32_t a) {
  switch (a) {
    case 0x00: return "bios_reset_vector";
    case 0x08: return "bios_swi_vector";
    case 0x18: return "bios_irq_vector";
    case 0x1C: return "reserved_vector";
    case 0x68: return "reset_vector";
    case 0x128: return "irq_vector";
    case 0x138: return "after_interrupt";
    case 0x140: return "swi_vector";
    case 0x170: return "swi_complete";
    default: return "";
  }
}

std::string pick_name(const ImageJob& job, const Function& f) {
  char b[64];
  const bool thumb = is_thumb(f.mode);
  auto cn = job.config_names.find(mode_key(f.start, f.mode));
  if (cn != job.config_names.end()) return cn->second;
  if (job.bios) {
    if (!thumb) {
      std::string v = bios_vector_name(f.start);
      if (!v.empty()) return v;
    }
    std::snprintf(b, sizeof b, "%s_%08X", thumb ? "tfunc" : "afunc", f.start);
    return b;
  }
  if (!thumb && f.start == 0x08000000u) return "gf_cart_reset_stub";
  if (!thumb && f.start == 0x080000C0u) return "gf_start_vector";
  if (f.name.rfind("autojt_", 0) == 0 && valid_c_name(f.name)) return "gf_" + f.name;
  if (f.start >= 0x03000000u && f.start < 0x03008000u) {
    std::snprintf(b, sizeof b, "gf_iwram_func_%04X", f.start - 0x03000000u);
    return b;
  }
  std::snprintf(b, sizeof b, "gf_%s_%08X", thumb ? "tfunc" : "afunc", f.start);
  return b;
}

// ---------------------------------------------------------------------------
// Output

struct OutFile {
  std::string name;
  std::string text;
};

const char kBanner[] = "/* Generated by gba_kiln from the cartridge and BIOS images. Do not edit. */\n";

struct Row {
  uint32_t pc;
  uint8_t thumb;
  uint8_t resume;
  const std::string* fn;
};

void append_rows(std::string& s, const char* table, const char* len_name, std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.pc != b.pc) return a.pc < b.pc;
    if (a.thumb != b.thumb) return a.thumb < b.thumb;
    if (a.resume != b.resume) return a.resume < b.resume;
    return *a.fn < *b.fn;
  });
  s += "const DispatchEntry ";
  s += table;
  s += "[] = {\n";
  char b[64];
  for (const Row& r : rows) {
    std::snprintf(b, sizeof b, "  {0x%08Xu, %u, %u, 0, ", r.pc, r.thumb, r.resume);
    s += b;
    s += *r.fn;
    s += "},\n";
  }
  if (rows.empty()) s += "  {0u, 0, 0, 0, 0},\n";
  s += "};\n";
  std::snprintf(b, sizeof b, "const uint32_t %s = %zuu;\n", len_name, rows.size());
  s += b;
}

bool same_content(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return old == text;
}

bool write_file(const std::string& path, const std::string& text, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

// Writes the whole set beside the output folder and swaps it in; files
// whose content did not change keep their old inode and time stamp.
bool publish(const std::string& out_dir, const std::vector<OutFile>& files, std::string* error) {
  std::error_code ec;
  fs::path out = fs::absolute(fs::path(out_dir), ec);
  if (ec) {
    *error = "bad output folder " + out_dir;
    return false;
  }
  while (!out.empty() && !out.has_filename()) out = out.parent_path();  // strip a trailing slash
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) {
      *error = "output " + out_dir + " exists and is not a folder";
      return false;
    }
    // Only a folder written by this tool (or an empty one) is replaced.
    if (!fs::is_empty(out, ec) && !fs::exists(out / "manifest.toml", ec)) {
      *error = "output folder " + out_dir + " is not empty and holds no gba_kiln manifest.toml; refusing to replace it";
      return false;
    }
  }
  fs::create_directories(out.parent_path(), ec);
  if (ec) {
    *error = "cannot create " + out.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::string tmpl = out.string() + ".tmp-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    *error = "cannot create a temporary folder beside " + out_dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string tmp(buf.data());
  for (const OutFile& f : files) {
    const std::string old_path = (out / f.name).string();
    const std::string new_path = tmp + "/" + f.name;
    if (same_content(old_path, f.text) && ::link(old_path.c_str(), new_path.c_str()) == 0) continue;
    if (!write_file(new_path, f.text, error)) {
      platform::remove_tree(tmp);
      return false;
    }
  }
  if (!platform::replace_directory(tmp, out.string(), error)) {
    platform::remove_tree(tmp);
    return false;
  }
  platform::remove_tree(tmp);  // now the previous set, if there was one
  return true;
}

}  // namespace

bool parse_args(int argc, const char* const* argv, DriverOptions* out, std::string* error) {
  DriverOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= argc) {
        *error = "missing value after " + a + "\n" + kUsage;
        return false;
      }
      *dst = argv[++i];
      return true;
    };
    if (a == "--rom") {
      if (!value(&o.rom_path)) return false;
    } else if (a == "--bios") {
      if (!value(&o.bios_path)) return false;
    } else if (a == "--config") {
      if (!value(&o.config_path)) return false;
    } else if (a == "--out") {
      if (!value(&o.out_dir)) return false;
    } else if (a == "--progress") {
      o.progress = true;
    } else if (a == "--units") {
      std::string v;
      if (!value(&v)) return false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 256) {
        *error = "--units needs a number from 1 to 256";
        return false;
      }
      o.units = unsigned(n);
    } else {
      *error = "unknown argument " + a + "\n" + kUsage;
      return false;
    }
  }
  if (o.out_dir.empty()) {
    *error = std::string("--out is required\n") + kUsage;
    return false;
  }
  if (o.rom_path.empty() && o.bios_path.empty()) {
    *error = std::string("no image given\n") + kUsage;
    return false;
  }
  *out = std::move(o);
  return true;
}

unsigned filled_units(uint64_t instructions, unsigned slots) {
  const uint64_t by_size = (instructions + kUnitInstructions - 1) / kUnitInstructions;
  return unsigned(std::min<uint64_t>(slots, std::max<uint64_t>(kMinFilledUnits, by_size)));
}

std::vector<unsigned> assign_units(const std::vector<uint64_t>& weights, unsigned units) {
  std::vector<unsigned> out(weights.size(), 0);
  if (units == 0) return out;
  uint64_t rest = 0;  // weight from the current unit's first function to the end
  for (uint64_t w : weights) rest += w;
  unsigned u = 0;
  uint64_t cur = 0;  // weight in the current unit
  for (size_t i = 0; i < weights.size(); ++i) {
    const uint64_t w = weights[i];
    // Close the unit when this function would take it further past its
    // share of what is left than stopping short of it.
    if (cur > 0 && u + 1 < units && cur + w / 2 > rest / (units - u)) {
      rest -= cur;
      ++u;
      cur = 0;
    }
    out[i] = u;
    cur += w;
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// The steps of one run

// The images, the configuration and their digests.
struct Inputs {
  std::vector<ImageJob> jobs;  // the cartridge's first, then the BIOS's
  Config cfg;
  std::string rom_sha1, bios_sha1, config_sha1;
};

bool read_rom(const std::string& path, Inputs* in, std::string* error) {
  ImageJob j;
  if (!read_whole_file(path, "ROM image", &j.bytes, error)) return false;
  if (j.bytes.size() < 0xC0 || j.bytes.size() > kRomMaxSize) {
    *error = "bad ROM image " + path + ": " + std::to_string(j.bytes.size()) +
             " bytes (a cartridge image holds 192 bytes to 32 MiB)";
    return false;
  }
  j.base = kRomBase;
  in->rom_sha1 = gba::sha1(j.bytes.data(), j.bytes.size()).hex();
  in->jobs.push_back(std::move(j));
  return true;
}

bool read_bios(const std::string& path, Inputs* in, std::string* error) {
  ImageJob j;
  j.bios = true;
  if (!read_whole_file(path, "BIOS image", &j.bytes, error)) return false;
  if (j.bytes.size() != kBiosSize) {
    *error =
        "bad BIOS image " + path + ": " + std::to_string(j.bytes.size()) + " bytes (a BIOS image holds exactly 16384)";
    return false;
  }
  in->bios_sha1 = gba::sha1(j.bytes.data(), j.bytes.size()).hex();
  in->jobs.push_back(std::move(j));
  return true;
}

bool read_config(const std::string& path, Inputs* in, std::string* error) {
  std::vector<uint8_t> text;
  if (!read_whole_file(path, "configuration", &text, error)) return false;
  in->config_sha1 = gba::sha1(text.data(), text.size()).hex();
  try {
    parse_config_text(std::string(text.begin(), text.end()), path, &in->cfg);
  } catch (const ConfigError& e) {
    *error = path + ":" + std::to_string(e.line) + ": " + e.what;
    return false;
  }
  return true;
}

bool read_inputs(const DriverOptions& opts, Inputs* in, std::string* error) {
  if (!opts.rom_path.empty() && !read_rom(opts.rom_path, in, error)) return false;
  if (!opts.bios_path.empty() && !read_bios(opts.bios_path, in, error)) return false;
  return opts.config_path.empty() || read_config(opts.config_path, in, error);
}

// A configuration entry the images contradict: "<file>:<line>: <what>".
bool config_error(const std::string& path, int line, const std::string& what, std::string* error) {
  *error = path + ":" + std::to_string(line) + ": " + what;
  return false;
}

// The job whose image holds addr (BIOS addresses or the rest); null when
// that image is not part of this run, so the entry does not apply.
ImageJob* job_for(std::vector<ImageJob>& jobs, uint32_t addr) {
  const bool bios_addr = addr <= 0x3FFFu;
  for (ImageJob& j : jobs)
    if (j.bios == bios_addr) return &j;
  return nullptr;
}

// Code copies, data ranges and exclusions.
bool add_declarations(const Config& cfg, const std::string& path, std::vector<ImageJob>& jobs, std::string* error) {
  if (ImageJob* rom = job_for(jobs, kRomBase)) {
    for (const CopyEntry& c : cfg.copies) {
      if (uint64_t(c.rom_offset) + c.length > rom->bytes.size())
        return config_error(path, c.line,
                            "code_copy source [" + hex8(c.rom_offset) + ", +" + std::to_string(c.length) +
                                ") lies outside the ROM image",
                            error);
      rom->finder->add_code_copy(c.dest, kRomBase + c.rom_offset, c.length, c.name);
    }
  }
  for (const DataEntry& d : cfg.data)
    if (ImageJob* j = job_for(jobs, d.start)) j->finder->add_data_range(d.start, d.end, d.name);
  for (const ExcludeEntry& e : cfg.excludes)
    if (ImageJob* j = job_for(jobs, e.addr)) j->finder->add_exclude(e.addr, e.reason);
  return true;
}

// The entry points every image has: the BIOS's reset, SWI and IRQ vectors,
// the cartridge's first instruction.
void add_entry_seeds(std::vector<ImageJob>& jobs) {
  for (ImageJob& j : jobs) {
    FunctionSeed s;
    s.mode = kModeArm;
    if (j.bios) {
      for (uint32_t v : {0x00u, 0x08u, 0x18u}) {
        s.addr = v;
        j.finder->add_seed(s);
      }
    } else {
      s.addr = kRomBase;
      j.finder->add_seed(s);
    }
  }
}

// The configuration's seeds, with the names they give (each name once).
bool add_config_seeds(const Config& cfg, const std::string& path, std::vector<ImageJob>& jobs, std::string* error) {
  std::set<std::string> config_name_set;
  for (const SeedEntry& e : cfg.seeds) {
    ImageJob* j = job_for(jobs, e.addr);
    if (!j) continue;
    if (!j->finder->map_addr_to_source(e.addr, nullptr))
      return config_error(path, e.line, "address " + hex8(e.addr) + " lies in no image and no code copy", error);
    FunctionSeed s;
    s.addr = e.addr;
    s.mode = e.mode;
    s.name = e.name;
    s.resume = e.resume;
    j->finder->add_seed(s);
    if (!e.name.empty()) {
      if (!config_name_set.insert(e.name).second)
        return config_error(path, e.line, "name '" + e.name + "' is used twice", error);
      j->config_names[mode_key(e.addr, e.mode)] = e.name;
    }
  }
  return true;
}

// The configuration's jump tables: every entry a named seed, the table
// itself data.
bool add_config_jump_tables(const Config& cfg, const std::string& path, std::vector<ImageJob>& jobs,
                            std::string* error) {
  for (const JumpTableEntry& t : cfg.jump_tables) {
    ImageJob* j = job_for(jobs, t.addr);
    if (!j) continue;
    FunctionFinder& ff = *j->finder;
    if (!ff.can_read_at(t.addr, 4) || !ff.can_read_at(t.addr + 4 * (t.count - 1), 4))
      return config_error(
          path, t.line,
          "jump_table [" + hex8(t.addr) + ", " + std::to_string(t.count) + " entries) lies outside the image", error);
    for (uint32_t i = 0; i < t.count; ++i) {
      const uint32_t v = ff.read_u32(t.addr + 4 * i);
      FunctionSeed s;
      if (t.entries_mode == "thumb" || (t.entries_mode == "auto" && (v & 1u))) {
        s.mode = kModeThumb;
        s.addr = v & ~1u;
      } else {
        s.mode = kModeArm;
        s.addr = v & ~3u;
      }
      if (s.addr == 0 || !ff.map_addr_to_source(s.addr, nullptr))
        return config_error(
            path, t.line,
            "jump_table entry " + std::to_string(i) + " (" + hex8(v) + ") points outside the image and every code copy",
            error);
      char b[40];
      std::snprintf(b, sizeof b, "autojt_%08X_%02u", t.addr, i);
      s.name = b;
      ff.add_seed(s);
    }
    ff.add_data_range(t.addr, t.addr + 4 * t.count, "jump_table");
  }
  return true;
}

// Finders with their seeds and declarations.
bool prepare_finders(const Config& cfg, const std::string& path, std::vector<ImageJob>& jobs, std::string* error) {
  for (ImageJob& j : jobs) {
    j.finder = std::make_unique<FunctionFinder>(j.bytes.data(), j.bytes.size(), j.base);
    j.finder->all_resume = true;  // every instruction of a static function can be entered
  }
  if (!add_declarations(cfg, path, jobs, error)) return false;
  add_entry_seeds(jobs);
  return add_config_seeds(cfg, path, jobs, error) && add_config_jump_tables(cfg, path, jobs, error);
}

// Discovery and naming: every function gets a C name used once.
void discover_and_name(std::vector<ImageJob>& jobs, Progress& progress) {
  std::set<std::string> used;
  for (ImageJob& j : jobs) {
    progress.line("finding the functions of the %s image (%zu bytes)", j.bios ? "BIOS" : "cartridge", j.bytes.size());
    j.finder->run(UINT64_MAX);
    report_code_ends(j);
    for (const Function& f : j.finder->functions) {
      std::string n = pick_name(j, f);
      if (used.count(n)) {
        char b[64];
        std::snprintf(b, sizeof b, "%s%s_%08X", j.bios ? "" : "gf_", is_thumb(f.mode) ? "tfunc" : "afunc", f.start);
        n = b;
        for (unsigned k = 2; used.count(n); ++k) n = std::string(b) + "_" + std::to_string(k);
      }
      used.insert(n);
      j.c_names.push_back(n);
    }
  }
}

// Which unit each function goes to: its weight is its number of dispatch
// rows, one per instruction that can be entered.
struct UnitPlan {
  std::vector<uint64_t> weights;  // in job and function order
  uint64_t rows_total = 0;
  unsigned filled = 0;
  std::vector<unsigned> unit_of;
};

UnitPlan plan_units(const std::vector<ImageJob>& jobs, unsigned units) {
  UnitPlan plan;
  for (const ImageJob& j : jobs)
    for (const Function& f : j.finder->functions) {
      plan.weights.push_back(1 + f.resume_pcs.size());
      plan.rows_total += plan.weights.back();
    }
  plan.filled = filled_units(plan.rows_total, units);
  plan.unit_of = assign_units(plan.weights, plan.filled);
  return plan;
}

// Text of every function, straight into its unit; *protos receives the
// declarations of kiln_functions.h.
std::vector<std::string> emit_units(std::vector<ImageJob>& jobs, const UnitPlan& plan, unsigned units,
                                    const BodyEmitter& emit, Progress& progress, std::string* protos) {
  const std::string unit_head =
      std::string(kBanner) + "#include \"runtime/static_unit.h\"\n#include \"kiln_functions.h\"\n\n";
  std::vector<std::string> texts(units);
  size_t fn_index = 0;
  uint64_t rows_done = 0;
  for (ImageJob& j : jobs) {
    std::unordered_map<uint64_t, std::string> entry_names;
    for (size_t i = 0; i < j.finder->functions.size(); ++i) {
      const Function& f = j.finder->functions[i];
      entry_names[mode_key(f.start, f.mode)] = j.c_names[i];
    }
    for (size_t i = 0; i < j.finder->functions.size(); ++i, ++fn_index) {
      const Function& f = j.finder->functions[i];
      std::string& t = texts[plan.unit_of[fn_index]];
      if (t.empty()) t = unit_head;
      char head[96];
      std::snprintf(head, sizeof head, "/* %s %08X-%08X */\n", is_thumb(f.mode) ? "thumb" : "arm", f.start, f.end);
      t += head;
      t += "void " + j.c_names[i] + "(void) {\n";
      t += emit(f, j.bytes.data(), j.bytes.size(), j.base, entry_names);
      t += "}\n\n";
      *protos += "void " + j.c_names[i] + "(void);\n";
      rows_done += plan.weights[fn_index];
      progress.count("emitting instructions", rows_done, plan.rows_total);
    }
  }
  return texts;
}

// The units as files "unit_NN.c"; a unit without functions is compiled too
// (the build lists every file): it includes nothing, so it costs next to no
// time. Returns how many were empty.
unsigned add_unit_files(std::vector<std::string>& units, std::vector<OutFile>& files,
                        std::vector<std::string>* unit_names) {
  unsigned empty_units = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "unit_%02zu.c", i);
    unit_names->push_back(n);
    if (units[i].empty()) {
      ++empty_units;
      units[i] =
          std::string(kBanner) + "/* No functions in this unit. */\ntypedef int gbakiln_unit_without_functions;\n";
    }
    files.push_back({n, std::move(units[i])});
  }
  return empty_units;
}

// Dispatch tables: a row for every entry and every resume point.
std::string dispatch_text(std::vector<ImageJob>& jobs, size_t* game_rows_out, size_t* bios_rows_out) {
  std::vector<Row> game_rows, bios_rows;
  for (ImageJob& j : jobs) {
    auto& rows = j.bios ? bios_rows : game_rows;
    for (size_t i = 0; i < j.finder->functions.size(); ++i) {
      const Function& f = j.finder->functions[i];
      const uint8_t t = is_thumb(f.mode) ? 1 : 0;
      rows.push_back({f.start, t, 0, &j.c_names[i]});
      for (uint32_t p : f.resume_pcs) rows.push_back({p, t, 1, &j.c_names[i]});
    }
  }
  std::string disp = std::string(kBanner) + "#include \"runtime/static_unit.h\"\n#include \"kiln_functions.h\"\n\n";
  append_rows(disp, "kDispatchTable", "kDispatchTableLen", game_rows);
  disp += "\n";
  append_rows(disp, "kBiosDispatchTable", "kBiosDispatchTableLen", bios_rows);
  *game_rows_out = game_rows.size();
  *bios_rows_out = bios_rows.size();
  return disp;
}

std::string identity_header(const Inputs& in) {
  return std::string(kBanner) + "#ifndef GBAKILN_KILN_IDENTITY_H\n#define GBAKILN_KILN_IDENTITY_H\n" +
         "#define GBAKILN_BUILT_ROM_SHA1 \"" + in.rom_sha1 + "\"\n" + "#define GBAKILN_BUILT_BIOS_SHA1 \"" +
         in.bios_sha1 + "\"\n" +
         "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
         "extern const char kGbaKilnRomSha1[41];\nextern const char kGbaKilnBiosSha1[41];\n"
         "#ifdef __cplusplus\n}\n#endif\n#endif\n";
}

// The code-symbol table of the cartridge, by address, registered from a
// static initialiser.
std::string symbols_text(std::vector<ImageJob>& jobs) {
  struct Sym {
    uint32_t addr;
    const std::string* name;
  };
  std::vector<Sym> syms;
  for (ImageJob& j : jobs)
    if (!j.bios)
      for (size_t i = 0; i < j.finder->functions.size(); ++i)
        syms.push_back({j.finder->functions[i].start, &j.c_names[i]});
  std::sort(syms.begin(), syms.end(),
            [](const Sym& a, const Sym& b) { return a.addr != b.addr ? a.addr < b.addr : *a.name < *b.name; });
  std::string sy = std::string(kBanner) + "#include \"runtime/runtime_arm.h\"\n#include \"kiln_identity.h\"\n\n" +
                   "const char kGbaKilnRomSha1[41] = GBAKILN_BUILT_ROM_SHA1;\n" +
                   "const char kGbaKilnBiosSha1[41] = GBAKILN_BUILT_BIOS_SHA1;\n\n" +
                   "const GbaCodeSymbol kGbaSymbolMap[] = {\n";
  for (const Sym& s : syms) {
    char b[32];
    std::snprintf(b, sizeof b, "  {0x%08Xu, 0u, \"", s.addr);
    sy += b + *s.name + "\"},\n";
  }
  if (syms.empty()) sy += "  {0u, 0u, 0},\n";
  sy += "};\nconst uint32_t kGbaSymbolMapLen = " + std::to_string(syms.size()) + "u;\n\n" +
        "static void gbakiln_register_symbols(void) __attribute__((constructor));\n"
        "static void gbakiln_register_symbols(void) { gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen); }\n";
  return sy;
}

std::string manifest_text(const Inputs& in, size_t game_rows, size_t bios_rows,
                          const std::vector<std::string>& unit_names) {
  std::ostringstream m;
  m << "# Written by gba_kiln. Do not edit.\n[inputs]\n";
  m << "rom_sha1 = \"" << in.rom_sha1 << "\"\n";
  m << "bios_sha1 = \"" << in.bios_sha1 << "\"\n";
  m << "config_sha1 = \"" << in.config_sha1 << "\"\n\n[output]\n";
  size_t game_fns = 0, bios_fns = 0;
  for (const ImageJob& j : in.jobs) (j.bios ? bios_fns : game_fns) += j.finder->functions.size();
  m << "game_functions = " << game_fns << "\nbios_functions = " << bios_fns << "\n";
  m << "game_dispatch_rows = " << game_rows << "\nbios_dispatch_rows = " << bios_rows << "\n";
  m << "units = [";
  for (size_t i = 0; i < unit_names.size(); ++i) m << (i ? ", " : "") << '"' << unit_names[i] << '"';
  m << "]\nsources = [\"dispatch.c\", \"symbols.c\"]\nheaders = [\"kiln_functions.h\", \"kiln_identity.h\"]\n";
  return m.str();
}

}  // namespace

bool run_driver(const DriverOptions& opts, const BodyEmitter& emit, std::string* error) {
  Progress progress(opts.progress);
  Inputs in;
  if (!read_inputs(opts, &in, error)) return false;
  if (!prepare_finders(in.cfg, opts.config_path, in.jobs, error)) return false;
  discover_and_name(in.jobs, progress);
  const UnitPlan plan = plan_units(in.jobs, opts.units);
  progress.line("found %zu functions, %llu instructions; emitting them into %u of %u units", plan.weights.size(),
                static_cast<unsigned long long>(plan.rows_total), plan.filled, opts.units);
  std::string protos;
  std::vector<std::string> units = emit_units(in.jobs, plan, opts.units, emit, progress, &protos);

  // The files, in the order they are written.
  std::vector<OutFile> files;
  files.push_back({"kiln_functions.h", std::string(kBanner) +
                                           "#ifndef GBAKILN_KILN_FUNCTIONS_H\n#define GBAKILN_KILN_FUNCTIONS_H\n" +
                                           protos + "#endif\n"});
  std::vector<std::string> unit_names;
  const unsigned empty_units = add_unit_files(units, files, &unit_names);
  size_t game_rows = 0, bios_rows = 0;
  files.push_back({"dispatch.c", dispatch_text(in.jobs, &game_rows, &bios_rows)});
  files.push_back({"kiln_identity.h", identity_header(in)});
  files.push_back({"symbols.c", symbols_text(in.jobs)});
  files.push_back({"manifest.toml", manifest_text(in, game_rows, bios_rows, unit_names)});
  // What the summary counts as generated: everything but the identity
  // header and the manifest.
  uint64_t generated_bytes = 0;
  for (const OutFile& f : files)
    if (f.name != "kiln_identity.h" && f.name != "manifest.toml") generated_bytes += f.text.size();

  progress.line("writing %.1f MB of C", double(generated_bytes) / 1e6);
  if (!publish(opts.out_dir, files, error)) return false;
  progress.line(
      "translated %llu instructions (%zu game and %zu BIOS dispatch rows) into %.1f MB of C in %u units "
      "(%u of them empty) in %.1f s, peak memory %.0f MiB",
      static_cast<unsigned long long>(plan.rows_total), game_rows, bios_rows, double(generated_bytes) / 1e6, opts.units,
      empty_units, progress.seconds(), peak_memory_mib());
  return true;
}

int kiln_main(int argc, const char* const* argv, const BodyEmitter& emit) {
  DriverOptions o;
  std::string err;
  if (!parse_args(argc, argv, &o, &err) || !run_driver(o, emit, &err)) {
    std::fprintf(stderr, "gba_kiln: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace gbakiln::kiln
