// The user table's speed against plain in-memory work measured in the same run: a seek by name
// against a binary search over the same sorted names, a rebuild of the index against sorting
// the names, an append with its index update against inserting into a std::set. The ratios
// printed at the end are what to watch; a seek in 100,000 records should stay within 3x of one
// in 1,000 (the index is a B-tree).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/errors.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/dbf.hh"
#include "runtime/table/table.hh"
#include "runtime/table/table_check.hh"
#include "runtime/table/table_workspace.hh"

namespace {

using namespace tavimo;

// Turns each error the table code reports into the end of the process with status 1, so no
// benchmark goes on timing a table that failed. Since die never returns, the overrides with a
// result need no return statement.
class Failing : public ErrorHandler {
 public:
  Value expr_error(const ErrorWhere&, const std::string& d, const std::string&,
                   const std::vector<std::optional<Value>>&) override {
    die(d);
  }
  void undef_error(const ErrorWhere&, const std::string& d, const std::string&) override { die(d); }
  void misc_error(const ErrorWhere&, const std::string& d) override { die(d); }
  bool open_error(const ErrorWhere&, const std::string& c, const std::string& f, bool) override {
    die(c + " " + f);
  }
  void db_error(const ErrorWhere&, const std::string& d) override { die(d); }
  bool print_error(const ErrorWhere&) override { die("print"); }

 private:
  [[noreturn]] static void die(const std::string& what) {
    std::fprintf(stderr, "table_bench: %s\n", what.c_str());
    std::exit(1);
  }
};

// Fills with blanks up to w, and cuts a longer string down to w. The names used here are at most
// 11 characters, so at 16 nothing is lost.
std::string pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// The folder is made on the first call, mkdtemp replacing the X's in place. Later calls return the
// same path, which is how main can remove at the end what the fixtures wrote.
std::string dir() {
  static std::string d = [] {
    std::string t = (std::filesystem::temp_directory_path() / "tavimo-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::exit(1);
    return t;
  }();
  return d;
}

// Multiplying by an odd number modulo 2^32 maps different i to different values, so the names are
// distinct but not in sorted order: 0 gives U0, 1 gives U2654435761, 2 wraps round to U1013904226.
std::vector<std::string> names_for(int n) {
  std::vector<std::string> v;
  v.reserve(size_t(n));
  for (int i = 0; i < n; ++i) v.push_back(pad("U" + std::to_string(uint32_t(i) * 2654435761u), 16));
  return v;
}

// A table of n users with its index, opened shared.
struct Fixture {
  // Must stay declared before ws, which is constructed with a reference to it; table and files in
  // turn refer into ws.
  Failing failing;
  TableWorkspace ws{failing};
  Files& files = ws.files;
  Table& table = ws.table;
  std::vector<std::string> names;
  std::string base;

  // Writes the whole .DBF in one go instead of appending n records, then opens it and builds the
  // index. The file name depends on n alone, so fixtures of the same size share it; truncating
  // drops whatever an earlier run appended.
  explicit Fixture(int n, bool exclusive = false) : names(names_for(n)) {
    base = dir() + "/T" + std::to_string(n);
    std::vector<FieldDesc> fields = user_table_fields();
    std::string bytes = dbf::make_header(fields, 2026, 1, 1, uint32_t(n));
    const std::string rest(40 + 80 + 24 + 20 + 8 + 8, ' ');  // the fields after NAME
    // The leading blank is the DBF deletion flag and marks the record as live.
    for (const std::string& name : names) bytes += ' ' + name + rest;
    bytes += '\x1a';
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // use() opens the file.
    std::ofstream(base + ".DBF", std::ios::binary | std::ios::trunc) << bytes;
    if (!table.use(base, exclusive) || !table.index_on("name", base)) std::exit(1);
  }
};

std::map<std::string, double> g_times;  // name -> ns per iteration

void BM_Seek(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  std::vector<std::string> keys = f.names;
  // The fixed seed repeats the same order in each run. Every key exists in the table, so only
  // successful seeks are timed.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  size_t i = 0;
  for (auto _ : state) {
    bool found = f.table.seek(keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Seek)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_BinarySearch(benchmark::State& state) {
  std::vector<std::string> sorted = names_for(int(state.range(0)));
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> keys = sorted;
  // Lookups come in shuffled order here too, and each one finds its name, as in BM_Seek.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  size_t i = 0;
  for (auto _ : state) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), keys[i++ % keys.size()]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BinarySearch)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Reindex(benchmark::State& state) {
  Fixture f(int(state.range(0)), true);
  // The fixture has already built this index outside the timed loop, so each iteration replaces an
  // existing one.
  for (auto _ : state) f.table.index_on("name", f.base);
}
BENCHMARK(BM_Reindex)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortNames(benchmark::State& state) {
  std::vector<std::string> names = names_for(int(state.range(0)));
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy; making it counts in
    // the measured time.
    std::vector<std::string> copy = names;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SortNames)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AppendWithIndex(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  uint32_t i = 0;
  for (auto _ : state) {
    if (!f.table.append_blank()) std::exit(1);
    // The prefix N keeps new names apart from the fixture's U names, and the odd factor keeps them
    // distinct and scattered: N40503, N81006 and so on. The table grows by one record per
    // iteration.
    f.table.put("NAME", "N" + std::to_string(++i * 40503u));
  }
}
BENCHMARK(BM_AppendWithIndex)->Arg(10000);

void BM_SetInsert(benchmark::State& state) {
  std::vector<std::string> names = names_for(int(state.range(0)));
  std::set<std::string> set(names.begin(), names.end());
  uint32_t i = 0;
  // Starts from the same 10,000 names and inserts the same sequence of new ones as
  // BM_AppendWithIndex, so the two times can be compared.
  for (auto _ : state) set.insert(pad("N" + std::to_string(++i * 40503u), 16));
}
BENCHMARK(BM_SetInsert)->Arg(10000);

class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as means are skipped. Times arrive in the benchmark's own unit and are
    // brought to nanoseconds: 5 ms becomes 5 * 1e9 / 1000 = 5,000,000.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        g_times[r.benchmark_name()] =
            r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

// Prints nothing when either benchmark did not run, for example because a filter left it out, or
// when the divisor is not positive.
void ratio(const char* what, const std::string& a, const std::string& b) {
  if (!g_times.count(a) || !g_times.count(b) || g_times[b] <= 0) return;
  std::printf("%-44s %8.2fx\n", what, g_times[a] / g_times[b]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (this run):\n");
  for (const char* n : {"1000", "10000", "100000"})
    ratio((std::string("seek in ") + n + " records / binary search").c_str(),
          std::string("BM_Seek/") + n, std::string("BM_BinarySearch/") + n);
  ratio("seek in 100000 / seek in 1000 (want < 3)", "BM_Seek/100000", "BM_Seek/1000");
  ratio("index_on 100000 records / std::sort", "BM_Reindex/100000", "BM_SortNames/100000");
  ratio("append with index update / std::set insert", "BM_AppendWithIndex/10000",
        "BM_SetInsert/10000");
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code form does not throw, so a failed clean-up leaves the exit status alone.
  std::filesystem::remove_all(dir(), ec);
  return 0;
}
