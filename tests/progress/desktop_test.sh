#!/bin/bash
# The reporter on a real desktop: Xvfb (1280 px wide), openbox, a D-Bus session bus and the
# real dialog programs of Debian's packages, driven by the keyboard and the mouse through
# xdotool. For each of zenity, yad, kdialog and xmessage (alone on the search path, with a
# stand-in xdg-open that records the address it is asked to open):
# - the progress window opens and is still there after a download reached 100 % (xmessage
#   has none: the terminal takes the statuses);
# - each button of the failure dialog: the first starts the old launcher (the answer
#   "launch_existing"), each support link opens its address, the closing button and Escape
#   (or the window closed) answer "" and nothing else follows;
# - the dialogs keep a readable width (not the screen's) and show their texts as written;
# - closing the progress window is reported to the run.
# A notice of zenity is shown and dismissed; one without a dialog program is a notification. Screenshots of every case land in OUT_DIR.
# Usage: desktop_test.sh DRIVER OUT_DIR. Exits 77 (skipped) when a desktop tool is missing.
set -u
driver=$1
out=$2/desktop-progress
mkdir -p "$out"
rm -f "$out"/*.png # the screenshots of this run only

source "$(dirname "${BASH_SOURCE[0]}")/../support/desktop.sh"
require_desktop_tools Xvfb openbox dbus-daemon xdotool xwininfo xprop import zenity yad kdialog \
  kdialog_progress_helper qdbus xmessage dunst notify-send

work=$(mktemp -d)
xvfb_pid=
wm_pid=
bus_pid=
driver_pid=
dunst_pid=
cleanup() {
  local pid
  for pid in "$driver_pid" "$dunst_pid" "$wm_pid" "$bus_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

current=
fail() {
  echo "FAIL${current:+ ($current)}: $*"
  for log in driver.out driver.err opened xvfb.log openbox.log; do
    [ -s "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
  done
  import -window root "$out/failed.png" 2>/dev/null && echo "screenshot: $out/failed.png"
  exit 1
}

start_xvfb
start_window_manager
start_session_bus
# Qt programs need a runtime directory of their own.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8

# A search path per program: the program (and what it needs), and the stand-in browser.
# xmessage is on every path: a failure dialog that gave no answer would show it next, and
# the case would not end.
make_path() {
  local name=$1 dir=$work/bin-$1 tool
  shift
  mkdir -p "$dir"
  for tool in "$@"; do ln -s "$(command -v "$tool")" "$dir/$tool"; done
  cat >"$dir/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
OPENER
  chmod 755 "$dir/xdg-open"
}
make_path zenity zenity xmessage
make_path yad yad xmessage
make_path kdialog kdialog kdialog_progress_helper qdbus xmessage
make_path xmessage xmessage
make_path notify-send notify-send

driver_ended() { ! kill -0 "$driver_pid" 2>/dev/null; }

# run_driver PROGRAM MODE: the driver in the background with that program's search path.
run_driver() {
  rm -f "$work/gate" "$work/gate.sent" "$work/opened" "$work/driver.out" "$work/driver.err"
  : >"$work/opened"
  PATH=$work/bin-$1 "$driver" "$2" "$title" "$work/gate" >"$work/driver.out" 2>"$work/driver.err" &
  driver_pid=$!
}

# finish_driver STATUS: the driver ends with that exit status.
finish_driver() {
  wait_until 30 driver_ended || fail "the driver did not finish"
  wait "$driver_pid"
  local status=$?
  driver_pid=
  [ "$status" -eq "$1" ] || fail "driver exit status $status, want $1"
}

# A window of readable width, not the screen's.
expect_readable_width() {
  local width
  width=$(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  [ -n "$width" ] && [ "$width" -le 900 ] || fail "window $2 is $width px wide on a 1280 px screen"
}

has_window() { [ -n "$(visible_windows)" ]; }

# A failure dialog whose window is still there to be measured and answered.
find_live_question() { find_question && xdotool getwindowgeometry "$question_id" >/dev/null 2>&1; }

# keys PROGRAM BUTTON: the keys that choose the button (launch, site, forum, close,
# escape) in the program's failure dialog, as its buttons are laid out and focused: zenity
# focuses OK (the first link) and puts the extra buttons left of Cancel; yad focuses its
# first button; kdialog's menu lists the links, then the closing entry.
keys() {
  case "$1:$2" in
    zenity:launch | yad:launch | kdialog:launch) echo Return ;;
    zenity:close) echo shift+Tab Return ;;
    zenity:forum) echo shift+Tab shift+Tab Return ;;
    zenity:site) echo shift+Tab shift+Tab shift+Tab Return ;;
    yad:site) echo Tab Return ;;
    yad:forum) echo Tab Tab Return ;;
    yad:close) echo Tab Tab Tab Return ;;
    kdialog:site) echo Down Return ;;
    kdialog:forum) echo Down Down Return ;;
    kdialog:close) echo Down Down Down Return ;;
    *:escape) echo Escape ;;
  esac
}

# failure_case PROGRAM BUTTON ANSWER OPENED: the failure dialog answered with BUTTON gives
# ANSWER and opens OPENED ("" for nothing).
failure_case() {
  local program=$1 button=$2 answer=$3 opened=$4
  current="$program failure, $button"
  echo "--- $current"
  title="Quellmarch $program $button $$"
  run_driver "$program" failure
  progress_ids=
  if [ "$program" != xmessage ]; then
    wait_until 30 has_window || fail "no progress window"
    progress_ids=$(visible_windows)
    wait_until 30 test -e "$work/gate.sent" || fail "the driver sent no statuses"
    if [ "$button" = launch ]; then
      # The download reached 100 %: the window must stay.
      sleep 1
      [ -n "$(visible_windows)" ] || fail "the progress window went at the first 100 %"
      import -window root "$out/$program-progress.png" || fail "screenshot"
      expect_readable_width "$progress_ids" progress
    fi
  fi
  touch "$work/gate"
  question_id=
  wait_until 30 find_live_question || fail "no failure dialog"
  if [ "$button" = launch ]; then
    sleep 1 # let it draw
    wait_until 10 find_live_question || fail "the failure dialog went"
    import -window root "$out/$program-failure.png" || fail "screenshot"
    expect_readable_width "$question_id" failure
    # A dialog that read the text as markup shows a one-line replacement (zenity) or drops
    # the text: the wrapped text takes several lines.
    local height
    height=$(xdotool getwindowgeometry "$question_id" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    local least=150
    [ "$program" = xmessage ] && least=100 # a small fixed font
    [ "$height" -ge "$least" ] || fail "the failure dialog is $height px high: its text is not all there"
  fi
  if [ "$program" = xmessage ]; then
    local n
    case "$button" in launch) n=1 ;; site) n=2 ;; forum) n=3 ;; close) n=4 ;; esac
    if [ "$button" = escape ]; then
      timeout 10 xdotool windowfocus --sync "$question_id" || fail "could not focus xmessage"
      xdotool key alt+F4
    else
      click_xmessage_button "$question_id" "$n"
    fi
  else
    # A window found while another went may be the one going: find it again when it cannot
    # be focused.
    local try
    for try in 1 2 3; do
      timeout 10 xdotool windowfocus --sync "$question_id" 2>/dev/null && break
      wait_until 10 find_live_question || fail "the failure dialog went"
    done
    # shellcheck disable=SC2046
    answer_question $(keys "$program" "$button")
  fi
  finish_driver 0
  local got
  got=$(cat "$work/driver.out")
  [ "$got" = "$answer" ] || fail "answer \"$got\", want \"$answer\""
  wait_until 10 test "$(cat "$work/opened")" = "$opened" || fail "opened \"$(cat "$work/opened")\", want \"$opened\""
  [ -n "$(visible_windows)" ] && fail "a window is still open"
  return 0
}

for program in zenity yad kdialog xmessage; do
  failure_case "$program" launch launch_existing ""
  failure_case "$program" site "" https://site.quellmarch.invalid/
  failure_case "$program" forum "" https://forum.quellmarch.invalid/
  failure_case "$program" close "" ""
  failure_case "$program" escape "" ""
done

# The player closes the progress window (Alt+F4 through openbox): the run is told.
for program in zenity yad kdialog; do
  current="$program progress window closed"
  echo "--- $current"
  title="Quellmarch $program closed $$"
  run_driver "$program" closed
  wait_until 30 has_window || fail "no progress window"
  wait_until 30 test -e "$work/gate.sent" || fail "the driver sent no statuses"
  id=$(visible_windows | head -n1)
  timeout 10 xdotool windowfocus --sync "$id" || fail "could not focus the progress window"
  xdotool key alt+F4
  finish_driver 0
  [ "$(cat "$work/driver.out")" = "window closed" ] || fail "the closed window was not reported"
done

# A notice: an info box with the title that the player dismisses.
current="zenity notice"
echo "--- $current"
title="Quellmarch notice $$"
run_driver zenity notice
wait_until 30 has_window || fail "no notice"
question_id=$(visible_windows | head -n1)
sleep 1
import -window root "$out/zenity-notice.png" || fail "screenshot"
expect_readable_width "$question_id" notice
answer_question
finish_driver 0
grep -qF "Обновление уже идёт в другом окне & <b>не жирным</b>." "$work/driver.err" ||
  fail "the notice is not on standard error"

# Without a dialog program the notice is a notification (dunst shows it), its body escaped.
current="notify-send notice"
echo "--- $current"
dunst >"$work/dunst.log" 2>&1 &
dunst_pid=$!
title="Quellmarch notification $$"
run_driver notify-send notice
finish_driver 0
notification_shown() { [ -n "$(xdotool search --onlyvisible --class dunst 2>/dev/null)" ]; }
wait_until 30 notification_shown || fail "no notification"
sleep 1
import -window root "$out/notify-send-notice.png" || fail "screenshot"

echo "every dialog program answered as expected; screenshots in $out"
