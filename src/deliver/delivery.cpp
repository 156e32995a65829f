#include "deliver/delivery.hh"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "deliver/exit_codes.hh"
#include "deliver/next_free_name.hh"
#include "deliver/seen_messages.hh"
#include "directory/addresses.hh"
#include "directory/office_config.hh"
#include "directory/postoffice.hh"
#include "mail/message_date.hh"
#include "mail/plain_inbound.hh"
#include "runtime/base/errors.hh"
#include "runtime/os/files.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/text.hh"
#include "send/notification_command.hh"
#include "session/expansion.hh"

namespace tavimo::deliver {

namespace {

constexpr size_t kReadChunk = 1 << 16;

std::string in_folder(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '/' || (name.size() > 1 && name[1] == ':')) return name;
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Standard input, whole. A message over `limit` is read to its end all the same (a mail
// server takes a reader that stops early for a broken connection) and then refused.
std::string read_message(Env& env, uint64_t limit) {
  std::string raw;
  char buf[kReadChunk];
  bool over = false;
  for (;;) {
    const long n = env.read_some(0, buf, sizeof buf);
    if (n < 0) {
      throw Failure{kTempFail,
                    std::string("4.3.0 cannot read the message: ") + std::strerror(errno)};
    }
    if (n == 0) break;
    if (over) continue;
    if (raw.size() + static_cast<size_t>(n) > limit) {
      over = true;
      raw.clear();
      raw.shrink_to_fit();
      continue;
    }
    raw.append(buf, static_cast<size_t>(n));
  }
  if (over) {
    throw Failure{kBadData, "5.3.4 the message is larger than the limit of " +
                                std::to_string(limit) + " bytes"};
  }
  return raw;
}

// The host's own mail domains: /etc/mailname, the host name, localhost, and the office's.
std::vector<std::string> local_domains(Env& env, const OfficeConfig& config) {
  std::vector<std::string> out = config.local_domains;
  out.push_back("localhost");
  for (const char* path : {"/etc/mailname", "/proc/sys/kernel/hostname"}) {
    const int fd = env.open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    char buf[256];
    const long n = env.pread(fd, buf, sizeof buf, 0);
    env.close(fd);
    if (n <= 0) continue;
    std::string name(buf, static_cast<size_t>(n));
    name = lower(trim(name.substr(0, name.find('\n'))));
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// The names a notification command sees: the recipient's record, the sender as USER, and the
// control characters of the bracket notation, as in the program's session.
class RecipientScope : public NameScope {
 public:
  RecipientScope(const UserRow& row, std::string user) : row_(row), user_(std::move(user)) {}
  std::optional<Value> lookup(const std::string& n) const override {
    if (n == "NAME") return row_.name;
    if (n == "MAILDIR") return row_.maildir;
    if (n == "COMMAND") return row_.command;
    if (n == "FULLNAME") return row_.fullname;
    if (n == "LOCATION") return row_.location;
    if (n == "PHONE") return row_.phone;
    if (n == "GROUPS") return row_.groups;
    if (n == "USER") return user_;
    if (n == "BEL") return std::string(1, 7);
    if (n == "CR") return std::string(1, 13);
    if (n == "ESC") return std::string(1, 27);
    if (n == "FF") return std::string(1, 12);
    if (n == "LF") return std::string(1, 10);
    return std::nullopt;
  }

 private:
  const UserRow& row_;
  std::string user_;
};

struct Recipient {
  UserRow row;
  std::string maildir;  // as the table gives it, whole
  std::unique_ptr<SeenRecord> seen;
  bool already = false;
  std::string published;  // host path of the copy this run published
};

class Run {
 public:
  // `given`: the message already read, or nullptr to read it from standard input.
  Run(Env& env, const Options& o, const MimeReader* mime = nullptr,
      const std::string* given = nullptr)
      : env_(env),
        o_(o),
        mime_(mime),
        given_(given),
        deadline_ns_(env.epoch_ns() + o.deadline_seconds * 1000000000LL) {}

  // tavimo.conf read, and the account the run works as taken; the size limit.
  uint64_t begin() {
    office_ = o_.office.empty() ? env_.getenv("TAVIMO_OFFICE") : o_.office;
    std::string error;
    if (!read_office_config(env_, office_, &config_, &error))
      throw Failure{kTempFail, "4.3.0 " + error};
    become_delivery_account();
    uint64_t limit = config_.deliver_size_limit;
    if (o_.size_limit) limit = std::min(limit, *o_.size_limit);
    return limit;
  }

  // Every name a user of the office, or a Failure.
  void check_names() {
    begin();
    PostOffice po(env_, office_);
    po.set_wait(true, nullptr);
    po.set_wait_limit(remaining_ms());
    find_recipients(po, InboundMessage{});
  }

  int go() {
    const uint64_t limit = begin();
    std::string read;
    if (given_ && given_->size() > limit) {
      throw Failure{kBadData, "5.3.4 the message is larger than the limit of " +
                                  std::to_string(limit) + " bytes"};
    }
    if (!given_) read = read_message(env_, limit);
    const std::string& raw = given_ ? *given_ : read;
    std::string error;
    std::string_view message(raw);
    // The mbox separator some servers put first is no header.
    if (message.rfind("From ", 0) == 0) {
      const size_t nl = message.find('\n');
      message.remove_prefix(nl == std::string_view::npos ? message.size() : nl + 1);
    }
    InboundMessage in;
    // Most mail from cron and the system needs no MIME work.
    if (!convert_plain_inbound(message, &in) && !(*mime_)(message, &in, &error))
      throw Failure{kBadData, "5.6.0 " + error};

    PostOffice po(env_, office_);
    po.set_wait(true, nullptr);
    po.set_wait_limit(remaining_ms());
    std::vector<Recipient> recipients;
    std::string sender;
    {
      PostOffice::Reading reading(po);
      recipients = find_recipients(po, in);
      sender = sender_line(po, in);
    }
    const std::string key = message_key(in.message_id, message);
    const std::string state = in_folder(office_, config_.deliver_state);

    std::vector<Recipient*> pending;
    for (Recipient& r : recipients) {
      r.seen = std::make_unique<SeenRecord>(env_);
      if (!r.seen->open(state, r.row.name, key, deadline_ns_, &error)) {
        throw Failure{kTempFail, "4.3.0 " + error};
      }
      r.already = r.seen->delivered();
      if (!r.already) pending.push_back(&r);
    }

    ErrorHandler* errors = &stop_gap_;
    Files files(env_, errors);
    // The name's walk and the copy's walk pass the same folders.
    Files::TrustCheckedFolders trust(files);
    for (Recipient* r : pending) {
      const std::string text = "From: " + sender + "\r\nTo:   " + table_text_to_utf8(r->row.name) +
                               "\r\nDate: " + date_and_time(env_.now(), true) + "\r\n\r\n" +
                               in.readable;
      std::string why;
      if (!publish_under_free_name(env_, files, *r->seen, r->maildir, text, deadline_ns_,
                                   &r->published, &why)) {
        withdraw(recipients);
        throw Failure{kTempFail,
                      "4.2.0 cannot deliver to " + table_text_to_utf8(r->row.name) + ": " + why};
      }
    }

    if (o_.notify && !pending.empty()) {
      // The server reads standard output and error for its log; the notifications are the
      // recipients' business.
      if (!given_) {
        env_.redirect_to_null(0);
        env_.redirect_to_null(1);
      }
      for (Recipient* r : pending) notify(*r, sender);
    }
    for (Recipient* r : pending) r->seen->published();
    return kDelivered;
  }

 private:
  const std::vector<std::string>& domains() {
    if (domains_.empty()) domains_ = local_domains(env_, config_);
    return domains_;
  }

  // Run by root (an administrator trying it by hand), the agent works as deliver-account,
  // so that the state it leaves is the account's and the mail server's next delivery can
  // write it.
  void become_delivery_account() {
    const std::string& name = config_.deliver_account;
    if (env_.user_id() != 0 || name.empty()) return;
    Account who;
    if (!env_.account(name, &who))
      throw Failure{kTempFail, "4.3.0 deliver-account " + name + " is no account of this host"};
    if (who.uid != 0 && !env_.become(who)) {
      throw Failure{kTempFail,
                    "4.3.0 cannot work as deliver-account " + name + ": " + std::strerror(errno)};
    }
  }

  int remaining_ms() const {
    return static_cast<int>(std::max<int64_t>(0, (deadline_ns_ - env_.epoch_ns()) / 1000000));
  }

  std::optional<UserRow> find_user(PostOffice& po, const std::string& name_utf8) {
    try {
      return po.find(utf8_to_upper_table_text(name_utf8));
    } catch (const AdminError& e) {
      throw Failure{kTempFail, std::string("4.3.0 ") + e.what()};
    } catch (const ProgramEnd& e) {
      throw Failure{kTempFail, "4.3.0 " + e.message};
    }
  }

  std::vector<Recipient> find_recipients(PostOffice& po, const InboundMessage& in) {
    std::vector<Recipient> out;
    for (size_t i = 0; i < o_.names.size(); ++i) {
      std::string name;
      // The address the server was given may be mapped where its local part is not.
      if (!o_.addresses.empty()) {
        const std::string& a = o_.addresses.size() == 1 ? o_.addresses[0] : o_.addresses[i];
        name = config_.alias_of(a);
      }
      if (name.empty()) name = recipient_name(config_, o_.names[i]);
      std::optional<UserRow> row = name.empty() ? std::nullopt : find_user(po, name);
      if (!row) {
        throw Failure{kNoUser, "5.1.1 " + screen_safe_text(o_.names[i]) +
                                   ": no such user in the Tavimo post office"};
      }
      if (row->maildir.empty()) {
        throw Failure{kNoUser, "5.1.1 " + name + ": the user has no mail directory"};
      }
      const bool twice = std::any_of(out.begin(), out.end(),
                                     [&](const Recipient& r) { return r.row.name == row->name; });
      if (twice) continue;
      // A Delivered-To written on an earlier pass for this user (an address of this host that
      // stands for it): the message came round.
      for (size_t k = in.delivered_to_here; k < in.delivered_to.size(); ++k) {
        const std::string n = sender_name(config_, in.delivered_to[k], domains());
        if (!n.empty() && utf8_to_upper_table_text(n) == row->name)
          throw Failure{kBadData, "5.4.6 mail forwarding loop for " + name};
      }
      Recipient r;
      r.maildir = in_folder(office_, row->maildir);
      r.row = std::move(*row);
      out.push_back(std::move(r));
    }
    return out;
  }

  // The program's From line: a user's mail name and one blank, or the address as it is.
  std::string sender_line(PostOffice& po, const InboundMessage& in) {
    std::string address = o_.sender.value_or("");
    if (address == "<>") address.clear();
    if (address.empty()) address = in.sender;
    // One line, whatever the server passed.
    address = screen_safe_text(trim(address));
    for (char& c : address)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (address.empty()) return "(unknown sender)";
    const std::string name = sender_name(config_, address, domains());
    if (!name.empty()) {
      if (std::optional<UserRow> row = find_user(po, name))
        return table_text_to_utf8(row->name) + " ";
    }
    return address;
  }

  // Nothing is left behind when the run fails: copies it published are taken back. One that
  // cannot be removed stays recorded, so that the retry does not deliver it twice.
  void withdraw(std::vector<Recipient>& recipients) {
    for (Recipient& r : recipients) {
      if (r.published.empty()) continue;
      if (!env_.remove(r.published)) r.seen->published();
    }
  }

  void notify(Recipient& r, const std::string& sender) {
    if (r.row.command.empty()) return;
    RecipientScope scope(r.row, sender);
    FunctionTable functions;
    add_expansion_function(functions);
    ExprContext ctx{scope, functions, stop_gap_, ErrorWhere{}, true, &env_};
    std::string command;
    try {
      command = quiet_expansion(r.row.command, ctx);
    } catch (...) {
      return;  // a command that cannot be expanded does nothing, as in the program
    }
    run_notification(env_, "", command, false, "");
  }

  Env& env_;
  const Options& o_;
  const MimeReader* mime_;
  const std::string* given_;
  const int64_t deadline_ns_;
  std::string office_;
  OfficeConfig config_;
  std::vector<std::string> domains_;  // read when first needed
  StopGapErrors stop_gap_;
};

}  // namespace

namespace {

// Runs `f` on a Run, turning what it throws into the status and line.
template <typename F>
int guarded(std::string* line, F f) {
  line->clear();
  try {
    return f();
  } catch (const Failure& fail) {
    *line = fail.line;
    return fail.status;
  } catch (const ProgramEnd& e) {
    *line = "4.3.0 " + e.message;
    return kTempFail;
  } catch (const std::exception& e) {
    *line = std::string("4.3.0 ") + e.what();
    return kTempFail;
  }
}

}  // namespace

int deliver_message(Env& env, const Options& options, const MimeReader& mime, std::string* line) {
  return guarded(line, [&] { return Run(env, options, &mime).go(); });
}

int deliver_text(Env& env, const Options& options, const MimeReader& mime, const std::string& raw,
                 std::string* line) {
  return guarded(line, [&] { return Run(env, options, &mime, &raw).go(); });
}

int check_recipients(Env& env, const Options& options, std::string* line) {
  return guarded(line, [&] {
    Run(env, options).check_names();
    return kDelivered;
  });
}

int take_delivery_account(Env& env, const Options& options, std::string* line) {
  return guarded(line, [&] {
    Run(env, options).begin();
    return kDelivered;
  });
}

uint64_t size_limit(Env& env, const Options& options) {
  std::string line;
  uint64_t limit = 0;
  guarded(&line, [&] {
    limit = Run(env, options).begin();
    return kDelivered;
  });
  return limit;
}

}  // namespace tavimo::deliver
