// init, check, reindex, pack: the post office as a whole.
#include <cstdio>

#include "admin/commands.hh"
#include "directory/case_twin_check.hh"
#include "runtime/env.hh"

namespace tavimo::admin {

int init(PostOffice& po, const Args& args) {
  po.init();
  std::printf("created an empty post office in %s\n", args.where().c_str());
  return 0;
}

int check(PostOffice& po, const Args& args) {
  args.want(0, "");
  auto found = po.check();
  for (const auto& d : found) std::fprintf(stderr, "tavimo-admin: %s\n", d.c_str());
  if (!found.empty()) return 1;
  std::printf("table and index are sound\n");
  auto twins = case_twin_findings(Env::posix(), args.dir, po.list());
  for (const auto& t : twins) std::fprintf(stderr, "tavimo-admin: %s\n", t.c_str());
  if (!twins.empty()) return 1;
  return 0;
}

int reindex(PostOffice& po, const Args& args) {
  args.want(0, "");
  po.reindex();
  std::printf("rebuilt the index\n");
  return 0;
}

int pack(PostOffice& po, const Args& args) {
  args.want(0, "");
  po.pack();
  std::printf("packed the table\n");
  return 0;
}

}  // namespace tavimo::admin
