// The Launcher and Solar sections of config.ini, the remembered-path and
// TOML readers, the setting arguments and the BIOS check without a digest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "session/launcher_settings.h"
#include "tests/support/linked_settings.h"

namespace fs = std::filesystem;
using gbakiln_seam::SeamConfig;
using gbakiln_seam::SeamSolar;

namespace {

// The tests call the settings library directly in this process: they write a small file into a
// scratch folder, run one reader or writer on it, and compare the resulting record or the whole
// file text. The folder is made by the constructor and deleted by the destructor, so a table row
// that declares its own starts with nothing in it. Loaders change a record that already holds the
// defaults, savers write a complete section from such a record, and the argument builder turns it
// into options for the session. No test depends on another.
struct Tmp {
  Tmp() {
    std::string t = (fs::temp_directory_path() / "gk_seam_XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  ~Tmp() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps CR LF as written. The temporary stream is closed at the end of its
  // statement, so the text is on disk before the path is returned.
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  // A file that cannot be opened gives an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

TEST(SeamConfig, MissingFileLeavesTheRecord) {
  SeamConfig c;
  c.scale = 99;  // no clamp without a file
  // Limits belong to the reading of a file: with nothing to read, even an impossible value stays
  // as the caller left it.
  gbakiln_seam::seam_config_load("/nonexistent/config.ini", &c);
  EXPECT_EQ(c.scale, 99);
}

TEST(SeamConfig, ReadValues) {
  // Scale is held to 1 to 8 and volume to 0 to 100, so 12 becomes 8 and -4 becomes 0; "big" counts
  // as 0 and ends at 1. Full screen differs: anything outside 0 to 2 becomes 0, not the nearest
  // limit. Screens are known by lower-case name only, so "2" gives 0. A patch counts as enabled
  // only with a path, and a repeated key takes its last value.
  struct Row {
    const char* lines;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own check.
    bool (*check)(const SeamConfig&);
  } rows[] = {
      {"scale = 12", [](const SeamConfig& c) { return c.scale == 8; }},
      {"scale = 0", [](const SeamConfig& c) { return c.scale == 1; }},
      {"scale = big", [](const SeamConfig& c) { return c.scale == 1; }},
      {"volume = 150", [](const SeamConfig& c) { return c.volume == 100; }},
      {"volume = -4", [](const SeamConfig& c) { return c.volume == 0; }},
      {"fullscreen = -1", [](const SeamConfig& c) { return c.fullscreen == 0; }},
      {"fullscreen = 3", [](const SeamConfig& c) { return c.fullscreen == 0; }},
      {"fullscreen = 2", [](const SeamConfig& c) { return c.fullscreen == 2; }},
      {"gyro_sensitivity = 9", [](const SeamConfig& c) { return c.gyro_sensitivity == 4.0f; }},
      {"gyro_sensitivity = 0", [](const SeamConfig& c) { return c.gyro_sensitivity == 0.25f; }},
      {"gyro_sensitivity = nan", [](const SeamConfig& c) { return c.gyro_sensitivity == 0.25f; }},
      {"screen = frontlit", [](const SeamConfig& c) { return c.screen == 2; }},
      {"screen = 2", [](const SeamConfig& c) { return c.screen == 0; }},
      {"screen = Frontlit", [](const SeamConfig& c) { return c.screen == 0; }},
      {"screen = raw", [](const SeamConfig& c) { return c.screen == 0; }},
      {"assist_tools = 5", [](const SeamConfig& c) { return c.assist_tools == 1; }},
      {"assist_tools = -9", [](const SeamConfig& c) { return c.assist_tools == -1; }},
      {"rom_patch_enabled = 1", [](const SeamConfig& c) { return c.rom_patch_enabled == 0; }},
      {"rom_patch_enabled = 7\nrom_patch_path = /p.ips", [](const SeamConfig& c) { return c.rom_patch_enabled == 1; }},
      {"scale = 2\nscale = 4", [](const SeamConfig& c) { return c.scale == 4; }},
      {"  Scale = 2", [](const SeamConfig& c) { return c.scale == 3; }},
      {"# scale = 2\n; scale = 2\nscale", [](const SeamConfig& c) { return c.scale == 3; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lines);
    Tmp t;
    // The CR LF line ends also test that the CR is not taken as part of the value.
    const std::string path = t.file("config.ini", std::string("[Launcher]\r\n") + r.lines + "\r\n");
    // A new record per row, so a key that is not recognised shows up as the default, such as 3 for
    // the scale.
    SeamConfig c;
    gbakiln_seam::seam_config_load(path, &c);
    EXPECT_TRUE(r.check(c));
  }
}

TEST(SeamConfig, SectionHeaders) {
  // Blanks before the header and a comment after it are allowed, but the name must match in case.
  // Keys under another section are ignored, and a second section of the same name is read as well,
  // so its 6 replaces the 5.
  struct Row {
    const char* text;
    int scale;
  } rows[] = {{"  [Launcher] ; mine\nscale = 5\n", 5},
              {"[launcher]\nscale = 5\n", 3},
              {"[Launcher]\nscale = 5\n[Other]\nscale = 6\n", 5},
              {"[Launcher]\nscale = 5\n[Launcher]\nscale = 6\n", 6}};
  for (const Row& r : rows) {
    Tmp t;
    SeamConfig c;
    gbakiln_seam::seam_config_load(t.file("c.ini", r.text), &c);
    EXPECT_EQ(c.scale, r.scale) << r.text;
  }
}

TEST(SeamConfig, SaveReplacesTheSectionAndKeepsTheRest) {
  Tmp t;
  // The old section lies between two others, carries a comment and an unknown key, and the file
  // ends in blank lines, all of which the rewrite has to deal with.
  const std::string path = t.file("config.ini",
                                  "[KeyMap]\r\nFullscreen = F11\r\n\r\n[Launcher]\r\n; old comment\r\nscale = 2\r\n"
                                  "extra = 1\r\n[Touch]\r\nalpha = 0.5\r\n\r\n\r\n");
  SeamConfig c;
  c.sharp_filter = 0;
  c.affine_filter = 1;
  c.assist_tools = 1;
  c.assist_fast_forward_multiplier = 4;
  c.gyro_sensitivity = 0.25f;
  c.screen = 4;
  ASSERT_TRUE(gbakiln_seam::seam_config_save(path, c));
  // The section moves to the end and is written whole from the record, so scale is 3 and not the
  // file's 2, and its comment and extra key are gone. Other sections keep their lines, with LF
  // line ends and one blank line before the new section.
  EXPECT_EQ(t.read("config.ini"),
            "[KeyMap]\nFullscreen = F11\n\n[Touch]\nalpha = 0.5\n\n[Launcher]\nscale = 3\nfullscreen = 0\n"
            "linear_filter = 0\nsharp_filter = 0\naffine_filter = 1\nscreen = classic\nvolume = 100\n"
            "skip_launcher = 0\nwidescreen = 0\naspect_index = 0\nadaptive_view = 0\nnetplay_view = 0\n"
            "gyro_sensitivity = 0.25\nassist_tools = 1\nassist_fast_forward_multiplier = 4\nassist_rewind_key = 30\n"
            "assist_fast_key = 31\nassist_rewind_pad = 109\nassist_fast_pad = 111\nrom_patch_enabled = 0\n"
            "rom_patch_path = \n");
  // The temporary name must not be left over after a successful save.
  EXPECT_FALSE(fs::exists(t.dir / "config.ini.tmp"));
  // A round trip reads the same values back.
  SeamConfig back;
  gbakiln_seam::seam_config_load(path, &back);
  EXPECT_EQ(back.screen, 4);
  EXPECT_EQ(back.affine_filter, 1);
  EXPECT_FLOAT_EQ(back.gyro_sensitivity, 0.25f);
}

TEST(SeamConfig, SaveWithoutFileAndRefusedValues) {
  Tmp t;
  const std::string path = (t.dir / "config.ini").string();
  SeamConfig c;
  ASSERT_TRUE(gbakiln_seam::seam_config_save(path, c));
  EXPECT_EQ(t.read("config.ini").rfind("[Launcher]\nscale = 3\n", 0), 0u);
  const std::string before = t.read("config.ini");
  // Written as it is, this value would end its line and open a second KeyMap section, changing a
  // hotkey. A value with a line break is therefore refused as a whole, before the file is touched.
  c.rom_patch_path = "/p.ips\n[KeyMap]\nFullscreen = A";
  EXPECT_FALSE(gbakiln_seam::seam_config_save(path, c));
  EXPECT_EQ(t.read("config.ini"), before);
}

// A config.ini that cannot be read is never rewritten: the section writers
// would otherwise keep nothing of the user's other sections.
TEST(SeamConfig, SaveLeavesAFileItCannotReadAlone) {
  // Two ordinary sections at the top, then filler lines of 101 bytes until the text passes 4 MiB.
  // A writer that took the file as empty, or read only part of it, would lose data.
  std::string big = "[KeyMap]\nPause = Ctrl+P\n\n[Touch]\na = 1\n";
  while (big.size() <= (4u << 20)) big += "# " + std::string(98, '.') + "\n";
  const struct {
    const char* name;
    // Puts something unreadable at the path. Opening a FIFO for reading normally waits for a
    // writer, so a saver that did so would hang; the link loop points at its own name and cannot
    // be resolved.
    void (*plant)(const fs::path& p, const std::string& big);
  } kinds[] = {
      {"over the cap", [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }},
      {"FIFO", [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p, const std::string&) { fs::create_directory(p); }},
      {"link loop", [](const fs::path& p, const std::string&) { fs::create_symlink(p.filename(), p); }},
  };
  // Both section writers must follow the same rule, so each is run against each kind.
  const struct {
    const char* name;
    bool (*save)(const std::string& path);
  } savers[] = {
      {"Launcher", [](const std::string& p) { return gbakiln_seam::seam_config_save(p, SeamConfig{}); }},
      {"Solar", [](const std::string& p) { return gbakiln_seam::seam_solar_save(p, SeamSolar{}); }},
  };
  for (const auto& saver : savers) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(saver.name) + ", " + k.name);
      Tmp t;
      const fs::path path = t.dir / "config.ini";
      k.plant(path, big);
      // Taken without following links, since the link loop has no target to ask about.
      const auto before = fs::symlink_status(path).type();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(saver.save(path.string()));
      const std::string err = testing::internal::GetCapturedStderr();
      // The match stops at the bracket because the reason after it depends on the kind.
      EXPECT_NE(err.find("[gbakiln:launcher] " + path.string() + " left as it is: it cannot be read ("),
                std::string::npos)
          << err;
      EXPECT_EQ(fs::symlink_status(path).type(), before);
      if (before == fs::file_type::regular) {
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of over 4 MiB.
        EXPECT_TRUE(t.read("config.ini") == big) << "the file changed";
      }
      // Looks at the name itself, so that a leftover link would be seen as well.
      EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp")));
    }
  }
}

// config.ini as a link to the player's file elsewhere: both section writers
// keep the link and write the file it leads to, or create it when the link
// leads to a name not there yet.
TEST(SeamConfig, SavesFollowALinkToThePlayersFile) {
  Tmp t;
  const fs::path back = fs::current_path();
  // The savers are given the bare name config.ini, so the scratch folder has to be the working
  // directory meanwhile.
  fs::current_path(t.dir);
  // Has a Solar section of its own, so one writer replaces a section while the other adds one.
  const std::string old_text = "[KeyMap]\nPause = Ctrl+P\n\n[Solar]\nzip = 1\nextra = 2\n";
  for (const auto kind : {gktest::LinkedTarget::Existing, gktest::LinkedTarget::Dangling}) {
    SCOPED_TRACE(kind == gktest::LinkedTarget::Existing ? "link to a file" : "dangling link");
    gktest::expect_written_through_link("config.ini", kind, old_text, [] {
      SeamConfig c;
      c.rom_patch_path = "p.ips";
      EXPECT_TRUE(gbakiln_seam::seam_config_save("config.ini", c));
    });
    gktest::expect_written_through_link("config.ini", kind, old_text, [] {
      SeamSolar s;
      s.zip = "12345";
      EXPECT_TRUE(gbakiln_seam::seam_solar_save("config.ini", s));
    });
  }
  // Done before t goes out of scope, so the process has left the folder when it is deleted.
  fs::current_path(back);
}

TEST(SeamSolar, ReadAndSave) {
  Tmp t;
  const std::string path = t.file("config.ini",
                                  "[Launcher]\nscale = 4\n[Solar]\nzip = 12345\n# note\nsource = manual\n"
                                  "mine = kept\nfull_sun = 700\n[Touch]\na = 1\n");
  SeamSolar s;
  gbakiln_seam::seam_solar_load(path, &s);
  EXPECT_EQ(s.zip, "12345");
  // The file names no country, so this is the record's default.
  EXPECT_EQ(s.country, "us");
  EXPECT_EQ(s.manual, 1);
  EXPECT_EQ(s.full_sun, 700);
  s.manual = 0;
  ASSERT_TRUE(gbakiln_seam::seam_solar_save(path, s));
  // As with the Launcher section, it moves to the end and loses its comment, but here the unknown
  // key "mine" is kept, after the known ones. The flag is written as a word, so manual = 0 becomes
  // "source = live".
  EXPECT_EQ(t.read("config.ini"),
            "[Launcher]\nscale = 4\n[Touch]\na = 1\n\n[Solar]\nzip = 12345\ncountry = us\nsource = live\n"
            "manual_step = 0\nfull_sun = 700\nmine = kept\n");
  // A lone CR is refused just like a line feed.
  s.country = "u\rs";
  EXPECT_FALSE(gbakiln_seam::seam_solar_save(path, s));
}

TEST(SeamReaders, SingleLine) {
  Tmp t;
  // Only the first line counts, so a path below an empty line is not found. Blanks at the end are
  // cut, those at the start are kept as part of the name.
  struct Row {
    const char* text;
    const char* line;
  } rows[] = {{"/roms/a.gba  \r\n", "/roms/a.gba"}, {"\n/roms/a.gba\n", ""}, {"", ""}, {"  x\t", "  x"}};
  for (const Row& r : rows) EXPECT_EQ(gbakiln_seam::read_single_line(t.file("r.cfg", r.text)), r.line) << r.text;
  EXPECT_EQ(gbakiln_seam::read_single_line((t.dir / "none.cfg").string()), "");
}

TEST(SeamReaders, TomlPath) {
  Tmp t;
  fs::create_directories(t.dir / "roms");
  // Relative entries come back based on the canonical folder, so the expectation needs it too in
  // case the temporary path holds a link.
  const std::string canon = fs::canonical(t.dir).string();
  // The value must be in quotes and the header written without inner blanks. An empty value stays
  // empty and does not become the folder. The text runs from the first quote to the last, so "x"
  // "y" yields x" "y. None of the named files exist, so existence is not checked.
  struct Row {
    const char* text;
    std::string expect;
  } rows[] = {
      {"[rom]\npath = \"roms/a.gba\"\n", canon + "/roms/a.gba"},
      {"[rom]\npath = roms/a.gba\n", ""},
      {"[ rom ]\npath = \"roms/a.gba\"\n", ""},
      {"[bios]\npath = \"b.bin\"\n[rom]\n# c\npath=\"/abs/r.gba\"\n", "/abs/r.gba"},
      {"[rom]\npath = \"\"\n", ""},
      {"[rom]\npath = \"x\" \"y\"\n", canon + "/x\" \"y"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gbakiln_seam::toml_path_value(t.file("game.toml", r.text), "rom", "path"), r.expect) << r.text;
  }
  EXPECT_EQ(gbakiln_seam::toml_path_value((t.dir / "none.toml").string(), "rom", "path"), "");
}

TEST(SettingArgs, Table) {
  // Static, so that the lambdas can use the arrays without a capture and the pointers stored in
  // the options stay valid.
  static const uint16_t kThreeWidths[] = {240, 320, 400};
  static const uint16_t kWideFirst[] = {300, 400};
  struct Row {
    const char* what;
    void (*prepare)(SeamConfig&, gbakiln::RunOptions&);
    std::vector<std::string> tail;  // after the always-present options
  } rows[] = {
      {"defaults", [](SeamConfig&, gbakiln::RunOptions&) {}, {}},
      {"fullscreen 2", [](SeamConfig& c, gbakiln::RunOptions&) { c.fullscreen = 2; }, {"--fullscreen=2"}},
      {"gyro",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         // The sensitivity is passed on only when the game offers it; 0.25 is written with six
         // decimals.
         o.launcher_gyro = true;
         c.gyro_sensitivity = 0.25f;
       },
       {"--gyro-sensitivity", "0.250000"}},
      {"list index past the end, first entry narrow",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         o.view_choice_widths = kThreeWidths;
         o.view_choice_count = 3;
         // An index outside the list falls back to its first entry, here 240. That is the
         // console's own width and needs no argument.
         c.aspect_index = 5;
       },
       {}},
      {"list index past the end, first entry wide",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         o.view_choice_widths = kWideFirst;
         o.view_choice_count = 2;
         // A negative index takes the first entry as well, but 300 differs from 240 and so is
         // passed on.
         c.aspect_index = -1;
       },
       {"--view-width", "300"}},
      {"adaptive, resize possible, fullscreen",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         // The adaptive view wins over the list: without it, index 0 would give a width of 300.
         c.adaptive_view = 1;
         c.fullscreen = 1;
         o.launcher_adaptive_view = true;
         o.resize_capable = true;
         o.resize_max_width = 400;
         o.view_choice_widths = kWideFirst;
         o.view_choice_count = 2;
       },
       {"--fullscreen=1", "--resize-view"}},
      {"widescreen 240",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         c.widescreen = 1;
         o.widescreen_width = 240;
       },
       {}},
      {"widescreen 400",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         c.widescreen = 1;
         o.widescreen_width = 400;
       },
       {"--view-width", "400"}},
      {"widescreen with resize",
       [](SeamConfig& c, gbakiln::RunOptions& o) {
         c.widescreen = 1;
         o.widescreen_width = 400;
         // A view that can be resized takes the place of the fixed 400, so no --view-width
         // appears.
         o.resize_capable = true;
         o.resize_max_width = 480;
       },
       {"--resize-view"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SeamConfig c;
    // Neither filter shows up in the arguments, since the options of these rows do not offer them
    // to the player.
    c.sharp_filter = c.affine_filter = 0;
    gbakiln::RunOptions o;
    r.prepare(c, o);
    // Starts with an entry in place to show that the arguments are added behind it and nothing is
    // replaced.
    std::vector<std::string> args = {"prog"};
    gbakiln_seam::seam_append_setting_args(args, c, o);
    std::vector<std::string> want = {"prog", "--scale",  "3",  "--volume", "100", "--linear-filter",
                                     "0",    "--screen", "raw"};
    want.insert(want.end(), r.tail.begin(), r.tail.end());
    EXPECT_EQ(args, want);
  }
  SeamConfig c;
  c.screen = 4;
  c.sharp_filter = 1;
  c.affine_filter = 0;
  gbakiln::RunOptions o;
  // Once offered, a filter is always spelled out, even at 0, and both stand between
  // --linear-filter and --screen.
  o.launcher_sharp_filter = o.launcher_affine_filter = true;
  std::vector<std::string> args;
  gbakiln_seam::seam_append_setting_args(args, c, o);
  EXPECT_EQ(args, (std::vector<std::string>{"--scale", "3", "--volume", "100", "--linear-filter", "0", "--sharp-filter",
                                            "1", "--affine-filter", "0", "--screen", "classic"}));
}

TEST(BiosCheck, NullRecordEmptyPathAndNoDigest) {
  // Without a record there is nowhere to put an answer: 0 says nothing was filled in, while the
  // calls below return 1 even for a refusal.
  EXPECT_EQ(gbakiln_seam::verify_retail_gba_bios("x", nullptr), 0);
  KilnLauncherCBiosVerify v;
  // Filled with a non-zero pattern so that a field the check forgot to set would not pass as 0.
  std::memset(&v, 0x55, sizeof v);
  EXPECT_EQ(gbakiln_seam::verify_retail_gba_bios("", &v), 1);
  EXPECT_EQ(v.ok, 0);
  EXPECT_EQ(v.notice, 0);
  EXPECT_EQ(v.needs_regen, 0);
  EXPECT_STREQ(v.message, "The game needs the Game Boy Advance BIOS image this build was made from (16 KB).");
  // This library build carries no retail digest: nothing can be verified.
  if (!*gbakiln::retail_bios_sha1()) {
    Tmp t;
    // 16384 bytes is exactly 16 KB, so the size cannot be the reason for the refusal and the check
    // has to get as far as the digest.
    const std::string bios = t.file("bios.bin", std::string(16384, 'x'));
    EXPECT_EQ(gbakiln_seam::verify_retail_gba_bios(bios.c_str(), &v), 1);
    EXPECT_EQ(v.ok, 0);
    EXPECT_NE(std::string(v.message).find("cannot be verified"), std::string::npos);
  }
}

}  // namespace
