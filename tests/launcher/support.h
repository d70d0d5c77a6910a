// Temporary folders, files, the working directory and environment guards of
// the launcher tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/model.h"
#include "tests/support/switch_env.h"

namespace lt {

// Gives a test its own folder, working directory, environment values and input data, and puts the
// process back afterwards. Each guard saves or creates its state in the constructor and undoes it
// in the destructor, so guards unwind in reverse order of declaration. Declare a CwdGuard after
// its TempDir, so that the folder is left before it is removed. The free functions move file
// contents byte for byte and hand out repeatable data and zeroed launcher structures.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gk_launcher_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp needs a writable, terminated buffer, because it replaces the X's in place.
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string str(const std::string& name = "") const {
    return name.empty() ? path_.string() : (path_ / name).string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes dir the working directory for the guard's lifetime.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied now, since changing the variable may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      gktest::set_env(name, value->c_str());
    } else {
      gktest::unset_env(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      gktest::set_env(name_.c_str(), old_->c_str());
    } else {
      gktest::unset_env(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A deterministic image of n bytes, different for each seed.
inline std::vector<uint8_t> image(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Adding 1 keeps seed 0 from starting at state zero.
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

inline std::string sha1_hex(const std::vector<uint8_t>& data) {
  uint8_t d[20];
  // Forty hex digits and the terminator.
  char hex[41];
  kilnui_sha1_compute(data.data(), data.size(), d);
  kilnui_sha1_hex(d, hex);
  return hex;
}

// The model is large; tests keep it on the heap.
struct Model {
  // A plain new may leave fields indeterminate, so they are zeroed here.
  Model() : m(new LauncherModel) { std::memset(m, 0, sizeof *m); }
  ~Model() { delete m; }
  LauncherModel* operator->() { return m; }
  LauncherModel* m;
};

inline LauncherProfile zero_profile() {
  LauncherProfile p;
  std::memset(&p, 0, sizeof p);
  return p;
}

inline LauncherSettings zero_settings() {
  LauncherSettings s;
  std::memset(&s, 0, sizeof s);
  return s;
}

}  // namespace lt
