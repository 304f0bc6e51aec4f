#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the viewer and its tests (not the benchmarks) with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test. With VEX_FUZZ_SECONDS=N
# each fuzz target then also runs N seconds under libFuzzer; VEX_BUILD_JOBS=N builds with N jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase-times.sh
# Paths inside the tree reach ccache relative, so a clone elsewhere shares its cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

cores=$(nproc)
# One build job per core, as the demo's build; VEX_BUILD_JOBS sets another number.
jobs=${VEX_BUILD_JOBS:-$cores}
case "$jobs" in
  ''|*[!0-9]*|0*) echo "test: VEX_BUILD_JOBS must be a positive number, not '$jobs'"; exit 2 ;;
esac

./scripts/install-deps.sh

build=${VEX_BUILD_DIR:-build}
vex_phase_begin build
cmake -S . -B "$build" -G Ninja -DVEX_SANITIZE=ON -DVEX_BENCH=OFF -DVEX_LEAN_BUILD=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
vex_phase_end
vex_phase_begin tests
# The tests wait on sockets, timers and child programs for most of their time (under a third of it
# is their own CPU), so CTest runs three a core; VEX_TEST_JOBS sets another number.
test_jobs=${VEX_TEST_JOBS:-$((3 * cores))}
set +e
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --timeout 600 2>&1 | tee "$build/ctest.log"
ctest_status=${PIPESTATUS[0]}
set -e
vex_phase_end

fuzz_status=0
if [ "${VEX_FUZZ_SECONDS:-0}" != "0" ]; then
  ./scripts/run-fuzzers.sh "${VEX_FUZZ_SECONDS}" || fuzz_status=$?
fi

# CTest's summary closes the output, whatever ran after it.
echo
grep -E "tests passed|tests failed out of" "$build/ctest.log" | tail -n 1
[ "$fuzz_status" -eq 0 ] || echo "fuzz targets: FAILED"
[ "$ctest_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ]
