// Save import and clear with their backups, the password record and the
// media options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

class SaveTools : public ::testing::Test {
 protected:
  // No save file is written here, so each test starts without one and creates what it needs. The
  // profile points into save, which must not be reassigned afterwards.
  void SetUp() override {
    save = dir.str("twk.sav");
    p.save_path = save.c_str();
    p.system_name = "GAME BOY ADVANCE";
    launcher_model_init(m.m, nullptr, &p, nullptr);
  }
  lt::TempDir dir;
  std::string save;
  LauncherProfile p = lt::zero_profile();
  lt::Model m;
};

TEST_F(SaveTools, ImportBacksUpThenReplaces) {
  lt::write_text(dir.path() / "new.sav", "NEW");
  // No save yet: created without a backup.
  EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("new.sav").c_str()), 1);
  EXPECT_EQ(lt::read_text(save), "NEW");
  EXPECT_FALSE(fs::exists(save + ".bak"));
  lt::write_text(dir.path() / "other.sav", "OTHER");
  EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("other.sav").c_str()), 1);
  EXPECT_EQ(lt::read_text(save), "OTHER");
  // The backup holds the text that was just replaced, not the imported one.
  EXPECT_EQ(lt::read_text(save + ".bak"), "NEW");
  EXPECT_FALSE(fs::exists(save + ".tmp"));
}

TEST_F(SaveTools, ImportRefusesTheSaveItselfAndMissingSources) {
  lt::write_text(save, "KEEP");
  EXPECT_EQ(launcher_model_import_sram(m.m, save.c_str()), 0);
  // The same file under another spelling: comparing the path texts would miss it, and the save
  // would be imported over itself.
  const std::string other_spelling = dir.str() + "/./twk.sav";
  EXPECT_EQ(launcher_model_import_sram(m.m, other_spelling.c_str()), 0);
  EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("missing.sav").c_str()), 0);
  EXPECT_EQ(launcher_model_import_sram(m.m, ""), 0);
  EXPECT_EQ(lt::read_text(save), "KEEP");
  // A refused import must not make a backup either, or repeated attempts would push out useful
  // ones.
  EXPECT_FALSE(fs::exists(save + ".bak"));
}

TEST_F(SaveTools, ClearOnlyAfterCompleteBackup) {
  lt::write_text(save, "DATA");
  EXPECT_EQ(launcher_model_clear_sram(m.m), 1);
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(lt::read_text(save + ".bak"), "DATA");
  // Clearing again finds nothing and keeps the backup.
  EXPECT_EQ(launcher_model_clear_sram(m.m), 0);
  EXPECT_EQ(lt::read_text(save + ".bak"), "DATA");

  // A backup that cannot be written leaves the save in place.
  lt::write_text(save, "SECOND");
  // The backup from the first clear is a regular file, and a folder cannot be created while it
  // holds the name.
  fs::remove(save + ".bak");
  fs::create_directory(save + ".bak");  // a folder in the way of the backup
  EXPECT_EQ(launcher_model_clear_sram(m.m), 0);
  EXPECT_EQ(lt::read_text(save), "SECOND");
}

// The folder blocks the backup as in the clear test. The import has to stop there, because going
// on would destroy the only copy of OLD.
TEST_F(SaveTools, ImportWithFailedBackupChangesNothing) {
  lt::write_text(save, "OLD");
  lt::write_text(dir.path() / "new.sav", "NEW");
  fs::create_directory(save + ".bak");
  EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("new.sav").c_str()), 0);
  EXPECT_EQ(lt::read_text(save), "OLD");
}

// The texts of the save's backups, newest first, up to the first gap.
std::vector<std::string> backups_of(const std::string& save) {
  std::vector<std::string> out;
  // Names run .bak, .bak1, .bak2 and so on. Looking at twelve, more than the ten that are kept,
  // lets a surplus backup show up in the result.
  for (int age = 0; age < 12; ++age) {
    const std::string name = save + ".bak" + (age > 0 ? std::to_string(age) : "");
    if (!fs::exists(name)) break;
    out.push_back(lt::read_text(name));
  }
  return out;
}

// No run of Import and Clear loses a save the player had: every save that
// was replaced or cleared is among the backups, newest first as ".bak".
TEST_F(SaveTools, ImportAndClearKeepEveryEarlierSave) {
  struct Case {
    const char* name;
    const char* steps;  // I<text>: import a file holding text; C: clear
    const char* save;   // the save afterwards ("" when there is none)
    std::vector<std::string> backups;
  };
  // Traced for "IA C IB C": importing A backs up ORIGINAL, and clearing backs up A. Importing B
  // finds no save and adds nothing, then clearing backs up B, which leaves B, A, ORIGINAL.
  const Case cases[] = {
      {"import then clear", "IA C", "", {"A", "ORIGINAL"}},
      {"clear then import", "C IA", "A", {"ORIGINAL"}},
      {"two imports", "IA IB", "B", {"A", "ORIGINAL"}},
      {"import, clear, import, clear", "IA C IB C", "", {"B", "A", "ORIGINAL"}},
      {"clear twice", "C C", "", {"ORIGINAL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups from the previous row would otherwise be counted in this one.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    lt::write_text(save, "ORIGINAL");
    std::string steps = c.steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == 'C') {
        // The result is not checked because the second clear of "clear twice" has nothing to
        // remove and returns 0.
        launcher_model_clear_sram(m.m);
      } else if (steps[i] == 'I') {
        // The increment consumes the letter after I, so it is used as file content and not read as
        // a step. Spaces match neither branch and are skipped.
        lt::write_text(dir.path() / "pick.sav", std::string(1, steps[++i]));
        EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("pick.sav").c_str()), 1);
      }
    }
    EXPECT_EQ(fs::exists(save) ? lt::read_text(save) : "", c.save);
    EXPECT_EQ(backups_of(save), c.backups);
    EXPECT_FALSE(fs::exists(save + ".tmp"));
    EXPECT_FALSE(fs::exists(save + ".bak.tmp"));
  }
}

// Ten backups are kept; the eleventh drops only the oldest.
TEST_F(SaveTools, TenBackupsAreKept) {
  lt::write_text(save, "S0");
  // Eleven imports replace S0 to S10, which is eleven old saves for ten places, so S0 is the one
  // dropped. The ten names end at .bak9, which is why .bak10 must not exist.
  for (int i = 1; i <= 11; ++i) {
    lt::write_text(dir.path() / "pick.sav", "S" + std::to_string(i));
    ASSERT_EQ(launcher_model_import_sram(m.m, dir.str("pick.sav").c_str()), 1);
  }
  EXPECT_EQ(lt::read_text(save), "S11");
  const std::vector<std::string> expect = {"S10", "S9", "S8", "S7", "S6", "S5", "S4", "S3", "S2", "S1"};
  EXPECT_EQ(backups_of(save), expect);
  EXPECT_FALSE(fs::exists(save + ".bak10"));
}

// A save kept as a link stays one: the file it leads to takes the import.
TEST_F(SaveTools, ImportWritesThroughALinkedSave) {
  fs::create_directories(dir.path() / "cloud");
  lt::write_text(dir.path() / "cloud" / "twk.sav", "OLD");
  // The link's target is relative, so it is resolved from the folder that holds the link.
  fs::create_symlink("cloud/twk.sav", save);
  lt::write_text(dir.path() / "pick.sav", "NEW");
  EXPECT_EQ(launcher_model_import_sram(m.m, dir.str("pick.sav").c_str()), 1);
  // Moving a finished file over the link's own name would have replaced the link with a regular
  // file and left the cloud copy old.
  EXPECT_TRUE(fs::is_symlink(save));
  EXPECT_EQ(lt::read_text(dir.path() / "cloud" / "twk.sav"), "NEW");
  // The backup stands beside the link, not beside the file it leads to.
  EXPECT_EQ(lt::read_text(save + ".bak"), "OLD");
}

// Clear asks first: only the confirmation removes the save.
TEST_F(SaveTools, ClearWaitsForTheConfirmation) {
  launcher_model_request_clear_sram(m.m);
  EXPECT_EQ(m->clear_save_confirm_open, 0) << "nothing to clear";
  lt::write_text(save, "DATA");
  launcher_model_request_clear_sram(m.m);
  EXPECT_EQ(m->clear_save_confirm_open, 1);
  // The request only opens the question; the file is still there until the confirmation.
  EXPECT_TRUE(fs::exists(save));
  launcher_model_clear_sram_cancel(m.m);
  EXPECT_EQ(m->clear_save_confirm_open, 0);
  EXPECT_EQ(lt::read_text(save), "DATA");
  launcher_model_request_clear_sram(m.m);
  EXPECT_EQ(launcher_model_clear_sram_confirm(m.m), 1);
  EXPECT_EQ(m->clear_save_confirm_open, 0);
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(lt::read_text(save + ".bak"), "DATA");
}

// A password is twelve digits from 1 to 8, with spaces and dashes ignored. The refused rows have
// eleven digits, thirteen digits, a 9, a 0 and a letter.
TEST(Password, RecordParseAndStore) {
  lt::TempDir dir;
  const std::string save = dir.str("pw.sav");
  struct Row {
    const char* text;
    bool accepted;
  } rows[] = {{"1234 5678-1234", true}, {"12345678123", false},  {"1234567812345", false},
              {"123456781239", false},  {"123456781230", false}, {"1234x5678123", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    fs::remove(save);
    LauncherProfile p = lt::zero_profile();
    p.password_save_path = save.c_str();
    p.password_offset = 200;
    // The file is shorter than the record's offset of 200, so an accepted password has to enlarge
    // it, to 2048 bytes, while a refused one must leave its 100 bytes alone.
    lt::write_text(save, std::string(100, 'x'));
    lt::Model m;
    launcher_model_init(m.m, nullptr, &p, nullptr);
    launcher_model_password_commit(m.m, r.text);
    if (r.accepted) {
      EXPECT_STREQ(m->password_text, "1234-5678-1234");
      EXPECT_EQ(fs::file_size(save), 2048u);
    } else {
      EXPECT_STREQ(m->password_text, "");
      EXPECT_EQ(fs::file_size(save), 100u);
    }
  }
  // A record past the save size extends the file to hold it.
  fs::remove(save);
  LauncherProfile p = lt::zero_profile();
  p.password_save_path = save.c_str();
  p.password_offset = 3000;
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  launcher_model_password_commit(m.m, "888888888888");
  // The record takes 22 bytes, so at offset 3000 it ends at 3022, past the usual 2048.
  EXPECT_EQ(fs::file_size(save), 3022u);
  EXPECT_STREQ(m->password_text, "8888-8888-8888");
  // A damaged check byte shows no password.
  std::string bytes = lt::read_text(save);
  // Offset 21 is the last of the record's 22 bytes. Flipping one bit there leaves the digits as
  // they were, so only the check can reject the record.
  bytes[3000 + 21] ^= 1;
  lt::write_text(save, bytes);
  // The model still holds the accepted text, so the file has to be read again for the damage to
  // show.
  launcher_model_password_reload(m.m);
  EXPECT_STREQ(m->password_text, "");
}

TEST(MediaOptions, SolarAndOthers) {
  LauncherProfile p = lt::zero_profile();
  p.solar_offered = 1;
  lt::Model m;
  launcher_model_init(m.m, nullptr, &p, nullptr);
  launcher_model_set_solar_zip(m.m, "  12345 \t");
  EXPECT_STREQ(m->settings.solar_zip, "12345");
  launcher_model_set_solar_country(m.m, " united states ");
  // The leading space is removed first and the rest is then cut to seven characters, so the space
  // after "united" remains.
  EXPECT_STREQ(m->settings.solar_country, "united ");
  struct Row {
    void (*set)(LauncherModel*, int);
    // A pointer to member, so one loop can call different setters and read back the field that
    // belongs to each.
    int LauncherSettings::*field;
    int arg, expect;
  } rows[] = {{launcher_model_set_solar_full_sun, &LauncherSettings::solar_full_sun, 50, 300},
              {launcher_model_set_solar_full_sun, &LauncherSettings::solar_full_sun, 5000, 1200},
              {launcher_model_set_solar_manual_step, &LauncherSettings::solar_manual_step, -2, 0},
              {launcher_model_set_solar_manual_step, &LauncherSettings::solar_manual_step, 11, 8},
              {launcher_model_set_solar_source, &LauncherSettings::solar_source, 7, 1}};
  // Each argument lies outside its range and must end at the nearest limit: 50 rises to 300, 5000
  // drops to 1200, and -2 becomes 0.
  for (const Row& r : rows) {
    r.set(m.m, r.arg);
    EXPECT_EQ(m->settings.*r.field, r.expect) << r.arg;
  }
  launcher_model_set_audio_device(m.m, std::string(200, 'd').c_str());
  // The 200-character name is cut to 127 instead of being refused.
  EXPECT_EQ(std::strlen(m->settings.audio_device), 127u);
  // Each option is toggled once and must end at 0, so all three start switched on even with an
  // otherwise empty profile.
  launcher_model_toggle_integer_scale(m.m);
  launcher_model_toggle_hdpack(m.m);
  launcher_model_toggle_msu1(m.m);
  EXPECT_EQ(m->settings.integer_scale, 0);
  EXPECT_EQ(m->settings.hdpack_enabled, 0);
  EXPECT_EQ(m->settings.msu1_enabled, 0);

  LauncherProfile off = lt::zero_profile();
  lt::Model n;
  launcher_model_init(n.m, nullptr, &off, nullptr);
  // 700 lies between the limits 300 and 1200, so the 0 expected below comes from the option not
  // being offered and not from clamping.
  launcher_model_set_solar_full_sun(n.m, 700);
  EXPECT_EQ(n->settings.solar_full_sun, 0);
}

}  // namespace
