// A printer command that cannot be run is said to be one, with its name and the reason,
// instead of the alert about a printer's power and paper.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

TEST(PrinterCommand, OneThatCannotBeRunIsNamedWithTheReason) {
  PostOffice po;
  po.write_table({{"BOB", po.make_maildir("bob")}});
  const std::string bin = po.make_maildir("bin", 0755);
  PostOffice::write_file(bin + "/noexec", "#!/bin/sh\ncat >/dev/null\n");
  ::chmod((bin + "/noexec").c_str(), 0644);
  PostOffice::write_file(bin + "/lost", "#!/nonexistent/interpreter\n");
  ::chmod((bin + "/lost").c_str(), 0755);
  struct Case {
    const char* what;
    const char* printer;  // TAVIMO_PRINTER; null: unset
    std::string program, reason;
  };
  const Case cases[] = {
      {"the default lp, not installed", nullptr, "lp", "(not found on the PATH (" + bin + "))"},
      {"a command on no folder of the PATH", "|nosuchlp -d office", "nosuchlp",
       "(not found on the PATH (" + bin + "))"},
      {"a file that may not be run", "|noexec", "noexec",
       "(" + bin + "/noexec: Permission denied)"},
      {"a script whose interpreter is missing", "|lost", "lost",
       "(the shell could not find it (exit status 127))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.env["PATH"] = bin;
    if (c.printer != nullptr) o.env["TAVIMO_PRINTER"] = c.printer;
    auto t = start_at_menu(po, "bob", o);
    t->send("UP");
    const std::string said =
        "The printer command " + c.program + " could not be run, press any key to return...";
    ASSERT_TRUE(t->wait_for(said, 12));
    // At the not-ready message's column, or as far left as the text needs.
    EXPECT_TRUE(shows_at(*t, said, 12, std::min(8, 80 - static_cast<int>(said.size()))));
    EXPECT_TRUE(shows_at(*t, c.reason, 11, std::min(8, 80 - static_cast<int>(c.reason.size()))));
    EXPECT_EQ(t->screen().find("The printer does not respond"), std::string::npos);
    t->send(" ");
    ASSERT_TRUE(at_menu(*t));
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0);
  }
}

// A command that takes the job and fails: the printer alert, with what the command said
// below its own text.
TEST(PrinterCommand, OneThatFailsHasItsOwnErrorInTheAlert) {
  PostOffice po;
  po.write_table({{"BOB", po.make_maildir("bob")}});
  RunOptions o;
  o.env["TAVIMO_PRINTER"] =
      "|cat >/dev/null; echo 'request refused' ; "
      "echo 'lp: Error - The printer or class does not exist.' >&2; exit 1";
  auto t = start_at_menu(po, "bob", o);
  t->send("UP");
  ASSERT_TRUE(t->wait_for("Retry Printout (Y/N)"));
  EXPECT_TRUE(t->wait_for("the printout will be aborted."));
  const int alert = [&] {
    for (int r = 0; r < 25; ++r)
      if (t->row(r).find("the printout will be aborted.") != std::string::npos) return r;
    return -1;
  }();
  ASSERT_GE(alert, 0) << t->screen();
  EXPECT_NE(t->row(alert + 2).find("The printer command said:"), std::string::npos) << t->screen();
  EXPECT_NE(t->row(alert + 3).find("lp: Error - The printer or class does not exist."),
            std::string::npos)
      << t->screen();
  t->send("n");
  ASSERT_TRUE(at_menu(*t));
  // A printer that fails without a word shows the alert alone.
  o.env["TAVIMO_PRINTER"] = "|cat >/dev/null; exit 1";
  auto quiet = start_at_menu(po, "bob", o);
  quiet->send("UP");
  ASSERT_TRUE(quiet->wait_for("Retry Printout (Y/N)"));
  EXPECT_EQ(quiet->screen().find("The printer command said:"), std::string::npos);
}

}  // namespace
}  // namespace tavimo::test
