#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for the given seconds
# (default 60) over a scratch corpus seeded from its seed folders. Fails on any crash or
# sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase-times.sh
seconds=${1:-60}
build=${VEX_FUZZ_BUILD_DIR:-build-fuzz}

vex_phase_begin "fuzz build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVEX_FUZZ=ON -DVEX_BENCH=OFF \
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
status=0
while IFS='|' read -r exe corpus; do
  [ -n "$exe" ] || continue
  scratch=$(mktemp -d)
  seeds=()
  IFS=',' read -r -a seeds <<< "$corpus"
  echo "== $(basename "$exe"): ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       "$scratch" "${seeds[@]}" > "$scratch.log" 2>&1; then
    echo "FAILED: $(basename "$exe")"
    tail -n 60 "$scratch.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done " "$scratch.log" | tail -n 2 || true
  fi
  rm -rf "$scratch" "$scratch.log"
done < "$list"
vex_phase_end
exit $status
