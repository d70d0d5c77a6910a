// Asset location: given path, remembered path, picker loop; the size and
// digest verdict; the whole-file reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "base/crc32.h"
#include "base/sha1.h"
#include "platform/file_picker.h"
#include "session/assets.h"
#include "test_support.h"

namespace fs = std::filesystem;
using gbakiln::AssetResult;
using gbakiln::AssetSpec;
using testsupport::TempDir;
using testsupport::write_bytes;
using testsupport::write_text;

namespace {

// A picker that answers from a script and records what it was shown.
class ScriptedPicker : public platform::FilePicker {
 public:
  // Used up from the front, one answer per pick. An entry of std::nullopt and an empty queue look
  // the same to the caller: a cancelled dialog.
  std::deque<std::optional<std::string>> answers;
  // Counts every call, including one that finds no answer left, so the cancel case can still
  // expect exactly one pick.
  int picks = 0;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, bool>> messages;  // text, is_error

  // Running out of answers returns std::nullopt instead of reading the front of an empty deque, so
  // a loop that asks once too often sees a cancel and can end.
  std::optional<std::string> pick_file(const std::string& title, const char*) override {
    ++picks;
    titles.push_back(title);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // The caption is checked here, so each block that triggers a message gets that check without
  // repeating it.
  void show_message(const std::string& caption, const std::string& text, bool is_error) override {
    EXPECT_EQ(caption, "GBA BIOS");
    messages.emplace_back(text, is_error);
  }
};

// Byte i is (i * 13 + seed) mod 256, so seed 1 starts 1, 14, 27. Two seeds below 256 differ in
// every byte, which gives files of equal size with different digests, and a shorter length with
// the same seed gives a plain prefix.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

// The digest text is held in a static string because c_str() must stay valid after the return.
// Each call overwrites that string, so finish with one spec before asking for the next.
AssetSpec bios_spec(const std::string& sha1) {
  static std::string keep;
  keep = sha1;
  AssetSpec s;
  s.kind = "GBA BIOS";
  // Labels and patterns alternate, each ended by a NUL. The last written \0 and the literal's own
  // terminator together form the empty entry that closes the list, so keep the trailing \0 when
  // editing it.
  s.dialog_filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
  s.dialog_title = "Select your GBA BIOS dump (gba_bios.bin)";
  s.cache_file = "bios.cfg";
  s.expected_size = 16384;
  s.expected_sha1 = keep.c_str();
  s.remember_path = true;
  return s;
}

}  // namespace

// Every row is one file plus one set of requirements, and the full error and warning texts are
// compared, so a change of wording in the validator has to be repeated here.
TEST(ValidateAsset, Verdicts) {
  TempDir dir;
  const auto good = pattern(16384, 1);
  const std::string sha = gba::sha1(good.data(), good.size()).hex();
  const uint32_t crc = gba::crc32(good.data(), good.size());
  write_bytes(dir.path() / "good.bin", good);
  write_bytes(dir.path() / "short.bin", pattern(16383, 1));
  // Zero bytes would also be a wrong size, but the row for this file expects the read failure to
  // be reported first.
  write_bytes(dir.path() / "empty.bin", {});
  // Same length as good.bin, so it passes the size check and can fail only on its digest.
  write_bytes(dir.path() / "other.bin", pattern(16384, 2));
  fs::create_directory(dir.path() / "folder");
  const auto other = pattern(16384, 2);
  const std::string other_sha = gba::sha1(other.data(), other.size()).hex();
  // Eight hex digits and the terminating NUL.
  char other_crc[9];
  std::snprintf(other_crc, sizeof other_crc, "%08X", gba::crc32(other.data(), other.size()));

  struct Row {
    const char* name;
    std::string file;
    std::string expected_sha1;
    uint32_t expected_crc;
    bool reject;
    bool ok;
    std::string error;
    std::string warning;
  };
  // An expected digest in capitals must still match, so the comparison may not depend on letter
  // case. The cast to unsigned char is needed because std::toupper is undefined for negative
  // values.
  const std::string upper_sha = [&] {
    std::string s = sha;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Shared by two rows: with reject set it is the error, without it the same text opens the
  // warning. The CRC line has no expected part because those rows ask for no CRC.
  const std::string report =
      "GBA BIOS hash mismatch:\n  SHA-1 got " + other_sha + "\n        expected " + sha + "\n  CRC32 got " + other_crc;
  // An empty SHA-1 and a CRC of 0 each mean that nothing is required, which is why other.bin
  // passes in the row that has both. A digest one digit short counts as a mismatch, not as a
  // missing requirement.
  const std::vector<Row> rows = {
      {"match", "good.bin", sha, 0, true, true, "", ""},
      {"upper-case expected digest", "good.bin", upper_sha, crc, true, true, "", ""},
      {"crc only", "good.bin", "", crc, true, true, "", ""},
      {"no requirement", "other.bin", "", 0, true, true, "", ""},
      {"sha1 too short", "good.bin", sha.substr(1), 0, true, false,
       "GBA BIOS hash mismatch:\n  SHA-1 got " + sha + "\n        expected " + sha.substr(1) + "\n  CRC32 got " +
           [&] {
             char b[9];
             std::snprintf(b, sizeof b, "%08X", crc);
             return std::string(b);
           }(),
       ""},
      {"wrong size", "short.bin", sha, 0, true, false, "GBA BIOS size mismatch: got 16383 bytes, expected 16384 bytes.",
       ""},
      {"empty file", "empty.bin", sha, 0, true, false, "read failed: " + (dir.path() / "empty.bin").string(), ""},
      {"mismatch rejected", "other.bin", sha, 0, true, false, report, ""},
      {"mismatch accepted with warning", "other.bin", sha, 0, false, true, "",
       report + "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway."},
      {"missing", "none.bin", sha, 0, true, false, "GBA BIOS: file is missing or is not a regular file.", ""},
      {"folder", "folder", sha, 0, true, false, "GBA BIOS: file is missing or is not a regular file.", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AssetSpec s = bios_spec(r.expected_sha1);
    s.expected_crc32 = r.expected_crc;
    s.reject_mismatch = r.reject;
    AssetResult res = gbakiln::validate_asset_path((dir.path() / r.file).string(), s);
    EXPECT_EQ(res.ok, r.ok);
    EXPECT_EQ(res.error, r.error);
    EXPECT_EQ(res.warning, r.warning);
    // The digest is filled in for every accepted file, even in the rows that expect no SHA-1. Its
    // 40 characters are the hex form of 20 bytes.
    if (r.ok) {
      EXPECT_EQ(res.bytes.size(), 16384u);
      EXPECT_EQ(res.sha1_hex.size(), 40u);
    }
  }
  // An empty path gets its own message, apart from the one for a path that leads to no regular
  // file.
  AssetResult none = gbakiln::validate_asset_path("", bios_spec(sha));
  EXPECT_EQ(none.error, "GBA BIOS: no file selected.");
}

// The blocks run in order on one folder and one remembered file, and the second relies on what the
// first wrote. Later blocks set the remembered file themselves before they depend on it.
TEST(ResolveAsset, SearchOrder) {
  TempDir dir;
  // The bare file names below are looked up in the current folder. Being declared after dir, the
  // guard is destroyed before it.
  testsupport::CwdGuard cwd(dir.path());
  const auto good = pattern(16384, 1);
  const std::string sha = gba::sha1(good.data(), good.size()).hex();
  write_bytes(dir.path() / "good.bin", good);
  write_bytes(dir.path() / "good2.bin", good);
  write_bytes(dir.path() / "short.bin", pattern(16383, 1));
  write_bytes(dir.path() / "other.bin", pattern(16384, 2));
  const std::string cache = (dir.path() / "bios.cfg").string();
  const std::string prog = "ThornwickEmberfallKiln";  // bare name: the folder is "."

  {
    SCOPED_TRACE("given path accepted and remembered");
    ScriptedPicker p;
    AssetResult r = gbakiln::resolve_asset("good.bin", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, "good.bin");
    EXPECT_EQ(p.picks, 0);
    // The path is stored just as it was given, still relative, followed by one newline.
    EXPECT_EQ(testsupport::read_text(cache), "good.bin\n");
  }
  {
    SCOPED_TRACE("the same given path again: the remembered file is left as it is, not replaced");
    // Comparing the text alone cannot show whether the file was written again with the same
    // content. A new file renamed over the old one has another inode number, so equal numbers rule
    // that out.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(cache.c_str(), &before), 0);
    ScriptedPicker p;
    EXPECT_TRUE(gbakiln::resolve_asset("good.bin", bios_spec(sha), prog, &p).ok);
    ASSERT_EQ(::stat(cache.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testsupport::read_text(cache), "good.bin\n");
  }
  {
    SCOPED_TRACE("mismatching given path accepted with a warning and no message");
    ScriptedPicker p;
    AssetResult r = gbakiln::resolve_asset("other.bin", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.warning.empty());
    EXPECT_TRUE(p.messages.empty());
    // A file accepted with a warning is remembered like a matching one.
    EXPECT_EQ(testsupport::read_text(cache), "other.bin\n");
  }
  {
    SCOPED_TRACE("bad given path falls back to the remembered one, which is not rewritten");
    // The carriage return must be dropped when the path is read, or good2.bin would not be found.
    // It also serves as a marker: if the file were rewritten, the ending would become a plain
    // newline.
    write_text(cache, "good2.bin\r\n");
    ScriptedPicker p;
    AssetResult r = gbakiln::resolve_asset("short.bin", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, "good2.bin");
    EXPECT_EQ(testsupport::read_text(cache), "good2.bin\r\n");
  }
  {
    SCOPED_TRACE("folder given, remembered path with a trailing space: picker; rejected pick, then accepted");
    // Unlike the carriage return above, a trailing space is kept as part of the name. No such file
    // exists, so the search moves on to the picker.
    write_text(cache, "good2.bin \n");
    fs::create_directory(dir.path() / "sub");
    ScriptedPicker p;
    // The first pick is one byte short, which shows an error and opens the picker again. The
    // second is accepted and replaces the remembered path.
    p.answers = {std::string("short.bin"), std::string("good.bin")};
    AssetResult r = gbakiln::resolve_asset("sub", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.path, "good.bin");
    EXPECT_EQ(p.picks, 2);
    EXPECT_EQ(p.titles[0], "Select your GBA BIOS dump (gba_bios.bin)");
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].first,
              "GBA BIOS size mismatch: got 16383 bytes, expected 16384 bytes.\n\nPlease pick a different file.");
    EXPECT_TRUE(p.messages[0].second);
    EXPECT_EQ(testsupport::read_text(cache), "good.bin\n");
  }
  {
    SCOPED_TRACE("picked file with a mismatch: warning shown, accepted");
    // The block before left good.bin remembered, which would be accepted before the picker was
    // ever asked.
    write_text(cache, "");
    ScriptedPicker p;
    p.answers = {std::string("other.bin")};
    AssetResult r = gbakiln::resolve_asset("", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(p.messages.size(), 1u);
    // A picked file with a mismatch shows its warning at once as a non-error message, whereas a
    // given path only carries it in the result.
    EXPECT_FALSE(p.messages[0].second);
    EXPECT_EQ(p.messages[0].first, r.warning);
  }
  {
    SCOPED_TRACE("cancel");
    write_text(cache, "\nstale.bin\n");  // empty first line: nothing remembered
    ScriptedPicker p;
    // With no scripted answers the first pick is a cancel, which ends the search instead of asking
    // again.
    AssetResult r = gbakiln::resolve_asset("", bios_spec(sha), prog, &p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    EXPECT_EQ(p.picks, 1);
  }
  {
    SCOPED_TRACE("a path with a line break in it is used but not remembered");
    // Known content to compare with afterwards. The remembered file is read by its first line, so
    // the path below would come back as just "two/lines".
    write_text(cache, "good.bin\n");
    fs::create_directory(dir.path() / "two");
    write_bytes(dir.path() / "two" / "lines\nx.bin", good);
    ScriptedPicker p;
    AssetResult r = gbakiln::resolve_asset("two/lines\nx.bin", bios_spec(sha), prog, &p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(testsupport::read_text(cache), "good.bin\n");
  }
  {
    SCOPED_TRACE("program path with a folder puts the remembered file there");
    fs::create_directory(dir.path() / "bin");
    ScriptedPicker p;
    // Only the remembered file moves to the program's folder; good.bin itself is still found from
    // the current folder.
    AssetResult r = gbakiln::resolve_asset("good.bin", bios_spec(sha), (dir.path() / "bin" / "prog").string(), &p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(testsupport::read_text(dir.path() / "bin" / "bios.cfg"), "good.bin\n");
  }
}

// A failure and an empty file both return an empty vector, so the error text is the only way to
// tell them apart.
TEST(ReadFile, Errors) {
  TempDir dir;
  write_bytes(dir.path() / "a.bin", pattern(100, 0));
  write_bytes(dir.path() / "empty", {});
  std::string err;
  EXPECT_EQ(gbakiln::read_file((dir.path() / "a.bin").string(), &err), pattern(100, 0));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(gbakiln::read_file((dir.path() / "empty").string(), &err).empty());
  EXPECT_EQ(err, "");
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_TRUE(gbakiln::read_file(missing, &err).empty());
  EXPECT_EQ(err, "open failed: " + missing + ": No such file or directory");
  // Emptied so that the next check cannot be met by a message left from the call before.
  err.clear();
  EXPECT_TRUE(gbakiln::read_file(dir.str(), &err).empty());
  EXPECT_EQ(err, "open failed: " + dir.str() + ": is a folder, not a file");
  err.clear();
  // One byte under the file's size, the closest limit that must refuse it.
  EXPECT_TRUE(gbakiln::read_file((dir.path() / "a.bin").string(), &err, 99).empty());
  EXPECT_EQ(err, "file too large: " + (dir.path() / "a.bin").string() + ": 100 bytes, more than the 99 allowed");
}
