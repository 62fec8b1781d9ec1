#!/bin/bash
# The reporter on a real desktop: an Xvfb server, the real zenity and the keyboard.
# Shows the progress window, then the failure question, screenshots both into OUT_DIR and
# answers the question with Return, which must choose the first link ("launch_existing").
# Usage: desktop_test.sh DRIVER OUT_DIR. Exits 77 (skipped) when a desktop tool is missing.
set -u
driver=$1
out=$2

source "$(dirname "${BASH_SOURCE[0]}")/../support/desktop.sh"
require_desktop_tools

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

start_xvfb

title="Quellmarch desktop test $$"
"$driver" "$title" "$work/gate" >"$work/answer" 2>"$work/driver.err" &
driver_pid=$!

has_window() { [ -n "$(visible_windows)" ]; }
wait_until 30 has_window || fail "no progress window"
progress_ids=$(visible_windows)
sleep 1  # let it draw
import -window root "$out/desktop-progress.png" || fail "screenshot of the progress window"

touch "$work/gate"
question_id=
wait_until 30 find_question || fail "no question window"
sleep 1
import -window root "$out/desktop-question.png" || fail "screenshot of the question window"

answer_question
driver_ended() { ! kill -0 "$driver_pid" 2>/dev/null; }
wait_until 20 driver_ended || fail "the driver did not finish"
wait "$driver_pid"
status=$?
driver_pid=
[ "$status" -eq 0 ] || fail "driver exit status $status"
answer=$(cat "$work/answer")
[ "$answer" = "launch_existing" ] || fail "answer \"$answer\", want \"launch_existing\""
echo "answer $answer"
