// One run of tavimo-deliver: the message read whole, every recipient checked, one copy
// published per recipient (all of them or, on a failure that may clear up, none), the
// notifications, and what the run remembers for a retry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "deliver/options.hh"
#include "mail/inbound_message.hh"
#include "runtime/os/env.hh"

namespace tavimo::deliver {

// Reads a message that needs MIME work (the rest never starts GMime): false, with the reason,
// when it is no message at all. It may also throw a Failure.
using MimeReader =
    std::function<bool(std::string_view raw, InboundMessage* out, std::string* error)>;

// Reads the message from standard input and delivers it. Returns the exit status; `*line`
// receives what to say on standard error ("" for a plain success).
int deliver_message(Env& env, const Options& options, const MimeReader& mime, std::string* line);

// The same for a message already read (`raw`, LF or CR LF line ends), by the same rules: the
// size limit, the loop check, complete or absent, never twice. Standard input and output
// are left alone (a server keeps its connection there); the notifications get /dev/null.
int deliver_text(Env& env, const Options& options, const MimeReader& mime, const std::string& raw,
                 std::string* line);

// Whether the post office has a user for each of options.names (with options.addresses)
// before any message is read: kDelivered (0), or kNoUser or kTempFail with `*line`.
int check_recipients(Env& env, const Options& options, std::string* line);

// Reads tavimo.conf and, run by root, becomes deliver-account (see Run). kDelivered, or
// kTempFail with `*line`.
int take_delivery_account(Env& env, const Options& options, std::string* line);

// The largest message the office takes with these options.
uint64_t size_limit(Env& env, const Options& options);

}  // namespace tavimo::deliver
