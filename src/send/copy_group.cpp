#include "send/copy_group.hh"

#include "runtime/runtime.hh"
#include "send/notify.hh"
#include "session/session.hh"

namespace tavimo {

CopyGroup::~CopyGroup() {
  for (Copy& copy : held_)
    if (copy.file.fd >= 0 && s_.rt.files.publish(&copy.file)) st_.addressees.served(copy.recno);
}

void CopyGroup::send() {
  Runtime& rt = s_.rt;
  if (st_.stopped || skipped_without_mail_directory(rt, st_)) return;
  Copy copy;
  if (!may_notify(s_)) {
    copy.maildir = rt.table.get("MAILDIR");
    stage_copy(rt.files, copy.maildir, copy_text(s_, st_), rt.env.now(), &copy.file);
  }
  if (copy.file.fd < 0) {
    publish();
    if (!st_.stopped) SENDONE(s_, st_);
    return;
  }
  copy.name = rt.table.get("NAME");
  copy.recno = rt.table.recno();
  held_.push_back(std::move(copy));
  if (held_.size() >= kSize) publish();
}

void CopyGroup::publish() {
  Runtime& rt = s_.rt;
  if (held_.empty()) return;
  ProcScope proc(rt.kb, "SENDONE");  // a retry below is SENDONE's, for F1 and the traps
  for (Copy& copy : held_) {
    if (st_.stopped) {
      rt.files.discard(&copy.file);
      continue;
    }
    // A failed flush or a name taken meanwhile leaves nothing behind: that copy is tried
    // again as any other.
    const Delivery d = rt.files.publish(&copy.file) ? Delivery::kWritten
                                                    : deliver_retrying(s_, copy.maildir, st_.text);
    tally_copy(rt, st_, d, copy.recno, copy.name);
  }
  held_.clear();
}

}  // namespace tavimo
