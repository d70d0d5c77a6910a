// The emitted text compiles without a diagnostic as C (gcc, tcc) and as C++
// (g++), in the static form and in the overlay form, for the whole snippet
// table (every instruction class in ARM and Thumb state).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "snippet_unit.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/gk_emit_compile_XXXXXX";
    if (char* p = mkdtemp(tmpl)) path = p;
  }
  ~TempDir() {
    if (path.empty()) return;
    for (const char* f : {"unit.c", "unit.o", "log.txt"}) std::remove((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
};

struct RunResult {
  int status = -1;  // exit status, 127 when the program is missing
  std::string output;
};

// Runs argv without a shell, standard output and error into log.
RunResult run(const std::vector<std::string>& argv, const std::string& log) {
  RunResult r;
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* f = std::freopen(log.c_str(), "w", stdout);
    if (!f || dup2(fileno(stdout), 2) < 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  r.output = ss.str();
  return r;
}

void compile_with(const std::string& source, const std::vector<std::string>& compiler, bool may_be_missing) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string c = dir.path + "/unit.c";
  {
    std::ofstream out(c, std::ios::binary);
    out << source;
    ASSERT_TRUE(out.good());
  }
  std::vector<std::string> argv = compiler;
  for (const char* a : {"-c", "-I", GK_EMIT_SOURCE_ROOT}) argv.push_back(a);
  argv.push_back(c);
  argv.push_back("-o");
  argv.push_back(dir.path + "/unit.o");
  const RunResult r = run(argv, dir.path + "/log.txt");
  if (r.status == 127 && may_be_missing) GTEST_SKIP() << compiler[0] << " is not installed";
  EXPECT_EQ(r.status, 0) << compiler[0] << " failed:\n" << r.output.substr(0, 4000);
  EXPECT_EQ(r.output, "") << compiler[0] << " printed diagnostics:\n" << r.output.substr(0, 4000);
}

// Every fifth snippet: all instruction classes, in a unit small enough to
// compile four times in a test.
constexpr size_t kStep = 5;

const std::string& static_src() {
  static const std::string s = snippets::static_unit_source(kStep) + "void gk_snippet_stop(void) {}\n";
  return s;
}
const std::string& overlay_src() {
  static const std::string s = snippets::overlay_unit_source(kStep);
  return s;
}

}  // namespace

TEST(CompileEmitted, StaticFormWithGcc) {
  compile_with(static_src(), {GK_EMIT_C_COMPILER, "-x", "c", "-std=c11", "-O2", "-Wall", "-Wextra"}, false);
}
TEST(CompileEmitted, StaticFormWithGxx) {
  compile_with(static_src(), {GK_EMIT_CXX_COMPILER, "-x", "c++", "-std=c++20", "-O2", "-Wall", "-Wextra"}, false);
}
TEST(CompileEmitted, StaticFormWithTcc) { compile_with(static_src(), {"tcc", "-Wall"}, true); }
TEST(CompileEmitted, OverlayFormWithGcc) {
  compile_with(overlay_src(), {GK_EMIT_C_COMPILER, "-x", "c", "-std=c11", "-O2", "-Wall", "-Wextra"}, false);
}
TEST(CompileEmitted, OverlayFormWithGxx) {
  compile_with(overlay_src(), {GK_EMIT_CXX_COMPILER, "-x", "c++", "-std=c++20", "-O2", "-Wall", "-Wextra"}, false);
}
TEST(CompileEmitted, OverlayFormWithTcc) { compile_with(overlay_src(), {"tcc", "-Wall"}, true); }
