// Command-line layer of the run arguments: every option, its range check
// and its error text, plus the configuration-file pre-scan.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/run_args.h"

using gbakiln::Args;

namespace {

// A row is used in one of two ways: when ok is true, check inspects the parsed arguments, and when
// it is false, error must equal the whole message and check stays nullptr.
struct CliCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  bool ok;
  const char* error;  // expected error text when !ok
  std::function<bool(const Args&)> check;
};

// Puts a program name in front, because the parser expects argv as main receives it. The pointers
// refer to the strings in tail, which outlive the call. Arguments and error text come back through
// the references even on failure, so a test can see how far the parse got.
bool parse(const std::vector<std::string>& tail, Args& a, std::string& err) {
  std::vector<const char*> argv = {"prog"};
  for (const std::string& s : tail) argv.push_back(s.c_str());
  return gbakiln::parse_cli(static_cast<int>(argv.size()), argv.data(), a, &err);
}

const Args kDefault{};

// Each row is parsed into fresh arguments, so its check sees the defaults plus the effect of that
// row alone. An option that takes a value takes the next argument whatever it looks like: "--rom
// --window" sets the ROM path to "--window" and opens no window.
const std::vector<CliCase>& cases() {
  // Integer values follow C notation: 0x20 is 32, 010 is octal 8, and 99999999999 saturates at
  // 2147483647. Text after the number is refused, as in 12x. The ROM CRC differs: it is read as
  // hex with or without 0x, and bad, empty or oversized text gives 0 without failing the parse.
  static const std::vector<CliCase> k = {
      {"no arguments change nothing",
       {},
       true,
       "",
       [](const Args& a) {
         // These are the defaults that the rows below start from. The --config value and a bare
         // .toml name are accepted but leave config_path at game.toml, because choosing the
         // configuration file is the job of prescan_config, tested further down.
         return a.steps == 16 && a.frames == -1 && a.volume == 100 && a.view_width == 240 && !a.quiet;
       }},
      {"config consumes value",
       {"--config", "x.toml"},
       true,
       "",
       [](const Args& a) { return a.config_path == "game.toml"; }},
      {"bios path", {"--bios", "b.bin"}, true, "", [](const Args& a) { return a.bios_path == "b.bin"; }},
      {"rom path", {"--rom", "r.gba"}, true, "", [](const Args& a) { return a.rom_path == "r.gba"; }},
      {"rom takes a dash value",
       {"--rom", "--window"},
       true,
       "",
       [](const Args& a) { return a.rom_path == "--window" && !a.window && !a.window_chosen; }},
      {"bios sha1 lowered", {"--bios-sha1", "ABCdef"}, true, "", [](const Args& a) { return a.bios_sha1 == "abcdef"; }},
      {"rom sha1 lowered",
       {"--rom-sha1", "DEADbeef"},
       true,
       "",
       [](const Args& a) { return a.rom_sha1 == "deadbeef"; }},
      {"rom crc hex with prefix",
       {"--rom-crc32", "0x1A2b3C4d"},
       true,
       "",
       [](const Args& a) { return a.rom_crc32 == 0x1A2B3C4Du; }},
      {"rom crc hex without prefix",
       {"--rom-crc32", "1A2b3C4d"},
       true,
       "",
       [](const Args& a) { return a.rom_crc32 == 0x1A2B3C4Du; }},
      {"rom crc bad text is 0", {"--rom-crc32", "zz"}, true, "", [](const Args& a) { return a.rom_crc32 == 0; }},
      {"rom crc too big is 0", {"--rom-crc32", "100000000"}, true, "", [](const Args& a) { return a.rom_crc32 == 0; }},
      {"rom crc empty is 0", {"--rom-crc32", ""}, true, "", [](const Args& a) { return a.rom_crc32 == 0; }},
      {"steps", {"--steps", "0x20"}, true, "", [](const Args& a) { return a.steps == 32 && a.has_steps; }},
      {"steps octal", {"--steps", "010"}, true, "", [](const Args& a) { return a.steps == 8; }},
      {"steps saturate", {"--steps", "99999999999"}, true, "", [](const Args& a) { return a.steps == 2147483647; }},
      {"steps bad", {"--steps", "12x"}, false, "invalid --steps value", nullptr},
      {"steps missing", {"--steps"}, false, "missing value for --steps", nullptr},
      {"frames", {"--frames", " -5"}, true, "", [](const Args& a) { return a.frames == -5 && a.has_frames; }},
      {"frames bad", {"--frames", ""}, false, "invalid --frames value", nullptr},
      {"scale", {"--scale", "4"}, true, "", [](const Args& a) { return a.scale == 4; }},
      {"scale bad", {"--scale", "four"}, false, "invalid --scale value", nullptr},
      {"tcp sets quiet", {"--tcp", "5555"}, true, "", [](const Args& a) { return a.tcp_port == 5555 && a.quiet; }},
      {"tcp lowest port", {"--tcp", "1"}, true, "", [](const Args& a) { return a.tcp_port == 1; }},
      {"tcp highest port", {"--tcp", "65535"}, true, "", [](const Args& a) { return a.tcp_port == 65535; }},
      {"tcp port 0", {"--tcp", "0"}, false, "invalid --tcp value", nullptr},
      {"tcp port 65536", {"--tcp", "65536"}, false, "invalid --tcp value", nullptr},
      {"tcp port 70000", {"--tcp", "70000"}, false, "invalid --tcp value", nullptr},
      {"tcp negative port", {"--tcp", "-1"}, false, "invalid --tcp value", nullptr},
      {"tcp bad", {"--tcp", "x"}, false, "invalid --tcp value", nullptr},
      {"dump paths and state",
       {"--dump-bmp", "a.bmp", "--dump-png", "b.png", "--load-state", "s.state"},
       true,
       "",
       [](const Args& a) {
         // Several options in one command line all take effect. In the rows below, --widescreen n
         // becomes a view width of 240 + 2 * n, so 40 gives 320. The largest accepted n is
         // 1073741703, which gives 2147483646; one more would give 2147483648, which does not fit
         // in an int.
         return a.dump_bmp_path == "a.bmp" && a.dump_png_path == "b.png" && a.load_state_path == "s.state";
       }},
      {"view width 240", {"--view-width", "240"}, true, "", [](const Args& a) { return a.view_width == 240; }},
      {"view width 400", {"--view-width", "400"}, true, "", [](const Args& a) { return a.view_width == 400; }},
      {"view width 239", {"--view-width", "239"}, false, "invalid --view-width value (expected >= 240)", nullptr},
      {"view width text", {"--view-width", "wide"}, false, "invalid --view-width value (expected >= 240)", nullptr},
      {"view switches",
       {"--resize-view", "--touch-emulation", "--view-density"},
       true,
       "",
       [](const Args& a) { return a.resize_view && a.touch_emulation && a.view_density; }},
      {"observe port low", {"--tcp-observe", "1"}, true, "", [](const Args& a) { return a.tcp_observe_port == 1; }},
      {"observe port high",
       {"--tcp-observe", "65535"},
       true,
       "",
       [](const Args& a) { return a.tcp_observe_port == 65535; }},
      {"observe port 0", {"--tcp-observe", "0"}, false, "invalid --tcp-observe port", nullptr},
      {"observe port 65536", {"--tcp-observe", "65536"}, false, "invalid --tcp-observe port", nullptr},
      {"widescreen 0", {"--widescreen", "0"}, true, "", [](const Args& a) { return a.view_width == 240; }},
      {"widescreen 40", {"--widescreen", "40"}, true, "", [](const Args& a) { return a.view_width == 320; }},
      {"widescreen max",
       {"--widescreen", "1073741703"},
       true,
       "",
       [](const Args& a) { return a.view_width == 2147483646; }},
      {"widescreen over max",
       {"--widescreen", "1073741704"},
       false,
       "invalid --widescreen value (expected >= 0)",
       nullptr},
      {"widescreen -1", {"--widescreen", "-1"}, false, "invalid --widescreen value (expected >= 0)", nullptr},
      {"save", {"--save", "a.sav"}, true, "", [](const Args& a) { return a.save_path == "a.sav"; }},
      {"save path", {"--save-path", "b.sav"}, true, "", [](const Args& a) { return a.save_path == "b.sav"; }},
      {"save path missing", {"--save-path"}, false, "missing value for --save-path", nullptr},
      {"config missing", {"--config"}, false, "missing value for --config", nullptr},
      {"screen", {"--screen", "gba-sp"}, true, "", [](const Args& a) { return a.screen == "gba-sp"; }},
      {"fullscreen bare", {"--fullscreen"}, true, "", [](const Args& a) { return a.fullscreen == 1; }},
      {"fullscreen=2", {"--fullscreen=2"}, true, "", [](const Args& a) { return a.fullscreen == 2; }},
      {"fullscreen=7 clamps", {"--fullscreen=7"}, true, "", [](const Args& a) { return a.fullscreen == 2; }},
      {"fullscreen=-3 clamps", {"--fullscreen=-3"}, true, "", [](const Args& a) { return a.fullscreen == 0; }},
      {"fullscreen=x", {"--fullscreen=x"}, false, "invalid --fullscreen value (expected 0..2)", nullptr},
      {"fullscreen= empty", {"--fullscreen="}, false, "invalid --fullscreen value (expected 0..2)", nullptr},
      {"volume 0", {"--volume", "0"}, true, "", [](const Args& a) { return a.volume == 0; }},
      {"volume hex 100", {"--volume", "0x64"}, true, "", [](const Args& a) { return a.volume == 100; }},
      {"volume 101", {"--volume", "101"}, false, "invalid --volume value (expected 0..100)", nullptr},
      {"volume -1", {"--volume", "-1"}, false, "invalid --volume value (expected 0..100)", nullptr},
      {"filters on",
       {"--linear-filter", "1", "--sharp-filter", "1", "--affine-filter", "1"},
       true,
       "",
       [](const Args& a) { return a.linear_filter && a.sharp_filter && a.affine_filter; }},
      {"filter off again",
       {"--sharp-filter", "1", "--sharp-filter", "0"},
       true,
       "",
       [](const Args& a) { return !a.sharp_filter; }},
      {"linear filter 2", {"--linear-filter", "2"}, false, "invalid --linear-filter value (expected 0 or 1)", nullptr},
      {"sharp filter text", {"--sharp-filter", "on"}, false, "invalid --sharp-filter value (expected 0 or 1)", nullptr},
      {"affine filter -1",
       {"--affine-filter", "-1"},
       false,
       "invalid --affine-filter value (expected 0 or 1)",
       nullptr},
      {"gyro low edge",
       {"--gyro-sensitivity", "0.25"},
       true,
       "",
       [](const Args& a) { return a.gyro_sensitivity == 0.25f; }},
      {"gyro high edge",
       {"--gyro-sensitivity", "4"},
       true,
       "",
       [](const Args& a) { return a.gyro_sensitivity == 4.0f; }},
      {"gyro 0.2",
       {"--gyro-sensitivity", "0.2"},
       false,
       "invalid --gyro-sensitivity value (expected 0.25..4.00)",
       nullptr},
      {"gyro 4.01",
       {"--gyro-sensitivity", "4.01"},
       false,
       "invalid --gyro-sensitivity value (expected 0.25..4.00)",
       nullptr},
      {"gyro inf",
       {"--gyro-sensitivity", "inf"},
       false,
       "invalid --gyro-sensitivity value (expected 0.25..4.00)",
       nullptr},
      {"gyro nan",
       {"--gyro-sensitivity", "nan"},
       false,
       "invalid --gyro-sensitivity value (expected 0.25..4.00)",
       nullptr},
      {"gyro 1.5x",
       {"--gyro-sensitivity", "1.5x"},
       false,
       "invalid --gyro-sensitivity value (expected 0.25..4.00)",
       nullptr},
      {"quiet", {"--quiet"}, true, "", [](const Args& a) { return a.quiet; }},
      {"bios hle on then off", {"--bios-hle", "--no-bios-hle"}, true, "", [](const Args& a) { return !a.bios_hle; }},
      {"bios hle keep intro",
       {"--bios-hle", "--bios-hle-keep-intro"},
       true,
       "",
       [](const Args& a) { return a.bios_hle && a.bios_hle_keep_intro; }},
      {"skip intro", {"--bios-skip-intro"}, true, "", [](const Args& a) { return a.bios_skip_intro == 1; }},
      {"no skip intro", {"--no-bios-skip-intro"}, true, "", [](const Args& a) { return a.bios_skip_intro == 0; }},
      {"window", {"--window"}, true, "", [](const Args& a) { return a.window && a.window_chosen && a.quiet; }},
      {"no window",
       {"--window", "--no-window"},
       true,
       "",
       [](const Args& a) { return !a.window && a.window_chosen && a.quiet; }},
      {"help does nothing", {"--help", "-h"}, true, "", [](const Args& a) { return !a.quiet && a.steps == 16; }},
      {"unknown dash", {"-x"}, false, "unknown argument -x", nullptr},
      {"unknown long", {"--frobnicate"}, false, "unknown argument --frobnicate", nullptr},
      {"empty argument", {""}, false, "unknown argument ", nullptr},
      {"bare toml ignored", {"extra.toml"}, true, "", [](const Args& a) { return a.config_path == "game.toml"; }},
  };
  // Out-of-range values are not all treated alike in the rows above: --fullscreen=7 is clamped to
  // 2 and -3 to 0, while --volume 101 is an error. The gyro range includes both edges and must
  // also turn away nan, for which every ordered comparison is false. --window and --tcp switch
  // quiet on, and a later --no-window closes the window again but leaves quiet and window_chosen
  // set.
  return k;
}

}  // namespace

TEST(ParseCli, OptionTable) {
  for (const CliCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for every row, since options add to whatever the arguments already hold.
    Args a;
    std::string err;
    bool ok = parse(c.args, a, err);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(err, "");
      // Stops the test if a row that should succeed has no check, because calling an empty
      // std::function throws.
      ASSERT_TRUE(c.check != nullptr);
      EXPECT_TRUE(c.check(a));
    } else {
      // Both sides are compared as text, since err is a std::string, so the row has to spell out
      // the whole message.
      EXPECT_EQ(err, c.error);
    }
  }
}

// Options are applied one by one from left to right and are not rolled back. After a false return
// the arguments are a mix of defaults and whatever came before the bad option, so a caller cannot
// treat them as untouched.
TEST(ParseCli, FailureKeepsWhatWasAppliedAndStops) {
  Args a;
  std::string err;
  EXPECT_FALSE(parse({"--scale", "5", "--volume", "300", "--quiet"}, a, err));
  EXPECT_EQ(a.scale, 5);
  // The refused 300 is not stored, and the default stays.
  EXPECT_EQ(a.volume, 100);
  EXPECT_FALSE(a.quiet);  // the parse stopped before it
  // No error output is allowed.
  std::vector<const char*> argv = {"prog", "-x"};
  // Passing nullptr for the error text is allowed: the parse must still fail, with nowhere to put
  // its message.
  EXPECT_FALSE(gbakiln::parse_cli(2, argv.data(), a, nullptr));
}

TEST(ParseCli, EveryValueOptionIsInTheTable) {
  // Each value-taking option, given last, must report a missing value (not
  // the internal table error).
  for (std::string_view f : gbakiln::kCliValueFlags) {
    // Converted to std::string here and below, since a string_view cannot be joined to text with +
    // and need not end in a NUL.
    SCOPED_TRACE(std::string(f));
    Args a;
    std::string err;
    // The loop runs over the parser's own list of flags, so a flag added there is covered without
    // touching this test.
    EXPECT_FALSE(parse({std::string(f)}, a, err));
    EXPECT_EQ(err, "missing value for " + std::string(f));
  }
}

// The pre-scan looks only for the configuration file and passes over everything else. It still has
// to know which options take a value, or the argument after --steps would be taken for a file.
// When several files are named, the last one wins, whether it came bare or after --config.
TEST(PrescanConfig, FindsTheTomlFile) {
  struct Row {
    std::vector<std::string> args;
    const char* want;
  };
  const Row rows[] = {
      {{}, "game.toml"},
      {{"--config", "a.toml"}, "a.toml"},
      {{"a.toml", "b.toml"}, "b.toml"},
      {{"--rom", "r.gba"}, "game.toml"},     // a value is skipped
      {{"--steps", "x.toml"}, "game.toml"},  // even when it looks like a file
      {{"--window", "c.toml"}, "c.toml"},    // switches take no value
      {{"--config"}, "game.toml"},           // last: passed over
      {{"-x", "d.toml", "--config", "e.toml"}, "e.toml"},
  };
  for (const Row& r : rows) {
    std::vector<const char*> argv = {"prog"};
    for (const std::string& s : r.args) argv.push_back(s.c_str());
    // Starts at game.toml, which is therefore the result when no file is found.
    Args a;
    gbakiln::prescan_config(static_cast<int>(argv.size()), argv.data(), a);
    // The first argument is added to the failure message to identify the row; the first row has
    // none, so the vector must not be indexed there.
    EXPECT_EQ(a.config_path, r.want) << (r.args.empty() ? "" : r.args[0]);
  }
}

// Covers the small parsers on their own, including inputs that the option table does not reach.
TEST(TextHelpers, ParseIntAndHex) {
  struct IntRow {
    const char* text;
    bool ok;
    int value;
  };
  // Space before the number is allowed, space after it is not. "0x" fails because no digit follows
  // the prefix. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit in an
  // int before the minus is applied.
  const IntRow ints[] = {{"10", true, 10},  {"0x10", true, 16}, {"010", true, 8},
                         {" -7", true, -7}, {"+3", true, 3},    {"", false, 0},
                         {"7 ", false, 0},  {"0x", false, 0},   {"-99999999999", true, -2147483647 - 1},
                         {"abc", false, 0}};
  for (const IntRow& r : ints) {
    // A value that no row produces, so a failed parse that still wrote to v would be noticed.
    int v = 12345;
    EXPECT_EQ(gbakiln::parse_int(r.text, v), r.ok) << r.text;
    EXPECT_EQ(v, r.ok ? r.value : 12345) << r.text;  // unchanged on failure
  }
  // There is no success flag, because parse_hex_u32 reports bad input as 0. A caller cannot tell
  // that from a real zero.
  struct HexRow {
    const char* text;
    uint32_t value;
  };
  // The prefix may be written 0x or 0X. FFFFFFFF is the largest value that fits; 1FFFFFFFF needs
  // 33 bits and gives 0 instead of being cut to its low 32 bits or saturating.
  const HexRow hex[] = {{"ff", 0xFF},     {"0XfF", 0xFF}, {"FFFFFFFF", 0xFFFFFFFFu},
                        {"1FFFFFFFF", 0}, {"0x", 0},      {"12g", 0}};
  for (const HexRow& r : hex) EXPECT_EQ(gbakiln::parse_hex_u32(r.text), r.value) << r.text;
  // All six ASCII whitespace characters are stripped from the ends, while the space inside stays.
  // In the literal, \f is a form feed and the a after it is an ordinary letter.
  EXPECT_EQ(gbakiln::trim(" \t\r\n\v\fa b \n"), "a b");
  // The last two bytes are one accented capital in UTF-8. They must come through unchanged, since
  // only A to Z are lowered.
  EXPECT_EQ(gbakiln::lower_ascii("AbC-\xC3\x89"), "abc-\xC3\x89");
}

// The digest is lowered here just as it is for --rom-sha1, so it has the same form whichever way
// it was supplied.
TEST(DefaultArgs, TakenFromRunOptions) {
  gbakiln::RunOptions o;
  o.title = "Thornwick";
  o.rom_sha1 = "ABCDEF";
  o.rom_crc32 = 0x1234;
  Args a = gbakiln::default_args(o);
  EXPECT_EQ(a.short_name, "Thornwick");
  EXPECT_EQ(a.rom_sha1, "abcdef");
  EXPECT_EQ(a.rom_crc32, 0x1234u);
  // Nothing is set in these options, and the result must be empty strings and a zero CRC.
  gbakiln::RunOptions empty;
  Args b = gbakiln::default_args(empty);
  EXPECT_EQ(b.short_name, "");
  EXPECT_EQ(b.rom_sha1, "");
  EXPECT_EQ(b.rom_crc32, 0u);
  EXPECT_EQ(b.config_path, "game.toml");
}
