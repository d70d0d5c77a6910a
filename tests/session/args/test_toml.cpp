// TOML layer of the run arguments: the subset's line rules, every key, the
// error texts, regional overlays and the forgiving load of a missing file.
#include <gtest/gtest.h>

#include <functional>

#include "session/run_args.h"
#include "test_support.h"

using gbakiln::Args;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

struct TomlCase {
  const char* name;
  const char* text;
  bool ok;
  const char* error_start;  // the error text begins with this when !ok
  // The folder is passed in because relative paths in a file resolve against the file's own
  // folder. Rows that must fail leave this null.
  std::function<bool(const Args&, const fs::path& dir)> check;
};

}  // namespace

// Every row is a whole file read into a new Args, so no row depends on another.
TEST(TomlFile, KeyTable) {
  // The path rows show the value rules. Quotes are optional and a # outside them starts a comment,
  // so "a#b.sav" keeps its hash. A relative path is joined to the file's folder and tidied:
  // sub/../bios.bin becomes bios.bin beside the TOML.
  const std::vector<TomlCase> rows = {
      {"game short name", "[game]\nshort_name = \"ab_c\"\n", true, "",
       [](const Args& a, const fs::path&) { return a.short_name == "ab_c"; }},
      {"empty short name", "[game]\nshort_name = \"\"\n", true, "",
       [](const Args& a, const fs::path&) { return a.short_name.empty(); }},
      {"relative path with comment", "[bios]\npath = sub/../bios.bin  # the dump\n", true, "",
       [](const Args& a, const fs::path& d) { return a.bios_path == (d / "bios.bin").string(); }},
      {"absolute path kept", "[rom]\npath = \"/abs/x/../r.gba\"\n", true, "",
       [](const Args& a, const fs::path&) { return a.rom_path == "/abs/r.gba"; }},
      {"empty path ignored", "[rom]\npath = \"\"\n", true, "",
       [](const Args& a, const fs::path&) { return a.rom_path == "keep"; }},
      {"hash inside quotes stays", "[save]\npath = \"a#b.sav\" # c\n", true, "",
       [](const Args& a, const fs::path& d) { return a.save_path == (d / "a#b.sav").string(); }},
      {"digests lowered, TBD empties", "[bios]\nsha1 = ABCD\n[rom]\nsha1 = TBD\ncrc32 = 0xDEADBEEF\n", true, "",
       [](const Args& a, const fs::path&) {
         // Digests are compared in lower case, so ABCD is stored as abcd, and TBD marks a digest
         // not yet known and leaves it empty. A CRC may carry 0x; one that is empty or not hex
         // gives 0 and is no error, unlike a bad save type or size.
         return a.bios_sha1 == "abcd" && a.rom_sha1.empty() && a.rom_crc32 == 0xDEADBEEFu;
       }},
      {"crc empty and bad", "[bios]\ncrc32 = \"\"\n[rom]\ncrc32 = nothex\n", true, "",
       [](const Args& a, const fs::path&) { return a.bios_crc32 == 0 && a.rom_crc32 == 0; }},
      {"bios booleans", "[bios]\nhle = 1\nhle_keep_intro = true\nskip_intro = yes\n", true, "",
       [](const Args& a, const fs::path&) { return a.bios_hle && a.bios_hle_keep_intro && a.bios_skip_intro == 0; }},
      {"skip intro true", "[bios]\nskip_intro = true\n", true, "",
       [](const Args& a, const fs::path&) { return a.bios_skip_intro == 1; }},
      {"save type any case", "[save]\ntype = FLASH1M\nsize = 0x20000\n", true, "",
       [](const Args& a, const fs::path&) {
         // FLASH1M counts bits: 1 megabit is 1048576 / 8 = 131072 bytes, which is 0x20000 and also
         // the 128K in the enum's name. The size is accepted in hex.
         return a.has_save_type && a.save_type == gba::SaveType::Flash128K && a.save_size == 131072;
       }},
      {"save type none fails", "[save]\ntype = none\n", false, "invalid [save].type value \"none\" in ", nullptr},
      {"save size 12k fails", "[save]\nsize = 12k\n", false, "invalid [save].size value in ", nullptr},
      {"save size empty ignored", "[save]\nsize = \"\"\ntype = \"\"\n", true, "",
       [](const Args& a, const fs::path&) { return a.save_size == 0 && !a.has_save_type; }},
      {"video keys",
       "[video]\nscreen = lcd\nview_width = 300\nresize_view = true\nsharp_filter = 1\naffine_filter = true\n", true,
       "",
       [](const Args& a, const fs::path&) {
         // A width of 300 is taken, while 200 in the next row is below the screen's 240 and is
         // ignored. Widescreen is another way to set the same field: 8 gives 240 + 2 * 8 = 256,
         // and a negative value changes nothing.
         return a.screen == "lcd" && a.view_width == 300 && a.resize_view && a.sharp_filter && a.affine_filter;
       }},
      {"narrow view width ignored", "[video]\nview_width = 200\n", true, "",
       [](const Args& a, const fs::path&) { return a.view_width == 240; }},
      {"widescreen steps", "[video]\nwidescreen = 8\n", true, "",
       [](const Args& a, const fs::path&) { return a.view_width == 256; }},
      {"negative widescreen ignored", "[video]\nwidescreen = -2\n", true, "",
       [](const Args& a, const fs::path&) { return a.view_width == 240; }},
      {"audio shadow", "[audio]\nshadow = true\n", true, "",
       [](const Args& a, const fs::path&) { return a.audio_shadow; }},
      {"keys are case-sensitive", "[rom]\nPath = r.gba\n[Video]\nscreen = x\n", true, "",
       [](const Args& a, const fs::path&) { return a.rom_path == "keep" && a.screen.empty(); }},
      {"header with blanks", "[  video  ]\nscreen = y\n", true, "",
       [](const Args& a, const fs::path&) { return a.screen == "y"; }},
      {"keys before a section ignored", "screen = z\n[video]\n", true, "",
       [](const Args& a, const fs::path&) { return a.screen.empty(); }},
      {"byte-order mark hides the header", "\xEF\xBB\xBF[video]\nscreen = bom\n", true, "",
       [](const Args& a, const fs::path&) { return a.screen.empty(); }},
      {"last value wins, CRLF lines", "[video]\r\nscreen = a\r\nscreen = b\r\nnoequals\r\n", true, "",
       [](const Args& a, const fs::path&) { return a.screen == "b"; }},
      {"unknown section ignored", "[other]\npath = x\n", true, "",
       [](const Args& a, const fs::path&) { return a.rom_path == "keep"; }},
  };
  for (const TomlCase& c : rows) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path file = dir.path() / "game.toml";
    // The text goes out byte for byte, so the CRLF and byte-order mark rows reach the parser
    // intact. With the mark in front, the first line is no section header, and the key after it
    // counts as standing before any section.
    write_text(file, c.text);
    Args a;
    // The marker tells a path that was ignored from one that was cleared. An empty path, the key
    // "Path" and an unknown section must all leave it alone.
    a.rom_path = "keep";
    std::string err;
    EXPECT_EQ(gbakiln::apply_toml_file(file, a, nullptr, &err), c.ok);
    if (c.ok) {
      // This runs only for rows that must load, since calling the null check of a failing row
      // would throw.
      EXPECT_TRUE(c.check(a, dir.path()));
    } else {
      EXPECT_EQ(err.rfind(c.error_start, 0), 0u) << err;
      // The path differs on every run, so the table can hold only the start of the message and the
      // file name is checked apart.
      EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    }
  }
}

// The table compares only the start of this message; here the list of accepted types at its end
// counts too. "flash" is refused because it does not say which of the two flash sizes is meant.
TEST(TomlFile, SaveTypeMessageIsComplete) {
  TempDir dir;
  fs::path file = dir.path() / "g.toml";
  write_text(file, "[save]\ntype = flash\n");
  Args a;
  std::string err;
  EXPECT_FALSE(gbakiln::apply_toml_file(file, a, nullptr, &err));
  EXPECT_EQ(err,
            "invalid [save].type value \"flash\" in " + file.string() + " (expected sram|eeprom|flash512|flash1m)");
}

// The region comes back through a pointer and not in Args. A caller with no use for it passes
// null, and the same file must still load.
TEST(TomlFile, RegionOnlyWhenAsked) {
  TempDir dir;
  fs::path file = dir.path() / "g.toml";
  write_text(file, "[game]\ndefault_region = eu\n");
  Args a;
  std::string region, err;
  EXPECT_TRUE(gbakiln::apply_toml_file(file, a, &region, &err));
  EXPECT_EQ(region, "eu");
  EXPECT_TRUE(gbakiln::apply_toml_file(file, a, nullptr, &err));
}

TEST(LoadConfig, MissingFiles) {
  TempDir dir;
  // The names below are relative, so the test moves into an empty folder, where a game.toml from
  // elsewhere cannot be picked up.
  testsupport::CwdGuard cwd(dir.path());
  Args a;
  std::string err;
  EXPECT_TRUE(gbakiln::load_config(a, &err));  // default name, absent: fine
  // An empty path means that there is no config to read, which is a success.
  a.config_path = "";
  EXPECT_TRUE(gbakiln::load_config(a, &err));
  // Once the caller names a file of their own it has to exist, and the message repeats the name as
  // given.
  a.config_path = "named.toml";
  EXPECT_FALSE(gbakiln::load_config(a, &err));
  EXPECT_EQ(err, "config file does not exist: named.toml");
  // A folder passes the test for existence, so it needs an error of its own, and that one gives
  // the full path.
  fs::create_directory(dir.path() / "folder.toml");
  a.config_path = "folder.toml";
  EXPECT_FALSE(gbakiln::load_config(a, &err));
  EXPECT_EQ(err, "could not open config " + (dir.path() / "folder.toml").string() + ": is a folder, not a file");
}

// For short name ab_c and region eu the overlays are eu.toml, ab_c_eu.toml and abc_eu.toml, the
// last with the underscore dropped. They are applied in that order over the base file, and a later
// one replaces only the keys it sets.
TEST(LoadConfig, RegionalOverlaysInOrder) {
  TempDir dir;
  write_text(dir.path() / "game.toml", "[game]\nshort_name = ab_c\ndefault_region = eu\n");
  write_text(dir.path() / "config" / "eu.toml", "[video]\nscreen = eu\nview_width = 300\n");
  // This overlay asks for region us, and us.toml exists. If overlays could change the region, the
  // screen would end up as "us".
  write_text(dir.path() / "config" / "ab_c_eu.toml", "[video]\nscreen = ab_c_eu\n[game]\ndefault_region = us\n");
  write_text(dir.path() / "config" / "abc_eu.toml", "[video]\nscreen = abc_eu\n");
  write_text(dir.path() / "config" / "us.toml", "[video]\nscreen = us\n");
  Args a;
  a.config_path = (dir.path() / "game.toml").string();
  std::string err;
  ASSERT_TRUE(gbakiln::load_config(a, &err)) << err;
  EXPECT_EQ(a.screen, "abc_eu");  // applied last; the overlay's own region has no effect
  EXPECT_EQ(a.view_width, 300);   // the first overlay ran too

  // Without the shortened name only two candidates exist.
  fs::remove(dir.path() / "config" / "abc_eu.toml");
  // A new Args is needed for each load, as values from the one before would otherwise stay and
  // could hide a missing overlay.
  Args b;
  b.config_path = a.config_path;
  ASSERT_TRUE(gbakiln::load_config(b, &err)) << err;
  EXPECT_EQ(b.screen, "ab_c_eu");

  // short name abc: abc_eu.toml is a candidate, ab_c_eu.toml is not.
  write_text(dir.path() / "game.toml", "[game]\nshort_name = abc\ndefault_region = eu\n");
  // The file was removed above, so it is written again, with a new value that no other overlay
  // holds.
  write_text(dir.path() / "config" / "abc_eu.toml", "[video]\nscreen = abc_eu2\n");
  Args c;
  c.config_path = a.config_path;
  ASSERT_TRUE(gbakiln::load_config(c, &err)) << err;
  EXPECT_EQ(c.screen, "abc_eu2");

  // A bad overlay stops the load and names the overlay.
  write_text(dir.path() / "config" / "eu.toml", "[save]\ntype = bogus\n");
  Args d;
  d.config_path = a.config_path;
  EXPECT_FALSE(gbakiln::load_config(d, &err));
  // The message must name the file that holds the bad value, not the base file that led to it.
  EXPECT_NE(err.find((dir.path() / "config" / "eu.toml").string()), std::string::npos) << err;
  EXPECT_TRUE(d.screen.empty());  // later candidates unread
}

// A region becomes part of a file name, so one with a path separator fails the whole load instead
// of being skipped.
TEST(LoadConfig, RegionThatIsAPathIsRefused) {
  TempDir dir;
  // A file outside the folder "config" that a region naming a path would
  // reach.
  write_text(dir.path() / "outside.toml", "[video]\nscreen = outside\n");
  // The game sits one level down so that the first region has a real target:
  // game/config/../../outside.toml is the outside.toml written above.
  write_text(dir.path() / "game" / "config" / "eu.toml", "[video]\nscreen = eu\n");
  // The rows cover both kinds of slash, an absolute path, and "sub/eu", which stays inside the
  // folder. It is the separator that is refused, not just the climb out.
  for (const char* region : {"../../outside", "..\\..\\outside", "/etc/outside", "sub/eu"}) {
    SCOPED_TRACE(region);
    write_text(dir.path() / "game" / "game.toml", std::string("[game]\ndefault_region = \"") + region + "\"\n");
    Args a;
    a.config_path = (dir.path() / "game" / "game.toml").string();
    std::string err;
    EXPECT_FALSE(gbakiln::load_config(a, &err));
    EXPECT_NE(err.find("invalid [game].default_region value"), std::string::npos) << err;
    EXPECT_TRUE(a.screen.empty());
  }
  // A display name with a separator names no overlay; the region's own
  // file still applies.
  write_text(dir.path() / "game" / "game.toml", "[game]\nshort_name = \"../../x\"\ndefault_region = eu\n");
  // The short name would reach this file as game/config/../../x_eu.toml, so "escaped" would show
  // up if it were used.
  write_text(dir.path() / "x_eu.toml", "[video]\nscreen = escaped\n");
  Args b;
  b.config_path = (dir.path() / "game" / "game.toml").string();
  std::string err;
  // Unlike a bad region, a short name that cannot form a file name does not fail the load.
  ASSERT_TRUE(gbakiln::load_config(b, &err)) << err;
  EXPECT_EQ(b.screen, "eu");
}

TEST(BuildRunArgs, TheProgramsSaveUnlessTheTomlOrTheCommandLineNamesOne) {
  TempDir dir;
  write_text(dir.path() / "with.toml", "[save]\npath = \"toml.sav\"\n");
  write_text(dir.path() / "without.toml", "[video]\nscreen = x\n");
  // The rows keep only pointers into these strings, so they must live as long as the rows do.
  const std::string with = (dir.path() / "with.toml").string(), without = (dir.path() / "without.toml").string();
  gbakiln::RunOptions o;
  o.save_path = "/program/saves/twk.sav";
  struct Row {
    std::vector<const char*> argv;
    std::string save;
    // It is true only when the path came from the run options.
    bool is_default;
  } rows[] = {
      {{"prog", without.c_str()}, "/program/saves/twk.sav", true},
      {{"prog", without.c_str(), "--save", "typed.sav"}, "typed.sav", false},
      {{"prog", with.c_str()}, (dir.path() / "toml.sav").string(), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.save);
    Args a;
    std::string err;
    // The first bare argument is taken as the config file. A typed save stays as typed, while one
    // from the TOML is joined to the TOML's folder.
    ASSERT_TRUE(gbakiln::build_run_args(static_cast<int>(r.argv.size()), r.argv.data(), o, a, &err)) << err;
    EXPECT_EQ(a.save_path, r.save);
    EXPECT_EQ(a.save_is_default, r.is_default);
  }
  // A host without a default save leaves the choice to the session.
  gbakiln::RunOptions none;
  std::vector<const char*> argv = {"prog", without.c_str()};
  Args a;
  std::string err;
  ASSERT_TRUE(gbakiln::build_run_args(2, argv.data(), none, a, &err)) << err;
  EXPECT_TRUE(a.save_path.empty());
  // With no default on offer the flag stays false, even though nobody named a save.
  EXPECT_FALSE(a.save_is_default);
}

TEST(BuildRunArgs, LayersInOrder) {
  TempDir dir;
  // Each key sits in a different set of layers, so each check isolates one step: the screen is in
  // the TOML and on the command line, the width only in the TOML, the digest in the TOML and the
  // run options.
  write_text(dir.path() / "my.toml", "[video]\nscreen = toml\nview_width = 300\n[rom]\nsha1 = AAAA\n");
  gbakiln::RunOptions o;
  o.title = "T";
  o.rom_sha1 = "BBBB";
  const std::string cfg = (dir.path() / "my.toml").string();
  {
    std::vector<const char*> argv = {"prog", cfg.c_str(), "--screen", "cli"};
    Args a;
    std::string err;
    ASSERT_TRUE(gbakiln::build_run_args(4, argv.data(), o, a, &err)) << err;
    EXPECT_EQ(a.screen, "cli");     // command line over TOML
    EXPECT_EQ(a.view_width, 300);   // TOML over defaults
    EXPECT_EQ(a.rom_sha1, "aaaa");  // TOML over the run options
    // The TOML gives no short name, so the title from the run options stands in.
    EXPECT_EQ(a.short_name, "T");
  }
  {
    // A named file that does not exist is forgiven here.
    std::string missing = (dir.path() / "none.toml").string();
    std::vector<const char*> argv = {"prog", "--config", missing.c_str()};
    Args a;
    std::string err;
    // load_config refuses a named file that is missing, but this call goes on without it, and the
    // digest from the run options then stays, lowered like one from a TOML.
    EXPECT_TRUE(gbakiln::build_run_args(3, argv.data(), o, a, &err)) << err;
    EXPECT_EQ(a.rom_sha1, "bbbb");
  }
  {
    write_text(dir.path() / "bad.toml", "[save]\nsize = lots\n");
    std::string bad = (dir.path() / "bad.toml").string();
    std::vector<const char*> argv = {"prog", bad.c_str()};
    Args a;
    std::string err;
    // Only absence is forgiven: a file that is there but holds a bad value still fails the build.
    EXPECT_FALSE(gbakiln::build_run_args(2, argv.data(), o, a, &err));
    EXPECT_EQ(err, "invalid [save].size value in " + bad);
  }
}
