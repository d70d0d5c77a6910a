// Disc slots: counting descriptors, labels, readiness, the current slot,
// sibling autofill and the SBI route.
#include <gtest/gtest.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher model's disc slots through a profile with three descriptors whose files live
// in a temporary folder. The fixture fills the descriptors and passes them to launcher_model_init;
// tests then call the model's functions and read their results or the model's fields. Which files
// exist decides readiness and autofill, so tests create them as they go. A test that edits a
// descriptor runs launcher_model_init again before it looks at the result. The SBI test also plugs
// in a converter whose answer and call count are globals.
class DiscSlots : public ::testing::Test {
 public:
  // Three slots whose default paths do not exist yet.
  void init(int count = 3) {
    for (int i = 0; i < 3; ++i) defaults[i] = dir.str("missing" + std::to_string(i) + ".bin");
    // The descriptors borrow their paths from defaults, so those strings must outlive them and
    // stay unchanged. Rebuilding each slot also drops labels, numbers and paths a test has set.
    for (int i = 0; i < 3; ++i) slots[i] = {0, nullptr, defaults[i].c_str()};
    p.system_name = "PLAYSTATION";
    p.disc_slots = slots;
    p.disc_slot_count = count;
    launcher_model_init(m.m, nullptr, &p, nullptr);
  }
  std::string touch(const std::string& name) {
    lt::write_text(dir.path() / name, "disc");
    return dir.str(name);
  }

  lt::TempDir dir;
  // Needs dir, so it is declared after it; it is also destroyed before dir.
  lt::CwdGuard cwd{dir.str()};
  std::string defaults[3];
  LauncherDiscSlot slots[3];
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
};

TEST_F(DiscSlots, CountStopsAtTheFirstDescriptorWithoutPath) {
  struct {
    const char* name;
    int missing;  // descriptor without a default path, -1 none
    // The leading run of named slots: with slot 1 unnamed the count is 1, although slot 2 has a
    // path.
    int count;
  } table[] = {{"all named", -1, 3}, {"second unnamed", 1, 1}, {"first unnamed", 0, 0}};
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    init();
    // Null and the empty string must both count as no path, so the rows use one each.
    if (t.missing >= 0) slots[t.missing].default_path = t.missing == 0 ? nullptr : "";
    launcher_model_init(m.m, nullptr, &p, nullptr);
    EXPECT_EQ(launcher_model_disc_count(m.m), t.count);
    EXPECT_EQ(launcher_model_disc_selected(m.m), t.count ? 0 : -1);
  }
}

TEST_F(DiscSlots, LabelsNumbersAndSuggestedNames) {
  init();
  slots[0].label = "Disc One";
  slots[1].number = 5;
  // The suggested name starts after the last separator of either kind, here the forward slash
  // behind "orbit".
  slots[2].default_path = "C:\\games\\orbit/Orbit (Disc 3).bin";
  launcher_model_init(m.m, nullptr, &p, nullptr);
  EXPECT_STREQ(launcher_model_disc_label(m.m, 0), "Disc One");
  EXPECT_STREQ(launcher_model_disc_label(m.m, 1), "Disc 5");
  EXPECT_STREQ(launcher_model_disc_label(m.m, 2), "Disc 3");
  EXPECT_EQ(launcher_model_disc_number(m.m, 1), 5);
  EXPECT_EQ(launcher_model_disc_number(m.m, 2), 3);
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.m, 2), "Orbit (Disc 3).bin");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.m, 0), "missing0.bin");
  // One below and one above the valid indexes 0 to 2. The text getters answer with an empty
  // string, not null.
  for (int bad : {-1, 3}) {
    EXPECT_STREQ(launcher_model_disc_label(m.m, bad), "");
    EXPECT_STREQ(launcher_model_disc_path(m.m, bad), "");
    EXPECT_EQ(launcher_model_disc_number(m.m, bad), 0);
    EXPECT_EQ(launcher_model_disc_ready(m.m, bad), 0);
  }
  EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
}

TEST_F(DiscSlots, ReadinessFollowsTheChosenThenDefaultPath) {
  init();
  EXPECT_EQ(launcher_model_discs_ready_count(m.m), 0);
  // The file appears after init and the slot turns ready at once, so readiness is read from the
  // disk on each call.
  touch("missing1.bin");
  EXPECT_EQ(launcher_model_disc_ready(m.m, 1), 1);
  // A chosen path replaces the default even if its file is missing: missing1.bin still exists, yet
  // the slot is no longer ready.
  launcher_model_set_disc_path(m.m, 1, dir.str("nowhere.bin").c_str());
  EXPECT_EQ(launcher_model_disc_ready(m.m, 1), 0);
  launcher_model_set_disc_path(m.m, 2, touch("two.bin").c_str());
  EXPECT_STREQ(launcher_model_disc_path(m.m, 2), dir.str("two.bin").c_str());
  // Only slot 2 counts: slot 0 has no file and slot 1 points to nowhere.bin.
  EXPECT_EQ(launcher_model_discs_ready_count(m.m), 1);
  // A path that does not fit is refused, not cut.
  const std::string longer = "/" + std::string(600, 'x') + ".bin";
  // 605 characters. The slot keeps its earlier path and the reason goes to setup_error.
  launcher_model_set_disc_path(m.m, 2, longer.c_str());
  EXPECT_STREQ(launcher_model_disc_path(m.m, 2), dir.str("two.bin").c_str());
  EXPECT_NE(std::string(m->setup_error).find("too long"), std::string::npos);
}

TEST_F(DiscSlots, SelectingASlotSelectsItsPath) {
  init();
  const std::string d2 = touch("Orbit (Disc 2).bin");
  launcher_model_set_disc_path(m.m, 1, d2.c_str());
  EXPECT_EQ(m->rom_selected, 0);  // not the current slot
  launcher_model_select_disc(m.m, 1);
  EXPECT_EQ(launcher_model_disc_selected(m.m), 1);
  EXPECT_STREQ(m->rom_path, d2.c_str());
  EXPECT_EQ(m->disc_number, 2);
  // Selecting it again does not select its path again.
  launcher_model_set_rom(m.m, nullptr);
  launcher_model_select_disc(m.m, 1);
  EXPECT_EQ(m->rom_selected, 0);
  // Choosing the current slot's path selects it as the ROM.
  const std::string other = touch("Other.bin");
  launcher_model_set_disc_path(m.m, 1, other.c_str());
  EXPECT_STREQ(m->rom_path, other.c_str());
}

// Siblings are found by swapping the disc number in the source's path and testing for the file.
// For "Saga Disc 10.bin", swapping just the 1 would give "Saga Disc 20.bin", which is present so
// that such a match would raise the count. In "disc1/Big disc1.iso" the folder and the file name
// both have to change.
TEST_F(DiscSlots, AutofillFindsTheSiblingDiscs) {
  struct {
    const char* name;
    std::string source;
    std::vector<std::string> present;
    int filled;
    std::vector<std::string> expect;  // paths of slots 1 and 2 afterwards ("" keeps the default)
  } table[] = {
      {"disc with blank",
       "Game (Disc 1).bin",
       {"Game (Disc 2).bin", "Game (Disc 3).bin"},
       2,
       {"Game (Disc 2).bin", "Game (Disc 3).bin"}},
      {"cd without blank keeps its case", "game_CD1.cue", {"game_CD2.cue"}, 1, {"game_CD2.cue", ""}},
      {"disc 10 is not disc 1", "Saga Disc 10.bin", {"Saga Disc 20.bin", "Saga Disc 2.bin"}, 0, {"", ""}},
      {"every occurrence", "disc1/Big disc1.iso", {"disc2/Big disc2.iso"}, 1, {"disc2/Big disc2.iso", ""}},
      {"no sibling on disk", "Game (Disc 1).bin", {}, 0, {"", ""}},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    // Files left from an earlier row could pass for siblings in this one.
    fs::remove_all(dir.path() / "t");
    fs::create_directories(dir.path() / "t");
    auto in_t = [&](const std::string& n) { return dir.str("t/" + n); };
    for (const auto& f : {t.source}) {
      fs::create_directories(fs::path(in_t(f)).parent_path());
      lt::write_text(in_t(f), "1");
    }
    for (const auto& f : t.present) {
      fs::create_directories(fs::path(in_t(f)).parent_path());
      lt::write_text(in_t(f), "n");
    }
    init();
    launcher_model_set_disc_path(m.m, 0, in_t(t.source).c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.m), t.filled);
    for (int i = 0; i < 2; ++i) {
      // Slot 0 is the source, so entry i belongs to slot i + 1.
      const std::string want = t.expect[i].empty() ? defaults[i + 1] : in_t(t.expect[i]);
      EXPECT_EQ(std::string(launcher_model_disc_path(m.m, i + 1)), want) << "slot " << i + 1;
    }
  }
}

TEST_F(DiscSlots, AutofillSkipsSlotsSharingTheSourceNumber) {
  init();
  // Slot 1 now has the source's own number, so its sibling path would be the source itself, which
  // exists. It must keep its default, and only slot 2 is filled, as disc 3.
  slots[1].number = 1;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  touch("Game (Disc 1).bin");
  touch("Game (Disc 3).bin");
  launcher_model_set_disc_path(m.m, 0, dir.str("Game (Disc 1).bin").c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.m), 1);
  EXPECT_STREQ(launcher_model_disc_path(m.m, 1), defaults[1].c_str());
  EXPECT_STREQ(launcher_model_disc_path(m.m, 2), dir.str("Game (Disc 3).bin").c_str());
  // With a single slot there is nothing to fill.
  init(1);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.m), 0);
}

// The host's SBI converter: answers a fixed path chosen by the test.
std::string g_sbi_answer;
int g_sbi_calls = 0;
// Returns 1 with a path in out, or 0 with the reason in message. An empty g_sbi_answer selects the
// refusal.
int convert(const char*, const char*, char* out, size_t size, char* message, size_t message_size) {
  ++g_sbi_calls;
  if (g_sbi_answer.empty()) {
    std::snprintf(message, message_size, "not for this disc");
    return 0;
  }
  std::snprintf(out, size, "%s", g_sbi_answer.c_str());
  return 1;
}

TEST_F(DiscSlots, SbiFilesAreRoutedThroughTheConverter) {
  init();
  const std::string disc = touch("Game.bin");
  launcher_model_set_disc_path(m.m, 0, disc.c_str());
  struct {
    const char* name;
    bool converter;
    std::string answer;
    // Rows build on each other, as the model is not set up again between them: the last row
    // expects the Game.cue stored by the third.
    std::string path;   // slot 0 afterwards
    const char* error;  // setup_error afterwards
  } table[] = {
      {"no converter", false, "", disc, "Select a supported disc first, then select its matching SBI file."},
      {"refused", true, "", disc, "not for this disc"},
      {"converted", true, dir.str("Game.cue"), dir.str("Game.cue"), ""},
      {"answer is another SBI", true, dir.str("again.SBI"), dir.str("Game.cue"),
       "The SBI conversion did not produce a disc image."},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    m->convert_sbi = t.converter ? convert : nullptr;
    g_sbi_answer = t.answer;
    g_sbi_calls = 0;
    // The mixed case shows that the extension is matched whatever its letter case.
    launcher_model_set_disc_path(m.m, 0, "fix.Sbi");
    // One call at most, even when the answer is again an SBI file. Feeding that answer back in
    // would never end with this converter.
    EXPECT_EQ(g_sbi_calls, t.converter ? 1 : 0);
    EXPECT_EQ(std::string(launcher_model_disc_path(m.m, 0)), t.path);
    // A successful conversion also clears the message left by the refusal before it.
    EXPECT_STREQ(m->setup_error, t.error);
  }
  // The same bound holds when an SBI file is picked as the ROM.
  g_sbi_answer = dir.str("loop.sbi");
  g_sbi_calls = 0;
  // The converter is still set from the last row.
  launcher_model_set_rom(m.m, "fix.sbi");
  EXPECT_EQ(g_sbi_calls, 1);
  EXPECT_STREQ(m->setup_error, "The SBI conversion did not produce a disc image.");
}

TEST(DiscSlotsNone, ThisGameHasNoSlots) {
  lt::Model m;
  LauncherProfile p = lt::zero_profile();
  p.system_name = "GAME BOY ADVANCE";
  launcher_model_init(m.m, nullptr, &p, nullptr);
  EXPECT_EQ(launcher_model_disc_count(m.m), 0);
  EXPECT_EQ(launcher_model_disc_selected(m.m), -1);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.m), 0);
  // With no slots, index 0 is already out of range: neither call may select a ROM.
  launcher_model_set_disc_path(m.m, 0, "x.bin");
  launcher_model_select_disc(m.m, 0);
  EXPECT_EQ(m->rom_selected, 0);
}

}  // namespace
