// tavimo-deliver --lmtp: LMTP (RFC 2033) on standard input and output, so that a mail server
// hands over many messages to one process. Each message is delivered to each recipient by the
// rules of a single delivery (delivery.hh), and each recipient gets its own reply after the
// data. A client that stays silent longer than the idle limit is told 421 and left.
#pragma once

#include "deliver/delivery.hh"
#include "deliver/options.hh"
#include "runtime/os/env.hh"

namespace tavimo::deliver {

// Recipients taken in one transaction; more are told 452 4.5.3, and the client sends them
// again in another.
inline constexpr size_t kMaxLmtpRecipients = 1000;

// Serves one LMTP connection on standard input and output until QUIT, its end, or the idle
// limit. The exit status: 0, or kTempFail when the office cannot be served at all.
int serve_lmtp(Env& env, const Options& options, const MimeReader& mime);

}  // namespace tavimo::deliver
