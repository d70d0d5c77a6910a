// ROM patches: crafted IPS, IPS32 and BPS patches against small images, and
// the patched-ROM cache the host launches from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the low n bytes of v, most significant first, as IPS stores its numbers. Higher bytes are
// dropped silently: put_be(b, 0x100000, 3) appends 10 00 00, but a value of 2^24 or more would
// lose its top byte there.
void put_be(Bytes& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// The BPS footer stores its checksums least significant byte first, the reverse of the IPS fields.
void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// IPS records: data, or a run when fill >= 0.
struct Ips {
  // Holds the magic and the records so far, never the terminator, so a test can take b directly to
  // get an unterminated patch.
  Bytes b;
  int offset_bytes;
  explicit Ips(bool ips32 = false) : b(bytes(ips32 ? "IPS32" : "PATCH")), offset_bytes(ips32 ? 4 : 3) {}
  // A record is offset, two-byte size, then the payload. Here d must hold 1 to 65535 bytes: a size
  // of zero is how the format marks a run, so an empty string would make the reader take the
  // following bytes as a run count and fill.
  Ips& data(uint32_t offset, const std::string& d) {
    put_be(b, offset, offset_bytes);
    put_be(b, uint32_t(d.size()), 2);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  // A zero size field announces a run, followed by a two-byte count and one fill byte. For example
  // run(2, 3, 'z') appends 00 00 02, 00 00, 00 03, 7a.
  Ips& run(uint32_t offset, uint16_t count, uint8_t fill) {
    put_be(b, offset, offset_bytes);
    put_be(b, 0, 2);
    put_be(b, count, 2);
    b.push_back(fill);
    return *this;
  }
  // Appends bytes with no framing, which lets the cases build truncated records and place data
  // after a terminator.
  Ips& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Works on a copy, so the builder itself stays open and unterminated.
  Bytes end() const {
    Bytes out = b;
    const std::string t = offset_bytes == 4 ? "EEOF" : "EOF";
    out.insert(out.end(), t.begin(), t.end());
    return out;
  }
};

// A BPS patch built action by action; finish() adds the footer.
struct Bps {
  Bytes b = bytes("BPS1");
  // Variable-length number: seven bits per byte, lowest group first, with the high bit set on the
  // last byte. 300 gives 2c, leaves 2, which is lowered to 1, and ends with 81.
  void num(uint64_t n) {
    for (;;) {
      const uint8_t x = n & 0x7f;
      n >>= 7;
      if (n == 0) {
        b.push_back(0x80 | x);
        return;
      }
      b.push_back(x);
      // The format counts each continuation as one extra, so every value has a single encoding.
      // 128 becomes 00 80; without this step it would come out as 00 81, which a reader decodes as
      // 256.
      --n;
    }
  }
  // The sign goes in the lowest bit and the magnitude above it: 5 is sent as 10 and -8 as 17.
  void rel(int64_t d) { num((uint64_t(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0)); }
  // The header sizes are only declarations and nothing here compares them with the actions added
  // later. The failing cases depend on that to declare sizes that do not fit.
  Bps(uint64_t source_size, uint64_t target_size, const std::string& meta = "") {
    num(source_size);
    num(target_size);
    num(meta.size());
    b.insert(b.end(), meta.begin(), meta.end());
  }
  // An action number holds the kind in its low two bits and the length minus one above them, so
  // len must be at least 1 or the subtraction wraps. source_read(4) encodes 12. It reads the
  // source at the current output position and therefore carries no offset.
  Bps& source_read(uint64_t len) {
    num(((len - 1) << 2) | 0);
    return *this;
  }
  // The literal bytes follow the action number directly. "hello" encodes (4 << 2) | 1 = 17, then
  // its five characters.
  Bps& target_read(const std::string& d) {
    num(((d.size() - 1) << 2) | 1);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  // d moves a source cursor that starts at 0 and stays just after the bytes last copied, so it is
  // relative to the previous source copy and not to the output position.
  Bps& source_copy(uint64_t len, int64_t d) {
    num(((len - 1) << 2) | 2);
    rel(d);
    return *this;
  }
  // Works like source_copy but reads output already produced, through a cursor of its own.
  Bps& target_copy(uint64_t len, int64_t d) {
    num(((len - 1) << 2) | 3);
    rel(d);
    return *this;
  }
  Bps& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // crc_fault: 0 none, 1 source CRC, 2 target CRC, 3 patch CRC wrong.
  Bytes finish(const Bytes& source, const Bytes& target, int crc_fault = 0) const {
    // The builder is left without a footer, so one patch can be finished several times with
    // different faults, as the checksum cases do.
    Bytes out = b;
    put_le32(out, kilnui_crc32_compute(source.data(), source.size()) ^ (crc_fault == 1 ? 1u : 0u));
    put_le32(out, kilnui_crc32_compute(target.data(), target.size()) ^ (crc_fault == 2 ? 1u : 0u));
    // The patch checksum covers everything before it, including the two checksums just written, so
    // it has to come last. It is computed over the bytes as already altered, which means fault 1
    // or 2 leaves this one correct and only a single check can fail.
    put_le32(out, kilnui_crc32_compute(out.data(), out.size()) ^ (crc_fault == 3 ? 1u : 0u));
    return out;
  }
};

// The first argument is the total length before the tail, not the number of zeros added:
// zeros_then(12, src, "") is the eight source letters and four zero bytes. A head longer than that
// length would be cut.
Bytes zeros_then(size_t zeros, const Bytes& head, const std::string& tail) {
  Bytes v = head;
  v.resize(zeros, 0);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// One patch application. expect is compared only when ok is true, so refused cases leave it empty.
struct Case {
  const char* name;
  Bytes source;
  Bytes patch;
  bool ok;
  Bytes expect;
};

std::vector<Case> cases() {
  const Bytes src = bytes("ABCDEFGH");
  const Bytes big = lt::image(512, 3);
  Bytes run_filled = src;
  // Builds "ABzzzFGH" by hand, independent of the patch code.
  for (int i = 2; i < 5; ++i) run_filled[i] = 'z';
  const std::string hello = "hello";
  std::vector<Case> c;
  c.push_back({"ips data record", src, Ips().data(1, "xy").end(), true, bytes("AxyDEFGH")});
  c.push_back({"ips run record", src, Ips().run(2, 3, 'z').end(), true, run_filled});
  // The 512-byte image has to grow to 0x100002 bytes, with zeros between its old end and the
  // record.
  c.push_back({"ips record far past the end is zero-filled", big, Ips().data(0x100000, "QQ").end(), true,
               zeros_then(0x100000, big, "QQ")});
  // Nothing is written by a count of zero, yet the offset alone takes the output from 8 to 12
  // bytes.
  c.push_back(
      {"ips empty run still extends to its offset", src, Ips().run(12, 0, 'z').end(), true, zeros_then(12, src, "")});
  // The run covers positions 6 to 9, so it overwrites G and H and adds two bytes.
  c.push_back({"ips run grows the image", src, Ips().run(6, 4, '!').end(), true, bytes("ABCDEF!!!!")});
  // Taking b without end() makes the file stop exactly where another record could begin, which is
  // accepted.
  c.push_back({"ips without terminator at a record boundary", src, Ips().data(0, "a").b, true, bytes("aBCDEFGH")});
  c.push_back({"ips trailing bytes after the terminator", src, Ips().data(0, "a").raw("EOF").raw("junk").b, true,
               bytes("aBCDEFGH")});
  // The record claims five bytes at offset 1 and supplies two. The explicit length is needed
  // because a plain literal would stop at its first zero byte.
  c.push_back({"ips data cut short", src, Ips().raw(std::string("\0\0\1\0\5ab", 7)).b, false, {}});
  c.push_back({"ips size field cut short", src, Ips().raw(std::string("\0\0\1\0", 4)).b, false, {}});
  // Offset 1, size 0 and count 3 are all present; only the fill byte is missing.
  c.push_back({"ips run cut short", src, Ips().raw(std::string("\0\0\1\0\0\0\3", 7)).b, false, {}});
  c.push_back({"ips onto an empty source", {}, Ips().data(2, "ab").end(), true, bytes(std::string("\0\0ab", 4))});
  c.push_back({"ips32 four-byte offsets", src, Ips(true).data(0x10, "K").end(), true, zeros_then(0x10, src, "K")});
  c.push_back({"ips32 offset beyond the output cap", src, Ips(true).data(0x7fffff00, "K").end(), false, {}});
  c.push_back({"unknown magic", src, bytes("PITCH\0\0\0EOF"), false, {}});
  // Unlike the unterminated case above, no record was read before the data ran out, and this is
  // refused.
  c.push_back({"magic only", src, bytes("PATCH"), false, {}});

  // BPS over an 8-byte source.
  const Bytes t1 = bytes("ABCDhelloFGH");
  Bps all(8, 12);
  // Traced: ABCD from the source, then hello, then three bytes from source position 5, FGH. The
  // source read did not move the copy cursor, so the offset counts from 0.
  all.source_read(4).target_read(hello).source_copy(3, 5);
  c.push_back({"bps source read, target read, source copy", src, all.finish(src, t1), true, t1});
  const Bytes t2 = bytes("ABababab");
  Bps rep(8, 8);
  // When the copy starts at output position 2, only "ab" lies ahead of it, but four bytes are
  // wanted. The last two must come from bytes the same copy has just written, so copying has to go
  // byte by byte, forwards.
  rep.source_read(2).target_read("ab").target_copy(4, 2);
  c.push_back({"bps overlapping target copy repeats", src, rep.finish(src, t2), true, t2});
  const Bytes t3 = bytes("GHAB");
  Bps back(8, 4);
  // The cursor goes to 6 and reads GH, which leaves it at 8; moving by -8 brings it back to 0 for
  // AB.
  back.source_copy(2, 6).source_copy(2, -8);
  c.push_back({"bps source copy moves both ways", src, back.finish(src, t3), true, t3});
  Bps meta(8, 8, "<meta/>");
  meta.source_read(8);
  c.push_back({"bps metadata skipped", src, meta.finish(src, src), true, src});
  c.push_back({"bps wrong source crc", src, all.finish(src, t1, 1), false, {}});
  c.push_back({"bps wrong target crc", src, all.finish(src, t1, 2), false, {}});
  c.push_back({"bps wrong patch crc", src, all.finish(src, t1, 3), false, {}});
  // Same length as the real source with only the last byte changed, so the declared sizes still
  // match and a checksum has to catch it.
  Bytes other = bytes("ABCDEFGX");
  c.push_back({"bps applied to another source", other, all.finish(src, t1), false, {}});
  Bps extra = all;
  // 81 decodes to 1, a one-byte target read whose payload would have to come out of the footer.
  // The checksums are computed after it is added, so they do not give the patch away.
  extra.raw("\x81");
  c.push_back({"bps actions do not end at the footer", src, extra.finish(src, t1), false, {}});
  Bps wrong_size(9, 8);
  wrong_size.source_read(8);
  c.push_back({"bps declared source size differs", src, wrong_size.finish(src, src), false, {}});
  Bps unwritten(8, 4);
  // The output is still empty, so position 0 has no byte to copy yet.
  unwritten.target_copy(4, 0);
  c.push_back({"bps target copy of unwritten output", src, unwritten.finish(src, bytes("AAAA")), false, {}});
  Bps past(8, 12);
  // The declared target size of 12 allows this length; only the 8-byte source is too short for it.
  past.source_read(12);
  c.push_back({"bps source read past the source", src, past.finish(src, t1), false, {}});
  Bps neg(8, 2);
  // The cursor starts at 0, so -1 points before the first source byte.
  neg.source_copy(2, -1);
  c.push_back({"bps source copy before the start", src, neg.finish(src, bytes("AB")), false, {}});
  Bps huge(8, uint64_t(1) << 40);
  huge.source_read(8);
  c.push_back({"bps target larger than the cap", src, huge.finish(src, src), false, {}});
  Bps short_patch(8, 12);
  short_patch.target_read("hello world!");
  Bytes cut = short_patch.b;
  // The action still announces 12 bytes, but only "hello " is left. Reading on would take the
  // other six from the footer.
  cut.resize(cut.size() - 6);
  {
    Bps holder(0, 0);
    // Replacing b discards the header the constructor wrote; the holder serves only to give raw
    // bytes a footer with correct checksums.
    holder.b = cut;
    c.push_back({"bps target read past the footer", src, holder.finish(src, t1), false, {}});
  }
  Bytes long_num = bytes("BPS1");
  // No byte has the high bit set, so the number does not end within the ten bytes that are enough
  // for any 64-bit value.
  long_num.insert(long_num.end(), 11, 0x00);
  {
    Bps holder(0, 0);
    holder.b = long_num;
    c.push_back({"bps number longer than ten bytes", src, holder.finish(src, src), false, {}});
  }
  return c;
}

TEST(RomPatchApply, CraftedPatches) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes source_before = c.source;
    const Bytes patch_before = c.patch;
    // Deliberately wrong starting values: a refused patch must reset both outputs, and null and 0
    // here would hide a function that left them alone.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t out_size = 99;
    const bool ok = rom_patch_apply(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), &out, &out_size);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Bytes(out, out + out_size), c.expect);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(out_size, 0u);
    }
    // After a refusal, out could still hold the made-up pointer 1 if the check above failed, and
    // freeing that would crash the run.
    std::free(ok ? out : nullptr);
    EXPECT_EQ(c.source, source_before);
    EXPECT_EQ(c.patch, patch_before);
  }
}

// A prefix one byte short of a magic must count as unknown, since the length passed in is that of
// the short text.
TEST(RomPatchApply, FormatDetectionAndDispatch) {
  struct {
    std::string head;
    int format;
  } table[] = {{"PATCH", 1}, {"IPS32", 2}, {"BPS1", 3}, {"BPS", 0}, {"UPS1", 0}, {"PATC", 0}};
  for (const auto& t : table) {
    SCOPED_TRACE(t.head);
    EXPECT_EQ(ips_detect_format(t.head.data(), t.head.size()), t.format);
  }
  EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
  // Each applier takes only its own formats.
  const Bytes src = bytes("ABCD");
  const Bytes ips = Ips().data(0, "Z").end();
  Bps b(4, 4);
  b.source_read(4);
  const Bytes bps = b.finish(src, src);
  uint8_t* out = nullptr;
  size_t n = 0;
  // All four refused calls are expected to leave nothing to free, so out can be reused for the
  // successful one.
  EXPECT_FALSE(bps_apply(src.data(), src.size(), ips.data(), ips.size(), &out, &n));
  EXPECT_FALSE(ips_apply(src.data(), src.size(), bps.data(), bps.size(), &out, &n));
  EXPECT_FALSE(ips_apply(src.data(), src.size(), ips.data(), ips.size(), nullptr, &n));
  EXPECT_FALSE(ips_apply(nullptr, 4, ips.data(), ips.size(), &out, &n));
  ASSERT_TRUE(bps_apply(src.data(), src.size(), bps.data(), bps.size(), &out, &n));
  EXPECT_EQ(Bytes(out, out + n), src);
  std::free(out);
}

// The model side: this game's profile with the host's ROM-patch option.
class RomPatchModel : public ::testing::Test {
 public:
  // Also called again by a test that needs a fresh start for each row, so every step must work a
  // second time, including creating a folder that already exists.
  void SetUp() override {
    rom = lt::image(4096, 7);
    rom_sha1 = lt::sha1_hex(rom);
    // The profile stores plain pointers into this fixture's strings, so rom_sha1 and cache_dir
    // must be assigned first and left unchanged while the profile is in use.
    list[0] = rom_sha1.c_str();
    fs::create_directory(dir.path() / "cache");
    cache_dir = dir.str("cache");
    p.system_name = "GAME BOY ADVANCE";
    p.expected_sha1 = list;
    p.expected_sha1_count = 1;
    p.rom_patch_offered = 1;
    p.patch_cache_dir = cache_dir.c_str();
    lt::write_bytes(dir.path() / "game.gba", rom);
    patch = Ips().data(0x10, "PATCHED").end();
    lt::write_bytes(dir.path() / "fix.ips", patch);
    patched = rom;
    // The expected image is made with a plain copy, so it does not depend on the patch code being
    // tested.
    std::memcpy(patched.data() + 0x10, "PATCHED", 7);
  }
  // Tests adjust p before calling this, because the model is set up from the profile here. The ROM
  // is chosen before the patch.
  void init() {
    launcher_model_init(m.m, nullptr, &p, nullptr);
    launcher_model_set_rom(m.m, dir.str("game.gba").c_str());
    launcher_model_set_rom_patch(m.m, dir.str("fix.ips").c_str());
  }
  // The name joins the digests of the ROM and the patch, so changing either one leads to a
  // different cache file.
  std::string cache_name(const std::string& ext) const {
    return cache_dir + "/" + rom_sha1 + "-" + lt::sha1_hex(patch) + ext;
  }

  // Members are destroyed in reverse order, so the model goes first, while the profile and strings
  // it was given still exist, and the folder goes last.
  lt::TempDir dir;
  lt::CwdGuard cwd{dir.str()};
  Bytes rom, patch, patched;
  std::string rom_sha1, cache_dir;
  const char* list[1];
  // Keeps a path built inside a test row alive after the row's function returns, since the profile
  // holds only a pointer to it.
  std::string expected;
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
};

TEST_F(RomPatchModel, PreparesTheCacheAndReportsIt) {
  init();
  // Nothing toggled the option, so choosing a patch file is what switched it on.
  ASSERT_EQ(m->settings.rom_patch_enabled, 1);
  ASSERT_EQ(launcher_model_prepare_rom_patch(m.m), 1) << m->patch_status;
  const std::string name = cache_name(".gba");
  EXPECT_STREQ(m->patched_rom_path, name.c_str());
  EXPECT_STREQ(launcher_model_effective_rom_path(m.m), name.c_str());
  EXPECT_EQ(lt::read_text(name), std::string(patched.begin(), patched.end()));
  EXPECT_FALSE(fs::exists(name + ".tmp"));
  EXPECT_STREQ(m->patched_sha1_hex, lt::sha1_hex(patched).c_str());
  EXPECT_STREQ(m->settings.patched_sha1, lt::sha1_hex(patched).c_str());
  // Eight hex digits and the terminating zero.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", kilnui_crc32_compute(patched.data(), patched.size()));
  EXPECT_STREQ(m->settings.patched_crc32, crc);
  EXPECT_STREQ(m->settings.patch_source_rom, dir.str("game.gba").c_str());
  EXPECT_STREQ(m->patch_status, "Patch prepared and checksum-verified.");
  // The user's ROM is untouched; a second preparation replaces the cache.
  EXPECT_EQ(lt::read_text(dir.path() / "game.gba"), std::string(rom.begin(), rom.end()));
  // If an existing cache file were reused, its five bytes would still be there after the second
  // preparation.
  lt::write_text(name, "stale");
  ASSERT_EQ(launcher_model_prepare_rom_patch(m.m), 1);
  EXPECT_EQ(lt::read_text(name).size(), patched.size());
  // Counts the folder's entries: one cache file and no temporary leftovers.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_dir), fs::directory_iterator()), 1);
}

TEST_F(RomPatchModel, ExpectedPatchedDigestIgnoresCase) {
  struct {
    const char* name;
    std::string want;
    int result;
  } table[] = {
      {"lower case", lt::sha1_hex(patched), 1},
      {"upper case", "", 1},
      {"another release", std::string(40, 'a'), 0},
  };
  table[1].want = table[0].want;
  // The cast to unsigned char is required because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : table[1].want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    p.expected_patched_sha1 = t.want.c_str();
    init();
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.m), t.result);
    if (!t.result) {
      EXPECT_STREQ(m->patch_status, "This executable was built for a different patch release.");
      // The earlier rows prepared a path successfully, so this also shows that a refusal does not
      // keep the old one.
      EXPECT_STREQ(m->patched_rom_path, "");
    }
  }
}

TEST_F(RomPatchModel, RefusalsReportTheirReason) {
  struct {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so each row receives the
    // fixture as an argument and changes it through its public members.
    void (*arrange)(RomPatchModel&);
    const char* status;
  } table[] = {
      {"unverified ROM", [](RomPatchModel& t) { t.list[0] = "0000000000000000000000000000000000000000"; },
       "The source ROM must verify before applying a patch."},
      {"no cache folder", [](RomPatchModel& t) { t.p.patch_cache_dir = ""; },
       "Patch file or cache directory is unavailable."},
      {"patch file gone", [](RomPatchModel& t) { fs::remove(t.dir.path() / "fix.ips"); },
       "Could not read the source ROM or patch file."},
      {"patch for another ROM",
       [](RomPatchModel& t) {
         // The patch is valid in itself but made for a five-byte source, so the 4096-byte ROM is
         // what it fails on.
         Bps b(5, 5);
         b.source_read(5);
         lt::write_bytes(t.dir.path() / "fix.ips", b.finish(bytes("other"), bytes("other")));
       },
       "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"cache folder missing",
       [](RomPatchModel& t) {
         // This folder is never created, and preparation is expected to fail instead of creating
         // it.
         t.expected = t.cache_dir + "/gone";
         t.p.patch_cache_dir = t.expected.c_str();
       },
       "Could not write the patched-ROM cache."},
      {"cache path too long",
       [](RomPatchModel& t) {
         // The folder name alone takes 420 characters before two 40-digit digests are added. The
         // row expects the length message, not a write error.
         t.expected = t.cache_dir + "/" + std::string(420, 'd');
         t.p.patch_cache_dir = t.expected.c_str();
       },
       "The patched-ROM cache path is too long."},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    // Undoes what the previous row did to the digest list, the profile and the patch file.
    SetUp();
    t.arrange(*this);
    init();
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.m), 0);
    EXPECT_STREQ(m->patch_status, t.status);
    EXPECT_STREQ(launcher_model_effective_rom_path(m.m), dir.str("game.gba").c_str());
    EXPECT_EQ(lt::read_text(dir.path() / "game.gba"), std::string(rom.begin(), rom.end()));
    // Rejects leftovers such as a .tmp file; an empty folder passes as well.
    for (const auto& e : fs::directory_iterator(cache_dir)) EXPECT_EQ(e.path().extension(), ".gba") << e.path();
  }
}

// Eleven characters after the dot are kept and twelve fall back to .rom, as does a name without a
// dot. The dot in the folder "v1.2" must not be taken for an extension.
TEST_F(RomPatchModel, CacheNameKeepsShortExtensions) {
  struct {
    const char* file;
    const char* ext;
  } table[] = {{"game.gba", ".gba"},
               {"game", ".rom"},
               {"game.abcdefghijk", ".abcdefghijk"},
               {"game.abcdefghijkl", ".rom"},
               {"v1.2/game", ".rom"}};
  for (const auto& t : table) {
    SCOPED_TRACE(t.file);
    fs::create_directories((dir.path() / t.file).parent_path());
    lt::write_bytes(dir.path() / t.file, rom);
    // The fixture's init() is not used because it would select game.gba. The ROM bytes are the
    // same in each row, so only the extension of the cache name can differ.
    launcher_model_init(m.m, nullptr, &p, nullptr);
    launcher_model_set_rom(m.m, dir.str(t.file).c_str());
    launcher_model_set_rom_patch(m.m, dir.str("fix.ips").c_str());
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.m), 1) << m->patch_status;
    EXPECT_STREQ(m->patched_rom_path, cache_name(t.ext).c_str());
  }
}

TEST_F(RomPatchModel, SwitchedOffStillNamesTheSource) {
  init();
  launcher_model_toggle_rom_patch(m.m);
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  // Planted so that the check below proves preparation clears an old digest even when patching is
  // off.
  std::strcpy(m->settings.patched_sha1, "stale");
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.m), 1);
  EXPECT_STREQ(m->settings.patch_source_rom, dir.str("game.gba").c_str());
  EXPECT_STREQ(m->settings.patched_sha1, "");
  EXPECT_STREQ(launcher_model_effective_rom_path(m.m), dir.str("game.gba").c_str());
  // Without a path the toggle asks for one; clear empties everything.
  launcher_model_clear_rom_patch(m.m);
  EXPECT_STREQ(m->settings.rom_patch_path, "");
  EXPECT_STREQ(m->settings.patch_source_rom, "");
  // The path is now empty, so the option has to stay off and the status explains why.
  launcher_model_toggle_rom_patch(m.m);
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m->patch_status, "Select a patch file first.");
}

// Preparation still returns 1 when the option is not offered: there is nothing to patch and the
// launch can go ahead with the source ROM.
TEST_F(RomPatchModel, NotOfferedLeavesPatchSettingsAlone) {
  p.rom_patch_offered = 0;
  init();
  EXPECT_STREQ(m->settings.rom_patch_path, "");
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.m), 1);
  EXPECT_STREQ(m->patched_rom_path, "");
}

TEST_F(RomPatchModel, Msu1CopyBesideTheRom) {
  lt::write_bytes(dir.path() / "msu.ips", Ips().data(0, "MSU").end());
  p.has_msu1_patch = 1;
  // A named string, because the profile keeps only the pointer and a temporary would be gone
  // before init().
  std::string msu = dir.str("msu.ips");
  p.msu1_patch_path = msu.c_str();
  // Taken from the ROM itself so that it matches, which the offer checked below goes with.
  p.expected_crc32 = kilnui_crc32_compute(rom.data(), rom.size());
  p.has_expected_crc32 = 1;
  init();
  ASSERT_EQ(m->msu1_offer, 1);
  launcher_model_apply_msu1_patch(m.m);
  const std::string out = dir.str("game.msu1.gba");
  Bytes want = rom;
  std::memcpy(want.data(), "MSU", 3);
  EXPECT_EQ(lt::read_text(out), std::string(want.begin(), want.end()));
  EXPECT_EQ(m->msu1_done, 1);
  EXPECT_EQ(m->msu1_offer, 0);
  // The model now points at the patched copy, whose name has .msu1 inserted before the extension.
  EXPECT_STREQ(m->rom_path, out.c_str());
}

}  // namespace
