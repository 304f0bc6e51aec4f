#!/usr/bin/env bash
# Builds the transfer tests (download workers, registry, HTTP, archive stand-in) with
# ThreadSanitizer in their own build folder and runs them, in shards side by side; any data race
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase-times.sh
# Paths inside the tree reach ccache relative, so a clone elsewhere shares its cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

build=${VEX_TSAN_BUILD_DIR:-build-tsan}
jobs=$(nproc)
vex_phase_begin "TSan build"
cmake -S . -B "$build" -G Ninja -DVEX_TSAN=ON -DVEX_BENCH=OFF -DVEX_LEAN_BUILD=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target test_transfer
vex_phase_end
vex_phase_begin "TSan tests"
# GoogleTest's own sharding puts each test in exactly one shard; as many shards run side by side as
# VEX_TSAN_SHARDS says (default: the cores), and their outputs follow in order, each test named.
shards=${VEX_TSAN_SHARDS:-$jobs}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for ((i = 0; i < shards; i++)); do
  (
    rc=0
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
      "$build/tests/transfer/test_transfer" > "$logs/$i.log" 2>&1 || rc=$?
    echo "$rc" > "$logs/$i.status"
  ) &
done
wait
status=0
for ((i = 0; i < shards; i++)); do
  echo "== ThreadSanitizer shard $((i + 1)) of $shards"
  cat "$logs/$i.log"
  if [ "$(cat "$logs/$i.status" 2>/dev/null || echo 1)" != 0 ]; then
    echo "ThreadSanitizer shard $((i + 1)) of $shards: FAILED"
    status=1
  fi
done
vex_phase_end
exit $status
