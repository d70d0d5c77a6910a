// One overlay compile: emit the source, reuse a cached module built from
// the same guest bytes or run the external compiler, then load the module,
// check its interface version and resolve the function.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "base/switches.h"
#include "platform/dynlib.h"
#include "platform/file_read.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "codegen/overlay_source.h"
#include "runtime/overlay_internal.h"
#include "runtime/selfheal.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

// Turns the guest function at a given PC into a loaded native module. overlay_compile_one emits C
// source from the code image, names the module after the PC, a CRC of the function's bytes and the
// instruction state, and loads a file of that name if the cache has one. Otherwise, when compiling
// is allowed, it runs the command built by overlay_command in a private folder and stores the
// result in the cache. Both routes end in load_and_resolve, which checks the interface version
// before it hands over the callbacks and looks up the function.
const char kOverlayToolchainDir[] = "overlay_toolchain";

// PC 0x03001234 with CRC 0x89ABCDEF in Thumb state gives "03001234_89ABCDEF_t". The source, log
// and module of one function share this stem.
std::string overlay_stem(uint32_t pc, uint32_t crc, bool thumb) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X_%08X_%c", pc, crc, thumb ? 't' : 'a');
  return buf;
}

std::string overlay_exe_dir() { return platform::executable_dir(); }

// An empty result means no bundled compiler was found, and overlay_command then falls back to the
// bare name tcc.
std::string overlay_bundled_tcc_path() {
  const std::string dir = overlay_exe_dir();
  if (dir.empty()) return "";
  const fs::path p = fs::path(dir) / kOverlayToolchainDir / "tcc" / "tcc";
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return "";
  return p.string();
}

uint64_t overlay_compile_timeout_ms() {
  const auto v = sw::number(sw::GBAKILN_HEAL_COMPILE_TIMEOUT_MS);
  // Unset, zero and negative values all give the default of 120000 ms, two minutes.
  if (v && *v > 0) return static_cast<uint64_t>(*v);
  return 120000;
}

std::vector<std::string> overlay_include_flags() {
  std::vector<std::string> flags;
  const std::string dir = overlay_exe_dir();
  if (!dir.empty()) flags.push_back("-I" + (fs::path(dir) / kOverlayToolchainDir / "include").generic_string());
  const auto& backend = sw::value(sw::GBAKILN_HEAL_BACKEND);
  // This backend setting keeps to the bundled headers, unless the executable's folder is unknown
  // and there is no such flag yet.
  if (backend && *backend == "auto-no-gcc" && !flags.empty()) return flags;
#ifdef GK_OVERLAY_DEV_ROOT
  const std::string root = GK_OVERLAY_DEV_ROOT;
  if (!root.empty()) {
    std::error_code ec;
    // The root was fixed when the runtime was built and may not exist on the machine running it,
    // so a known header is looked for first.
    if (fs::exists(fs::path(root) / "runtime" / "overlay_runtime_arm.h", ec)) {
      flags.push_back("-I" + root + "/runtime");
      flags.push_back("-I" + root + "/src/armv4t");
    }
  }
#endif
  return flags;
}

std::vector<std::string> overlay_command(HealBackend backend, const std::string& tmp, const std::string& c) {
  std::vector<std::string> argv;
  const std::vector<std::string> inc = overlay_include_flags();
  if (backend == HealBackend::Tcc) {
    std::string cc;
    // The switch wins over the bundled compiler, which wins over the bare name.
    if (const auto& e = sw::value(sw::GBAKILN_HEAL_TCC); e && !e->empty()) cc = *e;
    if (cc.empty()) cc = overlay_bundled_tcc_path();
    if (cc.empty()) cc = "tcc";
    argv = {cc, "-shared"};
    argv.insert(argv.end(), inc.begin(), inc.end());
    argv.insert(argv.end(), {"-o", tmp, c});
  } else {
    std::string cxx = "g++";
    if (const auto& e = sw::value(sw::GBAKILN_HEAL_CXX); e && !e->empty()) cxx = *e;
    argv = {cxx, "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-shared", "-fPIC"};
    argv.insert(argv.end(), inc.begin(), inc.end());
    // The source file ends in .c, so the language is stated; -x affects only the inputs after it
    // and must come before the file name.
    argv.insert(argv.end(), {"-o", tmp, "-x", "c++", c});
  }
  return argv;
}

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Writes module_out and fn_out only on success; each failure after the open closes the module
// again.
bool load_and_resolve(const std::string& path, uint32_t pc, const void* callbacks, void** module_out, void (**fn_out)(),
                      std::string* error) {
  std::string why;
  void* h = platform::dynlib_open(path, &why);
  if (h == nullptr) {
    set_error(error, "dlopen(" + path + ") failed: " + why);
    return false;
  }
  using AbiFn = uint32_t (*)();
  using InitFn = void (*)(const void*);
  auto abi = reinterpret_cast<AbiFn>(platform::dynlib_symbol(h, "overlay_abi"));
  // A module without the export is reported as version 0.
  const uint32_t got = abi ? abi() : 0u;
  if (abi == nullptr || got != kOverlayAbi) {
    set_error(error, "ABI mismatch in " + path + " (dll=" + std::to_string(got) +
                         " runtime=" + std::to_string(kOverlayAbi) + ") — rejecting + deleting stale cache entry");
    // Closed before the removal, as some systems refuse to delete a loaded library. With the file
    // gone, a later call can compile afresh; the other failures leave the file in place.
    platform::dynlib_close(h);
    std::error_code ec;
    fs::remove(path, ec);
    return false;
  }
  auto init = reinterpret_cast<InitFn>(platform::dynlib_symbol(h, "overlay_init"));
  if (init == nullptr) {
    set_error(error, "no overlay_init in " + path);
    platform::dynlib_close(h);
    return false;
  }
  init(callbacks);
  char name[24];
  // Must match the name the emitter gives the function: PC 0x03001234 becomes func_03001234.
  std::snprintf(name, sizeof name, "func_%08X", pc);
  auto fn = reinterpret_cast<void (*)()>(platform::dynlib_symbol(h, name));
  if (fn == nullptr) {
    set_error(error, std::string("no ") + name + " export in " + path);
    platform::dynlib_close(h);
    return false;
  }
  *module_out = h;
  *fn_out = fn;
  return true;
}

}  // namespace

bool overlay_compile_one(const OverlayWorkItem& item, const std::string& cache_dir, const void* callbacks,
                         bool allow_compile, HealBackend backend, OverlayCompiled* out, std::string* error) {
  // A RAM copy carried by the item takes precedence over its code pointer; either one starts at
  // item.base.
  const uint8_t* image = item.ram.empty() ? item.code : item.ram.data();
  const uint64_t size = item.ram.empty() ? item.size : item.ram.size();
  const uint32_t pc = item.pc;
  if (image == nullptr || size == 0) {
    set_error(error, "no code image for the overlay function");
    return false;
  }
  // The first test keeps the subtraction from wrapping. With base 0x03000000 and size 0x8000,
  // 0x03007FFF passes and 0x03008000 does not.
  if (pc < item.base || pc - item.base >= size) {
    set_error(error, "overlay PC is outside the supplied code image");
    return false;
  }
  uint32_t end = 0;
  // Emitted even when a cached module exists, because the CRC in the file name needs the
  // function's end, which the emitter reports here.
  const std::string source = emit_overlay_c(pc, item.thumb, image, size, item.base, &end);
  if (source.empty() || pc >= end) {
    set_error(error, "function finder found no entry at the miss PC");
    return false;
  }
  // Keeps the CRC below from reading past the image.
  if (static_cast<uint64_t>(end - item.base) > size) {
    set_error(error, "overlay function extends past the supplied code image");
    return false;
  }
  // Covers only the function's own bytes, from pc up to but not including end. Other code later
  // placed at the same PC thus gets another file name instead of the old module.
  const uint32_t crc = gba::crc32(image + (pc - item.base), end - pc);
  const std::string stem = overlay_stem(pc, crc, item.thumb);
  const fs::path dir(cache_dir);
  const fs::path so = dir / (stem + ".so");

  auto load = [&]() {
    void* module = nullptr;
    void (*fn)() = nullptr;
    if (!load_and_resolve(so.string(), pc, callbacks, &module, &fn, error)) return false;
    if (out != nullptr) *out = OverlayCompiled{pc, item.thumb, crc, end, module, fn};
    return true;
  };

  std::error_code ec;
  if (fs::exists(so, ec)) return load();
  if (!allow_compile) {
    set_error(error, "no cached DLL (load-only)");
    return false;
  }
  fs::create_directories(dir, ec);
  const fs::path c = dir / (stem + ".c");
  const fs::path log = dir / (stem + ".log");
  // The compiler writes into a folder of our own, never to a name anyone
  // else could have placed a link at; the module then goes into place
  // through the file writer.
  std::string build_dir;
  if (!platform::make_private_folder((dir / (stem + ".build-")).string(), &build_dir, error)) return false;
  // Removes the build folder on every return from here on, failures included. The source and the
  // log lie outside it and stay for inspection.
  struct RemoveBuildDir {
    fs::path path;
    ~RemoveBuildDir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_build_dir{build_dir};
  const fs::path built = fs::path(build_dir) / (stem + ".so");
  {
    std::FILE* f = std::fopen(c.string().c_str(), "wb");
    if (f == nullptr) {
      set_error(error, "cannot write " + c.string());
      return false;
    }
    const size_t wrote = std::fwrite(source.data(), 1, source.size(), f);
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors that appear only when buffered data is flushed.
    if (std::fclose(f) != 0 || wrote != source.size()) {
      set_error(error, "cannot write " + c.string());
      return false;
    }
  }
  const std::vector<std::string> argv = overlay_command(backend, built.generic_string(), c.generic_string());
  const platform::ProcessResult pr = platform::run_process(argv, log.string(), overlay_compile_timeout_ms());
  // A process that did not start, timed out or reported an error counts as -1, whatever its exit
  // code says, so only a clean exit with 0 goes on.
  const int rc = pr.started && !pr.timed_out && pr.error.empty() ? pr.exit_code : -1;
  if (rc != 0) {
    std::string text = std::string(heal_backend_name(backend)) + " exit " + std::to_string(rc) + " compiling " +
                       c.string() + " — see " + log.string();
    if (!pr.error.empty()) text += " (" + pr.error + ")";
    set_error(error, text);
    return false;
  }
  std::vector<uint8_t> module;
  platform::ReadError why;
  if (!platform::read_regular_file(built.string(), platform::kMaxRecordFileBytes, module, &why)) {
    set_error(error, "cannot read the compiled module " + why.message);
    return false;
  }
  std::string write_error;
  if (!platform::atomic_write_file(so.string(), module.data(), module.size(), &write_error)) {
    std::error_code ec2;
    // Another run may have put the same module in place meanwhile.
    if (!fs::exists(so, ec2)) {
      set_error(error, write_error);
      return false;
    }
  }
  return load();
}

}  // namespace gbakiln
