#!/usr/bin/env bash
# Shows the viewer on a generated demo study: builds, writes the study (tools/gen_demo_study.py),
# starts the archive stand-in on 127.0.0.1 at a free port with private user folders, and opens the
# archive's page in vexhost. With a display the window stays up until it is closed. Without one
# (or with --headless) vexhost runs under Xvfb, shows each series in turn, writes a picture of
# each, and vexshotcheck judges them; then the report step (scripts/demo-report.sh) writes a report
# from the page user's template in the report dialog, has the archive create the Structured
# Report and reads the SR the archive serves with dsrdump. The exit status is the verdict.
#
#   ./scripts/demo.sh [--headless | --offscreen] [--test-build | --build-dir DIR] [--no-build] [--out DIR]
#
#   --headless     no window: screenshots under Xvfb, judged by vexshotcheck
#   --offscreen    the same with Qt's offscreen platform instead of Xvfb (what ctest runs)
#   --test-build   use the test build (build/, or $VEX_BUILD_DIR) instead of the release build-demo/
#   --build-dir D  use the build folder D
#   --no-build     build nothing; without the control library in the build, exit 77 (skipped)
#   --out DIR      where the screenshots and shots.json go (default: <build>/demo-shots)
#
#   VEX_BUILD_JOBS=N  build with N jobs instead of one per core
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '10,19p' "$0" | sed 's/^# \{0,1\}//'; }

mode=window
build_dir=
build=1
test_build=0
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) mode=xvfb ;;
    --offscreen) mode=offscreen ;;
    --test-build) test_build=1; build_dir=${VEX_BUILD_DIR:-build} ;;
    --build-dir) [ $# -ge 2 ] || { usage; exit 2; }; build_dir=$2; shift ;;
    --no-build) build=0 ;;
    --out) [ $# -ge 2 ] || { usage; exit 2; }; out=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage; exit 2 ;;
  esac
  shift
done
if [ "$mode" = window ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; running headless"
  mode=xvfb
fi
if [ "$mode" = xvfb ] && ! command -v xvfb-run >/dev/null; then
  echo "demo: xvfb-run is missing; using Qt's offscreen platform"
  mode=offscreen
fi

jobs=${VEX_BUILD_JOBS:-$(nproc)}
case "$jobs" in
  ''|*[!0-9]*|0*) echo "demo: VEX_BUILD_JOBS must be a positive number, not '$jobs'"; exit 2 ;;
esac

if [ "$build" = 1 ]; then
  ./scripts/install-deps.sh
  if [ -z "$build_dir" ]; then
    build_dir=build-demo
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=OFF >/dev/null
  elif [ "$test_build" = 1 ] && [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build_dir" -j "$jobs"
fi
build_dir=${build_dir:-build-demo}
build_dir=$(cd "$build_dir" && pwd)

control="$build_dir/lib/vex/VeProj1.ocx"
for program in vexhost vexarchive vexshotcheck; do
  if [ ! -x "$build_dir/bin/$program" ]; then
    echo "demo: $build_dir/bin/$program is missing"
    exit 1
  fi
done
if [ ! -f "$control" ]; then
  echo "demo: the control library $control is missing"
  [ "$build" = 0 ] && exit 77
  exit 1
fi

# Private folders: the viewer's settings, cookies, caches and support libraries stay in here.
work=$(mktemp -d "${TMPDIR:-/tmp}/vex-demo.XXXXXX")
archive_pid=
cleanup() {
  if [ -n "$archive_pid" ]; then
    kill "$archive_pid" 2>/dev/null || true
    wait "$archive_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/data" "$work/cache" "$work/common"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" VEX_COMMON_APPDATA="$work/common"
# A sanitizer build leaves out of its leak report what the libraries below Qt keep until exit,
# as the test programs do.
printf 'leak:libfontconfig.so\nleak:QScroller::grabGesture\nleak:libdbus-1.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/gen_demo_study.py "$work/study"

# The address file exists before the stand-in starts: the loop below may read it before the
# background job has opened it.
: >"$work/archive.out"
"$build_dir/bin/vexarchive" --require-session "$work/study" 0 >>"$work/archive.out" 2>"$work/archive.log" &
archive_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n '1s/ .*//p' "$work/archive.out")
  [ -n "$url" ] && break
  kill -0 "$archive_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo: the archive did not start"
  cat "$work/archive.log"
  exit 1
fi
page="$url/vex.page"
echo "demo: archive at $url, page $page"

if [ "$mode" = window ]; then
  status=0
  "$build_dir/bin/vexhost" "$page" || status=$?
  exit "$status"
fi

out=${out:-$build_dir/demo-shots}
rm -rf "$out"
mkdir -p "$out"
host=("$build_dir/bin/vexhost" --size 1280x960 --shots "$out" "$page")
host_status=0
if [ "$mode" = xvfb ]; then
  timeout 600 xvfb-run -a -s "-screen 0 1600x1200x24" "${host[@]}" || host_status=$?
else
  QT_QPA_PLATFORM=offscreen timeout 600 "${host[@]}" || host_status=$?
fi
echo "demo: vexhost ended with status $host_status; pictures in $out"
cp "$work/study/demo-study.json" "$out/"
verdict=0
"$build_dir/bin/vexshotcheck" "$out/shots.json" "$out/demo-study.json" || verdict=$?
report_status=0
./scripts/demo-report.sh "--$mode" "$build_dir" "$work/study" "$page" "$out" || report_status=$?
if [ "$verdict" -ne 0 ] || [ "$host_status" -ne 0 ] || [ "$report_status" -ne 0 ]; then
  echo "demo: FAILED"
  exit 1
fi
echo "demo: passed"
