// The mod state registry: registration rules, the MODS payload it writes and
// every refusal of the catalog reader.
#include <functional>

#include <gtest/gtest.h>

#include "debug/mod_state.h"
#include "mod_fixture.h"

namespace {

using gbakiln::debug::ModStateProvider;
using gbakiln::debug::ModStateRegistry;
using gbakiln::debug::SnapshotReader;
using gbakiln::debug::SnapshotWriter;
using snaptest::CounterMod;

TEST(ModRegistry, ProviderIds) {
  const std::string max_id(64, 'a');
  const std::string long_id(65, 'a');
  // An id has 1 to 64 characters and starts with a lowercase letter or a digit; dots, underscores
  // and hyphens are accepted after that. Unlike a slot key, an uppercase id is refused and not
  // folded to lowercase.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {max_id, true}, {long_id, false}, {"", false},    {"Abc", false},     {"-a", false},        {"_a", false},
      {".a", false},  {"a/b", false},   {"a b", false}, {"0a.b-c_d", true}, {"a\xC3\xA9", false}, {"9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ModStateRegistry reg;
    CounterMod m;
    std::string err = "untouched";
    EXPECT_EQ(reg.register_provider(m.provider(c.id.c_str()), &err), c.ok);
    EXPECT_EQ(err, c.ok ? "untouched" : "mod state: invalid provider registration");
    // A refused registration must leave no entry behind.
    EXPECT_EQ(reg.size(), c.ok ? 1u : 0u);
  }
}

TEST(ModRegistry, NullIdOrCallbacksAreRefused) {
  CounterMod m;
  // Each function spoils one field of an otherwise valid provider. The provider is built anew in
  // every round, so a refusal can only come from that one field.
  std::function<void(ModStateProvider&)> breaks[] = {
      [](ModStateProvider& p) { p.id = nullptr; },
      [](ModStateProvider& p) { p.save = nullptr; },
      [](ModStateProvider& p) { p.validate = nullptr; },
      [](ModStateProvider& p) { p.load = nullptr; },
  };
  for (auto& b : breaks) {
    ModStateRegistry reg;
    ModStateProvider p = m.provider("ok");
    b(p);
    std::string err;
    EXPECT_FALSE(reg.register_provider(p, &err));
    EXPECT_EQ(err, "mod state: invalid provider registration");
    EXPECT_EQ(reg.size(), 0u);
  }
}

TEST(ModRegistry, IdIsCopiedAndDuplicatesAreRefused) {
  ModStateRegistry reg;
  CounterMod m;
  // A writable array lets the test change the caller's text after registration, which would show
  // through if the registry had kept the pointer.
  char id[] = "dup";
  ASSERT_TRUE(reg.register_provider(m.provider(id), nullptr));
  id[0] = 'x';
  EXPECT_EQ(reg.entries[0].id, "dup");
  // The stored provider's own id pointer is cleared, so the copied string is the only id an entry
  // has and nothing can follow a pointer whose text may be gone.
  EXPECT_EQ(reg.entries[0].provider.id, nullptr);
  std::string err;
  EXPECT_FALSE(reg.register_provider(m.provider("dup"), &err));
  EXPECT_EQ(err, "mod state: duplicate provider id");
  EXPECT_EQ(reg.size(), 1u);
}

TEST(ModRegistry, LimitComesBeforeTheIdCheck) {
  ModStateRegistry reg;
  CounterMod m;
  std::vector<std::string> ids;
  // Ids p0 to p31 fill the registry to its limit of 32.
  for (int i = 0; i < 32; ++i) ids.push_back("p" + std::to_string(i));
  for (const std::string& id : ids) ASSERT_TRUE(reg.register_provider(m.provider(id.c_str()), nullptr));
  std::string err;
  EXPECT_FALSE(reg.register_provider(m.provider("p32"), &err));
  EXPECT_EQ(err, "mod state: provider limit reached");
  // "BAD" would fail the id check in a registry with room. Getting the limit message instead shows
  // which check runs first.
  EXPECT_FALSE(reg.register_provider(m.provider("BAD"), &err));
  EXPECT_EQ(err, "mod state: provider limit reached");
  EXPECT_EQ(reg.size(), 32u);
}

TEST(ModRegistry, SerializeAndPreflightCloseRegistration) {
  CounterMod m;
  // Round 0 shows that serialize closes the registry that wrote. Round 1 uses the written bytes on
  // a second registry that has never serialized, so there only preflight can have closed it.
  for (int which = 0; which < 2; ++which) {
    ModStateRegistry reg;
    ASSERT_TRUE(reg.register_provider(m.provider("a"), nullptr));
    SnapshotWriter w;
    ASSERT_TRUE(reg.serialize(w, nullptr));
    if (which == 1) {
      ModStateRegistry other;
      ASSERT_TRUE(other.register_provider(m.provider("a"), nullptr));
      SnapshotReader r(w.data());
      ASSERT_TRUE(other.preflight(r, nullptr));
      EXPECT_TRUE(other.is_closed());
      std::string err;
      EXPECT_FALSE(other.register_provider(m.provider("b"), &err));
      EXPECT_EQ(err, "mod state: registration is closed after first snapshot");
      continue;
    }
    std::string err;
    EXPECT_FALSE(reg.register_provider(m.provider("b"), &err));
    EXPECT_EQ(err, "mod state: registration is closed after first snapshot");
  }
}

TEST(ModRegistry, PayloadLayout) {
  ModStateRegistry reg;
  CounterMod a, b;
  // The schema has four different bytes, so it shows the byte order: 0x01020304 must appear as 4,
  // 3, 2, 1.
  ASSERT_TRUE(reg.register_provider(a.provider("ab", 0x01020304u), nullptr));
  ASSERT_TRUE(reg.register_provider(b.provider("c", 9), nullptr));
  a.value = 0xAABBCCDDu;
  b.value = 5;
  SnapshotWriter w;
  ASSERT_TRUE(reg.serialize(w, nullptr));
  // The header is a u32 format and a u32 provider count. Each record follows in registration
  // order: u16 id length, the id without terminator, u32 schema, u32 payload length, payload.
  // Numbers are little-endian.
  const std::vector<uint8_t> want = {1, 0, 0,   0,   2, 0, 0, 0,                                      // format, count
                                     2, 0, 'a', 'b', 4, 3, 2, 1, 4, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA,  // ab
                                     1, 0, 'c', 9,   0, 0, 0, 4, 0, 0, 0, 5, 0,    0,    0};          // c
  EXPECT_EQ(w.data(), want);
}

TEST(ModRegistry, PayloadSizeLimit) {
  struct Big {
    size_t n;
    static bool save(void* u, std::vector<uint8_t>& out, std::string*) {
      out.assign(static_cast<Big*>(u)->n, 0x5A);
      return true;
    }
    // The payload has to be read to its end, because a validator that leaves bytes over counts as
    // a refusal.
    static bool validate(void*, SnapshotReader& r, std::string*) {
      std::vector<uint8_t> tmp(r.remaining());
      r.bytes(tmp.data(), tmp.size());
      return true;
    }
    // Loading must consume everything too, or restore would treat the provider as failed.
    static void load(void*, SnapshotReader& r) {
      std::vector<uint8_t> tmp(r.remaining());
      r.bytes(tmp.data(), tmp.size());
    }
  };
  // 4194304 bytes is the largest payload a provider may save; one byte more makes serialize fail.
  for (size_t n : {size_t{4194304}, size_t{4194305}}) {
    // The provider carries a plain pointer to this object, so it must stay alive for as long as
    // the registry calls back.
    Big big{n};
    ModStateRegistry reg;
    ModStateProvider p{"big", 1, &big, &Big::save, &Big::validate, &Big::load};
    ASSERT_TRUE(reg.register_provider(p, nullptr));
    SnapshotWriter w;
    std::string err;
    const bool ok = reg.serialize(w, &err);
    EXPECT_EQ(ok, n == 4194304) << n;
    if (!ok) {
      EXPECT_EQ(err, "mod state: provider payload too large");
      continue;
    }
    // A payload of exactly the limit must pass the reader as well as the writer. Each pass
    // consumes its reader, so restore gets a fresh one.
    SnapshotReader r(w.data());
    EXPECT_TRUE(reg.preflight(r, &err)) << err;
    SnapshotReader r2(w.data());
    EXPECT_TRUE(reg.restore(r2, &err)) << err;
  }
}

// A catalog written by two providers "a" (schema 1) and "b" (schema 2).
struct Catalog {
  CounterMod a, b;
  ModStateRegistry reg;
  std::vector<uint8_t> bytes;
  // Each record takes 2 + 1 + 4 + 4 + 4 = 15 bytes, so "a" lies at 8 to 22, "b" at 23 to 37, and
  // the catalog is 38 bytes long. The checks are non-fatal because gtest's ASSERT macros cannot be
  // used in a constructor.
  Catalog() {
    EXPECT_TRUE(reg.register_provider(a.provider("a", 1), nullptr));
    EXPECT_TRUE(reg.register_provider(b.provider("b", 2), nullptr));
    a.value = 10;
    b.value = 20;
    SnapshotWriter w;
    EXPECT_TRUE(reg.serialize(w, nullptr));
    bytes = w.data();
  }
};

TEST(ModCatalog, PreflightThenRestore) {
  Catalog c;
  // The live values are cleared after the catalog was written, so 10 and 20 can only return
  // through restore. Preflight must run both validators, read to the end and still leave the
  // values at zero.
  c.a.value = c.b.value = 0;
  SnapshotReader r(c.bytes);
  std::string err = "untouched";
  ASSERT_TRUE(c.reg.preflight(r, &err));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(c.a.value, 0u);
  EXPECT_EQ(c.a.validates, 1);
  EXPECT_EQ(c.b.validates, 1);
  SnapshotReader r2(c.bytes);
  ASSERT_TRUE(c.reg.restore(r2, &err));
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(c.a.value, 10u);
  EXPECT_EQ(c.b.value, 20u);
  // Neither flag: every payload counts as refused.
  SnapshotReader r3(c.bytes);
  EXPECT_FALSE(gbakiln::debug::parse_catalog(c.reg, r3, false, false, &err));
  EXPECT_EQ(err, "mod state: provider payload rejected");
}

TEST(ModCatalog, EmptyPayloadRecord) {
  struct Empty {
    static bool save(void*, std::vector<uint8_t>&, std::string*) { return true; }
    static bool validate(void* u, SnapshotReader& r, std::string*) {
      *static_cast<size_t*>(u) = r.remaining();
      return true;
    }
    // The added 100 tells a load from a validation: with no payload bytes, validate stores 0 and
    // load stores 100. The starting value 77 matches neither, so a callback that never ran would
    // show.
    static void load(void* u, SnapshotReader& r) { *static_cast<size_t*>(u) = r.remaining() + 100; }
  };
  size_t seen = 77;
  ModStateRegistry reg;
  ASSERT_TRUE(reg.register_provider({"e", 1, &seen, &Empty::save, &Empty::validate, &Empty::load}, nullptr));
  SnapshotWriter w;
  ASSERT_TRUE(reg.serialize(w, nullptr));
  // A record without payload still has its full header, with a length of zero: 8 + 2 + 1 + 4 + 4 =
  // 19 bytes.
  EXPECT_EQ(w.data(), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'e', 1, 0, 0, 0, 0, 0, 0, 0}));
  SnapshotReader r(w.data());
  ASSERT_TRUE(reg.preflight(r, nullptr));
  EXPECT_EQ(seen, 0u);
  SnapshotReader r2(w.data());
  ASSERT_TRUE(reg.restore(r2, nullptr));
  EXPECT_EQ(seen, 100u);
}

struct CatalogCase {
  const char* name;
  // Receives the catalog object and a copy of its bytes. A case either damages the bytes or
  // changes how a mod's validator behaves.
  std::function<void(Catalog&, std::vector<uint8_t>&)> edit;
  const char* message;
};

std::vector<CatalogCase> catalog_cases() {
  // Record "a" starts at 8: u16 length, "a", u32 schema at 11, u32 length at 15, payload at 19.
  return {
      {"format 2", [](Catalog&, auto& b) { b[0] = 2; }, "mod state: catalog format or provider count mismatch"},
      {"count 1", [](Catalog&, auto& b) { b[4] = 1; }, "mod state: catalog format or provider count mismatch"},
      {"header cut", [](Catalog&, auto& b) { b.resize(6); }, "mod state: catalog format or provider count mismatch"},
      {"nothing", [](Catalog&, auto& b) { b.clear(); }, "mod state: catalog format or provider count mismatch"},
      {"id length 65", [](Catalog&, auto& b) { b[8] = 65; }, "mod state: invalid provider id in snapshot"},
      {"id length past the end", [](Catalog&, auto& b) { b.resize(10); }, "mod state: invalid provider id in snapshot"},
      {"id length cut", [](Catalog&, auto& b) { b.resize(9); }, "mod state: invalid provider id in snapshot"},
      {"schema cut", [](Catalog&, auto& b) { b.resize(13); }, "mod state: invalid provider payload length"},
      {"length past the end", [](Catalog&, auto& b) { b[15] = 200; }, "mod state: invalid provider payload length"},
      {"length above the limit",
       [](Catalog&, auto& b) {
         // With the fourth byte already zero, the length becomes 0x00400001, or 4194305, one above
         // the payload limit. The message is the same as for a length that runs past the end.
         b[15] = 1;
         b[16] = 0;
         b[17] = 0x40;
       },
       "mod state: invalid provider payload length"},
      {"other id", [](Catalog&, auto& b) { b[10] = 'z'; }, "mod state: provider catalog/schema mismatch"},
      {"other schema", [](Catalog&, auto& b) { b[11] = 7; }, "mod state: provider catalog/schema mismatch"},
      {"records swapped",
       [](Catalog&, auto& b) {
         // Both records stay intact and only change places, so the refusal shows that the order
         // must match the registration order and that records are not looked up by id.
         std::vector<uint8_t> rec_a(b.begin() + 8, b.begin() + 23), rec_b(b.begin() + 23, b.end());
         b.resize(8);
         b.insert(b.end(), rec_b.begin(), rec_b.end());
         b.insert(b.end(), rec_a.begin(), rec_a.end());
       },
       "mod state: provider catalog/schema mismatch"},
      {"one byte more", [](Catalog&, auto& b) { b.push_back(0); }, "mod state: trailing data in MODS section"},
      {"validate refuses", [](Catalog& c, auto&) { c.b.refuse = true; }, "mod state: provider payload rejected"},
      {"validate refuses with its message",
       [](Catalog& c, auto&) {
         // A validator's own message is passed on in place of the general one used in the case
         // before.
         c.b.refuse = true;
         c.b.refuse_message = "b: too new";
       },
       "b: too new"},
      {"validate leaves a byte", [](Catalog& c, auto&) { c.a.validate_leaves_byte = true; },
       "mod state: provider payload rejected"},
  };
}

TEST(ModCatalog, PreflightRefusalsChangeNoModState) {
  for (const CatalogCase& cc : catalog_cases()) {
    SCOPED_TRACE(cc.name);
    // Built anew for each case, because an edit may set flags on the mods as well as change bytes.
    Catalog c;
    std::vector<uint8_t> b = c.bytes;
    cc.edit(c, b);
    // The value 1 differs from the saved 10 and 20, so a payload applied by mistake would be seen.
    c.a.value = c.b.value = 1;
    // The old text must be replaced in every case, including the one where the validator refuses
    // without giving a message.
    std::string err = "stale message";
    SnapshotReader r(b.data(), b.size());
    EXPECT_FALSE(c.reg.preflight(r, &err));
    EXPECT_EQ(err, cc.message);
    EXPECT_EQ(c.a.value, 1u);
    EXPECT_EQ(c.b.value, 1u);
    EXPECT_EQ(c.a.loads + c.b.loads, 0);
    SnapshotReader r2(b.data(), b.size());
    // The refusal must also work when the caller passes no place for the message.
    EXPECT_FALSE(c.reg.preflight(r2, nullptr));
  }
}

TEST(ModCatalog, EmptyRegistryAcceptsOnlyTheBareHeader) {
  ModStateRegistry reg;
  // Format 1 and a provider count of 0.
  const std::vector<uint8_t> bare = {1, 0, 0, 0, 0, 0, 0, 0};
  SnapshotReader r(bare);
  EXPECT_TRUE(reg.preflight(r, nullptr));
  std::vector<uint8_t> more = bare;
  more.push_back(1);
  SnapshotReader r2(more);
  std::string err;
  EXPECT_FALSE(reg.preflight(r2, &err));
  EXPECT_EQ(err, "mod state: trailing data in MODS section");
}

// Restore applies to every provider or to none: "a" takes its payload,
// "b" leaves a byte of its own, and both end as they were, with "b" named.
// A provider that cannot hand over its current state stops the restore
// before anything is applied.
TEST(ModCatalog, RestoreThatAProviderCannotCompleteLeavesEveryModAsItWas) {
  struct Case {
    const char* name;
    bool b_misreads, b_cannot_save;
    const char* message;
    // How often "a" is loaded: twice when "b" fails during loading, once for the payload and once
    // to put the old state back, and not at all when the restore stops earlier.
    int a_loads;
  };
  const Case cases[] = {
      {"b misreads its payload", true, false, "mod state: provider payload rejected: \"b\" could not restore its state",
       2},
      {"b cannot keep its state", false, true,
       "mod state: provider \"b\" could not keep its current state: counter: cannot save", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModStateRegistry reg;
    CounterMod a, b;
    ASSERT_TRUE(reg.register_provider(a.provider("a", 1), nullptr));
    ASSERT_TRUE(reg.register_provider(b.provider("b", 2), nullptr));
    a.value = 4;
    b.value = 8;
    b.extra_bytes = 1;
    SnapshotWriter w;
    // The catalog has to be written before the failure flags are set, since a provider that cannot
    // save would already stop serialize.
    ASSERT_TRUE(reg.serialize(w, nullptr));
    // The live values now differ from the saved 4 and 8, so finding 1 and 2 at the end means that
    // no saved value stayed in place.
    a.value = 1;
    b.value = 2;
    b.extra_bytes = 0;
    b.load_leaves_byte = c.b_misreads;
    b.fail_save = c.b_cannot_save;
    SnapshotReader r(w.data());
    std::string err;
    EXPECT_FALSE(reg.restore(r, &err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(a.value, 1u);
    EXPECT_EQ(b.value, 2u);
    EXPECT_EQ(a.loads, c.a_loads);
  }
}

TEST(ModRegistry, GlobalRegistryIsOneObject) {
  EXPECT_EQ(&gbakiln::debug::global_mod_state_registry(), &gbakiln::debug::global_mod_state_registry());
  CounterMod m;
  // The size is compared with its earlier value because this registry lasts for the whole process
  // and may already hold entries. No snapshot may have used it before this point, since the first
  // one closes registration.
  const size_t before = gbakiln::debug::global_mod_state_registry().size();
  EXPECT_TRUE(gbakiln::debug::register_mod_state_provider(m.provider("global-test"), nullptr));
  EXPECT_EQ(gbakiln::debug::global_mod_state_registry().size(), before + 1);
}

}  // namespace
