// Mod slot files: keys, the file image, the temporary file and the backup,
// interrupted writes and damaged files.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "debug/mod_state_slot.h"
#include "base/crc32.h"

namespace {

namespace fs = std::filesystem;
using gbakiln::debug::canonical_mod_slot_key;
using gbakiln::debug::read_mod_state_slot;
using gbakiln::debug::write_mod_state_slot;

// A path that cannot be opened reads as an empty vector, the same result as an empty file.
std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The parent folder must already exist, because an ofstream creates none;
// tests that call this before any slot write make the directory themselves.
void spit(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads a little-endian u32, so the bytes 2, 0, 0, 0 at offset 12 give 2. Each byte is widened
// before its shift, which keeps a high bit in the last byte out of signed arithmetic. The caller
// must make sure that o + 3 lies inside the vector.
uint32_t rd32(const std::vector<uint8_t>& b, size_t o) {
  return uint32_t{b[o]} | (uint32_t{b[o + 1]} << 8) | (uint32_t{b[o + 2]} << 16) | (uint32_t{b[o + 3]} << 24);
}

class ModSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates parallel runs and the test name separates tests within one run. The
    // folder is only cleared here, not created, so the first write in a test also shows that the
    // writer makes its own directory.
    dir = fs::temp_directory_path() / ("gk_mod_slot_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Non-fatal checks are used in these helpers because gtest's ASSERT macros only work in
  // functions returning void. The result is passed back so that the caller can stop the test
  // itself.
  bool write(const std::vector<uint8_t>& payload, const std::string& identity = "twk-1") {
    std::string err;
    const bool ok = write_mod_state_slot(dir, "slot", identity, payload, &err);
    EXPECT_TRUE(ok) << err;
    return ok;
  }
  std::string read_err(const std::string& identity = "twk-1") {
    // The 0xEE marker must survive, which shows that a refused read leaves the caller's payload
    // alone.
    std::vector<uint8_t> out = {0xEE};
    std::string err;
    EXPECT_FALSE(read_mod_state_slot(dir, "slot", identity, &out, &err));
    EXPECT_EQ(out, std::vector<uint8_t>{0xEE});
    return err;
  }
  std::vector<uint8_t> read_ok(const std::string& identity = "twk-1") {
    // The marker has to disappear even when the stored payload is empty, so an empty result proves
    // that the vector was really replaced. The error text must stay as it was, also when the
    // payload came from the backup.
    std::vector<uint8_t> out = {0xEE};
    std::string err = "untouched";
    EXPECT_TRUE(read_mod_state_slot(dir, "slot", identity, &out, &err)) << err;
    EXPECT_EQ(err, "untouched");
    return out;
  }
  fs::path mods() const { return dir / "slot.mods"; }
  fs::path bak() const { return dir / "slot.bak"; }
  fs::path tmp() const { return dir / "slot.tmp"; }
  fs::path dir;
};

TEST(ModSlotKey, Canonicalisation) {
  // The rows also fix the order of the checks. "../x" starts with a dot yet is refused for unsafe
  // characters, so the character check comes before the one for an alphanumeric start; "-a"
  // contains only permitted characters and therefore reaches the second check.
  struct Case {
    std::string key;
    const char* out;  // null: refused with message
    const char* message;
  } cases[] = {
      {"Save_01", "save_01", nullptr},
      {"a-b", "a-b", nullptr},
      {"9LIVES", "9lives", nullptr},
      {std::string(48, 'k'), nullptr, nullptr},
      {std::string(49, 'k'), nullptr, "mod state: invalid slot key"},
      {"", nullptr, "mod state: invalid slot key"},
      {"-a", nullptr, "mod state: slot key must start alphanumeric"},
      {"_a", nullptr, "mod state: slot key must start alphanumeric"},
      {"a.b", nullptr, "mod state: slot key contains unsafe characters"},
      {"a b", nullptr, "mod state: slot key contains unsafe characters"},
      {"../x", nullptr, "mod state: slot key contains unsafe characters"},
      {"a/b", nullptr, "mod state: slot key contains unsafe characters"},
      {"caf\xC3\xA9", nullptr, "mod state: slot key contains unsafe characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string out = "unchanged";
    std::string err = "untouched";
    const bool ok = canonical_mod_slot_key(c.key, &out, &err);
    if (c.message) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.message);
      EXPECT_EQ(out, "unchanged");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(err, "untouched");
      // The 48-character key has neither an output nor a message in its row: it is the longest one
      // accepted and must come back unchanged.
      EXPECT_EQ(out, c.out ? std::string(c.out) : c.key);
    }
  }
  std::string err;
  // The key itself is valid here; a null output is reported with the same message as a bad length.
  EXPECT_FALSE(canonical_mod_slot_key("abc", nullptr, &err));
  EXPECT_EQ(err, "mod state: invalid slot key");
}

TEST_F(ModSlot, FileImage) {
  const std::vector<uint8_t> payload = {1, 2, 3};
  std::string err;
  // Neither the fixture's folder nor "sub" exists yet, so both levels have to be created. The file
  // name is built from the canonical key, which turns "Save_01" into save_01.mods.
  ASSERT_TRUE(write_mod_state_slot(dir / "sub", "Save_01", "id", payload, &err)) << err;
  const std::vector<uint8_t> b = slurp(dir / "sub" / "save_01.mods");
  // The header takes 24 bytes: the magic at 0, then four little-endian u32 fields at 8, 12, 16 and
  // 20. The identity and the payload follow without padding or terminator, giving 29 bytes here.
  ASSERT_EQ(b.size(), 24u + 2u + 3u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "GBAMODS1");
  EXPECT_EQ(rd32(b, 8), 1u);
  EXPECT_EQ(rd32(b, 12), 2u);
  EXPECT_EQ(rd32(b, 16), 3u);
  std::vector<uint8_t> zeroed = b;
  // The checksum covers the whole file, header included, with its own four bytes counted as zero.
  // They must be cleared in a copy before the sum can be reproduced.
  std::fill(zeroed.begin() + 20, zeroed.begin() + 24, 0);
  EXPECT_EQ(rd32(b, 20), gba::crc32(zeroed.data(), zeroed.size()));
  EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 26), "id");
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.end()), payload);
}

TEST_F(ModSlot, FirstAndSecondWrite) {
  ASSERT_TRUE(write({1}));
  EXPECT_TRUE(fs::exists(mods()));
  EXPECT_FALSE(fs::exists(bak()));
  EXPECT_FALSE(fs::exists(tmp()));
  // Kept before the second write, which must move exactly these bytes to the backup name.
  const std::vector<uint8_t> first = slurp(mods());
  ASSERT_TRUE(write({2, 2}));
  EXPECT_EQ(slurp(bak()), first);
  EXPECT_EQ(read_ok(), (std::vector<uint8_t>{2, 2}));
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(ModSlot, EmptyIdentityAndPayload) {
  ASSERT_TRUE(write({}, ""));
  EXPECT_EQ(fs::file_size(mods()), 24u);
  EXPECT_EQ(read_ok(""), std::vector<uint8_t>{});
}

TEST_F(ModSlot, SizeLimits) {
  const std::string id256(256, 'i');
  std::vector<uint8_t> big(16777216, 0xA5);
  // One odd byte breaks the uniform fill, so data that comes back shifted would not compare equal.
  big[12345] = 1;
  ASSERT_TRUE(write(big, id256));
  EXPECT_EQ(read_ok(id256), big);
  std::string err;
  // Both limits are inclusive: 256 identity bytes and 16777216 payload bytes passed above. Each is
  // now exceeded by one while the other stays in range, so each is shown to be checked on its own.
  EXPECT_FALSE(write_mod_state_slot(dir, "slot", id256 + "i", {}, &err));
  EXPECT_EQ(err, "mod state: sidecar identity or payload too large");
  big.push_back(0);
  EXPECT_FALSE(write_mod_state_slot(dir, "slot", "x", big, &err));
  EXPECT_EQ(err, "mod state: sidecar identity or payload too large");
}

TEST_F(ModSlot, DamagedMainFileFallsBackToTheBackup) {
  // The backup ends up with three ones and the main file with four twos, so the payload read back
  // tells which file it came from.
  ASSERT_TRUE(write({1, 1, 1}));
  ASSERT_TRUE(write({2, 2, 2, 2}));
  const std::vector<uint8_t> good = slurp(mods());
  // Every byte flipped in turn, CRC field included, one byte more, one less,
  // another version, the magic's last byte.
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> d = good;
    d[i] ^= 0x01;
    damaged.push_back(d);
  }
  std::vector<uint8_t> d = good;
  d.push_back(0);
  damaged.push_back(d);
  d = good;
  d.pop_back();
  damaged.push_back(d);
  // Twenty bytes end just before the CRC field, so not even the header is complete.
  damaged.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 20));
  damaged.push_back({});
  for (const std::vector<uint8_t>& bad : damaged) {
    spit(mods(), bad);
    std::vector<uint8_t> out;
    std::string err;
    const bool ok = read_mod_state_slot(dir, "slot", "twk-1", &out, &err);
    // A flip inside the identity is a damaged file, not another owner: the
    // CRC catches it first.
    ASSERT_TRUE(ok) << err << " size " << bad.size();
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1}));
  }
  EXPECT_EQ(slurp(mods()), damaged.back());  // reading repairs nothing
}

TEST_F(ModSlot, InterruptedWrites) {
  ASSERT_TRUE(write({1}));
  ASSERT_TRUE(write({2}));
  // Cut off before the renames: a stray temporary is ignored and replaced.
  spit(tmp(), {9, 9, 9});
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{2});
  // Cut off between the two renames: only the backup is there.
  fs::remove(mods());
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{1});
  // With no main file there is nothing to move, so the older backup holding 1 must survive this
  // write. That is why the last read of this test expects 1 and not 2.
  ASSERT_TRUE(write({3}));
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{3});
  EXPECT_FALSE(fs::exists(tmp()));
  // A main file cut short by a crash.
  std::vector<uint8_t> cut = slurp(mods());
  cut.resize(cut.size() - 1);
  spit(mods(), cut);
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{1});
}

TEST_F(ModSlot, IdentityMismatch) {
  ASSERT_TRUE(write({1}, "owner-a"));
  // The second write moves owner-a's file to the backup name, leaving the two files with different
  // owners.
  ASSERT_TRUE(write({2}, "owner-b"));
  // The main file belongs to someone else: the backup is not consulted.
  EXPECT_EQ(read_err("owner-a"), "mod state: sidecar identity mismatch");
  // The stored identity is a prefix of this one, so a comparison over the stored length alone
  // would wrongly match.
  EXPECT_EQ(read_err("owner-b2"), "mod state: sidecar identity mismatch");
  fs::remove(mods());
  // Without a main file the backup decides, and its mismatch has a message of its own.
  EXPECT_EQ(read_err("owner-b"), "mod state: backup identity mismatch");
  EXPECT_EQ(read_ok("owner-a"), std::vector<uint8_t>{1});
}

TEST_F(ModSlot, ReadErrors) {
  EXPECT_EQ(read_err(), "mod state: no valid sidecar slot");
  fs::create_directories(dir);
  spit(mods(), {1, 2, 3});
  // Three bytes are too few for a header, while thirty zero bytes are long enough but lack the
  // magic. Both files must count as invalid.
  spit(bak(), std::vector<uint8_t>(30, 0));
  EXPECT_EQ(read_err(), "mod state: no valid sidecar slot");
  std::string err;
  EXPECT_FALSE(read_mod_state_slot(dir, "slot", "x", nullptr, &err));
  EXPECT_EQ(err, "mod state: null payload output");
  std::vector<uint8_t> out;
  EXPECT_FALSE(read_mod_state_slot(dir, ".slot", "x", &out, &err));
  EXPECT_EQ(err, "mod state: slot key contains unsafe characters");
}

TEST_F(ModSlot, DriveRelativeDirectories) {
  // A drive letter and colon with no separator after them are refused in either case of the
  // letter. With a slash or backslash after the colon the name passes, and the read then merely
  // finds no slot.
  struct Case {
    const char* dir;
    bool refused;
  } cases[] = {{"C:", true}, {"c:saves", true}, {"C:/saves", false}, {"C:\\saves", false}, {"saves", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_FALSE(read_mod_state_slot(dir / "none" / c.dir, "slot", "x", &out, &err));
    EXPECT_EQ(err, "mod state: no valid sidecar slot");  // joined below a folder: never drive-relative
    EXPECT_FALSE(read_mod_state_slot(c.dir, "slot-that-does-not-exist", "x", &out, &err));
    EXPECT_EQ(err,
              c.refused ? "mod state: drive-relative sidecar directory rejected" : "mod state: no valid sidecar slot");
    // Writing is tried only where it must be refused, since an accepted directory would be created
    // relative to the working directory.
    if (c.refused) {
      EXPECT_FALSE(write_mod_state_slot(c.dir, "slot", "x", {}, &err));
      EXPECT_EQ(err, "mod state: drive-relative sidecar directory rejected");
    }
  }
}

// A link at the temporary's name is removed, never written through.
TEST_F(ModSlot, LinkedTemporaryLeavesItsTargetAlone) {
  fs::create_directories(dir);
  spit(dir / "victim", {1, 2, 3});
  fs::create_symlink(dir / "victim", tmp());
  ASSERT_TRUE(write({7}));
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{7});
  EXPECT_EQ(slurp(dir / "victim"), (std::vector<uint8_t>{1, 2, 3}));
  // symlink_status looks at the link itself; a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp())));
}

TEST_F(ModSlot, WriteFailures) {
  std::string err;
  // The directory cannot be made: a file stands where it should be.
  fs::create_directories(dir);
  spit(dir / "file", {1});
  EXPECT_FALSE(write_mod_state_slot(dir / "file" / "sub", "slot", "x", {}, &err));
  EXPECT_EQ(err, "mod state: cannot create sidecar directory");
  // The temporary name is taken by a folder that cannot be removed: nothing
  // else changes.
  ASSERT_TRUE(write({7}));
  // The inner folder matters: an empty directory could be removed like a file, a filled one
  // cannot.
  fs::create_directories(tmp() / "x");
  EXPECT_FALSE(write_mod_state_slot(dir, "slot", "twk-1", {8}, &err));
  EXPECT_EQ(err, "mod state: temporary sidecar write failed");
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{7});
  EXPECT_FALSE(fs::exists(bak()));
  // The blocked temporary name has to be freed, or the next write would fail at that step and
  // never reach the backup.
  fs::remove_all(tmp());
  // The backup name is a folder with something in it: the old file stays.
  fs::create_directories(bak() / "x");
  EXPECT_FALSE(write_mod_state_slot(dir, "slot", "twk-1", {8}, &err));
  EXPECT_EQ(err, "mod state: cannot make sidecar backup");
  EXPECT_EQ(read_ok(), std::vector<uint8_t>{7});
  // A write that fails at the backup step must also take away the temporary it had already
  // written.
  EXPECT_FALSE(fs::exists(tmp()));
}

}  // namespace
