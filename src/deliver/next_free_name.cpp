#include "deliver/next_free_name.hh"

#include <cerrno>
#include <cstring>
#include <tuple>

#include "mail/msgfiles.hh"
#include "send/mail_copy.hh"

namespace tavimo::deliver {

namespace {

constexpr char kEndMark = 26;

LocalTime later(const LocalTime& a, const LocalTime& b) {
  const auto key = [](const LocalTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.seconds);
  };
  return key(a) < key(b) ? b : a;
}

// Where a copy's name starts: the present second, or the second after the one this user's
// last copy took when that is later (a burst), so that names sort in arrival order.
LocalTime first_second(Env& env, SeenRecord& seen) {
  const LocalTime now = env.now();
  const std::string last = seen.newest_path();
  int month = 0, day = 0, second = 0;
  if (!name_second(last.substr(last.find_last_of('/') + 1), &month, &day, &second)) return now;
  LocalTime taken = now;
  if (month != now.month || day != now.day) {
    // A burst that ran on past midnight.
    taken = env.local_time(env.epoch_ns() / 1000000000 + 86400);
    if (month != taken.month || day != taken.day) return now;
  } else if (second < now.seconds - 0.5) {
    return now;
  }
  taken.seconds = second;
  return next_second(taken);
}

}  // namespace

bool publish_under_free_name(Env& env, Files& files, SeenRecord& seen, const std::string& maildir,
                             const std::string& text, int64_t deadline_ns, std::string* published,
                             std::string* why) {
  // The name is chosen and recorded under the log's lock, then written and flushed without
  // it, beside other deliveries to the same user.
  if (!seen.hold_log(why)) return false;
  LocalTime t = first_second(env, seen);
  for (;;) {
    const std::string planned = mail_path(maildir, MSGNAME(t, ".NEW"));
    std::string host, error;
    if (!files.host_path(planned, &host, &error)) {
      seen.release_log();
      *why = error;
      return false;
    }
    const FileInfo there = env.stat(host);
    if (there.kind == FileInfo::Kind::kMissing) {
      const bool recorded = seen.intend(host, text + kEndMark);
      seen.release_log();
      if (!recorded) {
        *why = std::string("cannot record the delivery: ") + std::strerror(errno);
        return false;
      }
      std::string path;
      if (deliver_copy(files, maildir, text, t, &path)) {
        *published = host;
        return true;
      }
      if (errno != EEXIST) {
        const int e = errno;
        const std::string reason = refused_path_reason(files, path);
        *why = reason.empty() ? host + ": " + std::strerror(e) : reason;
        return false;
      }
    }
    if (env.epoch_ns() >= deadline_ns) {
      seen.release_log();
      *why = "no free message name in " + maildir + " before the deadline";
      return false;
    }
    if (!seen.hold_log(why)) return false;
    // After the newest name recorded meanwhile, too.
    t = later(next_second(t), first_second(env, seen));
  }
}

}  // namespace tavimo::deliver
