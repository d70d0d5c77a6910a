// What the debugging service may write where: a table of hostile paths
// against the writer of save states and fingerprint rings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "debug/tcp_debug_server_output.h"

namespace fs = std::filesystem;
using gbakiln::debug::ServiceOutput;

namespace {

// The first test runs write_service_output on a table of paths inside a real temporary folder and
// compares a picture of the whole tree before and after each call, so a stray change shows up
// wherever in the folder it lands. The working directory is that folder meanwhile, which is what
// the relative paths depend on. The second test forks a child that is killed in mid-write, then
// looks at what it left and writes again.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Everything under the folder as it is: kind, link target, bytes.
std::map<std::string, std::string> picture_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link to a folder is one
  // entry and its contents are not listed twice.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::path& p = e.path();
    // Asks about the entry itself; following links would hide a link that had been replaced by a
    // file with the same bytes.
    const auto st = fs::symlink_status(p);
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(st)) {
      what = "folder";
    } else if (fs::is_fifo(st)) {
      // Recorded by kind only, because opening a fifo for reading blocks until something opens it
      // for writing.
      what = "fifo";
    } else {
      what = "file:" + slurp(p);
    }
    out[p.lexically_relative(dir).string()] = what;
  }
  return out;
}

struct Folder {
  fs::path dir;
  Folder() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "gk_service_output_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    // Links are removed, not followed, so the program behind link_to_program survives. The error
    // code overload keeps the destructor from throwing.
    fs::remove_all(dir, ec);
  }
};

TEST(DebugServiceOutput, HostilePathsAreRefusedOrGetOnlyANewFile) {
  Folder f;
  const fs::path& d = f.dir;
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const std::string program_bytes = slurp(program);
  // slurp returns an empty string for a file it cannot open; without this check, two failed reads
  // would compare equal at the end.
  ASSERT_FALSE(program_bytes.empty());

  // The running game's files and the folder around them.
  put(d / "game.gba", std::string("\x2e\x00\x00\xea", 4) + std::string(200, 'R'));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  put(d / "bios.bin", std::string("\x06\x00\x00\xea", 4) + std::string(100, 'B'));
  put(d / "game.sav", std::string(64, '\xff'));
  put(d / "rom.cfg", (d / "game.gba").string() + "\n");
  put(d / "bios.cfg", (d / "bios.bin").string() + "\n");
  put(d / "notes.txt", "keep me\n");
  put(d / "GBAS.txt", "GBA notes\n");  // nearly a state's header, but not it
  put(d / "old.state", "GBAS old state");
  put(d / "old.fp", "GFP1 old ring");
  fs::create_directory(d / "folder");
  put(d / "folder" / "inside.txt", "x");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  for (const char* name : {"game.gba", "bios.bin", "game.sav", "rom.cfg", "bios.cfg", "notes.txt", "folder", "fifo",
                           "old.state", "old.fp"}) {
    fs::create_symlink(d / name, d / (std::string("link_to_") + name));
  }
  fs::create_symlink(program, d / "link_to_program");
  fs::create_symlink(d / "nowhere" / "x.state", d / "dangling");
  // The folder of this target exists, so an open that followed the link would create missing.state
  // and change the picture.
  fs::create_symlink(d / "missing.state", d / "dangling_here");

  // Only these three are passed as guarded; rom.cfg, notes.txt and the others are not on the list,
  // yet the table expects them refused too.
  const std::vector<std::string> guarded = {(d / "game.gba").string(), (d / "bios.bin").string(),
                                            (d / "game.sav").string()};
  const ServiceOutput state{"GBAS", guarded};
  const ServiceOutput fingerprints{"GFP1", guarded};
  // Leaves the folder and comes back in by name, so the path works only while the folder is the
  // working directory.
  const std::string up = "../" + d.filename().string() + "/";

  enum Outcome { Refused, New, Replaced };
  struct Case {
    std::string path;  // relative to the folder unless absolute
    const ServiceOutput* kind;
    Outcome outcome;
  };
  std::vector<Case> cases;
  for (const ServiceOutput* k : {&state, &fingerprints}) {
    for (const char* p : {"game.gba",
                          "bios.bin",
                          "game.sav",
                          "rom.cfg",
                          "bios.cfg",
                          "notes.txt",
                          "GBAS.txt",
                          "folder",
                          "folder/",
                          "fifo",
                          "link_to_game.gba",
                          "link_to_bios.bin",
                          "link_to_game.sav",
                          "link_to_rom.cfg",
                          "link_to_bios.cfg",
                          "link_to_notes.txt",
                          "link_to_folder",
                          "link_to_fifo",
                          "link_to_program",
                          "link_to_old.state",
                          "link_to_old.fp",
                          "dangling",
                          "dangling_here",
                          "folder/../game.sav",
                          "folder/../rom.cfg",
                          "notes.txt/..",
                          "notes.txt/x.state",
                          "nowhere/x.state",
                          "link_to_folder/../notes.txt",
                          "",
                          "."}) {
      cases.push_back({p, k, Refused});
    }
    cases.push_back({up + "notes.txt", k, Refused});
    cases.push_back({up + "bios.cfg", k, Refused});
    cases.push_back({program.string(), k, Refused});
    cases.push_back({"new.out", k, New});
    cases.push_back({"folder/../via_dotdot.out", k, New});
    cases.push_back({up + "via_parent.out", k, New});
    // A link on the way to the file is accepted, while a link as the last component is refused
    // above.
    cases.push_back({"link_to_folder/through_link.out", k, New});
  }
  // An existing file is replaced only by output of its own kind: old.state starts with GBAS, so it
  // gives way to a state but not to a ring.
  cases.push_back({"old.state", &state, Replaced});
  cases.push_back({"old.fp", &state, Refused});
  cases.push_back({"old.fp", &fingerprints, Replaced});
  cases.push_back({"old.state", &fingerprints, Refused});

  const fs::path old_cwd = fs::current_path();
  fs::current_path(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + std::string(c.kind->magic));
    const auto before = picture_of(d);
    const std::string content = std::string(c.kind->magic) + " new bytes";
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    // Asked before the write, while the folder is still in the state the write will meet, so both
    // answers can be compared.
    const std::string refusal = gbakiln::debug::service_output_refusal(c.path, *c.kind, "test");
    std::string err;
    const bool wrote = gbakiln::debug::write_service_output(c.path, bytes, *c.kind, "test", err);
    auto after = picture_of(d);
    if (c.outcome == Refused) {
      // Refused up front, or (a folder that is not there) the create fails.
      EXPECT_FALSE(wrote);
      if (!refusal.empty()) {
        EXPECT_EQ(err, refusal);
      }
      const bool explained = err.rfind("test: refusing to write", 0) == 0 ||
                             (refusal.empty() && err.rfind("test: cannot open for write: ", 0) == 0);
      EXPECT_TRUE(explained) << err;
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_TRUE(wrote) << err;
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(slurp(c.path), content);
    EXPECT_FALSE(fs::is_symlink(c.path));
    // Only that one file is new or different.
    const std::string key = fs::weakly_canonical(c.path).lexically_relative(fs::canonical(d)).string();
    // The key has links and dots resolved to match the picture: link_to_folder/through_link.out
    // becomes folder/through_link.out.
    EXPECT_EQ(before.count(key), c.outcome == Replaced ? 1u : 0u) << key;
    // With the one expected file taken out of both pictures the rest must be equal, so a leftover
    // temporary would fail here.
    after.erase(key);
    auto expected = before;
    expected.erase(key);
    EXPECT_EQ(after, expected);
    fs::remove(c.path);  // the next case finds the folder as it was
    // Puts back the original bytes, header included, since a later case expects old.state to be
    // refused as a ring.
    if (c.outcome == Replaced) put(c.path, c.kind == &state ? "GBAS old state" : "GFP1 old ring");
  }
  fs::current_path(old_cwd);
  // The program lies outside the folder, and the picture holds only the link's target, so its
  // bytes are checked separately.
  EXPECT_EQ(slurp(program), program_bytes);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(d / "fifo")));
}

// A process that dies while it writes a new output leaves no part of it
// under the output's name: the bytes go to a temporary that gets the name
// only once they are all on disk. The death is a write past the process's
// file-size limit, which kills it with SIGXFSZ.
TEST(DebugServiceOutput, ANewFileIsWholeOrAbsentAfterACrash) {
  Folder f;
  const std::string path = (f.dir / "new.state").string();
  std::string content = "GBAS";
  // 256 KiB is four times the child's 64 KiB limit, so the write is sure to cross it; resize keeps
  // the GBAS header in front.
  content.resize(256 * 1024, 's');
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  const ServiceOutput state{"GBAS", {}};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit lim {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    // Lowers the soft limit in the child alone, so the parent can still write all 256 KiB
    // afterwards.
    lim.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // If the signal were ignored, the write would fail with an error instead of killing the child.
    std::signal(SIGXFSZ, SIG_DFL);
    std::string err;
    // The result does not matter: a child that gets past this call exits normally, and the
    // parent's check for death by signal fails.
    gbakiln::debug::write_service_output(path, bytes, state, "test", err);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was to die mid-write: " << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a partial file under the real name";
  // The next write finds the name free and writes it whole; the stale
  // temporary goes.
  std::string err;
  ASSERT_TRUE(gbakiln::debug::write_service_output(path, bytes, state, "test", err)) << err;
  EXPECT_EQ(slurp(path), content);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
}

}  // namespace
