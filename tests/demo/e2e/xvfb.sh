# Sourced by the end-to-end tests: a private Xvfb screen of 640 x 480 for the
# real demo (xvfb_screen, if set, names another: WIDTHxHEIGHTxDEPTH), a work
# folder, and cleanup of both (and of the demo) on exit.
# Sets DISPLAY, work and source_dir; dod_pid is the demo's process, if any.
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
work=$(mktemp -d)
xvfb_pid= dod_pid=
cleanup() {
  [ -n "$dod_pid" ] && kill "$dod_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-640x480x24}" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# Waits up to $1 tenths of a second for the demo to end; fails unless it
# ended with exit code 0.
dod_wait_exit() {
  for _ in $(seq "$1"); do kill -0 "$dod_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$dod_pid" 2>/dev/null && fail "the demo did not end within $(($1 / 10)) seconds of the click"
  wait "$dod_pid"; local status=$?
  dod_pid=
  [ "$status" -eq 0 ] || fail "exit code $status"
}
