// Helpers of the maintenance, listing, help and error tests: reaching the main menu, reading
// screen cells by column, and reading the user table back from its file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/term/screen.hh"

namespace tavimo::test {

inline std::string trim_blanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// `n` cells of `row` from column `col` (frame characters count as one column).
inline std::string cells(VTerm& t, int row, int col, int n) {
  std::u32string r = from_utf8(t.row(row));
  if (static_cast<size_t>(col) >= r.size()) return "";
  return to_utf8(r.substr(static_cast<size_t>(col), static_cast<size_t>(n)));
}

// Waits for `text` at exactly row, col.
inline ::testing::AssertionResult shows_at(VTerm& t, const std::string& text, int row, int col,
                                           int timeout_ms = 5000) {
  if (!t.wait_for(text, row, timeout_ms) ||
      cells(t, row, col, static_cast<int>(from_utf8(text).size())) != text) {
    return ::testing::AssertionFailure()
           << "\"" << text << "\" not at row " << row << ", column " << col << ":\n"
           << t.screen();
  }
  return ::testing::AssertionSuccess();
}

// Row 24 shows `message` centred.
inline ::testing::AssertionResult centred_on_24(VTerm& t, const std::string& message) {
  if (!t.wait_for(message, 24, 3000))
    return ::testing::AssertionFailure() << "row 24: " << t.row(24);
  std::string row = t.row(24);
  if (trim_blanks(row) != message) return ::testing::AssertionFailure() << "row 24: " << row;
  int lead = static_cast<int>(row.find_first_not_of(' '));
  int want = (80 - static_cast<int>(message.size())) / 2;
  if (lead < want - 1 || lead > want + 1)
    return ::testing::AssertionFailure() << "message starts at column " << lead;
  return ::testing::AssertionSuccess();
}

inline constexpr const char* kMenuQuit = "Q)uit the program";

// Starts the program in the post office as `mailid` and waits for the main menu; with
// `new_mail`, declines the announcement of waiting mail first.
inline std::unique_ptr<VTerm> start_at_menu(const PostOffice& po, const std::string& mailid,
                                            RunOptions o = {}, bool new_mail = false) {
  RunOptions base = po.options(mailid);
  for (auto& [k, v] : o.env) base.env[k] = v;
  base.uid = o.uid;
  base.gid = o.gid;
  base.groups = o.groups;
  base.mount_ns_fd = o.mount_ns_fd;
  auto t = std::make_unique<VTerm>(TAVIMO_BINARY, base);
  if (new_mail) {
    EXPECT_TRUE(shows(*t, "You have electronic mail, do you want to read it? (Y/N) "));
    t->send("n");
  }
  EXPECT_TRUE(shows(*t, kMenuQuit, 21, 10000));
  return t;
}

// Back at the main menu after an action.
inline ::testing::AssertionResult at_menu(VTerm& t, int timeout_ms = 5000) {
  if (!t.wait_for(kMenuQuit, 21, timeout_ms) || !t.wait_for("(Tavimo)", 6, 1000))
    return ::testing::AssertionFailure() << "not at the main menu:\n" << t.screen();
  return ::testing::AssertionSuccess();
}

// Polls `done` until it holds (for effects on files that the screen does not show).
template <typename Pred>
bool wait_until(Pred done, int timeout_ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The user table as stored: every record with its deletion mark and fields.
struct StoredUser {
  bool deleted = false;
  std::map<std::string, std::string> f;
};

inline std::vector<StoredUser> stored_users(const PostOffice& po) {
  std::string d = PostOffice::read_file(po.path("MAILDATA.DBF"));
  std::vector<StoredUser> out;
  if (d.size() < 32) return out;
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8;
  };
  uint32_t count = u16(4) | u16(6) << 16;
  uint32_t hdrlen = u16(8), reclen = u16(10);
  std::vector<std::pair<std::string, int>> fields;
  for (size_t at = 32; at + 32 <= hdrlen && d[at] != '\x0d'; at += 32) {
    std::string name(d.data() + at, 11);
    name.resize(name.find('\0') == std::string::npos ? 11 : name.find('\0'));
    fields.emplace_back(name, static_cast<unsigned char>(d[at + 16]));
  }
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = hdrlen + static_cast<size_t>(i) * reclen;
    if (at + reclen > d.size()) break;
    StoredUser u;
    u.deleted = d[at] == '*';
    size_t off = at + 1;
    for (const auto& [name, w] : fields) {
      u.f[name] = d.substr(off, static_cast<size_t>(w));
      off += static_cast<size_t>(w);
    }
    out.push_back(u);
  }
  return out;
}

// The stored record whose trimmed NAME is `name` and that is not deleted; null when none.
inline const StoredUser* active_user(const std::vector<StoredUser>& users,
                                     const std::string& name) {
  for (const auto& u : users)
    if (!u.deleted && trim_blanks(u.f.at("NAME")) == name) return &u;
  return nullptr;
}

inline PoUser user(std::string name, std::string fullname = "", std::string location = "",
                   std::string phone = "", std::string groups = "") {
  PoUser u(std::move(name));
  u.fullname = std::move(fullname);
  u.location = std::move(location);
  u.phone = std::move(phone);
  u.groups = std::move(groups);
  return u;
}

}  // namespace tavimo::test
