#!/usr/bin/env bash
# Sets up, builds the browser build and serves its page on
# http://127.0.0.1:8000/ until Ctrl-C. The page needs no special headers
# (its sound is posted to an audio worklet, no SharedArrayBuffer, so no
# cross-origin isolation): any static HTTP server will do, and the page's
# sound worklet needs a secure context, which 127.0.0.1 and localhost are
# (elsewhere serve it over HTTPS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build-web.sh
echo "Dod in a browser tab: http://127.0.0.1:8000/ (the show), http://127.0.0.1:8000/player.html (the module player)  (Ctrl-C stops the server)"
exec /usr/bin/python3 -m http.server 8000 --bind 127.0.0.1 --directory build-web/web
