#!/usr/bin/env bash
# Builds the transfer tests (download workers, registry, HTTP, archive stand-in) with
# ThreadSanitizer in their own build folder and runs them; any data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase-times.sh

build=${VEX_TSAN_BUILD_DIR:-build-tsan}
jobs=$(nproc)
vex_phase_begin "TSan build"
cmake -S . -B "$build" -G Ninja -DVEX_TSAN=ON -DVEX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target test_transfer
vex_phase_end
vex_phase_begin "TSan tests"
status=0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$build/tests/transfer/test_transfer" || status=$?
vex_phase_end
exit $status
