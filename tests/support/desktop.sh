# Shared pieces of the tests that drive real windows under Xvfb. The sourcing script sets
# `work` (its scratch directory) and `title` (the title of the windows it looks for), and
# defines fail MESSAGE.

# Exits 77 (skipped) unless every desktop tool is installed.
require_desktop_tools() {
  local tool
  for tool in Xvfb zenity xdotool import; do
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
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  echo "display $DISPLAY"
}

visible_windows() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null; }

# Sets question_id to a visible window of the title that is none of $progress_ids.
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

# Focuses the question window and presses Return, which chooses its default button.
answer_question() {
  timeout 10 xdotool windowfocus --sync "$question_id" || fail "could not focus the question window"
  xdotool key Return
}
