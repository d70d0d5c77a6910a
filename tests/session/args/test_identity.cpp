// The BIOS and ROM identity check against synthetic images.
#include <gtest/gtest.h>

#include <functional>

#include "base/sha1.h"
#include "session/identity.h"
#include "session/image_digest.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_bytes;
using testsupport::write_text;

namespace {

// Sixteen KiB, the one size the BIOS check accepts, as the wrong-size row shows. The bytes run 3,
// 10, 17 and so on, cut to eight bits. Changing this pattern is harmless, since the expected
// digest is computed from it.
std::vector<uint8_t> fake_bios() {
  std::vector<uint8_t> b(16384);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// The filler changes every 32 bytes, so 0xAC to 0xAF would hold 5 (172 >> 5) until the game code
// overwrites them. The code must have at least four characters, because four are read from it.
std::vector<uint8_t> fake_rom(const char* code = "BTWE", size_t size = gbakiln::kExpectedRomSize) {
  std::vector<uint8_t> r(size);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i >> 5);
  // The size test keeps the write in bounds for an image that ends before 0xB0.
  for (int i = 0; i < 4 && 0xAC + i < static_cast<int>(size); ++i) r[0xAC + i] = static_cast<uint8_t>(code[i]);
  return r;
}

std::string hex_of(const std::vector<uint8_t>& v) { return gba::sha1(v.data(), v.size()).hex(); }

// The cast to unsigned char matters: std::toupper is undefined for negative values other than EOF,
// which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One row of the table below. A row passes only if the return code, the whole standard-error text
// and the full argument list all match.
struct IdCase {
  const char* name;
  // Builds files in E and returns the argument tail.
  std::function<std::vector<std::string>(const fs::path& E)> setup;
  int want_rc;
  // Expected standard-error text; for the accept path, the expected
  // appended arguments (paths relative to E are completed by the test).
  std::function<std::string(const fs::path& E)> want_err;
  // May be null, which the loop takes to mean that the arguments must come out unchanged. The help
  // row returns an empty list instead, with the same effect.
  std::function<std::vector<std::string>(const fs::path& E)> want_appended;
  // The text "UPPER" is a marker that the loop turns into the fake ROM's digest in upper case;
  // other text is passed on as it stands.
  const char* rom_sha1 = nullptr;  // record's digest; null = the fake ROM's
};

// Both digests are worked out once from the generated images, so no constant needs updating when a
// pattern changes. At namespace scope the row lambdas can use them without a capture.
const std::string kBiosSha = hex_of(fake_bios());
const std::string kRomSha = hex_of(fake_rom());

std::string lit(const char* s) { return s; }

}  // namespace

TEST(IdentityCheck, RejectionsAndAccept) {
  // First line of the error when the ROM cannot be read or has the wrong size. The game-code and
  // digest rows expect their own message without it. The lambdas copy it, as it is a local.
  const std::string sz = "[twk] Expected the 8 MiB USA BTWE ROM; select it in the launcher or pass --rom.\n";
  // The BIOS is judged before the ROM, so each row about a bad ROM first writes a good BIOS.
  // Without one, the row would stop at the BIOS message.
  const std::vector<IdCase> rows = {
      {"help skips everything",
       [](const fs::path&) {
         // No BIOS exists here and "x" names no file, yet the result is 0: the help option ends
         // the check before either is missed.
         return std::vector<std::string>{"--rom", "x", "-h"};
       },
       0, [](const fs::path&) { return lit(""); }, [](const fs::path&) { return std::vector<std::string>{}; }},
      {"no BIOS anywhere", [](const fs::path&) { return std::vector<std::string>{}; }, 1,
       [](const fs::path&) {
         return lit("[twk] Retail GBA BIOS required: select it in the launcher or pass --bios.\n");
       },
       nullptr},
      {"named BIOS missing: no fallback to defaults",
       [](const fs::path& E) {
         // A good BIOS waits under a default name. Had the check fallen back to it, the error
         // would be about the ROM and not about nope.bin.
         write_bytes(E / "gba_bios.bin", fake_bios());
         return std::vector<std::string>{"--bios", (E / "nope.bin").string()};
       },
       1,
       [](const fs::path& E) {
         return "[twk] BIOS identity rejected: open failed: " + (E / "nope.bin").string() +
                ": No such file or directory\n";
       },
       nullptr},
      {"BIOS with another digest",
       [](const fs::path& E) {
         auto b = fake_bios();
         // Turns 38 into 39 and leaves the size at 16384, so the image gets past the size check
         // and fails on its digest.
         b[5] ^= 1;
         write_bytes(E / "gba_bios.bin", b);
         return std::vector<std::string>{};
       },
       1,
       [](const fs::path&) {
         auto b = fake_bios();
         b[5] ^= 1;
         return "[twk] BIOS identity rejected: BIOS SHA-1 mismatch: got " + hex_of(b) + " expected " + kBiosSha + "\n";
       },
       nullptr},
      {"BIOS of the wrong size",
       [](const fs::path& E) {
         // These bytes have the wrong digest too; the expected message shows that the size is
         // tested first.
         write_bytes(E / "bios" / "gba_bios.bin", std::vector<uint8_t>(16383));
         return std::vector<std::string>{};
       },
       1,
       [](const fs::path&) {
         return lit("[twk] BIOS identity rejected: BIOS size mismatch: expected 16384 bytes, got 16383\n");
       },
       nullptr},
      {"BIOS found, no ROM",
       [](const fs::path& E) {
         // The second default place, a bios folder inside E; other rows put the file directly in
         // E.
         write_bytes(E / "bios" / "gba_bios.bin", fake_bios());
         return std::vector<std::string>{};
       },
       1, [](const fs::path&) { return lit("[twk] ROM required: select it in the launcher or pass --rom.\n"); },
       nullptr},
      {"ROM one byte too long",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         // One byte over 8 MiB breaks the reader's limit, which is worded differently from the
         // exact-size failure in the next row.
         write_bytes(E / "r.gba", fake_rom("BTWE", gbakiln::kExpectedRomSize + 1));
         return std::vector<std::string>{"--rom", (E / "r.gba").string()};
       },
       1,
       [sz](const fs::path& E) {
         return sz + "[twk] " + (E / "r.gba").string() + ": 8388609 bytes, more than the 8388608 allowed\n";
       },
       nullptr},
      {"ROM one byte too short",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         // 8388607 bytes fit under the limit, so it is the comparison with the exact size that
         // refuses this image.
         write_bytes(E / "r.gba", fake_rom("BTWE", gbakiln::kExpectedRomSize - 1));
         return std::vector<std::string>{"--rom", (E / "r.gba").string()};
       },
       1,
       [sz](const fs::path& E) {
         return sz + "[twk] " + (E / "r.gba").string() + ": wrong size (8388607 bytes, expected 8388608)\n";
       },
       nullptr},
      {"ROM is a folder",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         // A folder under a default ROM name is reported as such. It is not passed over, which
         // would give the "ROM required" message.
         fs::create_directories(E / "Thornwick - Emberfall.gba");
         return std::vector<std::string>{};
       },
       1,
       [sz](const fs::path& E) {
         return sz + "[twk] " + (E / "Thornwick - Emberfall.gba").string() + ": is a folder, not a file\n";
       },
       nullptr},
      {"ROM missing on the command line",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         return std::vector<std::string>{"--rom", (E / "missing.gba").string()};
       },
       1,
       [sz](const fs::path& E) {
         return sz + "[twk] " + (E / "missing.gba").string() + ": No such file or directory\n";
       },
       nullptr},
      {"ROM with another game code",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         // Only the last letter of the code differs. The digest is wrong as well, so the message
         // proves that the game code is compared before the digest.
         write_bytes(E / "Thornwick - Emberfall (USA).gba", fake_rom("BTWP"));
         return std::vector<std::string>{};
       },
       1, [](const fs::path&) { return lit("[twk] Game code mismatch at 0xAC; expected 'BTWE'.\n"); }, nullptr},
      {"ROM with another digest",
       [](const fs::path& E) {
         write_bytes(E / "gba_bios.bin", fake_bios());
         // Size and game code are right here, which leaves the digest as the only thing that can
         // fail. The message repeats the expected digest in the case it was given.
         write_bytes(E / "r.gba", fake_rom());
         return std::vector<std::string>{"--rom", (E / "r.gba").string()};
       },
       1, [](const fs::path&) { return "[twk] ROM SHA-1 mismatch; expected 0123ABCD, got " + kRomSha + ".\n"; },
       nullptr, "0123ABCD"},
      {"accept: bios.cfg with CR and spaces, rom.cfg, upper-case digest kept",
       [](const fs::path& E) {
         // Neither name under dumps is a default one, so the images can be found only through the
         // two cfg files.
         write_bytes(E / "dumps" / "b.bin", fake_bios());
         write_bytes(E / "dumps" / "r.gba", fake_rom());
         // The path ends where the blanks and carriage returns begin, and the second line is
         // ignored. The expected --bios value is the bare path.
         write_text(E / "bios.cfg", (E / "dumps" / "b.bin").string() + " \r  \r\nsecond line\n");
         write_text(E / "rom.cfg", (E / "dumps" / "r.gba").string() + "\t\n");
         return std::vector<std::string>{"--window"};
       },
       0, [](const fs::path&) { return lit(""); },
       [](const fs::path& E) {
         // The three pairs are appended in this order after the caller's own arguments. The digest
         // keeps its upper case, though the computed one is lower case, so the comparison ignores
         // case.
         return std::vector<std::string>{"--rom",      (E / "dumps" / "r.gba").string(),
                                         "--bios",     (E / "dumps" / "b.bin").string(),
                                         "--rom-sha1", upper(kRomSha)};
       },
       "UPPER"},
      {"accept: later options replace earlier ones, default ROM name",
       [](const fs::path& E) {
         write_bytes(E / "b2.bin", fake_bios());
         write_bytes(E / "Thornwick - Emberfall(US)(Velloran)(64Mb).gba", fake_rom());
         // A decoy under another default name. Its code "XXXX" would be refused, so acceptance
         // shows that the longer name is tried first.
         write_bytes(E / "Thornwick - Emberfall.gba", fake_rom("XXXX"));
         // The file "nothing" does not exist, so success means the second --bios won. The last
         // --rom has no value and counts as not given, which starts the search for default names.
         return std::vector<std::string>{"--bios", "nothing", "--bios", (E / "b2.bin").string(), "--rom"};
       },
       0, [](const fs::path&) { return lit(""); },
       [](const fs::path& E) {
         return std::vector<std::string>{"--rom",      (E / "Thornwick - Emberfall(US)(Velloran)(64Mb).gba").string(),
                                         "--bios",     (E / "b2.bin").string(),
                                         "--rom-sha1", kRomSha};
       }},
  };

  for (const IdCase& c : rows) {
    SCOPED_TRACE(c.name);
    TempDir E;
    // Default names are also looked up in the working directory, so it has to be the row's own
    // empty folder. Otherwise files lying where the tests are run could change a result.
    testsupport::CwdGuard cwd(E.path());
    std::vector<std::string> args = {"prog"};
    for (std::string& s : c.setup(E.path())) args.push_back(std::move(s));
    // Copied before the call, because validate_inputs appends to args itself.
    const std::vector<std::string> before = args;
    gbakiln::RunOptions opts;
    // opts stores only a pointer into this string, so it must stay alive and unchanged until the
    // check has returned.
    std::string sha = c.rom_sha1 == nullptr                ? kRomSha
                      : std::string(c.rom_sha1) == "UPPER" ? upper(kRomSha)
                                                           : c.rom_sha1;
    opts.rom_sha1 = sha.c_str();
    // The folder to search and the BIOS digest to demand. Passing the digest in is what lets the
    // synthetic BIOS be accepted.
    gbakiln::IdentityEnv env{E.str(), kBiosSha};

    testing::internal::CaptureStderr();
    int rc = gbakiln::validate_inputs(args, opts, env);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.want_rc);
    EXPECT_EQ(err, c.want_err(E.path()));
    std::vector<std::string> want = before;
    // Calling an empty std::function throws, hence the test before the call.
    if (c.want_appended) {
      for (std::string& s : c.want_appended(E.path())) want.push_back(std::move(s));
    }
    EXPECT_EQ(args, want);
  }
}

TEST(IdentityCheck, WorkingDirectoryFallbacks) {
  // When E holds nothing, the names relative to the working directory count.
  TempDir E, cwd_dir;
  testsupport::CwdGuard cwd(cwd_dir.path());
  write_bytes(cwd_dir.path() / "bios" / "gba_bios.bin", fake_bios());
  write_bytes(cwd_dir.path() / "Thornwick - Emberfall (USA).gba", fake_rom());
  std::vector<std::string> args = {"prog"};
  gbakiln::RunOptions opts;
  opts.rom_sha1 = kRomSha.c_str();
  ASSERT_EQ(gbakiln::validate_inputs(args, opts, {E.str(), kBiosSha}), 0);
  // The program name and three option pairs: the ROM path is at 1 + 1, the BIOS path at 3 + 1. An
  // assertion, so that the indexing below cannot run past the end.
  ASSERT_EQ(args.size(), 7u);
  // The path is passed on relative, just as it was found, so it holds only while the working
  // directory stays the same.
  EXPECT_EQ(args[2], "Thornwick - Emberfall (USA).gba");
  EXPECT_EQ(args[4], "bios/gba_bios.bin");
}

// A proven image is kept for the session, which then does not read it again;
// a rejected one is not.
TEST(IdentityCheck, KeepsTheProvenImageForTheSession) {
  for (const bool proven : {true, false}) {
    SCOPED_TRACE(proven ? "proven" : "digest mismatch");
    // Kept images belong to the process and not to a test, so one from an earlier round could
    // otherwise answer for this one.
    gbakiln::forget_image_digests();
    TempDir E;
    testsupport::CwdGuard cwd(E.path());
    write_bytes(E.path() / "gba_bios.bin", fake_bios());
    write_bytes(E.path() / "game.gba", fake_rom());
    std::vector<std::string> args = {"prog", "--rom", (E.path() / "game.gba").string()};
    gbakiln::RunOptions opts;
    const std::string other(40, '0');
    opts.rom_sha1 = proven ? kRomSha.c_str() : other.c_str();
    testing::internal::CaptureStderr();
    EXPECT_EQ(gbakiln::validate_inputs(args, opts, {E.str(), kBiosSha}), proven ? 0 : 1);
    testing::internal::GetCapturedStderr();
    std::vector<uint8_t> bytes;
    // The largest limit rules out size as the reason for a refusal. What is left is whether the
    // check kept the image.
    EXPECT_EQ(gbakiln::take_image_bytes((E.path() / "game.gba").string(), UINT64_MAX, bytes, nullptr), proven);
    if (proven) {
      EXPECT_TRUE(bytes == fake_rom());
    }
  }
  gbakiln::forget_image_digests();
}

TEST(IdentityCheck, NoKnownBiosDigestProvesNothing) {
  TempDir E;
  testsupport::CwdGuard cwd(E.path());
  write_bytes(E.path() / "gba_bios.bin", fake_bios());
  std::vector<std::string> args = {"prog"};
  gbakiln::RunOptions opts;
  opts.rom_sha1 = kRomSha.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(gbakiln::validate_inputs(args, opts, {E.str(), ""}), 1);
  // rfind with position 0 is a "starts with" test; the wording after the prefix is left open.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[twk] BIOS identity rejected: ", 0), 0u);
  // A rejected start adds nothing to the arguments.
  EXPECT_EQ(args.size(), 1u);
}

TEST(IdentityCheck, PatchedCopyPassesOnlyWithTheHostsPatchOption) {
  // The image is not the game's own: it passes as the launcher's patched
  // copy only when the host offers patches and names this digest.
  struct Row {
    const char* name;
    bool patch_option;
    const char* patched_sha1;  // "IMAGE": the image's own digest, upper-case
    int want_rc;
  } rows[] = {
      {"patch option with the image's digest", true, "IMAGE", 0},
      {"patch option naming another digest", true, "0123abcd", 1},
      {"patch option without a digest", true, nullptr, 1},
      {"no patch option", false, "IMAGE", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir E;
    testsupport::CwdGuard cwd(E.path());
    write_bytes(E.path() / "gba_bios.bin", fake_bios());
    write_bytes(E.path() / "r.gba", fake_rom());
    std::vector<std::string> args = {"prog", "--rom", (E.path() / "r.gba").string()};
    gbakiln::RunOptions opts;
    // Not the image's digest, so the plain ROM comparison fails in all four rows and only the
    // patched digest can let the image through.
    opts.rom_sha1 = "0123abcd";
    opts.rom_patch_cache = r.patch_option;
    // The null test comes first because building a std::string from a null pointer is undefined.
    const std::string patched = r.patched_sha1 && std::string(r.patched_sha1) == "IMAGE" ? upper(kRomSha)
                                : r.patched_sha1                                         ? r.patched_sha1
                                                                                         : "";
    // A missing digest goes in as null and not as a pointer to an empty string.
    opts.patched_rom_sha1 = r.patched_sha1 ? patched.c_str() : nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gbakiln::validate_inputs(args, opts, {E.str(), kBiosSha}), r.want_rc);
    const std::string err = testing::internal::GetCapturedStderr();
    if (r.want_rc == 0) {
      // Three arguments given plus three appended pairs make nine, so index 8 is the value of
      // --rom-sha1.
      ASSERT_EQ(args.size(), 9u);
      EXPECT_EQ(args[8], patched) << "the session checks the image against the patched digest";
      EXPECT_EQ(err, "");
    } else {
      // The error names the record's digest as the expected one, even in the row where a matching
      // patched digest was given without the option.
      EXPECT_EQ(err, "[twk] ROM SHA-1 mismatch; expected 0123abcd, got " + kRomSha + ".\n");
    }
  }
}
