// The moderation list: its file read and written back, look-ups, changes,
// the blocked list, and entries whose text could break a line-based file.
#include <gtest/gtest.h>

#include <string>

#include "launcher/moderation.h"
#include "support.h"

namespace {

// Exercises the moderation list, which the module keeps in memory behind functions that take no
// handle. Loading a folder replaces the whole list with that folder's moderation.ini, so SetUp
// gives each test an empty one from its own temporary folder. Changes go through
// kiln_moderation_set, which also writes the file, and reload() then shows whether what was
// written reads back the same. Level 1 is ignored, 2 is blocked, and 0 stands for not listed.
class Moderation : public ::testing::Test {
 protected:
  void SetUp() override { kiln_moderation_load(dir.str().c_str()); }
  std::string file() const { return lt::read_text(dir.path() / "moderation.ini"); }
  void reload() { kiln_moderation_load(dir.str().c_str()); }
  struct Entry {
    std::string id, name;
    int level;
    bool operator==(const Entry& o) const { return id == o.id && name == o.name && level == o.level; }
  };
  // Copies the list out in index order. The buffers fit the longest stored texts with their
  // terminator: 39 bytes of id and 63 of name.
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (int i = 0; i < kiln_moderation_count(); ++i) {
      char id[40], name[64];
      int level = 0;
      EXPECT_EQ(kiln_moderation_get(i, id, sizeof id, name, sizeof name, &level), 1);
      out.push_back({id, name, level});
    }
    return out;
  }
  lt::TempDir dir;
};

TEST_F(Moderation, ReaderTakesSectionsExactlyAndTrimsLines) {
  // Section names must match exactly, so "[Ignored]" and "[blocked] trailing" start unknown
  // sections whose entries are dropped. Lines are also dropped when they come before any section,
  // are comments, have an empty id, have an id of 40 bytes or more, or hold a carriage return
  // inside the id. "abc" without an equals sign is an id with an empty name.
  lt::write_text(dir.path() / "moderation.ini",
                 "stray = before any section\n"
                 "[ignored]\n"
                 "  alice   =  Alice A  \r\n"
                 "# comment = no\n"
                 "; comment = no\n"
                 "=starts with equals\n"
                 "[Ignored]\n"
                 "capital = section\n"
                 "[blocked]\n"
                 "abc\n"
                 "0123456789012345678901234567890123456789 = forty bytes\n"
                 "012345678901234567890123456789012345678 = thirty-nine\n"
                 "[blocked] trailing\n"
                 "other = unknown section\n"
                 "[blocked]\n"
                 "alice = duplicate\n"
                 "car\rriage = return inside\n");
  reload();
  const std::vector<Entry> want = {
      {"alice", "Alice A", 1},
      {"abc", "", 2},
      {"012345678901234567890123456789012345678", "thirty-nine", 2},
      {"alice", "duplicate", 2},
  };
  EXPECT_EQ(entries(), want);
  // Look-ups see the first of duplicate ids.
  EXPECT_EQ(kiln_moderation_level("alice"), 1);
  EXPECT_EQ(kiln_moderation_is_blocked("abc"), 1);
  EXPECT_EQ(kiln_moderation_is_ignored("abc"), 1);  // blocked includes ignored
  EXPECT_EQ(kiln_moderation_level("capital"), 0);
  EXPECT_EQ(kiln_moderation_level("ALICE"), 0);  // ids are case-sensitive
  EXPECT_EQ(kiln_moderation_level(nullptr), 0);
  EXPECT_EQ(kiln_moderation_level(""), 0);
}

TEST_F(Moderation, MissingFileGivesAnEmptyListThatCanBeSaved) {
  EXPECT_EQ(kiln_moderation_count(), 0);
  // Loading alone does not create the file; the save below does.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moderation.ini"));
  EXPECT_EQ(kiln_moderation_save(), 0);
  const std::string text = file();
  EXPECT_EQ(text.rfind("# Players you have chosen not to hear from, or not to meet.\n", 0), 0u);
  EXPECT_NE(text.find("# Written by the launcher; safe to edit by hand while it is closed.\n"), std::string::npos);
  // An empty list writes no section line.
  EXPECT_EQ(text.find("\n[ignored]\n"), std::string::npos);
  EXPECT_EQ(text.find("\n[blocked]\n"), std::string::npos);
}

TEST_F(Moderation, SetWritesGroupsAndRoundTrips) {
  EXPECT_EQ(kiln_moderation_set("b1", "Bob", 2), 1);
  EXPECT_EQ(kiln_moderation_set("i1", "Ivy", 1), 1);
  EXPECT_EQ(kiln_moderation_set("b2", "Ben", 2), 1);
  const std::string text = file();
  // Saving writes the ignored entries first and the blocked ones after them, each group in list
  // order. b1 was added first but comes second here.
  EXPECT_NE(text.find("\n[ignored]\ni1 = Ivy\n\n[blocked]\nb1 = Bob\nb2 = Ben\n"), std::string::npos) << text;
  // No temporary file may be left next to the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moderation.ini.tmp"));
  // In memory the order is still b1, i1, b2, while the reloaded list is grouped. That is why the
  // two are compared by size alone.
  const auto before = entries();
  reload();
  // Reading back gives the same entries, grouped by level.
  const std::vector<Entry> want = {{"i1", "Ivy", 1}, {"b1", "Bob", 2}, {"b2", "Ben", 2}};
  EXPECT_EQ(entries(), want);
  EXPECT_EQ(before.size(), want.size());
}

TEST_F(Moderation, ChangesAndRemovals) {
  kiln_moderation_set("a", "Ann", 2);
  kiln_moderation_set("b", "Bea", 1);
  kiln_moderation_set("c", "Cy", 1);
  // Blocked to ignored with an empty name keeps the old name.
  EXPECT_EQ(kiln_moderation_set("a", "", 1), 1);
  EXPECT_EQ(entries()[0], (Entry{"a", "Ann", 1}));
  // A new name replaces the label.
  kiln_moderation_set("a", "Annie", 1);
  EXPECT_EQ(entries()[0].name, "Annie");
  // Removing moves the last entry into the gap and rewrites the file.
  EXPECT_EQ(kiln_moderation_set("a", nullptr, 0), 1);
  // c, the last of three, now stands at index 0 ahead of b. A removal therefore changes the order,
  // and an index obtained earlier may name another entry afterwards.
  const std::vector<Entry> want = {{"c", "Cy", 1}, {"b", "Bea", 1}};
  EXPECT_EQ(entries(), want);
  EXPECT_EQ(file().find("a = Annie"), std::string::npos);
  // Level 0 for an unlisted id leaves the file untouched.
  std::filesystem::remove(dir.path() / "moderation.ini");
  // The file was deleted just before, so its absence afterwards proves that this call wrote
  // nothing.
  EXPECT_EQ(kiln_moderation_set("zzz", "Z", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moderation.ini"));
  EXPECT_EQ(kiln_moderation_set(nullptr, "Z", 1), 0);
  EXPECT_EQ(kiln_moderation_set("", "Z", 1), 0);
}

TEST_F(Moderation, EntriesThatCouldBreakTheFileReadBackOrAreRefused) {
  // Ids are refused with -1 when they could not be read back unchanged: with a line break or an
  // equals sign, a leading #, ; or [, blanks at either end, or 40 bytes and more. Names are
  // adjusted instead. Each line break character becomes a space, so \r\n gives two, and blanks at
  // the ends go. An equals sign in a name is harmless because a line is split at its first one.
  struct Case {
    const char* id;
    const char* name;
    int result;           // of set
    const char* read_as;  // the name read back; null: not stored
  } const cases[] = {
      {"cr\rid", "x", -1, nullptr},
      {"lf\nid", "x", -1, nullptr},
      {"eq=id", "x", -1, nullptr},
      {"#hash", "x", -1, nullptr},
      {";semi", "x", -1, nullptr},
      {"[section]", "x", -1, nullptr},
      {" padded", "x", -1, nullptr},
      {"padded\t", "x", -1, nullptr},
      {"0123456789012345678901234567890123456789", "forty", -1, nullptr},
      {"in#side;ok[", "fine", 1, "fine"},
      {"n1", "two\nlines\r\n[blocked]\nevil = yes", 1, "two lines  [blocked] evil = yes"},
      {"n2", "a = b", 1, "a = b"},
      {"n3", "#not a comment", 1, "#not a comment"},
      {"n4", "  spaced  ", 1, "spaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(kiln_moderation_set(c.id, c.name, 2), c.result);
  }
  // Read from the file again, so the checks below cover what was written and not what memory still
  // holds.
  reload();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(kiln_moderation_is_blocked(c.id), c.read_as ? 1 : 0);
    if (!c.read_as) continue;
    for (const Entry& e : entries()) {
      if (e.id == c.id) {
        EXPECT_EQ(e.name, c.read_as);
      }
    }
  }
  // Nothing the names held became an entry of its own.
  EXPECT_EQ(kiln_moderation_count(), 5);
  EXPECT_EQ(kiln_moderation_level("evil"), 0);
}

TEST_F(Moderation, LongNamesAreCutOnACharacterBoundary) {
  // 62 letters leave one byte of the 63 that a name may have. The next character needs two, so it
  // is dropped whole.
  std::string name(62, 'x');
  name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters straddling byte 63
  ASSERT_EQ(kiln_moderation_set("u", name.c_str(), 1), 1);
  reload();
  ASSERT_EQ(kiln_moderation_count(), 1);
  EXPECT_EQ(entries()[0].name, std::string(62, 'x'));
}

TEST_F(Moderation, ANameCutInsideTheFileReadsBackAsKept) {
  // Cut at 63 bytes, the name would end in a tab and a carriage return that
  // the next reading trims away.
  std::string name = std::string(60, 'n') + "\t\r\t" + "tail";
  // The name is 60 letters, three blank characters and "tail". The first 63 bytes end in the
  // blanks, so they are trimmed once more after the cut, which leaves 60.
  lt::write_text(dir.path() / "moderation.ini", "[blocked]\nid = " + name + "\n");
  reload();
  ASSERT_EQ(kiln_moderation_count(), 1);
  EXPECT_EQ(entries()[0].name, std::string(60, 'n'));
  // Saving and loading once more must not change the name again.
  ASSERT_EQ(kiln_moderation_save(), 0);
  reload();
  EXPECT_EQ(entries()[0].name, std::string(60, 'n'));
}

TEST_F(Moderation, OverlongFileLinesAreNotReadAsNewLines) {
  // This line is also too long, but ordinary lines follow it. Skipping its tail has to stop at the
  // line's end, so that the second "[blocked]" and the entry after it are still read.
  std::string line = "[blocked]\nlongid = ";
  line += std::string(600, 'n');
  line += "\n[blocked]\nsmuggled = yes\n";
  // The tail of the long line after byte 511 must not become an entry.
  std::string text = "[ignored]\nfirst = " + std::string(520, 'a') + "sneaky = yes\n";
  lt::write_text(dir.path() / "moderation.ini", text + line);
  reload();
  EXPECT_EQ(kiln_moderation_level("first"), 1);
  EXPECT_EQ(kiln_moderation_level("sneaky"), 0);
  EXPECT_EQ(kiln_moderation_level("longid"), 2);
  EXPECT_EQ(kiln_moderation_level("smuggled"), 2);
}

TEST_F(Moderation, TableHoldsAtMost512) {
  std::string text = "[ignored]\n";
  for (int i = 0; i < 520; ++i) text += "id" + std::to_string(i) + " = n\n";
  lt::write_text(dir.path() / "moderation.ini", text);
  reload();
  // id0 to id511 fill the table, and the remaining eight lines are dropped without failing the
  // load.
  EXPECT_EQ(kiln_moderation_count(), 512);
  EXPECT_EQ(kiln_moderation_level("id511"), 1);
  EXPECT_EQ(kiln_moderation_level("id512"), 0);
  // With the table full, a new id gives 0, not the -1 of an id that is refused for its text.
  EXPECT_EQ(kiln_moderation_set("new", "N", 2), 0);
  EXPECT_EQ(kiln_moderation_level("new"), 0);
}

TEST_F(Moderation, BlockedListJoinsWholeIds) {
  kiln_moderation_set("aa", "", 2);
  kiln_moderation_set("ig", "", 1);
  kiln_moderation_set("bbb", "", 2);
  // The list is cut between ids, never inside one. "aa;bbb" needs 7 bytes with its terminator.
  // With 6 there is room for "aa;bb", but half an id would name somebody else, so "aa" remains
  // without its separator. With 2 not even "aa" fits.
  struct Case {
    size_t size;
    const char* text;
  } const cases[] = {{7, "aa;bbb"}, {64, "aa;bbb"}, {6, "aa"}, {3, "aa"}, {2, ""}, {1, ""}};
  for (const Case& c : cases) {
    char buf[64];
    // Filled with a visible character so that a missing terminator would show in the comparison.
    std::memset(buf, 'X', sizeof buf);
    // The result is the length of the full list without the terminator, 2 + 1 + 3 = 6, however
    // small the buffer is. A caller can ask with a null buffer first and then provide one byte
    // more. The ignored "ig" is not counted.
    EXPECT_EQ(kiln_moderation_blocked_list(buf, c.size), 6u) << c.size;
    EXPECT_STREQ(buf, c.text) << c.size;
  }
  EXPECT_EQ(kiln_moderation_blocked_list(nullptr, 0), 6u);
  kiln_moderation_set("aa", "", 0);
  kiln_moderation_set("bbb", "", 0);
  EXPECT_EQ(kiln_moderation_blocked_list(nullptr, 0), 0u);
}

TEST_F(Moderation, GetCopiesOnlyWhatIsAskedFor) {
  kiln_moderation_set("someone-long-id", "A long display name", 2);
  // Short buffers get a cut and terminated text: four characters of the id and three of the name.
  char id[5], name[4];
  int level = 0;
  EXPECT_EQ(kiln_moderation_get(0, id, sizeof id, name, sizeof name, &level), 1);
  EXPECT_STREQ(id, "some");
  EXPECT_STREQ(name, "A l");
  EXPECT_EQ(level, 2);
  // Null outputs are skipped, so this form just tests whether the index exists. Indices outside
  // the list give 0.
  EXPECT_EQ(kiln_moderation_get(0, nullptr, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(kiln_moderation_get(1, id, sizeof id, name, sizeof name, &level), 0);
  EXPECT_EQ(kiln_moderation_get(-1, id, sizeof id, name, sizeof name, &level), 0);
}

TEST_F(Moderation, SaveFailsWithoutAWritableFolder) {
  kiln_moderation_load((dir.str() + "/missing/folder").c_str());
  EXPECT_EQ(kiln_moderation_save(), -1);
  // The change stays in memory.
  EXPECT_EQ(kiln_moderation_set("x", "X", 1), 1);
  EXPECT_EQ(kiln_moderation_level("x"), 1);
  // A folder too long for the path keeps no path at all.
  kiln_moderation_load(std::string(1100, 'd').c_str());
  EXPECT_EQ(kiln_moderation_save(), -1);
}

}  // namespace
