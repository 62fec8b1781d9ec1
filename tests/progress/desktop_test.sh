#!/bin/bash
# The reporter on a real desktop: an Xvfb server, the real zenity and the keyboard.
# Shows the progress window, then the failure question, screenshots both into OUT_DIR and
# answers the question with Return, which must choose the first link ("launch_existing").
# Usage: desktop_test.sh DRIVER OUT_DIR. Exits 77 (skipped) when a desktop tool is missing.
set -u
driver=$1
out=$2

for tool in Xvfb zenity xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
driver_pid=
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in driver.err xvfb.log answer; do
    [ -s "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
  done
  exit 1
}

# Poll a condition (a shell command) every tenth of a second for at most $1 seconds.
wait_until() {
  local seconds=$1
  shift
  local i
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb picks a free display number itself and writes it to descriptor 5 once it is ready.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
echo "display $DISPLAY"

title="Quellmarch desktop test $$"
visible_windows() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null; }

"$driver" "$title" "$work/gate" >"$work/answer" 2>"$work/driver.err" &
driver_pid=$!

has_window() { [ -n "$(visible_windows)" ]; }
wait_until 30 has_window || fail "no progress window"
progress_ids=$(visible_windows)
sleep 1  # let it draw
import -window root "$out/desktop-progress.png" || fail "screenshot of the progress window"

touch "$work/gate"
question_id=
find_question() {
  local id
  for id in $(visible_windows); do
    if ! grep -qx "$id" <<<"$progress_ids"; then
      question_id=$id
      return 0
    fi
  done
  return 1
}
wait_until 30 find_question || fail "no question window"
sleep 1
import -window root "$out/desktop-question.png" || fail "screenshot of the question window"

timeout 10 xdotool windowfocus --sync "$question_id" || fail "could not focus the question window"
xdotool key Return
driver_ended() { ! kill -0 "$driver_pid" 2>/dev/null; }
wait_until 20 driver_ended || fail "the driver did not finish"
wait "$driver_pid"
status=$?
driver_pid=
[ "$status" -eq 0 ] || fail "driver exit status $status"
answer=$(cat "$work/answer")
[ "$answer" = "launch_existing" ] || fail "answer \"$answer\", want \"launch_existing\""
echo "answer $answer"
