#include "deliver/lmtp.hh"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "deliver/delivery.hh"
#include "deliver/exit_codes.hh"

namespace tavimo::deliver {

namespace {

constexpr size_t kMaxCommandLine = 4096;
constexpr size_t kReadChunk = 1 << 16;

// The connection: lines in, replies out. Replies wait in a buffer until the client has
// nothing more to say, so that a pipelining client gets them in one write.
class Connection {
 public:
  Connection(Env& env, int in, int out, int idle_ms)
      : env_(env), in_(in), out_(out), idle_ms_(idle_ms) {}

  // The next piece of a line: up to its end (without CR LF; `*complete`), or `max` bytes of a
  // longer one. false at the end of the input, on an error, or after the idle limit
  // (timed_out()).
  bool piece(std::string* out, bool* complete, size_t max) {
    for (;;) {
      const size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos && nl - pos_ <= max) {
        size_t end = nl;
        if (end > pos_ && buf_[end - 1] == '\r') --end;
        out->assign(buf_, pos_, end - pos_);
        pos_ = nl + 1;
        *complete = true;
        return true;
      }
      if (buf_.size() - pos_ > max) {
        // A CR held back, in case its LF follows.
        size_t take = max;
        if (buf_[pos_ + take - 1] == '\r') --take;
        out->assign(buf_, pos_, take);
        pos_ += take;
        *complete = false;
        return true;
      }
      if (!fill()) return false;
    }
  }

  void reply(const std::string& text) {
    std::string line = text;
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    pending_ += line + "\r\n";
  }

  bool flush() {
    if (pending_.empty()) return true;
    const bool ok = env_.write(out_, pending_.data(), pending_.size());
    pending_.clear();
    return ok;
  }

  bool timed_out() const { return timed_out_; }

 private:
  bool fill() {
    if (!flush()) return false;
    const int ready = env_.wait_readable(in_, idle_ms_);
    if (ready == 0) timed_out_ = true;
    if (ready <= 0) return false;
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[kReadChunk];
    const long n = env_.read_some(in_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  Env& env_;
  const int in_, out_, idle_ms_;
  std::string buf_, pending_;
  size_t pos_ = 0;
  bool timed_out_ = false;
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "FROM:<a@b> SIZE=12": the address between the brackets and the parameters after them;
// false when the argument does not start with `keyword` and a colon.
bool path_argument(const std::string& arg, const std::string& keyword, std::string* address,
                   std::string* params) {
  if (upper(arg.substr(0, keyword.size() + 1)) != keyword + ":") return false;
  std::string rest = arg.substr(keyword.size() + 1);
  const size_t open = rest.find_first_not_of(' ');
  if (open == std::string::npos || rest[open] != '<') return false;
  const size_t close = rest.find('>', open);
  if (close == std::string::npos) return false;
  *address = rest.substr(open + 1, close - open - 1);
  *params = upper(rest.substr(close + 1));
  return true;
}

// The reply to one recipient after the data, from a delivery's status and line.
std::string recipient_reply(int status, const std::string& line, const std::string& rcpt) {
  if (status == kDelivered) return "250 2.0.0 <" + rcpt + "> delivered";
  const std::string code = line.substr(0, line.find(' '));
  if (!code.empty() && code[0] == '4') return "451 " + line;
  if (code == "5.1.1") return "550 " + line;
  if (code == "5.3.4") return "552 " + line;
  return "554 " + line;
}

class Session {
 public:
  Session(Env& env, const Options& o, const MimeReader& mime, Connection& c)
      : env_(env), o_(o), mime_(mime), c_(c) {}

  int run() {
    std::string line;
    if (take_delivery_account(env_, o_, &line) != kDelivered) {
      c_.reply("421 " + line);
      c_.flush();
      return kTempFail;
    }
    const std::string host = env_.host_name();
    c_.reply("220 " + (host.empty() ? std::string("localhost") : host) +
             " LMTP tavimo-deliver ready");
    for (;;) {
      bool complete = false;
      if (!c_.piece(&line, &complete, kMaxCommandLine)) break;
      if (!complete) {
        skip_rest_of_line();
        c_.reply("500 5.5.2 line too long");
        continue;
      }
      if (!command(line)) break;
    }
    if (c_.timed_out()) c_.reply("421 4.4.2 idle too long, closing the connection");
    c_.flush();
    return kDelivered;
  }

 private:
  void skip_rest_of_line() {
    std::string rest;
    bool complete = false;
    while (c_.piece(&rest, &complete, kMaxCommandLine) && !complete) {
    }
  }

  void reset() {
    in_transaction_ = false;
    sender_.clear();
    recipients_.clear();
  }

  // One command; false when the connection is to end.
  bool command(const std::string& line) {
    const size_t sp = line.find(' ');
    const std::string verb = upper(line.substr(0, sp));
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (verb == "LHLO") {
      reset();
      greeted_ = true;
      limit_ = size_limit(env_, o_);
      const std::string host = env_.host_name();
      c_.reply("250-" + (host.empty() ? std::string("localhost") : host));
      c_.reply("250-PIPELINING");
      c_.reply("250-ENHANCEDSTATUSCODES");
      c_.reply("250-8BITMIME");
      c_.reply("250 SIZE " + std::to_string(limit_));
    } else if (verb == "HELO" || verb == "EHLO") {
      c_.reply("500 5.5.1 this is LMTP: say LHLO");
    } else if (verb == "MAIL") {
      mail(arg);
    } else if (verb == "RCPT") {
      rcpt(arg);
    } else if (verb == "DATA") {
      return data();
    } else if (verb == "RSET") {
      reset();
      c_.reply("250 2.0.0 OK");
    } else if (verb == "NOOP") {
      c_.reply("250 2.0.0 OK");
    } else if (verb == "VRFY") {
      c_.reply("252 2.5.0 send the message and see");
    } else if (verb == "QUIT") {
      c_.reply("221 2.0.0 bye");
      return false;
    } else {
      c_.reply("500 5.5.2 unknown command");
    }
    return true;
  }

  void mail(const std::string& arg) {
    std::string address, params;
    if (!greeted_) return c_.reply("503 5.5.1 LHLO first");
    if (in_transaction_) return c_.reply("503 5.5.1 a sender was given already");
    if (!path_argument(arg, "FROM", &address, &params))
      return c_.reply("501 5.5.4 syntax: MAIL FROM:<address>");
    if (limit_ == 0) return c_.reply("451 4.3.0 the post office's settings cannot be read");
    const size_t size_at = params.find("SIZE=");
    if (size_at != std::string::npos &&
        std::strtoull(params.c_str() + size_at + 5, nullptr, 10) > limit_) {
      return c_.reply("552 5.3.4 the message is larger than the limit of " +
                      std::to_string(limit_) + " bytes");
    }
    in_transaction_ = true;
    sender_ = address;
    c_.reply("250 2.1.0 OK");
  }

  void rcpt(const std::string& arg) {
    std::string address, params;
    if (!in_transaction_) return c_.reply("503 5.5.1 MAIL first");
    if (!path_argument(arg, "TO", &address, &params) || address.empty())
      return c_.reply("501 5.5.4 syntax: RCPT TO:<address>");
    if (recipients_.size() >= kMaxLmtpRecipients)
      return c_.reply("452 4.5.3 too many recipients in one transaction");
    std::string line;
    const int status = check_recipients(env_, for_recipient(address), &line);
    if (status != kDelivered) return c_.reply(recipient_reply(status, line, address));
    recipients_.push_back(address);
    c_.reply("250 2.1.5 OK");
  }

  // The options of a single delivery of the message to `address`.
  Options for_recipient(const std::string& address) const {
    Options one = o_;
    one.lmtp = false;
    one.names = {address};
    one.addresses = {address};
    one.sender = sender_;
    return one;
  }

  // Reads the message (dot-stuffed, to the line "."), then delivers it to each recipient and
  // replies for each. false when the connection ended before the message did.
  bool data() {
    if (!in_transaction_) {
      c_.reply("503 5.5.1 MAIL first");
      return true;
    }
    if (recipients_.empty()) {
      c_.reply("503 5.5.1 no valid recipients");
      return true;
    }
    c_.reply("354 go ahead; end with a line holding only .");
    std::string message, piece;
    bool line_start = true, complete = false, over = false;
    uint64_t size = 0;
    for (;;) {
      if (!c_.piece(&piece, &complete, kReadChunk)) return false;
      if (line_start && complete && piece == ".") break;
      if (line_start && !piece.empty() && piece[0] == '.') piece.erase(0, 1);
      size += piece.size() + (complete ? 1 : 0);
      line_start = complete;
      if (over) continue;
      if (size > limit_) {
        over = true;
        message.clear();
        message.shrink_to_fit();
        continue;
      }
      message += piece;
      if (complete) message += '\n';
    }
    for (const std::string& rcpt : recipients_) {
      if (over) {
        c_.reply("552 5.3.4 the message is larger than the limit of " + std::to_string(limit_) +
                 " bytes");
        continue;
      }
      std::string line;
      const int status = deliver_text(env_, for_recipient(rcpt), mime_, message, &line);
      c_.reply(recipient_reply(status, line, rcpt));
    }
    reset();
    return true;
  }

  Env& env_;
  const Options& o_;
  const MimeReader& mime_;
  Connection& c_;
  bool greeted_ = false, in_transaction_ = false;
  uint64_t limit_ = 0;
  std::string sender_;
  std::vector<std::string> recipients_;
};

}  // namespace

int serve_lmtp(Env& env, const Options& options, const MimeReader& mime) {
  // The connection moves off standard input and output, which the notification commands
  // then find on /dev/null.
  const int in = env.duplicate(0), out = env.duplicate(1);
  if (in < 0 || out < 0 || !env.redirect_to_null(0) || !env.redirect_to_null(1)) return kTempFail;
  Connection c(env, in, out, options.idle_seconds * 1000);
  const int status = Session(env, options, mime, c).run();
  env.close(in);
  env.close(out);
  return status;
}

}  // namespace tavimo::deliver
