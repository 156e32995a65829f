// The mail directory of a user entered or altered on the maintenance screens.
#pragma once

namespace tavimo {

struct Session;

// When the current record names a mail directory that does not exist: makes it as
// tavimo-admin does when this account may give it to the user (root, or the user's own
// account); otherwise, or when that fails, says what the administrator must run.
void make_missing_mail_dir(Session& s);

}  // namespace tavimo
