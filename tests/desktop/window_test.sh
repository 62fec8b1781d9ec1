#!/usr/bin/env bash
# The whole program on a real desktop: Xvfb with openbox, one real dialog program of Debian's
# packages (zenity, yad or kdialog with qdbus) as the only one on the search path, a real nginx
# mirror that sends 2 MB/s, a real Java runtime and launcher jar.
#   window_lives_<form>_<program>: the progress window is on screen from the start of the
#     run until the launcher has confirmed its start, through the download, the extraction
#     and the launch (form: archive or tree).
#   closing_cancels_<program>: closing the progress window in the middle of the runtime
#     download ends the run with exit status 1 and "cancelled"; nothing is committed, the
#     launcher is not started, the partial download stays, and the next run fetches only
#     the rest.
# Screenshots land in $QM_BUILD_DIR/desktop-artefacts/. Exits 77 (skipped) when a desktop
# program is missing.
# Usage: window_test.sh CASE (QM_BUILD_DIR in the environment).
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"

artefacts=$QM_BUILD_DIR/desktop-artefacts
mkdir -p "$artefacts"

desktop_pids=()
desktop_end() {
  local status=$?
  local pid
  for pid in "${updater_pid:-}" "${watch_pid:-}" "${desktop_pids[@]}"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  # Dialog programs of an updater that was killed.
  [ -n "${DESKTOP_TITLE:-}" ] && pkill -f -- "$DESKTOP_TITLE" 2>/dev/null || true
  wait 2>/dev/null || true
  set +e
  (exit "$status")
  e2e_case_end
}

# desktop_begin NAME PROGRAM: an e2e case with the HTTPS mirror, a desktop of its own and a
# search path that holds PROGRAM (and, for kdialog, qdbus) and a stand-in browser only.
desktop_begin() {
  local name=$1 program=$2 tool
  for tool in Xvfb openbox xdotool import "$program"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  e2e_case_with_mirror "$name"
  trap desktop_end EXIT
  DESKTOP_PROGRAM=$program
  DESKTOP_TITLE="Quellmarch window test $name $$"
  DESKTOP_BIN=$E2E_WORK/desktop-bin
  mkdir -p "$DESKTOP_BIN"
  ln -s "$(command -v "$program")" "$DESKTOP_BIN/$program"
  if [ "$program" = kdialog ]; then
    local qdbus
    qdbus=$(command -v qdbus || ls /usr/lib/qt5/bin/qdbus /usr/lib/*/qt5/bin/qdbus 2>/dev/null | head -n1 || true)
    [ -n "$qdbus" ] || { echo "skipped: qdbus is not installed"; exit 77; }
    ln -s "$qdbus" "$DESKTOP_BIN/qdbus"
    # kdialog --progressbar starts its window's helper program from the search path.
    ln -s "$(command -v kdialog_progress_helper)" "$DESKTOP_BIN/kdialog_progress_helper"
  fi
  cat >"$DESKTOP_BIN/xdg-open" <<EOF
#!/bin/sh
echo "\$1" >>"$E2E_WORK/opened-urls"
EOF
  chmod 755 "$DESKTOP_BIN/xdg-open"

  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$E2E_WORK/display" 2>"$E2E_WORK/xvfb.log" &
  desktop_pids+=($!)
  local i
  for i in $(seq 1 200); do
    [ -s "$E2E_WORK/display" ] && break
    sleep 0.1
  done
  [ -s "$E2E_WORK/display" ] || e2e_fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$E2E_WORK/display")"
  unset WAYLAND_DISPLAY
  if command -v dbus-daemon >/dev/null; then
    dbus-daemon --session --fork --print-address=1 --print-pid=3 >"$E2E_WORK/dbus.address" 3>"$E2E_WORK/dbus.pid"
    desktop_pids+=("$(cat "$E2E_WORK/dbus.pid")")
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$E2E_WORK/dbus.address")
  fi
  openbox --sm-disable >"$E2E_WORK/openbox.log" 2>&1 &
  desktop_pids+=($!)

  # Everything the document names comes from the slow line too.
  E2E_MIRROR_URL=${E2E_MIRROR_URL%/updates}/slow
  cat >"$E2E_WORK/config.json" <<EOF
{
  "channel": "stable",
  "request_timeout_millis": 4000,
  "base_endpoints": [
    {"id": "slow-mirror", "name": "Slow mirror", "base_url": "$E2E_MIRROR_URL", "timeout_millis": 4000}
  ],
  "ui": {"window_title": "$DESKTOP_TITLE"}
}
EOF
}

# The visible windows of the title. xdotool fails with BadWindow when a window goes away
# while it walks the tree (GTK's short-lived helper windows do): ask again then.
desktop_windows() {
  local try out
  for try in 1 2 3 4 5 6 7 8 9 10; do
    if out=$(xdotool search --onlyvisible --name "^${DESKTOP_TITLE}\$" 2>"$E2E_WORK/xdotool.err"); then
      echo "$out"
      return 0
    fi
    grep -q BadWindow "$E2E_WORK/xdotool.err" || return 0
  done
}

# desktop_start_updater ARGS...: the updater in the background (updater_pid), as a player
# starts it from the menu on this desktop.
desktop_start_updater() {
  E2E_RUN=$((E2E_RUN + 1))
  E2E_OUT=$E2E_WORK/run$E2E_RUN.out
  E2E_ERR=$E2E_WORK/run$E2E_RUN.err
  env -i HOME="$E2E_WORK/home" PATH="$DESKTOP_BIN" LANG=C.UTF-8 XDG_DATA_HOME="$E2E_WORK/xdg" \
    SSL_CERT_FILE="$E2E_WORK/tls/ca.pem" DISPLAY="$DISPLAY" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
    ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"} \
    "$QM_UPDATER" -config "$E2E_WORK/config.json" "$@" </dev/null >"$E2E_OUT" 2>"$E2E_ERR" &
  updater_pid=$!
}

# Waits for the background updater and sets E2E_STATUS.
desktop_wait_updater() {
  local i
  for i in $(seq 1 1200); do
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$updater_pid" 2>/dev/null && e2e_fail "the updater did not finish within two minutes"
  E2E_STATUS=0
  wait "$updater_pid" || E2E_STATUS=$?
  updater_pid=
}

# Waits up to 30 s for the progress window while the updater runs.
wait_for_window() {
  local i
  for i in $(seq 1 300); do
    [ -n "$(desktop_windows)" ] && return 0
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.1
  done
  e2e_fail "no progress window titled \"$DESKTOP_TITLE\": $(tail -n 3 "$E2E_ERR")"
}

launcher_ready() { grep -qs '^Launcher started in ' "$E2E_DATA"/updater/logs/launcher-*.log; }

# Records, every tenth of a second while the updater runs, whether the window is on screen
# and whether the launcher has confirmed its start: "<visible 0/1> <ready 0/1>" per line.
watch_window() {
  while kill -0 "$updater_pid" 2>/dev/null; do
    local visible=0 ready=0
    [ -n "$(desktop_windows)" ] && visible=1
    launcher_ready && ready=1
    echo "$visible $ready"
    sleep 0.1
  done
}

case_window_lives() {
  local form=$1 program=$2
  desktop_begin "window_lives_${form}_$program" "$program"
  if [ "$form" = tree ]; then
    e2e_publish_release 1.0.0 --runtime-format tree
  else
    e2e_publish_release 1.0.0
  fi
  desktop_start_updater
  watch_window >"$E2E_WORK/window.watch" &
  watch_pid=$!
  wait_for_window
  local i
  sleep 2 # the download is under way
  import -window root "$artefacts/window_lives_${form}_$program-download.png" || true
  for i in $(seq 1 1200); do
    ls "$E2E_DATA"/updater/logs/launcher-*.log >/dev/null 2>&1 && break
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.1
  done
  import -window root "$artefacts/window_lives_${form}_$program-launch.png" || true
  desktop_wait_updater
  wait "$watch_pid" || true
  watch_pid=
  e2e_expect_status 0
  launcher_ready || e2e_fail "the launcher did not confirm its start"
  # From the first sight of the window until the launcher's confirmation, the window was
  # never gone while the updater ran.
  local gap
  gap=$(awk 'seen && $1 == 0 && $2 == 0 { print NR; exit } $1 == 1 { seen = 1 }' "$E2E_WORK/window.watch")
  [ -z "$gap" ] || e2e_fail "the window was gone before the launcher's start was confirmed (poll $gap of $(wc -l <"$E2E_WORK/window.watch"))"
  grep -q '^1 0$' "$E2E_WORK/window.watch" || e2e_fail "the window was never seen during the run"
  [ -z "$(desktop_windows)" ] || e2e_fail "the window stayed after the run"
}

case_closing_cancels() {
  local program=$1
  desktop_begin "closing_cancels_$program" "$program"
  e2e_publish_release 1.0.0
  local archive=$E2E_MIRROR/runtimes/jre17/jre17.tar.gz digest size
  size=$(stat -c %s "$archive")
  digest=$(sha256sum "$archive" | cut -d' ' -f1)
  local part=$E2E_DATA/updater/partial/$digest.part
  desktop_start_updater
  wait_for_window
  local i kept=0
  for i in $(seq 1 600); do
    kept=$(stat -c %s "$part" 2>/dev/null || echo 0)
    [ "$kept" -lt $((2 << 20)) ] || break
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ "$kept" -ge $((2 << 20)) ] || e2e_fail "the runtime download did not get under way ($kept bytes)"
  local window
  window=$(desktop_windows | head -n1)
  [ -n "$window" ] || e2e_fail "no progress window during the download"
  import -window root "$artefacts/closing_cancels_$program-before.png" || true
  # The window manager's close (Alt+F4 in openbox), as a player closes a window.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers alt+F4
  desktop_wait_updater
  import -window root "$artefacts/closing_cancels_$program-after.png" || true
  e2e_expect_status 1
  e2e_expect_contains "$E2E_ERR" "cancelled"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
  e2e_expect_missing "$E2E_DATA/runtimes/jre17"
  [ -z "$(e2e_launcher_logs)" ] || e2e_fail "a launcher was started"
  kept=$(stat -c %s "$part" 2>/dev/null || echo 0)
  [ "$kept" -gt 0 ] && [ "$kept" -lt "$size" ] || e2e_fail "partial file holds $kept of $size bytes"
  [ -z "$(desktop_windows)" ] || e2e_fail "a window of the program is still open"

  # The next run (without a display) fetches only the rest.
  e2e_write_config "$E2E_MIRROR_URL"
  : >"$E2E_RANGES_LOG"
  e2e_run_updater -no-launch
  e2e_expect_status 0
  grep -q "^/slow/runtimes/jre17/jre17.tar.gz 206 $((size - kept)) \"bytes=$kept-\"" "$E2E_RANGES_LOG" ||
    e2e_fail "the next run did not resume: $(cat "$E2E_RANGES_LOG")"
  [ -x "$E2E_DATA/runtimes/jre17/bin/java" ] || e2e_fail "no executable java after the next run"
}

for program in zenity yad kdialog; do
  for form in archive tree; do
    eval "case_window_lives_${form}_$program() { case_window_lives $form $program; }"
  done
  eval "case_closing_cancels_$program() { case_closing_cancels $program; }"
done

e2e_main "$@"
