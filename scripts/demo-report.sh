#!/usr/bin/env bash
# The demo's report step: vexhost opens the archive's page, clicks the report button and, in the
# report dialog, writes a report from the page user's seeded template, stores it and has the
# archive's report service create the Structured Report. The SR the archive then serves is
# fetched like any image (with the page's session) and read back with dcmtk's dsrdump.
#
#   ./scripts/demo-report.sh [--xvfb | --offscreen] <build dir> <archive folder> <page URL> [out dir]
#
# The archive must serve <archive folder> (vexarchive, as scripts/demo.sh starts it). The exit
# status is the verdict; dsrdump's output goes to <out dir>/report-dsrdump.txt when given.
set -euo pipefail

mode=offscreen
case "${1:-}" in
  --xvfb) mode=xvfb; shift ;;
  --offscreen) shift ;;
esac
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  sed -n '7p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
build_dir=$1
folder=$2
page=$3
out=${4:-}
finding="Demo finding typed by the host."

marker=$(mktemp "${TMPDIR:-/tmp}/vex-report.XXXXXX")
fetched=$(mktemp "${TMPDIR:-/tmp}/vex-report-sr.XXXXXX")
trap 'rm -f "$marker" "$fetched"' EXIT
sleep 1  # the marker's time stamp lies before every file the step makes

host=("$build_dir/bin/vexhost" --size 1280x960 --report "$page")
status=0
if [ "$mode" = xvfb ]; then
  timeout 180 xvfb-run -a -s "-screen 0 1600x1200x24" "${host[@]}" || status=$?
else
  QT_QPA_PLATFORM=offscreen timeout 180 "${host[@]}" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "demo-report: vexhost --report ended with status $status"
  exit 1
fi

# The one new DICOM file of the archive's folder is the report, named by its SOP Instance UID.
mapfile -t made < <(find "$folder" -maxdepth 1 -name '*.dcm' -newer "$marker")
if [ "${#made[@]}" -ne 1 ]; then
  echo "demo-report: expected one new report in $folder, found ${#made[@]}"
  exit 1
fi
uid=$(basename "${made[0]}" .dcm)
echo "demo-report: the archive stored report $uid"

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - "$page" "$uid" "$fetched" <<'EOF'
import http.cookiejar, sys, urllib.parse, urllib.request
page, uid, target = sys.argv[1:4]
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
opener.open(page, timeout=20).read()  # the page's session cookie
url = urllib.parse.urljoin(page, "/viewer.php?uid=" + urllib.parse.quote(uid))
with opener.open(url, timeout=20) as answer, open(target, "wb") as f:
    f.write(answer.read())
EOF

dump=$(dsrdump +Pl +Pc "$fetched" 2>&1) || { echo "demo-report: dsrdump refused the served report"; echo "$dump"; exit 1; }
[ -n "$out" ] && printf '%s\n' "$dump" >"$out/report-dsrdump.txt"
verdict=0
for want in "Basic Text SR" "Completion Flag     : COMPLETE" "Verification Flag   : VERIFIED" \
            "(18748-4,LN,\"Diagnostic Imaging Report\")" "(121070,DCM,\"Findings\")" "$finding"; do
  if ! grep -qF -- "$want" <<<"$dump"; then
    echo "demo-report: the served report lacks: $want"
    verdict=1
  fi
done
if [ "$verdict" -ne 0 ]; then
  printf '%s\n' "$dump"
  exit 1
fi
echo "demo-report: dsrdump reads the served report: COMPLETE, VERIFIED, the typed finding"
