// Temporary folders, files and environment guards for the start-up tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/switch_env.h"

namespace testsupport {

// Keep the object where it was made: it can be copied, and the first copy to go deletes the folder
// for all of them.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gk_session_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the final name over the X's, so it needs a writable buffer, and the string's
    // iterators leave out the terminator it relies on.
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not report failure by throwing, which from a destructor would end
    // the program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str(const std::string& name = "") const {
    // Joining an empty name would add a trailing separator, so the folder itself is returned as it
    // is.
    return name.empty() ? path_.string() : (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the statement,
  // so the file is complete on return.
  std::ofstream(p, std::ios::binary) << text;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or unsets, with nullopt) a variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old text is copied before the set, which may invalidate getenv's pointer.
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

// Changes the working directory for the guard's lifetime.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

}  // namespace testsupport
