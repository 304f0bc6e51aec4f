#!/bin/sh
# The installed tree is the build tree's layout and runs: `cmake --install` into a private
# prefix, every file where the host and the control look for it, lib/vex/ closed to group and
# others, and the installed host starting the installed control, whose start-up accepts the
# installed support libraries (it closes its form, exit 2, when it refuses them).
#   install_tree.sh <build dir>
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
for f in bin/vexhost bin/vexshotcheck lib/vex/VeProj1.ocx lib/vex/dicom.dll lib/vex/utils.dll; do
    [ -f "$prefix/$f" ] || { echo "missing from the install tree: $f"; exit 1; }
done
mode=$(stat -c %a "$prefix/lib/vex")
[ "$mode" = 755 ] || { echo "lib/vex has mode $mode, not 755"; exit 1; }

# A private world: no registered control, so the host takes the one beside it.
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" VEX_COMMON_APPDATA="$tmp/common"
export QT_QPA_PLATFORM=offscreen
# A sanitizer build leaves out of its leak report what the libraries below Qt keep until exit.
printf 'leak:libfontconfig.so\nleak:QScroller::grabGesture\nleak:libdbus-1.so\n' >"$tmp/lsan.supp"
export LSAN_OPTIONS="suppressions=$tmp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
printf 'LoadDesc\t\nNumFrames\t\nLoadDescStudy\t\nLoadStudy\t\nLoadSeries\t\nLoadImageUID\t\nSetImageCount\t0\n' \
    >"$tmp/empty.page"
status=0
"$prefix/bin/vexhost" --check --check-seconds 2 "$tmp/empty.page" >"$tmp/host.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
    echo "the installed host ended with $status"
    cat "$tmp/host.log"
    cat "$XDG_DATA_HOME/VeVODI/error.log" 2>/dev/null || true
    exit 1
fi
# The page names no server, so start-up logs the overlay script it cannot fetch: proof that it
# went past the support-library check, which logs nothing when it accepts them.
log="$XDG_DATA_HOME/VeVODI/error.log"
if ! grep -q "Downloading overlay failed" "$log" 2>/dev/null || grep -q "Failed to extract resources" "$log"; then
    echo "the installed control did not get past its support-library check"
    cat "$log" 2>/dev/null || true
    exit 1
fi
echo "install tree ok"
