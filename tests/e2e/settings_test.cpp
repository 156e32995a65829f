// The saved settings: loading at start-up, the function-key and printer-code screens, and
// the settings file they write.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/table/memfile.hh"

namespace tavimo::test {
namespace {

// Drives the settings forms through a terminal emulator and compares what they show with what
// lands in mailback.mem. Some tests run the kScreens program, which opens the form named by its
// mode argument and shows a DONE line on row 0 once the form ends; the others reach the same forms
// from the main menu of the real program. A typical run waits for the title, lets the screen
// settle, types, leaves the form and only then reads the file, because cursor and row checks look
// at the screen as it stands at that moment.
const std::string kScreens = std::string(TAVIMO_FIXTURE_DIR) + "/session_screens";

// The order counts: the saved names are compared with this list as a sequence, and the start-up
// test picks FUNC02BK and FUNC03BK by index 3 and 4. It also takes the width from the first
// letter, 70 for F.
const std::vector<std::string> kTwelve = {"PRESETBK", "PRREPOBK", "PRWIDEBK", "FUNC02BK",
                                          "FUNC03BK", "FUNC04BK", "FUNC05BK", "FUNC06BK",
                                          "FUNC07BK", "FUNC08BK", "FUNC09BK", "DATETYBK"};

// Values are saved at full field width, so expected ones need the same trailing blanks: "[esc]E"
// at 70 is six characters and 64 blanks. A string longer than n is cut.
std::string padded(const std::string& s, size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

// Looks once, without waiting, so the screen has to be settled before the call.
int row_of_text(VTerm& t, const std::string& text) {
  for (int r = 0; r < 25; ++r)
    if (t.row(r).find(text) != std::string::npos) return r;
  return -1;
}

struct Screens {
  PostOffice po;
  std::string mem() const { return po.path("mailback.mem"); }
  RunOptions options(const std::string& mode) const { return po.options("bob", {mode}); }
  // Loads the file again on each call, so a check sees the state at that moment and not an earlier
  // one.
  std::vector<MemVar> saved() const { return load_memfile(Env::posix(), mem()); }
  std::string saved_value(const std::string& name) const {
    for (const MemVar& v : saved()) {
      if (v.name == name) return v.value;
    }
    // Differs from a blank value, so a variable absent from the file fails a comparison with
    // blanks instead of passing for an empty setting.
    return "<missing>";
  }
};

TEST(SettingsScreens, LayoutAndNoFileWhenNothingChanged) {
  Screens sc;
  {
    // Each run has its own block, so the first terminal is gone before the second starts on the
    // same post office.
    VTerm t(kScreens, sc.options("deffunc"));
    ASSERT_TRUE(shows(t, "Define function keys", 8));
    t.settle();
    EXPECT_EQ(t.row(8).substr(30, 20), "Define function keys");
    for (int n = 2; n <= 9; ++n) {
      // The keys sit on every second row: F2 on row 10, F3 on 12, up to F9 on 10 + 2 * 7 = 24.
      int row = 10 + 2 * (n - 2);
      EXPECT_EQ(t.row(row).substr(0, 5), "F" + std::to_string(n) + " = ") << t.screen();
    }
    EXPECT_EQ(t.cursor_row(), 10);
    EXPECT_EQ(t.cursor_col(), 6);
    t.key("Ctrl-W");
    ASSERT_TRUE(shows(t, "DONE british=1", 0));
    t.settle();
    t.send("x");
    EXPECT_EQ(t.wait_exit(3000), 0);
  }
  {
    VTerm t(kScreens, sc.options("setstuff"));
    ASSERT_TRUE(shows(t, "Printer Codes", 8));
    t.settle();
    EXPECT_EQ(t.row(8).substr(34, 13), "Printer Codes");
    EXPECT_EQ(t.row(12).substr(10, 25), "Reset printer ...........");
    EXPECT_EQ(t.row(14).substr(10, 25), "Setup for reports .......");
    EXPECT_EQ(t.row(16).substr(10, 25), "Set for 132 characters ..");
    EXPECT_EQ(t.row(19).substr(32, 14), "Date type ....");
    // With no settings file the date type is B, which goes with british=1 in the DONE line.
    EXPECT_EQ(t.row(19).substr(47, 1), "B");
    EXPECT_EQ(t.cursor_row(), 12);
    // The label fills columns 10 to 34 and one blank follows, so the field starts at 36.
    EXPECT_EQ(t.cursor_col(), 36);
    t.key("Esc");
    ASSERT_TRUE(shows(t, "DONE british=1", 0));
    t.settle();
    t.send("x");
    EXPECT_EQ(t.wait_exit(3000), 0);
  }
  // Covers both runs: neither Ctrl-W nor Esc may create the file when nothing was changed.
  EXPECT_FALSE(PostOffice::exists(sc.mem()));
}

TEST(SettingsScreens, ATypedStringIsStoredAsTypedWithExactlyTheTwelve) {
  struct Case {
    const char* mode;
    const char* var;
    size_t width;
  };
  for (const Case& c : {Case{"deffunc", "FUNC02BK", 70}, Case{"setstuff", "PRESETBK", 30}}) {
    SCOPED_TRACE(c.mode);
    Screens sc;
    VTerm t(kScreens, sc.options(c.mode));
    // The width doubles as the mark of the form: 70 is the function-key form, 30 the printer one.
    ASSERT_TRUE(shows(t, c.width == 70 ? "Define function keys" : "Printer Codes", 8));
    t.settle();
    // The bracketed part must reach the file as these characters and not as the result of
    // evaluating it.
    t.send("[esc]E");
    t.key("Ctrl-W");
    ASSERT_TRUE(shows(t, "DONE", 0));
    t.settle();
    t.send("x");
    EXPECT_EQ(t.wait_exit(3000), 0);
    std::vector<std::string> names;
    for (const MemVar& v : sc.saved()) names.push_back(v.name);
    // Comparing whole lists catches a missing name, an extra one and a changed order; one edit
    // saves the untouched settings too.
    EXPECT_EQ(names, kTwelve);
    EXPECT_EQ(sc.saved_value(c.var), padded("[esc]E", c.width));
    EXPECT_EQ(sc.saved_value("DATETYBK"), "B");
    EXPECT_EQ(sc.saved_value("PRWIDEBK"), std::string(30, ' '));
  }
}

TEST(SettingsScreens, AFaultyStringHoldsTheCursor) {
  struct Case {
    const char* mode;
    const char* typed;
    int row;
  };
  for (const Case& c : {Case{"deffunc", "[foo]", 10}, Case{"deffunc", "A[B", 10},
                        Case{"setstuff", "A[B", 12}, Case{"setstuff", "[15]", 12}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.typed);
    Screens sc;
    VTerm t(kScreens, sc.options(c.mode));
    ASSERT_TRUE(shows(t, c.row == 10 ? "Define function keys" : "Printer Codes", 8));
    t.settle();
    t.send(c.typed);
    t.key("Enter");
    t.settle(300);
    EXPECT_EQ(t.cursor_row(), c.row) << t.screen();
    // A correct string lets it go.
    for (int i = 0; i < 6; ++i) t.key("Backspace");
    // Six Backspaces empty the field, as the longest faulty text has five characters. A bracket
    // left behind would keep the string faulty.
    t.send("ok");
    t.key("Enter");
    t.settle(300);
    // In both forms the second field lies two rows below the first, so this is the normal step to
    // the next field.
    EXPECT_EQ(t.cursor_row(), c.row + 2) << t.screen();
    t.key("Esc");
    ASSERT_TRUE(shows(t, "DONE", 0));
    t.settle();
  }
}

// A key string stored where it cannot be evaluated (by an older copy, or by hand) leaves its
// key typing nothing: the session starts, the other keys work and the file stays as it is
// until the user corrects the strings in the forms.
TEST(SettingsOnTheRealProgram, AStoredStringThatCannotBeEvaluatedLeavesItsKeyUnassigned) {
  PostOffice po;
  po.write_table({{"BOB", ""}});
  const std::string mem = po.path("mailback.mem");
  // Two of the strings fail to evaluate, while FUNC03BK is sound and shows that one bad key does
  // not disable the others.
  ASSERT_TRUE(save_memfile(Env::posix(), mem,
                           {{"FUNC02BK", padded("[alltrim(15)]", 70)},
                            {"FUNC03BK", padded("HELLO [alltrim(user)]", 70)},
                            {"PRESETBK", padded("[upper(user) + 15]", 30)}}));
  const std::string stored = PostOffice::read_file(mem);
  auto t = start_at_menu(po, "bob");
  ASSERT_TRUE(at_menu(*t));
  t->send("S");
  const std::string prompt = "User(s)/Group(s) to send to ..";
  ASSERT_TRUE(shows(*t, prompt, 24));
  t->key("F2");
  t->key("F3");
  // F2 was pressed first, so any text it typed would stand between the prompt and HELLO. F3 gives
  // "HELLO " and the user's name.
  ASSERT_TRUE(shows(*t, prompt + " HELLO BOB", 24));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  // Compared byte for byte: loading faulty strings and using the keys must not rewrite the file.
  EXPECT_EQ(PostOffice::read_file(mem), stored);

  // Each form shows its stored string, holds the cursor in it and lets it go blanked.
  struct Field {
    const char* keys;
    const char* title;
    int row, col;
    const char* stored;
  };
  for (const Field& f : {Field{"XD", "Define function keys", 10, 6, "[alltrim(15)]"},
                         Field{"XS", "Printer Codes", 12, 36, "[upper(user) + 15]"}}) {
    SCOPED_TRACE(f.title);
    t->send(f.keys);
    ASSERT_TRUE(shows_at(*t, f.title, 8, f.row == 10 ? 30 : 34));
    ASSERT_TRUE(shows_at(*t, f.stored, f.row, f.col));
    t->key("Enter");
    t->settle(300);
    EXPECT_EQ(t->cursor_row(), f.row) << t->screen();
    t->key("Home");
    // Ctrl-Y deletes from the cursor to the end of the field, so Home has to come first for the
    // whole string to go.
    t->key("Ctrl-Y");
    t->key("Enter");
    t->settle(300);
    EXPECT_EQ(t->cursor_row(), f.row + 2) << t->screen();
    t->key("Esc");
    ASSERT_TRUE(at_menu(*t));
  }
  std::map<std::string, std::string> saved;
  for (const MemVar& v : load_memfile(Env::posix(), mem)) saved[v.name] = v.value;
  // The two edited strings are now blank at full width, and FUNC03BK, which was not touched, keeps
  // its text. A name missing from the map would give "" and fail here.
  EXPECT_EQ(saved["FUNC02BK"], std::string(70, ' '));
  EXPECT_EQ(saved["FUNC03BK"], padded("HELLO [alltrim(user)]", 70));
  EXPECT_EQ(saved["PRESETBK"], std::string(30, ' '));
  t->send("q");
  EXPECT_EQ(t->wait_exit(), 0);
}

// A string whose evaluation fails (a wrong argument, an unknown name inside a call, a type
// mismatch) is simply not valid: the cursor stays, and no run-time error report comes up.
TEST(SettingsOnTheRealProgram, ATypedStringWhoseEvaluationFailsHoldsTheCursor) {
  PostOffice po;
  po.write_table({{"BOB", ""}});
  auto t = start_at_menu(po, "bob");
  ASSERT_TRUE(at_menu(*t));
  struct Field {
    const char* keys;
    const char* title;
    int row;
  };
  for (const Field& f :
       {Field{"XD", "Define function keys", 10}, Field{"XS", "Printer Codes", 12}}) {
    SCOPED_TRACE(f.title);
    t->send(f.keys);
    ASSERT_TRUE(shows(*t, f.title, 8));
    t->settle();
    // The strings are tried one after another in the same field, so each round first clears what
    // the round before left there.
    for (const char* typed : {"[alltrim(15)]", "[alltrim(nosuch)]", "[upper(user) + 15]"}) {
      SCOPED_TRACE(typed);
      t->key("Home");
      t->key("Ctrl-Y");
      t->send(typed);
      t->key("Enter");
      t->settle(300);
      EXPECT_EQ(t->cursor_row(), f.row) << t->screen();
      EXPECT_EQ(row_of_text(*t, "Runtime Error"), -1) << t->screen();
    }
    t->key("Home");
    t->key("Ctrl-Y");
    // The counter-check: a call that evaluates is accepted, so the refusals above are not aimed at
    // brackets or calls as such.
    t->send("[chr(65)]");
    t->key("Enter");
    t->settle(300);
    EXPECT_EQ(t->cursor_row(), f.row + 2) << t->screen();
    t->key("Esc");
    ASSERT_TRUE(at_menu(*t));
  }
  t->send("q");
  EXPECT_EQ(t->wait_exit(), 0);
}

TEST(SettingsScreens, DateTypeTakesOnlyAOrBInCapitals) {
  Screens sc;
  VTerm t(kScreens, sc.options("setstuff"));
  ASSERT_TRUE(shows(t, "Printer Codes", 8));
  t.settle();
  // Three Enters pass the blank printer strings on rows 12, 14 and 16 and reach the date type on
  // row 19.
  for (int i = 0; i < 3; ++i) t.key("Enter");
  t.settle(300);
  ASSERT_EQ(t.cursor_row(), 19);
  t.send("c");
  t.key("Enter");
  t.settle(300);
  // The letter is put in capitals before it is judged, so "c" shows as C and is still refused.
  EXPECT_EQ(t.row(19).substr(47, 1), "C");
  EXPECT_EQ(t.cursor_row(), 19);
  EXPECT_FALSE(t.screen().find("DONE") != std::string::npos);
  t.key("Backspace");
  t.send("a");
  t.key("Enter");
  // Enter on a valid last field ends the form without Ctrl-W, and the new date type already holds
  // in the same run.
  ASSERT_TRUE(shows(t, "DONE british=0", 0));
  t.settle();
  t.send("x");
  EXPECT_EQ(t.wait_exit(3000), 0);
  EXPECT_EQ(sc.saved_value("DATETYBK"), "A");
}

TEST(SettingsScreens, ASettingsFileThatCannotBeWrittenIsSaidAndTheScreenGoesOn) {
  Screens sc;  // a directory the account may read but not write
  RunOptions opts = sc.options("deffunc");
  // The run has to switch to an account without write access, since root could write the file
  // regardless of the directory's mode.
  if (!nobody_account(&opts.uid, &opts.gid)) GTEST_SKIP() << "needs root to run as nobody";
  VTerm t(kScreens, opts);
  ASSERT_TRUE(shows(t, "Define function keys", 8));
  t.send("abc");
  t.key("Ctrl-W");
  ASSERT_TRUE(shows(t, "[ Settings Not Saved ]"));
  EXPECT_TRUE(shows(t, "mailback.mem"));
  // Answers the notice, after which the form ends as usual and the program is still running, with
  // no settings file left behind.
  t.send("c");
  EXPECT_TRUE(shows(t, "DONE", 0));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(PostOffice::exists(sc.mem()));
}

TEST(SavedSettings, LoadedAtStartUpForKeysAndDates) {
  Screens sc;
  std::vector<MemVar> vars;
  for (const std::string& n : kTwelve) {
    // DATETYBK is a single letter, the FUNC strings are 70 wide and the printer strings 30.
    vars.push_back({n, n == "DATETYBK" ? "A" : std::string(n[0] == 'F' ? 70 : 30, ' ')});
  }
  vars[3].value = padded("H[chr(105)]!", 70);  // FUNC02BK
  vars[4].value = "X";                         // FUNC03BK, saved short
  ASSERT_TRUE(save_memfile(Env::posix(), sc.mem(), vars));
  {
    VTerm t(kScreens, sc.options("fkey"));
    ASSERT_TRUE(shows(t, "READY british=0", 0));
    t.settle();
    t.key("F2");
    t.key("F3");
    t.key("Enter");
    // F2 types "Hi!", as chr(105) is i, and its padding is not typed, so the X of F3 follows
    // directly. A value saved shorter than its field works too.
    EXPECT_TRUE(shows(t, "VALUE=[Hi!X]", 5));
    t.send("x");
    EXPECT_EQ(t.wait_exit(3000), 0);
  }
  {
    // The screens show what the file holds, at its saved length.
    VTerm t(kScreens, sc.options("setstuff"));
    ASSERT_TRUE(shows(t, "Printer Codes", 8));
    t.settle();
    EXPECT_EQ(t.row(19).substr(47, 1), "A");
    t.key("Esc");
    ASSERT_TRUE(shows(t, "DONE british=0", 0));
    t.settle();
  }
}

TEST(SavedSettings, AChangedKeyTakesEffectAtOnce) {
  Screens sc;
  VTerm t(kScreens, sc.options("deffunc-try"));
  ASSERT_TRUE(shows(t, "Define function keys", 8));
  t.settle();
  // The form opens on F2, so one Down moves to F3.
  t.key("Down");  // F3
  t.send("[chr(90)]z");
  t.key("Ctrl-W");
  ASSERT_TRUE(shows(t, "DONE", 0));
  t.settle();
  t.key("F3");
  t.key("Enter");
  // The same process evaluates the new string, chr(90) being Z, so no restart is needed. The file
  // keeps the expression itself.
  EXPECT_TRUE(shows(t, "VALUE=[Zz]", 5));
  EXPECT_EQ(sc.saved_value("FUNC03BK"), padded("[chr(90)]z", 70));
}

}  // namespace
}  // namespace tavimo::test
