#!/bin/sh
# The web page's tests in every browser engine: see run.mjs.
#   run.sh PAGE WEB_TOOLS STATUS_DIR
exec node "$(dirname "$0")/run.mjs" "$@"
