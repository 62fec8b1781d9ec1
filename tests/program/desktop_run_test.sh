#!/bin/bash
# The built program on a real desktop: an Xvfb server, the real zenity, the keyboard through
# xdotool. The update cannot be had (every mirror is a closed port on this machine), so after
# the progress window the failure question appears; an older installation is on disk, so its
# OK button starts that installation. Return chooses it; the program must start the old
# launcher (a fake Java program that leaves a marker) and exit with status 0.
# Screenshots of both windows land in OUT_DIR.
# Usage: desktop_run_test.sh PROGRAM OUT_DIR. Exits 77 (skipped) when a desktop tool is missing.
set -u
program=$1
out=$2

source "$(dirname "${BASH_SOURCE[0]}")/../support/desktop.sh"
require_desktop_tools

work=$(mktemp -d)
xvfb_pid=
updater_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in updater.err xvfb.log java-started; do
    [ -s "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
  done
  exit 1
}

# A local port nobody listens on: connections to it are refused at once.
closed_port() {
  local port
  for ((i = 0; i < 100; i++)); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Each refused mirror costs its three attempts and two retry waits (about 0.9 s): six of
# them keep the progress window up for some seconds, long enough to find and photograph it.
title="Quellmarch desktop run $$"
mirrors=
for n in 1 2 3 4 5 6; do
  port=$(closed_port) || fail "no closed local port found"
  mirrors+="${mirrors:+,}{\"id\": \"closed-$n\", \"name\": \"Closed port $n\", \"base_url\": \"http://127.0.0.1:$port/updates\"}"
done
cat >"$work/config.json" <<EOF
{"request_timeout_millis": 500, "base_endpoints": [$mirrors],
 "ui": {"window_title": "$title"}}
EOF

# An installation of an earlier run: a launcher version with its document and a Java
# program in the runtimes directory.
data=$work/data/Quellmarch
version=$data/launcher/versions/000000000001-1.0
mkdir -p "$version" "$data/runtimes/jre/bin"
printf 'jar bytes' >"$version/launcher.jar"
cat >"$version/manifest.json" <<'EOF'
{"schema": 1, "channel": "stable", "version": "1.0", "sequence": 1,
 "launcher": {"name": "launcher.jar", "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
 "launch": {"type": "jar"}}
EOF
cat >"$data/runtimes/jre/bin/java" <<EOF
#!/bin/sh
PATH=/usr/bin:/bin
{ echo "cwd=\$(pwd)"; for a in "\$@"; do echo "arg=\$a"; done; } >"$work/java-started.tmp"
mv "$work/java-started.tmp" "$work/java-started"
echo 'Launcher started in 1 s'
sleep 2
EOF
chmod 755 "$data/runtimes/jre/bin/java"

start_xvfb

HOME=$work/home XDG_DATA_HOME=$work/data "$program" -config "$work/config.json" \
  >"$work/updater.out" 2>"$work/updater.err" &
updater_pid=$!

timeout 30 xdotool search --sync --onlyvisible --name "^${title}\$" >/dev/null 2>&1 ||
  fail "no progress window titled \"$title\""
progress_ids=$(visible_windows)
sleep 1 # let it draw
import -window root "$out/desktop-run-progress.png" || fail "screenshot of the progress window"
[ -e "$work/java-started" ] && fail "the old launcher started before anyone chose it"

question_id=
wait_until 60 find_question || fail "no question window"
sleep 1
import -window root "$out/desktop-run-question.png" || fail "screenshot of the question window"
grep -qF "update fetch failed: " "$work/updater.err" || fail "the question came without a failed fetch"

answer_question
updater_ended() { ! kill -0 "$updater_pid" 2>/dev/null; }
wait_until 60 updater_ended || fail "the program did not finish"
wait "$updater_pid"
status=$?
updater_pid=
[ "$status" -eq 0 ] || fail "exit status $status, want 0"
[ -s "$work/java-started" ] || fail "the old launcher was not started"
want="cwd=$data/launcher
arg=-jar
arg=$version/launcher.jar"
[ "$(cat "$work/java-started")" = "$want" ] || fail "the old launcher was started otherwise than expected"
[ -e "$data/updater/updater.lock" ] && fail "the lock file remained"
[ -n "$(visible_windows)" ] && fail "a window of the program is still open"
echo "progress window and question shown; Return started the old launcher; exit status 0"
