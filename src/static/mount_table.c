/* The executables that link GLib statically (tavimo-deliver, tavimo-admin) take GIO along
 * because GMime registers its GIO stream type, and GIO's mount-point code wants libmount, of
 * which Debian ships no archive. Nothing here asks GIO about mount points; these stand in so
 * that libmount, and the libraries it loads, are not loaded at every start. Each one answers
 * "no mount table": no table, no entries, an error from every parse. */
#include <errno.h>
#include <libmount.h>
#include <stddef.h>

struct libmnt_table* mnt_new_table(void) {
  errno = ENOSYS;
  return NULL;
}

void mnt_free_table(struct libmnt_table* tb) {
  (void)tb;
}

struct libmnt_iter* mnt_new_iter(int direction) {
  (void)direction;
  errno = ENOSYS;
  return NULL;
}

void mnt_free_iter(struct libmnt_iter* itr) {
  (void)itr;
}

int mnt_table_parse_mtab(struct libmnt_table* tb, const char* filename) {
  (void)tb;
  (void)filename;
  return -ENOSYS;
}

int mnt_table_parse_fstab(struct libmnt_table* tb, const char* filename) {
  (void)tb;
  (void)filename;
  return -ENOSYS;
}

int mnt_table_next_fs(struct libmnt_table* tb, struct libmnt_iter* itr, struct libmnt_fs** fs) {
  (void)tb;
  (void)itr;
  if (fs != NULL) *fs = NULL;
  return 1; /* the end of the table */
}

int mnt_has_regular_mtab(const char** mtab, int* writable) {
  if (mtab != NULL) *mtab = NULL;
  if (writable != NULL) *writable = 0;
  return 0;
}

const char* mnt_get_fstab_path(void) {
  return "/etc/fstab";
}

const struct libmnt_optmap* mnt_get_builtin_optmap(int id) {
  (void)id;
  return NULL;
}

int mnt_optstr_get_flags(const char* optstr, unsigned long* flags,
                         const struct libmnt_optmap* map) {
  (void)optstr;
  (void)map;
  if (flags != NULL) *flags = 0;
  return -ENOSYS;
}

const char* mnt_fs_get_source(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}

const char* mnt_fs_get_target(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}

const char* mnt_fs_get_fstype(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}

const char* mnt_fs_get_root(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}

const char* mnt_fs_get_options(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}

char* mnt_fs_strdup_options(struct libmnt_fs* fs) {
  (void)fs;
  return NULL;
}
