// Picking a ROM: size text, digests, verdict, the Play gate and the
// remembered-ROM file.
#include <gtest/gtest.h>

#include "launcher/util.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Follows a picked ROM through the launcher model: size text, SHA-1, verdict, Play gate, and the
// small .cfg files that remember paths. GbaHost supplies a profile with one expected digest and a
// BIOS callback; launcher_model_init or launcher_model_set_rom makes the pick,
// launcher_model_can_launch gives the combined answer, and launcher_model_commit stores the path.
// RomIdentity tests work in a temporary current folder, so relative names resolve there. The
// RomHelpers tests call the path and sidecar functions directly.
constexpr size_t k8MiB = 8 * 1024 * 1024;

// Returns 1 in both cases; the verdict is in out->ok. For a null or empty path ok is left as it
// came, so the refusal relies on the caller having cleared it. The file is not opened, so a
// non-empty path passes whatever it holds.
int verify_ok(const char* path, KilnLauncherCBiosVerify* out) {
  if (!path || !*path) {
    std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS required (16 KB).");
    return 1;
  }
  out->ok = 1;
  std::snprintf(out->message, sizeof out->message, "Retail Game Boy Advance BIOS verified (16 KB).");
  return 1;
}

// The host's profile for a game that expects one SHA-1 and needs a BIOS.
struct GbaHost {
  // list points into this string and p points at list, so a copied or moved GbaHost would still
  // refer to the old object. Build it in place and keep it alive as long as the model using it.
  std::string sha1;
  const char* list[1];
  LauncherProfile p = lt::zero_profile();
  explicit GbaHost(std::string expected, int (*verify)(const char*, KilnLauncherCBiosVerify*) = verify_ok)
      : sha1(std::move(expected)) {
    // Taken from the member, not from the parameter, whose text has already been moved away.
    list[0] = sha1.c_str();
    p.title = "Thornwick: Emberfall";
    p.expected_sha1 = list;
    p.expected_sha1_count = 1;
    p.system_name = "GAME BOY ADVANCE";
    p.console_tag = "gba";
    p.system_panel_offered = 1;
    p.screen_kind_offered = 1;
    p.media_noun = "ROM";
    p.player_count = 1;
    p.bios_verify = verify;
  }
};

// These files lie beside the test program, outside the temporary folder, so they would outlast a
// test. Removing one that does not exist merely fails, and the result is ignored.
void remove_exe_folder_sidecars() {
  const std::string exe = launcher_util::exe_folder();
  for (const char* n : {"rom.cfg", "disc.cfg", "bios.cfg"}) std::remove((exe + "/" + n).c_str());
}

class RomIdentity : public ::testing::Test {
 protected:
  void SetUp() override { remove_exe_folder_sidecars(); }
  void TearDown() override { remove_exe_folder_sidecars(); }
  lt::TempDir dir;
  // Must be declared after dir, whose path it needs. Members are destroyed in reverse order, so it
  // also goes before the folder does.
  lt::CwdGuard cwd{dir.str()};
};

TEST_F(RomIdentity, ExpectedImageIsVerifiedAndRemembered) {
  const auto good = lt::image(k8MiB, 1);
  lt::write_bytes(dir.path() / "game.gba", good);
  lt::write_bytes(dir.path() / "bios.bin", lt::image(16384, 9));
  GbaHost host(lt::sha1_hex(good));
  LauncherSettings s = lt::zero_settings();
  lt::Model m;
  launcher_model_init(m.m, &s, &host.p, nullptr);
  launcher_model_set_rom(m.m, "game.gba");

  // 8 MiB times 8 bits is 64 Mbit.
  EXPECT_STREQ(m->rom_size_text, "8.00 MB (64 Mbit)");
  EXPECT_STREQ(m->rom_display_name, "game.gba");
  EXPECT_EQ(launcher_model_rom_verified(m.m), 1);
  EXPECT_STREQ(m->rom_sha1_hex, host.sha1.c_str());
  // No BIOS chosen yet: the host's answer for an empty path blocks Play.
  EXPECT_STREQ(m->bios_message, "Retail Game Boy Advance BIOS required (16 KB).");
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);
  launcher_model_request_bios_path(m.m, "bios.bin");
  EXPECT_EQ(launcher_model_can_launch(m.m), 1);
  // The relative pick is stored as a full path. canonical() also resolves links, which matters
  // where the temporary folder is itself reached through one.
  EXPECT_EQ(std::string(m->settings.bios_path), (fs::canonical(dir.path() / "bios.bin")).string());
  // The accepted BIOS is remembered at once, the ROM at commit, both as
  // full paths.
  EXPECT_EQ(lt::read_text(dir.path() / "bios.cfg"), std::string(m->settings.bios_path) + "\n");
  // The ROM chosen by its relative name is remembered beside it by full path.
  EXPECT_EQ(lt::read_text(dir.path() / "rom.cfg"), fs::canonical(dir.path() / "game.gba").string() + "\n");

  // The pick has already written rom.cfg, so it is deleted here to prove that commit writes it
  // again.
  std::remove("rom.cfg");
  LauncherSettings out = lt::zero_settings();
  launcher_model_commit(m.m, &out);
  EXPECT_EQ(lt::read_text(dir.path() / "rom.cfg"), fs::canonical(dir.path() / "game.gba").string() + "\n");
  EXPECT_STREQ(out.bios_path, m->settings.bios_path);
  EXPECT_FALSE(fs::exists(dir.path() / "rom.cfg.tmp"));
}

TEST_F(RomIdentity, WrongImageIsNotVerifiedAndNotRemembered) {
  lt::write_bytes(dir.path() / "other.gba", lt::image(k8MiB, 2));
  // The expected digest belongs to an image of the same size with a different seed, so the size
  // text is right and the digest alone gives the file away.
  GbaHost host(lt::sha1_hex(lt::image(k8MiB, 1)));
  lt::Model m;
  launcher_model_init(m.m, nullptr, &host.p, "other.gba");
  launcher_model_set_bios_path(m.m, "");
  EXPECT_STREQ(m->rom_size_text, "8.00 MB (64 Mbit)");
  EXPECT_EQ(launcher_model_rom_verified(m.m), 0);
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);
  std::remove("rom.cfg");  // the BIOS change above remembered the pick as it was
  // Commit accepts a null settings pointer, and it must not store a pick whose digest is wrong.
  launcher_model_commit(m.m, nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "rom.cfg"));
}

TEST_F(RomIdentity, ExpectationRules) {
  const auto data = lt::image(4096, 3);
  lt::write_bytes(dir.path() / "a.bin", data);
  const std::string hex = lt::sha1_hex(data);
  std::string upper = hex;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Case does not matter, but length does: the 41-character row starts with the right 40 digits
  // and must still fail, so comparing a prefix is not enough.
  struct Row {
    const char* what;
    std::string expected;
    int verified;
  } rows[] = {
      {"exact", hex, 1}, {"upper case", upper, 1}, {"41 characters", hex + "0", 0}, {"other", std::string(40, '0'), 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GbaHost host(r.expected);
    lt::Model m;
    launcher_model_init(m.m, nullptr, &host.p, "a.bin");
    EXPECT_EQ(launcher_model_rom_verified(m.m), r.verified);
  }
  // Without any expectation nothing is verified, but a readable file may be
  // launched and is remembered.
  LauncherProfile none = lt::zero_profile();
  lt::Model m;
  launcher_model_init(m.m, nullptr, &none, "a.bin");
  EXPECT_EQ(launcher_model_rom_verified(m.m), 0);
  EXPECT_EQ(launcher_model_can_launch(m.m), 1);
  launcher_model_commit(m.m, nullptr);
  EXPECT_TRUE(fs::exists(dir.path() / "rom.cfg"));
}

TEST_F(RomIdentity, HeadersSkippedBeforeHashing) {
  struct Row {
    const char* what;
    std::vector<uint8_t> file;
    size_t skip;
  };
  // 1 MiB plus 512 bytes leaves 512 over when divided by 1024, the usual sign of a copier header.
  std::vector<uint8_t> copier = lt::image(1024 * 1024 + 512, 4);
  std::vector<uint8_t> nes = lt::image(4096, 5);
  // "NES" followed by 0x1A is the iNES signature. Its header takes 16 bytes, so 4080 of the 4096
  // are hashed.
  nes[0] = 'N';
  nes[1] = 'E';
  nes[2] = 'S';
  nes[3] = 0x1A;
  Row rows[] = {{"copier header", copier, 512}, {"NES header", nes, 16}, {"plain", lt::image(2048, 6), 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    lt::write_bytes(dir.path() / "img", r.file);
    // The expected digest leaves out exactly skip bytes, so skipping too many or too few fails.
    // The plain row guards against dropping bytes from an image with no header.
    GbaHost host(lt::sha1_hex(std::vector<uint8_t>(r.file.begin() + static_cast<long>(r.skip), r.file.end())));
    lt::Model m;
    launcher_model_init(m.m, nullptr, &host.p, "img");
    EXPECT_EQ(launcher_model_rom_verified(m.m), 1);
  }
}

TEST_F(RomIdentity, EmptyMissingAndOversizedSelections) {
  // Has the length of a real digest but matches none of the files used here.
  GbaHost host(std::string(40, 'a'));
  lt::Model m;
  launcher_model_init(m.m, nullptr, &host.p, nullptr);
  EXPECT_EQ(m->rom_selected, 0);
  EXPECT_STREQ(m->rom_display_name, "(none)");
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_EQ(launcher_model_can_launch(m.m), 0);

  // A missing file is still selected, without size or verdict.
  launcher_model_set_rom(m.m, "missing.gba");
  // Being selected says nothing about being readable, so the two are checked separately.
  EXPECT_EQ(m->rom_selected, 1);
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_EQ(launcher_model_rom_verified(m.m), 0);

  // A folder is not an image.
  fs::create_directory(dir.path() / "folder.gba");
  launcher_model_set_rom(m.m, "folder.gba");
  EXPECT_STREQ(m->rom_size_text, "--");

  // A pick larger than the cap shows its size but is not read whole.
  {
    std::FILE* f = std::fopen("huge.gba", "wb");
    ASSERT_NE(f, nullptr);
    // Extending the file by ftruncate makes it one byte larger than the cap without writing its
    // contents.
    ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(kLauncherMaxImageBytes) + 1), 0);
    std::fclose(f);
  }
  launcher_model_set_rom(m.m, "huge.gba");
  // The extra byte vanishes in rounding to two decimals, so the text still reads 64.00 MB; 64
  // times 8 gives 512 Mbit.
  EXPECT_STREQ(m->rom_size_text, "64.00 MB (512 Mbit)");
  EXPECT_NE(std::string(m->setup_error).find("too large"), std::string::npos);
  // An empty digest shows that hashing was skipped, not that it gave a mismatch.
  EXPECT_EQ(m->rom_sha1_hex[0], '\0');
  EXPECT_EQ(launcher_model_rom_verified(m.m), 0);
}

TEST_F(RomIdentity, LongPathIsRefusedNotCut) {
  GbaHost host(std::string(40, 'a'));
  lt::Model m;
  lt::write_bytes(dir.path() / "kept.gba", lt::image(100, 1));
  launcher_model_init(m.m, nullptr, &host.p, "kept.gba");
  // 1 + 600 + 4 makes 605 characters, too many for the path field. The earlier pick must survive,
  // because a shortened path could name some other file.
  const std::string longer = "/" + std::string(600, 'x') + ".gba";
  launcher_model_set_rom(m.m, longer.c_str());
  EXPECT_STREQ(m->rom_path, "kept.gba");
  EXPECT_NE(std::string(m->setup_error).find("too long"), std::string::npos);
  // 300 + 1 + 200 makes 501 characters, which must be stored whole.
  const std::string fits = std::string(300, 'y') + "/" + std::string(200, 'z');
  launcher_model_set_rom(m.m, fits.c_str());
  EXPECT_EQ(std::string(m->rom_path), fits);
  // The 200-character file name is cut to 127 plus the terminator, while rom_path keeps it in
  // full.
  EXPECT_EQ(std::strlen(m->rom_display_name), 127u);  // the name field is for display only
}

TEST_F(RomIdentity, SbiPickWithoutDiscKeepsSelection) {
  GbaHost host(std::string(40, 'a'));
  lt::Model m;
  launcher_model_init(m.m, nullptr, &host.p, nullptr);
  // The extension is recognised in upper case too. An SBI file goes with a disc, so without one it
  // must not become the selection itself.
  launcher_model_set_rom(m.m, "track.SBI");
  EXPECT_EQ(m->rom_selected, 0);
  EXPECT_STREQ(m->setup_error, "Select a supported disc first, then select its matching SBI file.");
}

TEST_F(RomIdentity, RememberedRomAtStart) {
  lt::write_bytes(dir.path() / "a.gba", lt::image(64, 1));
  lt::write_bytes(dir.path() / "b.gba", lt::image(64, 2));
  LauncherProfile p = lt::zero_profile();
  // The order of preference is a usable start path, then rom.cfg, then disc.cfg, and last the
  // unusable start path as given. With "nope.gba" and a rom.cfg naming a.gba, the result is a.gba.
  struct Row {
    const char* what;
    std::string rom_cfg, disc_cfg;
    const char* start;
    std::string expect;
  } rows[] = {
      {"CR LF line", "a.gba\r\n", "", nullptr, "a.gba"},
      {"missing falls to disc.cfg", "gone.gba\n", "b.gba\n", nullptr, "b.gba"},
      {"usable start path wins", "a.gba\n", "", "b.gba", "b.gba"},
      {"missing start path replaced", "a.gba\n", "", "nope.gba", "a.gba"},
      {"nothing usable keeps the start path", "", "", "nope.gba", "nope.gba"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Files from the previous row would otherwise be read by this one.
    std::remove("rom.cfg");
    std::remove("disc.cfg");
    // An empty string in a row means no file at all, not an empty file.
    if (!r.rom_cfg.empty()) lt::write_text("rom.cfg", r.rom_cfg);
    if (!r.disc_cfg.empty()) lt::write_text("disc.cfg", r.disc_cfg);
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, r.start);
    EXPECT_EQ(std::string(m->rom_path), r.expect);
  }
}

TEST_F(RomIdentity, CacheNameWithFolderStaysRelative) {
  lt::write_bytes(dir.path() / "a.gba", lt::image(64, 1));
  std::filesystem::create_directory(dir.path() / "saves");
  LauncherProfile p = lt::zero_profile();
  // A sidecar name with a folder in it is used relative to the current folder. The inner scope
  // below ends the first model, so the second can learn the path from disk alone.
  p.rom_sidecar_name = "saves/ROM.CFG";
  {
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, "a.gba");
    launcher_model_commit(m.m, nullptr);
  }
  EXPECT_EQ(lt::read_text(dir.path() / "saves" / "ROM.CFG"), fs::canonical(dir.path() / "a.gba").string() + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "rom.cfg"));
  lt::Model again;
  launcher_model_init(again.m, nullptr, &p, nullptr);
  EXPECT_EQ(std::string(again->rom_path), fs::canonical(dir.path() / "a.gba").string());
}

TEST(RomHelpers, CacheCandidateAndStem) {
  char out[64];
  const std::string long_dir(70, 'd');
  // A name with a slash or a drive colon is taken as it is, and so is a plain name when the folder
  // is null. An empty name fails, and so does a result that will not fit: 70 + 1 + 1 characters
  // exceed the 64-byte buffer.
  struct Row {
    const char* dir;
    const char* name;
    int ok;
    const char* expect;
  } rows[] = {{"/d", "rom.cfg", 1, "/d/rom.cfg"},
              {"/d", "saves/ROM.CFG", 1, "saves/ROM.CFG"},
              {"/d", "C:x", 1, "C:x"},
              {nullptr, "rom.cfg", 1, "rom.cfg"},
              {"/d", "", 0, ""},
              {long_dir.c_str(), "n", 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared so that a call reporting success without writing cannot pass on the previous row's
    // text.
    out[0] = '\0';
    EXPECT_EQ(lm_cache_candidate_path(r.dir, r.name, out, sizeof out), r.ok);
    if (r.ok) {
      EXPECT_STREQ(out, r.expect);
    }
  }
  char stem[128];
  // The stem loses its folder and last extension and is lower-cased; the return value is its
  // length, 8 for "disc one".
  EXPECT_EQ(lm_path_stem("/a.b/Disc One.CUE", stem), 8);
  EXPECT_STREQ(stem, "disc one");
  // A leading dot does not start an extension, so ".hidden" keeps its 7 characters.
  EXPECT_EQ(lm_path_stem("/x/.hidden", stem), 7);
  EXPECT_EQ(lm_path_stem("", stem), 0);
  // Names compare exactly here: two spellings are two files.
  EXPECT_EQ(lm_same_cache_name("a/rom.cfg", "rom.cfg"), 1);
  // The folder part is ignored, so case is the one difference that counts here.
  EXPECT_EQ(lm_same_cache_name("a/ROM.CFG", "rom.cfg"), 0);
  EXPECT_EQ(lps_streq_ci("GBA", "gba"), 1);
  // A matching beginning is not enough; both strings must also end together.
  EXPECT_EQ(lps_streq_ci("GBA", "gb"), 0);
}

TEST(RomHelpers, SidecarWriterReplacesAtomicallyAndRemoves) {
  lt::TempDir dir;
  ASSERT_EQ(lm_write_sidecar_in_dir(dir.str().c_str(), "bios.cfg", "/x/bios.bin"), 1);
  EXPECT_EQ(lt::read_text(dir.path() / "bios.cfg"), "/x/bios.bin\n");
  // A trailing slash on the folder is accepted, and the second write replaces the old line instead
  // of adding to it.
  ASSERT_EQ(lm_write_sidecar_in_dir((dir.str() + "/").c_str(), "bios.cfg", "/y"), 1);
  EXPECT_EQ(lt::read_text(dir.path() / "bios.cfg"), "/y\n");
  EXPECT_FALSE(fs::exists(dir.path() / "bios.cfg.tmp"));
  // An empty value removes the file, so no blank path is left to be read back later.
  lm_write_sidecar_in_dir(dir.str().c_str(), "bios.cfg", "");
  EXPECT_FALSE(fs::exists(dir.path() / "bios.cfg"));
  // A folder that cannot be written keeps nothing half-written.
  EXPECT_EQ(lm_write_sidecar_in_dir((dir.str() + "/none").c_str(), "rom.cfg", "/z"), 0);
}

}  // namespace
