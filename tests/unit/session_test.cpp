// The session's variables, the settings file and the title screen's pause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hh"
#include "runtime/runtime.hh"
#include "runtime/table/memfile.hh"
#include "session/session.hh"
#include "session/settings.hh"

namespace tavimo {
namespace {

// Runs the test inside a fresh temporary directory (the settings file lives in the current
// directory).
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X's in place, so it needs the string's own writable buffer; dir_ is
    // set only after that.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavimo-session-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The current directory belongs to the whole process. It is restored before the removal, so
    // later tests do not run in a deleted directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string mem() const { return dir_ + "/mailback.mem"; }

  std::string dir_;
  std::filesystem::path old_;
  // Declaration order matters: rt_ is built from term_ and s_ from rt_, so each must exist before
  // the next and outlive it.
  ScriptedTerminal term_;
  Runtime rt_{Env::posix(), term_};
  Session s_{rt_};
};

TEST(SessionVariables, DefaultsAndNames) {
  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  Session s(rt);
  s.USER = "BOB ";
  s.FILENUMB = 3;
  struct Case {
    const char* name;
    Value value;
  };
  // Values are compared with their type. FILENUMB was assigned the integer 3 and comes back as the
  // double 3.0, and blank settings keep their full width, such as 70 spaces.
  for (const Case& c :
       {Case{"BEL", std::string("\x07")}, Case{"LF", std::string("\n")},
        Case{"FF", std::string("\x0c")}, Case{"CR", std::string("\r")},
        Case{"ESC", std::string("\x1b")}, Case{"USER", std::string("BOB ")},
        Case{"ACCESS", std::string("**")}, Case{"ANSWER", std::string(" ")},
        Case{"USERDIR", std::string()}, Case{"FILENUMB", 3.0},
        Case{"PRESETBK", std::string(30, ' ')}, Case{"FUNC09BK", std::string(70, ' ')},
        Case{"DATETYBK", std::string("B")}}) {
    SCOPED_TRACE(c.name);
    std::optional<Value> v = s.lookup(c.name);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.value);
  }
  // The numbered names run from FUNC02BK to FUNC09BK, so 01 and 10 are unknown.
  EXPECT_FALSE(s.lookup("FUNC01BK").has_value());
  EXPECT_FALSE(s.lookup("FUNC10BK").has_value());
  EXPECT_FALSE(s.lookup("NOSUCH").has_value());
  ASSERT_NE(s.setting("FUNC05BK"), nullptr);
  // The index is the number in the name less 2, so 05 gives element 3. The result points at the
  // session's own field, not at a copy.
  EXPECT_EQ(s.setting("FUNC05BK"), &s.FUNCBK[3]);
}

TEST_F(SettingsFile, LoadTakesOnlyTheSettingsAtTheirSavedLength) {
  ASSERT_TRUE(save_memfile(
      Env::posix(), mem(),
      {{"FUNC02BK", "ABC"}, {"DATETYBK", "A"}, {"USER", "MALLORY "}, {"COMSPEC", "/bin/evil"}}));
  // Both names are also in the file with other values, so a load that took more than the settings
  // would overwrite these.
  s_.USER = "BOB ";
  s_.COMSPEC = "command.com";
  load_settings(s_);
  // The value comes back three characters long, not padded to 70. FUNCBK[1] is absent from the
  // file and keeps its blanks.
  EXPECT_EQ(s_.FUNCBK[0], "ABC");
  EXPECT_EQ(s_.DATETYBK, "A");
  EXPECT_EQ(s_.FUNCBK[1], std::string(70, ' '));
  EXPECT_EQ(s_.PRESETBK, std::string(30, ' '));
  EXPECT_EQ(s_.USER, "BOB ");
  EXPECT_EQ(s_.COMSPEC, "command.com");
}

TEST_F(SettingsFile, LoadWithoutAFileKeepsTheDefaults) {
  // Differs from the default "B", so a load that reset the settings would be noticed.
  s_.DATETYBK = "A";
  load_settings(s_);
  EXPECT_EQ(s_.DATETYBK, "A");
  EXPECT_FALSE(std::filesystem::exists(mem()));
}

TEST_F(SettingsFile, SaveWritesExactlyTheTwelveAndTheyComeBack) {
  s_.PRESETBK = "[esc]E" + std::string(24, ' ');
  s_.FUNCBK[7] = "last";
  s_.DATETYBK = "A";
  s_.USER = "BOB ";
  save_settings(s_);
  std::vector<MemVar> vars = load_memfile(Env::posix(), mem());
  std::vector<std::string> names;
  for (const MemVar& v : vars) names.push_back(v.name);
  // begin() and end() come from two separate calls, so setting_names() has to hand out the same
  // container both times.
  std::vector<std::string> want(Session::setting_names().begin(), Session::setting_names().end());
  // Compares order as well as content, and shows that USER, though set above, is not written.
  EXPECT_EQ(names, want);

  ScriptedTerminal term;
  Runtime rt(Env::posix(), term);
  Session other(rt);
  load_settings(other);
  EXPECT_EQ(other.PRESETBK, s_.PRESETBK);
  EXPECT_EQ(other.FUNCBK[7], "last");
  EXPECT_EQ(other.DATETYBK, "A");
}

// Records the open errors it is given and retries a set number of times.
class CountingErrors : public StopGapErrors {
 public:
  bool open_error(const ErrorWhere&, const std::string& command, const std::string& file,
                  bool neterr) override {
    calls.push_back(command + " " + file + (neterr ? " neterr" : ""));
    // With retries at 1 the first call returns true and the second false, so a caller that retries
    // on true cannot loop forever.
    return static_cast<int>(calls.size()) <= retries;
  }
  std::vector<std::string> calls;
  int retries = 1;
};

TEST_F(SettingsFile, ASaveThatCannotBeWrittenIsSaidInAnAlertAndTheSessionGoesOn) {
  // A directory in the file's place cannot be replaced by a file.
  std::filesystem::create_directory(mem());
  // An entry inside also keeps the directory from being removed as an empty one.
  std::filesystem::create_directory(mem() + "/keep");
  CountingErrors errors;
  rt_.errors = &errors;
  s_.FUNCBK[0] = "kept";
  term_.push_text("xrc");  // x is no answer; R tries again; C goes on without the file
  save_settings(s_);
  // Zero means all three keys were read: the retry failed again and asked a second time, and only
  // then did c end the question.
  EXPECT_EQ(term_.pending(), 0u);
  EXPECT_EQ(errors.calls, std::vector<std::string>{});  // no run-time error, no end
  EXPECT_TRUE(std::filesystem::is_directory(mem()));
  EXPECT_EQ(s_.FUNCBK[0], "kept");
}

// A clock that moves only when the program sleeps.
class SteppedClock : public EnvWrapper {
 public:
  explicit SteppedClock(double start) : EnvWrapper(Env::posix()), now_(start) {}
  LocalTime now() override {
    LocalTime t;
    t.seconds = now_;
    return t;
  }
  void sleep_ms(int ms) override {
    slept_ms += ms;
    now_ += ms / 1000.0;
    // Seconds count from midnight and wrap at 86400, as a day's clock does.
    if (now_ >= 86400) now_ -= 86400;
  }
  long slept_ms = 0;

 private:
  double now_;
};

TEST(TitleWait, TwoSecondsOrThePassingOfMidnight) {
  struct Case {
    double start;
    long min_ms, max_ms;
  };
  // From 86399.5 there is half a second to midnight. The clock then drops to about 0, and the wait
  // must end there, after roughly 500 ms, instead of comparing against a start time that now lies
  // ahead. The ranges leave room for the size of one sleep step.
  for (const Case& c : {Case{100.0, 2000, 2100}, Case{86399.5, 450, 600}}) {
    SCOPED_TRACE(c.start);
    SteppedClock clock(c.start);
    title_wait(clock);
    EXPECT_GE(clock.slept_ms, c.min_ms);
    EXPECT_LE(clock.slept_ms, c.max_ms);
  }
}

}  // namespace
}  // namespace tavimo
