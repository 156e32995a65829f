// The printer job: its bytes, the wait for a printer that is not ready, and what a printer
// failure does to the rest of the job.
#include "directory/printjob.hh"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "help/help.hh"
#include "runtime/runtime.hh"
#include "session/expansion.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

// The printer is a path of the test's own; the write numbered `fail_write` (1-based) fails.
class PrinterEnv : public EnvWrapper {
 public:
  PrinterEnv() : EnvWrapper(Env::posix()) {}
  void sleep_ms(int) override {}
  std::string getenv(const std::string& n) override {
    return n == "TAVIMO_PRINTER" ? printer : EnvWrapper::getenv(n);
  }
  bool write(int fd, const void* b, size_t n) override {
    if (++writes == fail_write) {
      errno = EIO;
      return false;
    }
    return EnvWrapper::write(fd, b, n);
  }
  std::string printer;
  int writes = 0, fail_write = 0;
};

struct PrintJobFixture : ::testing::Test {
  std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "tavimo-pj-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return t;
  }();
  PrinterEnv env;
  ScriptedTerminal term;
  Runtime rt{env, term};
  Session s{rt};

  PrintJobFixture() {
    env.printer = dir + "/printer.out";
    rt.variables = &s;
    add_expansion_function(rt);
    install_help(s);
    s.PRESETBK = "[esc]E";
    s.PRREPOBK = "[esc]&a6L";
    s.PRESETBK.resize(30, ' ');
    s.PRREPOBK.resize(30, ' ');
  }
  ~PrintJobFixture() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string printed() {
    std::ifstream f(env.printer, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Three lines of half a printer piece each, and what they print as.
  std::function<void()> half_piece_lines() {
    return [this] {
      for (int i = 0; i < 3; ++i) {
        rt.out.newline();
        rt.out.text(std::string(Printer::kChunk / 2, static_cast<char>('a' + i)));
      }
    };
  }
  static std::string half_piece_bytes(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i)
      out += "\r\n" + std::string(Printer::kChunk / 2, static_cast<char>('a' + i));
    return out;
  }
  // Three lines of content, as the listings write them.
  std::function<void()> three_lines() {
    return [this] {
      for (const char* l : {"one", "two", "three"}) {
        rt.out.newline();
        rt.out.text(l);
      }
    };
  }
};

TEST_F(PrintJobFixture, TheBytesOfAJob) {
  EXPECT_TRUE(print_job(s, 12, 8, three_lines()));
  EXPECT_EQ(printed(),
            "\x1b"
            "E"
            "\x1b"
            "&a6L\r\none\r\ntwo\r\nthree\r\f");
  EXPECT_FALSE(rt.out.print);
  EXPECT_EQ(term.bells_, 0);
  // The content went to the screen too; the control strings did not.
  EXPECT_EQ(rt.screen.row_text(rt.screen.row()).substr(0, 5), "three");
  EXPECT_EQ(rt.screen.row_text(0).find("E"), std::string::npos);
}

TEST_F(PrintJobFixture, BlankControlStringsSendNothingBeforeTheContent) {
  s.PRESETBK = std::string(30, ' ');
  s.PRREPOBK = std::string(30, ' ');
  EXPECT_TRUE(print_job(s, 12, 8, three_lines()));
  EXPECT_EQ(printed(), "\r\none\r\ntwo\r\nthree\r\f");
}

TEST_F(PrintJobFixture, APrinterWithoutAReaderWaitsWithABellAndAKeyGivesUp) {
  env.printer = dir + "/lp.fifo";
  ASSERT_EQ(mkfifo(env.printer.c_str(), 0600), 0);
  term.push('x');
  bool ran = false;
  EXPECT_FALSE(print_job(s, 12, 8, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(term.bells_, 1);
  EXPECT_EQ(rt.screen.row_text(12).substr(8, 65),
            "The printer is not connected properly, press any key to return...");
  EXPECT_FALSE(rt.out.print);
  EXPECT_EQ(term.pending(), 0u);  // the key was taken
}

// A job is sent in pieces of Printer::kChunk bytes: with three lines of half a piece each, the
// first write carries the control strings and two lines, the second the rest.
TEST_F(PrintJobFixture, AFailedWriteIsSentAgainOnY) {
  env.fail_write = 2;
  term.push('y');
  EXPECT_TRUE(print_job(s, 12, 8, half_piece_lines()));
  EXPECT_EQ(printed(),
            "\x1b"
            "E"
            "\x1b"
            "&a6L" +
                half_piece_bytes(3) + "\r\f");
  EXPECT_EQ(env.writes, 3);
  EXPECT_EQ(term.pending(), 0u);  // the answer was asked for
  EXPECT_FALSE(rt.out.print);
}

TEST_F(PrintJobFixture, NAbandonsTheRestOfTheJob) {
  env.fail_write = 2;
  term.push('n');
  EXPECT_TRUE(print_job(s, 12, 8, half_piece_lines()));
  // What was sent before the failure, and nothing after it: no eject either.
  const std::string before =
      "\x1b"
      "E"
      "\x1b"
      "&a6L" +
      half_piece_bytes(2);
  EXPECT_EQ(printed(), before);
  EXPECT_FALSE(rt.out.print);
  // The echo is off again: console output no longer reaches the printer.
  rt.out.text("after");
  EXPECT_TRUE(rt.printer.finish());
  EXPECT_EQ(printed(), before);
}

TEST_F(PrintJobFixture, ALongJobGoesOutInLargePieces) {
  constexpr int kLines = 2000;
  EXPECT_TRUE(print_job(s, 12, 8, [&] {
    for (int i = 0; i < kLines; ++i) {
      rt.out.newline();
      rt.out.text("MAIL NAME " + std::to_string(i) + std::string(60, '.'));
    }
  }));
  std::string expected =
      "\x1b"
      "E"
      "\x1b"
      "&a6L";
  for (int i = 0; i < kLines; ++i)
    expected += "\r\nMAIL NAME " + std::to_string(i) + std::string(60, '.');
  expected += "\r\f";
  EXPECT_EQ(printed(), expected);
  EXPECT_EQ(static_cast<size_t>(env.writes),
            (expected.size() + Printer::kChunk - 1) / Printer::kChunk);
}

TEST_F(PrintJobFixture, APrintCommandThatFailsAtTheEndSendsTheJobAgainOnY) {
  std::string out = dir + "/second.out", flag = dir + "/failed-once";
  // The first job is read whole and then fails; the second goes to the file.
  env.printer = "|sh -c 'if [ -e " + flag + " ]; then cat > " + out +
                "; else cat >/dev/null; touch " + flag + "; exit 1; fi'";
  term.push('y');
  int runs = 0;
  EXPECT_TRUE(print_job(s, 12, 8, [&] {
    ++runs;
    three_lines()();
  }));
  EXPECT_EQ(runs, 2);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(),
            "\x1b"
            "E"
            "\x1b"
            "&a6L\r\none\r\ntwo\r\nthree\r\f");
}

TEST_F(PrintJobFixture, APrintCommandThatFailsAtTheEndIsDroppedOnN) {
  env.printer = "|sh -c 'cat >/dev/null; exit 3'";
  term.push('n');
  int runs = 0;
  EXPECT_TRUE(print_job(s, 12, 8, [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(rt.out.print);
}

}  // namespace
}  // namespace tavimo
