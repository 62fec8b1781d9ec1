# Shared pieces of the tests that drive real windows under Xvfb. The sourcing script sets
# `work` (its scratch directory) and `title` (the title of the windows it looks for), and
# defines fail MESSAGE.

# Exits 77 (skipped) unless every desktop tool is installed: the ones named, or by default
# Xvfb, zenity, xdotool and import.
require_desktop_tools() {
  local tool tools=("$@")
  [ "${#tools[@]}" -gt 0 ] || tools=(Xvfb zenity xdotool import)
  for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

# Polls a condition (a shell command) every tenth of a second for at most $1 seconds.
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

# Starts Xvfb (its pid in xvfb_pid) and points this shell's X clients at it. Xvfb picks a
# free display number itself and writes it to descriptor 5 once it is ready.
start_xvfb() {
  # 1280 px wide: a dialog that spans the screen shows as one.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  echo "display $DISPLAY"
}

# Starts openbox on the display (its pid in wm_pid) and waits until it manages windows: the
# window manager is what turns Alt+F4 into a request to close a window.
start_window_manager() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  wait_until 20 wm_running || fail "openbox did not start"
}

# Starts a D-Bus session bus of its own (its pid in bus_pid) and points this shell's clients
# at it: kdialog's progress bar is driven over it.
start_session_bus() {
  dbus-daemon --session --nofork --nopidfile --print-address=6 6>"$work/bus" 2>"$work/bus.log" &
  bus_pid=$!
  wait_until 20 test -s "$work/bus" || fail "dbus-daemon did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
}

# Windows of the title; kdialog adds " — KDialog" to its titles.
visible_windows() { xdotool search --onlyvisible --name "^${title}( — KDialog)?\$" 2>/dev/null; }

# Sets question_id to a visible window of the title that is not a progress window: one whose
# program was started without --progress or --progressbar, or, when the window names no
# process (xmessage), none of $progress_ids. (The X server hands a new program the window ids
# of one that ended, so an id alone does not tell the windows apart.)
find_question() {
  local id pid
  for id in $(visible_windows); do
    pid=$(xdotool getwindowpid "$id" 2>/dev/null)
    if [ -n "$pid" ]; then
      # A window whose program has gone, or is a zombie (its command line reads empty), is on
      # its way out.
      local cmdline
      cmdline=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || continue
      [ -n "$cmdline" ] || continue
      grep -qE '^--progress(bar)?$' <<<"$cmdline" && continue
    elif grep -qx "$id" <<<"$progress_ids"; then
      continue
    fi
    question_id=$id
    return 0
  done
  return 1
}

# Focuses the question window and presses Return, which chooses its default button, or the
# keys given.
answer_question() {
  # A window found in the moment its program ended is gone by now: look again.
  local try
  for try in 1 2 3 4 5; do
    timeout 10 xdotool windowfocus --sync "$question_id" 2>/dev/null && break
    [ "$try" -lt 5 ] || fail "could not focus the question window"
    sleep 0.5
    wait_until 10 find_question || fail "no question window to focus"
  done
  if [ "$#" -eq 0 ]; then
    xdotool key Return
  else
    xdotool key --delay 150 "$@"
  fi
}

# Clicks the button N (counting from 1, left to right) of an xmessage window: its buttons
# are the X windows of the lowest row inside its form.
click_xmessage_button() {
  local window=$1 n=$2 rows
  # Lines of the tree: "0x... (has no name): ()  WxH+X+Y  +AX+AY" at the form's depth.
  rows=$(xwininfo -tree -id "$window" | sed -n 's/^ \{8\}0x[0-9a-f]* .*: ()  \([0-9]*\)x\([0-9]*\)+\(-\{0,1\}[0-9]*\)+\(-\{0,1\}[0-9]*\)  +\([0-9-]*\)+\([0-9-]*\)$/\4 \5 \6 \1 \2/p')
  local maxy
  maxy=$(awk '{ if ($1 > m) m = $1 } END { print m }' <<<"$rows")
  local button
  button=$(awk -v y="$maxy" '$1 == y' <<<"$rows" | sort -n -k2 | sed -n "${n}p")
  [ -n "$button" ] || fail "xmessage has no button $n"
  local ax ay w h
  read -r _ ax ay w h <<<"$button"
  xdotool mousemove --sync $((ax + w / 2)) $((ay + h / 2)) click 1
}
