#include "runtime/table/table_replace.hh"

#include "runtime/os/files.hh"

namespace tavimo {

std::string folder_of(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

Replacement::~Replacement() {
  if (fd_ >= 0) env_.close(fd_);
  if (!temp_.empty() && !committed_) env_.remove(temp_);
}

int Replacement::begin() {
  fd_ = create_temp_beside(env_, host_, &temp_);
  if (fd_ < 0) return -1;
  FileInfo old = env_.stat(host_);
  if (old.kind == FileInfo::Kind::kRegular) {
    // Root may give the file back to its owner; anybody else keeps it but gives the group.
    if (!env_.set_owner(fd_, old.uid, old.gid)) env_.set_owner(fd_, uint32_t(-1), old.gid);
    env_.set_mode(fd_, old.mode & 0777);
  }
  return fd_;
}

bool Replacement::commit() {
  if (!env_.sync(fd_) || !env_.rename_replace(temp_, host_)) return false;
  committed_ = true;
  return env_.sync_dir(folder_of(host_));
}

}  // namespace tavimo
