# Wall and CPU time of the steps of a run, sourced by the scripts that build and test.
# vex_phase_begin NAME ... vex_phase_end prints the step's wall time and the CPU time (user+sys)
# of the programs it ran, and, when VEX_PHASE_LOG names a file, adds a line there for the table
# that .ci/run prints at its end (vex_phase_table).

_vex_clk_tck=$(getconf CLK_TCK)

# Milliseconds since the epoch, into vex_ms (no subshell, so that timing costs nothing to time).
vex_now_ms() {
  local us=${EPOCHREALTIME//[.,]/}
  vex_ms=$((us / 1000))
}

# CPU milliseconds (user+sys) of the finished children of this shell, whose own share is
# negligible, into vex_ms: what the programs it ran, and theirs, used.
vex_cpu_ms() {
  local stat fields
  read -r stat < /proc/$$/stat
  read -r -a fields <<< "${stat##*) }"
  # Fields 16 and 17 of stat (cutime, cstime); the array starts at field 3.
  vex_ms=$(( (fields[13] + fields[14]) * 1000 / _vex_clk_tck ))
}

vex_mmss() {
  local s=$(( ($1 + 500) / 1000 ))
  printf '%d:%02d' $((s / 60)) $((s % 60))
}

vex_phase_begin() {
  _vex_phase_name=$1
  vex_now_ms; _vex_phase_wall0=$vex_ms
  vex_cpu_ms; _vex_phase_cpu0=$vex_ms
}

vex_phase_end() {
  local wall cpu
  vex_now_ms; wall=$((vex_ms - _vex_phase_wall0))
  vex_cpu_ms; cpu=$((vex_ms - _vex_phase_cpu0))
  echo "== time of ${_vex_phase_name}: wall $(vex_mmss "$wall"), CPU $(vex_mmss "$cpu")"
  if [ -n "${VEX_PHASE_LOG:-}" ]; then
    printf '%s\t%d\t%d\n' "$_vex_phase_name" "$wall" "$cpu" >> "$VEX_PHASE_LOG"
  fi
}

# vex_phase_table LOG TOTAL_WALL_MS TOTAL_CPU_MS: one line a step, what no step holds (package
# check, configuring), and the total. CPU/wall is how many cores the step kept busy on average.
vex_phase_table() {
  local log=$1 total_wall=$2 total_cpu=$3 name wall cpu sum_wall=0 sum_cpu=0
  printf '%-14s %9s %9s %9s\n' "step" "wall" "CPU" "CPU/wall"
  while IFS=$'\t' read -r name wall cpu; do
    [ -n "$name" ] || continue
    printf '%-14s %9s %9s %9s\n' "$name" "$(vex_mmss "$wall")" "$(vex_mmss "$cpu")" \
      "$(vex_ratio "$cpu" "$wall")"
    sum_wall=$((sum_wall + wall))
    sum_cpu=$((sum_cpu + cpu))
  done < "$log"
  local other_wall=$((total_wall - sum_wall)) other_cpu=$((total_cpu - sum_cpu))
  [ "$other_wall" -lt 0 ] && other_wall=0
  [ "$other_cpu" -lt 0 ] && other_cpu=0
  printf '%-14s %9s %9s %9s\n' "other" "$(vex_mmss "$other_wall")" "$(vex_mmss "$other_cpu")" \
    "$(vex_ratio "$other_cpu" "$other_wall")"
  printf '%-14s %9s %9s %9s\n' "total" "$(vex_mmss "$total_wall")" "$(vex_mmss "$total_cpu")" \
    "$(vex_ratio "$total_cpu" "$total_wall")"
}

vex_ratio() {
  local num=$1 den=$2
  [ "$den" -gt 0 ] || { echo "-"; return; }
  local r=$(( num * 100 / den ))
  printf '%d.%02d' $((r / 100)) $((r % 100))
}
