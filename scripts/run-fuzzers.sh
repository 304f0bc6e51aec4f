#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for the given seconds
# (default 60) over a scratch corpus seeded from its seed folders, one a core at a time. Fails on
# any crash or sanitizer report; a failed target's log and the input that failed it are kept in
# $build/fuzz-failures/ and the log's end is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase-times.sh
# Paths inside the tree reach ccache relative, so a clone elsewhere shares its cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
seconds=${1:-60}
build=${VEX_FUZZ_BUILD_DIR:-build-fuzz}

vex_phase_begin "fuzz build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVEX_FUZZ=ON -DVEX_BENCH=OFF -DVEX_LEAN_BUILD=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
list="$build/fuzzers.txt"
targets=()
while IFS='|' read -r exe corpus; do
  [ -n "$exe" ] && targets+=("$(basename "$exe")")
done < "$list"
if [ ${#targets[@]} -eq 0 ]; then
  vex_phase_end
  echo "no fuzz targets"
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
vex_phase_end

vex_phase_begin "fuzz runs"
# Each target is one libFuzzer process on one core for its whole time; as many run side by side
# as there are cores (VEX_FUZZ_JOBS), and their reports follow in the list's order.
jobs=${VEX_FUZZ_JOBS:-$(nproc)}
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
failures="$build/fuzz-failures"
rm -rf "$failures"
mkdir -p "$failures"
# A report names the line it met and the calls that led there.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
run_one() {
  local exe=$1 corpus=$2 dir=$3 seeds=()
  mkdir "$dir/corpus"
  IFS=',' read -r -a seeds <<< "$corpus"
  local rc=0
  "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$failures/$(basename "$exe")-" "$dir/corpus" "${seeds[@]}" > "$dir/log" 2>&1 || rc=$?
  # A sanitizer report fails the run even where the process went on to exit 0.
  if [ "$rc" = 0 ] && grep -qE "runtime error:|ERROR: [A-Za-z]+Sanitizer" "$dir/log"; then rc=1; fi
  echo "$rc" > "$dir/status"
  rm -rf "$dir/corpus"
}
n=0
names=()
while IFS='|' read -r exe corpus; do
  [ -n "$exe" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  names+=("$(basename "$exe")")
  mkdir "$runs/$n"
  run_one "$exe" "$corpus" "$runs/$n" &
  n=$((n + 1))
done < "$list"
wait
status=0
for i in "${!names[@]}"; do
  echo "== ${names[$i]}: ${seconds}s"
  if [ "$(cat "$runs/$i/status" 2>/dev/null || echo 1)" != 0 ]; then
    echo "FAILED: ${names[$i]} (log and failing input in $failures/)"
    cp "$runs/$i/log" "$failures/${names[$i]}.log" 2>/dev/null || true
    tail -n 60 "$runs/$i/log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done " "$runs/$i/log" | tail -n 2 || true
  fi
done
vex_phase_end
exit $status
