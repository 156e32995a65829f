/*
 * Exercises Printer against the kinds of destination TAVIMO_PRINTER can name: a plain file, a FIFO
 * and a shell command behind a leading bar. A job starts with the first successful write, which
 * makes the printer active, and ends with finish, discard or a failed write. The tests change the
 * variable on a live Printer and expect the next job or readiness check to follow it. Failures
 * must come back as false, without a hang or a signal ending the test program.
 */
#include "runtime/os/printer.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "files_test_util.hh"

namespace tavimo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Variables in vars win over the real environment and are looked up on every call, so a test can
// redirect a Printer that already exists.
class PrinterEnv : public EnvWrapper {
 public:
  PrinterEnv() : EnvWrapper(Env::posix()) {}
  std::map<std::string, std::string> vars;
  std::string getenv(const std::string& n) override {
    auto it = vars.find(n);
    return it != vars.end() ? it->second : target().getenv(n);
  }
};

TEST(Printer, FileIsCreatedThenAppendedTo) {
  TempDir dir;
  PrinterEnv env;
  env.vars["TAVIMO_PRINTER"] = dir / "out.prn";
  Printer p(env);
  EXPECT_TRUE(p.ready());
  EXPECT_FALSE(p.active());
  ASSERT_TRUE(p.write("first\r\n"));
  EXPECT_TRUE(p.active());
  ASSERT_TRUE(p.write("\x0c"));
  EXPECT_TRUE(p.finish());
  EXPECT_FALSE(p.active());
  // This write starts a second job, which must add to the file and not truncate what the first one
  // left.
  ASSERT_TRUE(p.write("second"));
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(read_file(dir / "out.prn"), "first\r\n\x0csecond");
}

TEST(Printer, NotReadyWhenThePathCannotBeWritten) {
  TempDir dir;
  PrinterEnv env;
  Printer p(env);
  // Neither failure may leave a job open: one path lacks its directory, the other names a device
  // that does not exist.
  for (std::string path : {dir / "nodir/out.prn", std::string("/dev/tavimo-no-such-printer")}) {
    env.vars["TAVIMO_PRINTER"] = path;
    EXPECT_FALSE(p.ready()) << path;
    EXPECT_FALSE(p.write("x")) << path;
    EXPECT_FALSE(p.active());
  }
}

TEST(Printer, FifoIsReadyOnlyWithAReader) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "lp0").c_str(), 0600), 0);
  PrinterEnv env;
  env.vars["TAVIMO_PRINTER"] = dir / "lp0";
  Printer p(env);
  EXPECT_FALSE(p.ready());
  EXPECT_FALSE(p.write("lost")) << "a write with no reader fails at once";
  p.discard();  // the job is given up
  // O_NONBLOCK lets the read end open with no writer present; a blocking open would hang this
  // single thread.
  int reader = ::open((dir / "lp0").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(p.ready());
  ASSERT_TRUE(p.write("job"));
  EXPECT_TRUE(p.finish());
  char buf[16];
  EXPECT_EQ(::read(reader, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "job");
  ::close(reader);
}

TEST(Printer, APrinterThatStopsTakingDataFailsTheWrite) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "lp0").c_str(), 0600), 0);
  PrinterEnv env;
  env.vars["TAVIMO_PRINTER"] = dir / "lp0";
  int reader = ::open((dir / "lp0").c_str(), O_RDONLY | O_NONBLOCK);  // never reads
  ASSERT_GE(reader, 0);
  Printer p(env);
  // The write is 1048576 bytes and nobody drains the FIFO, so this limit is what ends it; 200 ms
  // keeps the test short.
  p.set_stall_timeout_ms(200);
  // More than the pipe holds: the write must give up rather than wait for ever.
  EXPECT_FALSE(p.write(std::string(1 << 20, 'x')));
  EXPECT_FALSE(p.active());
  ::close(reader);
}

TEST(Printer, CommandGetsTheJobOnItsInput) {
  TempDir dir;
  PrinterEnv env;
  // The quotes keep the path one shell word, and the noise on both output streams checks that a
  // talkative command does not spoil the job.
  env.vars["TAVIMO_PRINTER"] = "|cat > '" + (dir / "got") + "'; echo noise; echo noise >&2";
  Printer p(env);
  EXPECT_TRUE(p.ready());
  ASSERT_TRUE(p.write("line\r\n"));
  ASSERT_TRUE(p.write(std::string(200000, 'p')));
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(read_file(dir / "got"), "line\r\n" + std::string(200000, 'p'));
}

TEST(Printer, FailingCommandFailsTheJob) {
  PrinterEnv env;
  env.vars["TAVIMO_PRINTER"] = "|cat >/dev/null; exit 3";
  Printer p(env);
  ASSERT_TRUE(p.write("x"));
  // The command read everything, so only its exit status of 3 can fail the job, and that is known
  // no earlier than finish.
  EXPECT_FALSE(p.finish());
  // A command that stops reading: the writes fail instead of ending the program.
  env.vars["TAVIMO_PRINTER"] = "|exit 0";
  bool all = true;
  // The first writes may still fit in the pipe before the command has gone, so the loop goes on
  // until one fails, up to 50 times 65536 bytes.
  for (int i = 0; i < 50 && all; ++i) all = p.write(std::string(65536, 'x'));
  EXPECT_FALSE(all);
  EXPECT_FALSE(p.active());
}

TEST(Printer, CommandReadinessLooksAlongPath) {
  TempDir dir;
  std::string lp = dir / "lp";
  write_file(lp, "#!/bin/sh\ncat >/dev/null\n");
  ASSERT_EQ(::chmod(lp.c_str(), 0755), 0);
  PrinterEnv env;
  Printer p(env);
  // The search path is replaced as well, so the result does not depend on whether this machine has
  // an lp; the missing first directory must be passed over.
  env.vars["PATH"] = "/nonexistent:" + dir.path();
  EXPECT_TRUE(p.ready()) << "unset: the lp command";
  // Readiness depends on the command word alone: lp is looked up and "-d office" is not.
  env.vars["TAVIMO_PRINTER"] = "|lp -d office";
  EXPECT_TRUE(p.ready());
  env.vars["TAVIMO_PRINTER"] = "|tavimo-no-such-spooler -x";
  EXPECT_FALSE(p.ready());
  env.vars["TAVIMO_PRINTER"] = "|" + lp;
  EXPECT_TRUE(p.ready());
  env.vars["TAVIMO_PRINTER"] = "|   ";
  EXPECT_FALSE(p.ready());
  // This directory was never made, so with the variable unset again the default lp command cannot
  // be found.
  env.vars["PATH"] = dir / "empty";
  env.vars.erase("TAVIMO_PRINTER");
  EXPECT_FALSE(p.ready());
}

}  // namespace
}  // namespace tavimo
