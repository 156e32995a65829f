#!/usr/bin/env bash
# Builds every fuzz target with clang-16 in a build of its own and runs each a fixed number of
# times over its seeds and saved regressions, so that a change that breaks the fuzz build or
# brings back a saved fault fails the test run.
#   fuzz_test.sh SOURCE_DIR FUZZ_BUILD_DIR
set -euo pipefail
# Few build jobs and three targets at once, as the other tests run beside this one; no
# optimisation, which would take most of the time and buy little for 200 runs.
export TAVIMO_FUZZ_DIR=$2 TAVIMO_FUZZ_BUILD_TYPE=
export TAVIMO_FUZZ_BUILD_JOBS=${TAVIMO_FUZZ_BUILD_JOBS:-4} TAVIMO_FUZZ_PARALLEL=3
exec "$1/scripts/fuzz" --runs 200
