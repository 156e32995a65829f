// tavimo-admin check's word on the post office's file system: the kind named, the settings
// it needs, and mount options that break sharing between workstations as faults.
#include <gtest/gtest.h>

#include "directory/file_server_check.hh"
#include "runtime/os/env.hh"

namespace tavimo {
namespace {

// Answers file_system() with one fixed record, whatever path is asked, on top of the posix Env. A
// row of the table can thus stand for an NFS or SMB mount that the test machine does not have.
class MountedEnv : public EnvWrapper {
 public:
  explicit MountedEnv(FileSystem fs) : EnvWrapper(Env::posix()), fs_(std::move(fs)) {}
  bool file_system(const std::string&, FileSystem* out) override {
    *out = fs_;
    return true;
  }

 private:
  FileSystem fs_;
};

// True when some line contains the text; all lines are searched, the first included.
bool any_has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

struct Case {
  uint64_t magic;
  const char* type;
  const char* options;
  const char* named;  // in the first line
  const char* needs;  // in a later line
  const char* fault;  // "" for none
};

TEST(FileServerCheck, NamesTheFileSystemItsSettingsAndFaults) {
  // The two FUSE rows share one magic and one device, so the report has to go by the mount type to
  // name GlusterFS apart from sshfs. The same options can pass on one row and fault on another
  // only through what differs in type or value: cache=strict is advice, cache=loose a fault.
  const Case cases[] = {
      {0x65735546, "fuse.glusterfs", "rw,allow_other", "GlusterFS (FUSE)",
       "--direct-io-mode=enable", ""},
      {0x65735546, "fuse.sshfs", "rw", "FUSE", "own caches", ""},
      {0x6969, "nfs4", "rw,vers=4.2,local_lock=none", "NFS", "no nocto", ""},
      {0x6969, "nfs", "rw,vers=3,nolock", "NFS", "NFSv4 carries locks", "nolock"},
      {0x6969, "nfs4", "rw,vers=4.1,local_lock=posix", "NFS", "", "local_lock=posix"},
      {0x6969, "nfs4", "rw,nocto", "NFS", "", "nocto"},
      {0xFE534D42, "smb3", "rw,vers=3.1.1,cache=strict", "SMB/CIFS", "cache=strict", ""},
      {0xFF534D42, "cifs", "rw,vers=3.0,nobrl", "SMB/CIFS", "", "nobrl"},
      {0xFF534D42, "cifs", "rw,cache=loose", "SMB/CIFS", "", "cache=loose"},
      {0xFF534D42, "cifs", "rw,vers=2.1", "SMB/CIFS", "SMB3 keeps caches", ""},
  };
  {
    MountedEnv local(FileSystem{0xEF53, "ext4", "/dev/vda", "rw,relatime"});
    FileServerReport r = file_server_report(local, "/po");
    EXPECT_TRUE(r.lines.empty() && r.faults.empty()) << "nothing to say of a local disk";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options);
    MountedEnv env(FileSystem{c.magic, c.type, "server:/x", c.options});
    FileServerReport r = file_server_report(env, "/po");
    // Stops this test before lines[0] is read from an empty report.
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(r.lines[0].find(c.named), std::string::npos) << r.lines[0];
    // An empty needs string skips the check, since its first character is the terminator.
    if (*c.needs) {
      EXPECT_TRUE(any_has(r.lines, c.needs));
    }
    if (*c.fault) {
      // Exactly one fault is wanted: the count guards the index below and also catches a second
      // complaint about harmless options such as rw.
      ASSERT_EQ(r.faults.size(), 1u);
      EXPECT_NE(r.faults[0].find(c.fault), std::string::npos) << r.faults[0];
    } else {
      EXPECT_EQ(r.faults, std::vector<std::string>{});
    }
  }
}

// The real mount table: a folder is named by the type it is mounted as.
TEST(FileServerCheck, ReadsTheMountTable) {
  FileSystem fs;
  ASSERT_TRUE(Env::posix().file_system("/", &fs));
  EXPECT_NE(fs.magic, 0u);
  EXPECT_FALSE(fs.type.empty());
  FileSystem proc;
  ASSERT_TRUE(Env::posix().file_system("/proc/self", &proc));
  EXPECT_EQ(proc.type, "proc");
  EXPECT_FALSE(Env::posix().file_system("/no/such/folder", &fs));
}

}  // namespace
}  // namespace tavimo
