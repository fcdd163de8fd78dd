#!/bin/sh
# Runs the web page's tests in Debian's Chromium, or says why it cannot:
# exit 77 (skipped) for a missing piece, except under CI, where everything
# is installed by tools/install-deps.sh and a missing piece is a failure.
#   run.sh PAGE WEB_TOOLS STATUS_FILE
page=$1 tools=$2 status=$3
chromium=${LORVINK_CHROMIUM:-/usr/bin/chromium}
mkdir -p "$(dirname "$status")"
missing=
[ -f "$page" ] || missing="the page was not built (Zig or the web packages are missing: tools/install-deps.sh)"
[ -d "$tools/playwright-core" ] || missing="playwright-core is missing (tools/install-deps.sh installs it from npm)"
[ -x "$chromium" ] || missing="Chromium is missing (Debian package chromium)"
if [ -n "$missing" ]; then
  printf '%-14s %-30s %s\n' web_page "$page" "not run: $missing" > "$status"
  echo "web_page not run: $missing"
  [ -n "$CI" ] && exit 1
  exit 77
fi
LORVINK_PAGE=$page LORVINK_WEB_TOOLS=$tools node --test "$(dirname "$0")/web_page_test.mjs"
result=$?
version=$("$chromium" --version 2>/dev/null | head -n 1)
if [ $result -eq 0 ]; then outcome=passed; else outcome=FAILED; fi
top=$(cd "$(dirname "$0")/../.." && pwd)
printf '%-14s %-30s %s\n' web_page "${page#"$top/"}" "ran in headless $version, from file://: $outcome" > "$status"
exit $result
