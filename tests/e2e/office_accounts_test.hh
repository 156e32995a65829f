// The fixture of tests that run the program under several unprivileged accounts at once: a
// post office whose users are those accounts, each program started at the main menu under
// its user's own account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {

class OfficeAccountsTest : public ::testing::Test {
 protected:
  explicit OfficeAccountsTest(std::vector<std::string> users = {"tvalice", "tvbob", "tvcarol"})
      : users_(std::move(users)) {}

  void SetUp() override {
    std::string why;
    if (!o.set_up(&why, users_)) GTEST_SKIP() << why;
  }

  const TestAccount& alice() { return o.account(0); }
  const TestAccount& bob() { return o.account(1); }
  const TestAccount& carol() { return o.account(2); }
  std::string in(const TestAccount& a, const std::string& name) {
    return o.maildir(a) + "/" + name;
  }

  std::unique_ptr<VTerm> start(const TestAccount& who, bool new_mail = false,
                               RunOptions extra = {}) {
    RunOptions opts = o.options(who);
    for (auto& [k, v] : extra.env) opts.env[k] = v;
    return start_at_menu(o.po(), who.mailid(), opts, new_mail);
  }

  void quit(std::unique_ptr<VTerm>& t) {
    ASSERT_TRUE(at_menu(*t));
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0);
  }

  RightsOffice o;

 private:
  std::vector<std::string> users_;
};

}  // namespace tavimo::test
