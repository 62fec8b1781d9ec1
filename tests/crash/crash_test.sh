#!/usr/bin/env bash
# Crash consistency of an update. The updater installs release A (launcher 1.0.0, runtime
# jre17) from an HTTPS mirror; then release B (launcher 2.0.0 with another jar, runtime jre17b
# with other content) is published, and B's installation is killed with SIGKILL over and over,
# each time from A's data directory: on entering one chosen file-system call (strace
# injection) or after a random delay within the installation's duration.
#
# After each kill, updater/state.json must parse and name one complete installation: its
# runtime's java starts and its files are the published ones, its launcher jar has the
# published digest. The next run, uninterrupted, must then install B and leave no scratch.
#
# Usage: crash_test.sh FORMAT POINTS RANDOM [NAME]
#   FORMAT  archive (the runtime as one tar.gz) or tree (a file per file, with its listing)
#   POINTS  injection points, spread evenly over the calls that B's installation makes to
#           rename, renameat, renameat2, mkdir, mkdirat, rmdir, fsync, fdatasync, syncfs,
#           unlink and unlinkat, in the order it makes them; 0 means all of them. Points asked for beyond
#           those there are become random kills.
#   RANDOM  kills after a random delay
#   NAME    work directory name below <build>/e2e-work (default: crash_FORMAT)
# Environment: QM_BUILD_DIR (required), CRASH_SEED (the random delays; printed),
# CRASH_ONLY=SYSCALL:N or SECONDS (only that kill: at the N-th call of SYSCALL or after that
# delay, to reproduce a finding; the delay repeats it only roughly).
#
# Prints each finding with what reproduces it and, last, the line
#   crash-figures FORMAT injections=.. missed=.. corruptions=.. unrecovered=.. leftovers=..
# Exits 1 on any finding, when an injection point does not kill the run, or when no run was
# killed at all.
set -euo pipefail
source "$(dirname "$0")/../e2e/lib.sh"

FILE_CALLS=(rename renameat renameat2 mkdir mkdirat rmdir fsync fdatasync syncfs unlink unlinkat)

usage() { e2e_fail "usage: $0 archive|tree POINTS RANDOM [NAME]"; }
[ $# -ge 3 ] || usage
FORMAT=$1
POINTS=$2
RANDOM_KILLS=$3
case $FORMAT in
  archive) PUBLISH_FORMAT=tar.gz ;;
  tree) PUBLISH_FORMAT=tree ;;
  *) usage ;;
esac
[[ $POINTS =~ ^[0-9]+$ && $RANDOM_KILLS =~ ^[0-9]+$ ]] || usage
SEED=${CRASH_SEED:-$RANDOM}

# What each release installs, by launcher version.
declare -A REL_SEQUENCE=([1.0.0]=1 [2.0.0]=2)
declare -A REL_RUNTIME=([1.0.0]=jre17 [2.0.0]=jre17b)
declare -A REL_JAR_SHA REL_JAR_SIZE

INJECTIONS=0 MISSED=0 CORRUPTIONS=0 UNRECOVERED=0 LEFTOVERS=0 POINT_MISSES=0 ITERATION=0

# ---- the two releases ------------------------------------------------------------------------

# Publishes release VERSION with the runtime directory RUNTIME and the launcher jar JAR, keeps
# a copy of its document and the references its installation is compared with.
publish_release() {
  local version=$1 runtime=$2 jar=$3
  local id=${REL_RUNTIME[$version]}
  e2e_publish "$E2E_MIRROR" --version "$version" --launcher-jar "$jar" --launcher-name launcher.jar \
    --runtime-dir "$runtime" --runtime-id "$id" --runtime-vendor "Debian OpenJDK" \
    --runtime-format "$PUBLISH_FORMAT" "${E2E_PLATFORMS[@]}"
  local doc=$E2E_WORK/doc-$version.json
  cp "$E2E_MIRROR/tovik-updater.json" "$doc"
  REL_JAR_SHA[$version]=$(jq -er .launcher.sha256 "$doc")
  REL_JAR_SIZE[$version]=$(jq -er .launcher.size "$doc")
  local payload
  payload=$E2E_MIRROR/$(jq -er '.runtimes[0].file.remote_path' "$doc")
  mkdir -p "$E2E_WORK/ref"
  if [ "$FORMAT" = archive ]; then
    mkdir "$E2E_WORK/ref/$id"
    tar -xzf "$payload" -C "$E2E_WORK/ref/$id" || e2e_fail "cannot unpack the published $payload"
  else
    jq -er '.files[] | "\(.sha256)  \(.path)"' "$payload" >"$E2E_WORK/ref/$id.sums"
  fi
}

# Release B's payloads differ from A's: one more line in the runtime's release file and one
# more entry in the jar.
make_release_b_assets() {
  cp -a "$E2E_JRE" "$E2E_WORK/jre-b"
  echo 'CRASH_TEST_RELEASE="B"' >>"$E2E_WORK/jre-b/release"
  cp "$E2E_READY_JAR" "$E2E_WORK/launcher-b.jar"
  mkdir -p "$E2E_WORK/jar-extra"
  echo "release B" >"$E2E_WORK/jar-extra/release-b.txt"
  jar --update --file "$E2E_WORK/launcher-b.jar" -C "$E2E_WORK/jar-extra" release-b.txt ||
    e2e_fail "cannot make release B's jar"
}

# ---- checks: each prints what is wrong and returns 1 ----------------------------------------

# The runtime directory DIR holds the published runtime ID, and its java starts.
check_runtime() {
  local id=$1 dir=$2
  "$dir/bin/java" -version >/dev/null 2>&1 || { echo "$dir/bin/java does not start"; return 1; }
  if [ "$FORMAT" = archive ]; then
    diff -r "$E2E_WORK/ref/$id" "$dir" >/dev/null 2>&1 ||
      { echo "$dir differs from the published $id"; return 1; }
  else
    (cd "$dir" && sha256sum --quiet --strict -c "$E2E_WORK/ref/$id.sums" >/dev/null 2>&1) ||
      { echo "$dir: files missing or not matching the listing of $id"; return 1; }
    local have want
    have=$(find "$dir" ! -type d | wc -l)
    want=$(wc -l <"$E2E_WORK/ref/$id.sums")
    [ "$have" = "$want" ] || { echo "$dir holds $have files, the listing of $id $want"; return 1; }
  fi
}

# state.json parses and names a complete installation: of A or B, or of B only with WANT=B.
check_state() {
  local want=$1 state=$E2E_DATA/updater/state.json
  [ -f "$state" ] || { echo "no state.json"; return 1; }
  jq -e 'type == "object"' "$state" >/dev/null 2>&1 || { echo "state.json does not parse: $(head -c 300 "$state")"; return 1; }
  local version sequence id runtime_dir java version_dir
  IFS=$'\x1f' read -r version sequence id runtime_dir java version_dir < <(jq -r '[.launcher_version,
    .launcher_sequence, .runtime_id, .runtime_dir, .java_path, .version_dir] | map(. // "" | tostring) | join("\u001f")' "$state")
  if [ "$want" = B ] && [ "$version" != 2.0.0 ]; then echo "state.json names launcher $version, not 2.0.0"; return 1; fi
  [ -n "$version" ] && [ -n "${REL_SEQUENCE[$version]:-}" ] || { echo "state.json names an unknown launcher \"$version\""; return 1; }
  local want_id=${REL_RUNTIME[$version]} want_sequence=${REL_SEQUENCE[$version]}
  local want_runtime_dir=$E2E_DATA/runtimes/$want_id want_version_dir
  want_version_dir=$(e2e_version_dir "$want_sequence" "$version")
  [ "$sequence" = "$want_sequence" ] && [ "$id" = "$want_id" ] && [ "$runtime_dir" = "$want_runtime_dir" ] &&
    [ "$java" = "$want_runtime_dir/bin/java" ] && [ "$version_dir" = "$want_version_dir" ] ||
    { echo "state.json mixes releases: $(tr -d '\n' <"$state")"; return 1; }
  check_runtime "$id" "$runtime_dir" || return 1
  local jar=$version_dir/launcher.jar
  [ -f "$jar" ] || { echo "$jar is missing"; return 1; }
  [ "$(stat -c %s "$jar")" = "${REL_JAR_SIZE[$version]}" ] &&
    [ "$(sha256sum "$jar" | cut -d' ' -f1)" = "${REL_JAR_SHA[$version]}" ] ||
    { echo "$jar is not the published launcher $version"; return 1; }
}

# Nothing is left of an installation but the installations: no files below updater/tmp, no
# backups, no temporary or partial files anywhere, no lock, and no other runtime or launcher
# directories than the two releases'.
check_no_leftovers() {
  local data=$E2E_DATA left
  left=$(
    find "$data/updater/tmp" -mindepth 1 ! -type d
    find "$data/updater/backup" -mindepth 1
    find "$data" -name '.tmp-*' -o -name '.download-*'
    find "$data/updater" -maxdepth 1 -name updater.lock
    find "$data/runtimes" -mindepth 1 -maxdepth 1 ! -name jre17 ! -name jre17b
    find "$data/launcher/versions" -mindepth 1 -maxdepth 1 ! -name 000000000001-1.0.0 ! -name 000000000002-2.0.0
  )
  [ -z "$left" ] || { echo "left behind: $(sed "s|^$data/||" <<<"$left" | tr '\n' ' ')"; return 1; }
}

# ---- runs ----------------------------------------------------------------------------------

restore_release_a() {
  rm -rf "$E2E_DATA"
  cp -a "$E2E_WORK/release-a" "$E2E_DATA"
}

run_updater() { e2e_run_updater -no-launch; }

# A command prefix under which a run killed by a signal ends with status 128 + the signal
# number, without the shell's note about the killed job.
KILLABLE=(bash -c 'exec 3>&2 2>/dev/null; "$@" 2>&3 3>&-; exit $?' killable)

# finding KIND WHAT: counts and reports a finding of the current kill; KIND names its counter.
# The data directory's listing and the last run's standard error are kept under findings/.
finding() {
  local kind=$1 what=$2
  local -n counter=$kind
  counter=$((counter + 1))
  local dir=$E2E_WORK/findings/$ITERATION
  mkdir -p "$dir"
  {
    printf 'FINDING %s: %s: %s\n' "$kind" "$KILL_HOW" "$what"
    printf '  reproduce: %s E2E_KEEP=1 QM_BUILD_DIR=%s QM_UPDATER=%s bash %s %s 0 0\n' "$KILL_REPRODUCE" \
      "$QM_BUILD_DIR" "$QM_UPDATER" "$0" "$FORMAT"
  } | tee -a "$E2E_WORK/findings.txt" >&2
  cp "$E2E_ERR" "$dir/$kind.run.err" 2>/dev/null || true
  (cd "$E2E_DATA" && find . -printf '%y %m %s %p\n' | sort -k4) >"$dir/$kind.data.txt"
}

# crash_once KIND HOW REPRODUCE PREFIX...: one kill. The updater runs as PREFIX... QM_UPDATER
# from A's data directory, then come the checks, the recovering run and its checks. KIND is
# point or random; HOW describes the kill and REPRODUCE is the setting that repeats it.
crash_once() {
  local kind=$1
  KILL_HOW=$2 KILL_REPRODUCE=$3
  local how=$KILL_HOW
  shift 3
  ITERATION=$((ITERATION + 1))
  restore_release_a
  E2E_UPDATER=("${KILLABLE[@]}" "$@" "$QM_UPDATER")
  local start
  start=$(date +%s%N)
  run_updater
  RUN_MS=$((($(date +%s%N) - start) / 1000000)) KILL_STATUS=$E2E_STATUS
  E2E_UPDATER=("$QM_UPDATER")
  case $KILL_STATUS in
    137) INJECTIONS=$((INJECTIONS + 1)) ;;
    0)
      MISSED=$((MISSED + 1))
      if [ "$kind" = point ]; then
        POINT_MISSES=$((POINT_MISSES + 1))
        e2e_log "the injection at $how did not kill the run"
      fi
      ;;
    *) e2e_log "the run to be killed at $how failed by itself (status $KILL_STATUS): $(tail -n1 "$E2E_ERR")" ;;
  esac

  local what
  if ! what=$(check_state any); then finding CORRUPTIONS "$what"; fi
  run_updater
  if [ "$E2E_STATUS" != 0 ]; then
    finding UNRECOVERED "the next run exited with $E2E_STATUS: $(grep -m1 'updater failed' "$E2E_ERR" || tail -n1 "$E2E_ERR")"
  elif ! what=$(check_state B); then
    finding UNRECOVERED "after the next run: $what"
  elif ! what=$(check_no_leftovers); then
    finding LEFTOVERS "$what"
  fi
}

# Writes the calls the uninterrupted installation of B makes, in order, to FILE as SYSCALL:N
# (the N-th call of SYSCALL) for the main thread, which makes all of the program's file
# operations. strace counts per call and per thread, so SYSCALL:N is what when=N selects.
count_points() {
  local out=$1 trace=$E2E_WORK/count.trace set
  set=$(IFS=,; echo "${FILE_CALLS[*]}")
  restore_release_a
  E2E_UPDATER=(strace -f -qq -o "$trace" -e trace="$set" "$QM_UPDATER")
  run_updater
  E2E_UPDATER=("$QM_UPDATER")
  e2e_expect_status 0
  awk 'NR == 1 { main = $1 }
       $1 == main && match($2, /^[a-z0-9_]+\(/) { name = substr($2, 1, RLENGTH - 1); print name ":" ++n[name] }' \
    "$trace" >"$out"
}

kill_at_point() {
  local call=${1%%:*} nth=${1##*:}
  crash_once point "kill at $1" "CRASH_ONLY=$1" \
    strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$nth"
}

kill_after() {
  crash_once random "kill after $1 s" "CRASH_ONLY=$1" timeout -s KILL "$1"
}

# ---- the test ------------------------------------------------------------------------------

e2e_require_programs strace jq tar sha256sum diff jar timeout
e2e_case_with_mirror "${4:-crash_$FORMAT}"

publish_release 1.0.0 "$E2E_JRE" "$E2E_READY_JAR"
run_updater
e2e_expect_status 0
what=$(check_state any) || e2e_fail "release A installed: $what"
what=$(check_state B) && e2e_fail "the check of release B accepts release A"
cp -a "$E2E_DATA" "$E2E_WORK/release-a"

make_release_b_assets
publish_release 2.0.0 "$E2E_WORK/jre-b" "$E2E_WORK/launcher-b.jar"

# An uninterrupted installation of B passes every check, and its duration bounds the delays.
restore_release_a
start=$(date +%s%N)
run_updater
duration_ms=$((($(date +%s%N) - start) / 1000000))
e2e_expect_status 0
what=$(check_state B) || e2e_fail "release B installed without a kill: $what"
what=$(check_no_leftovers) || e2e_fail "release B installed without a kill: $what"
e2e_log "release B installs in $duration_ms ms"

if [ -n "${CRASH_ONLY:-}" ]; then
  case $CRASH_ONLY in
    *:*) kill_at_point "$CRASH_ONLY" ;;
    *) kill_after "$CRASH_ONLY" ;;
  esac
else
  count_points "$E2E_WORK/points"
  mapfile -t all_points <"$E2E_WORK/points"
  total=${#all_points[@]}
  [ "$total" -gt 0 ] || e2e_fail "the installation of B made none of the calls: ${FILE_CALLS[*]}"
  e2e_log "release B's installation makes $total of the injected calls"
  points=("${all_points[@]}")
  if [ "$POINTS" -gt "$total" ]; then
    RANDOM_KILLS=$((RANDOM_KILLS + POINTS - total))
  elif [ "$POINTS" -gt 0 ]; then
    points=()
    for ((j = 0; j < POINTS; j++)); do points+=("${all_points[$(((2 * j + 1) * total / (2 * POINTS)))]}"); done
  fi
  for point in "${points[@]}"; do kill_at_point "$point"; done

  # Each delay is a random share of the shortest installation seen so far, so that few runs end
  # before their kill when the machine gets faster.
  e2e_log "random kills: seed $SEED"
  mapfile -t shares < <(awk -v seed="$SEED" -v n="$RANDOM_KILLS" 'BEGIN { srand(seed); for (i = 0; i < n; i++) print rand() }')
  for share in "${shares[@]}"; do
    kill_after "$(awk -v s="$share" -v d="$duration_ms" 'BEGIN { printf "%.3f", 0.001 + s * d / 1000 }')"
    if [ "$KILL_STATUS" = 0 ] && [ "$RUN_MS" -lt "$duration_ms" ]; then duration_ms=$RUN_MS; fi
  done
fi

echo "crash-figures $FORMAT injections=$INJECTIONS missed=$MISSED corruptions=$CORRUPTIONS" \
  "unrecovered=$UNRECOVERED leftovers=$LEFTOVERS"
[ "$INJECTIONS" -gt 0 ] || e2e_fail "no run was killed"
[ "$POINT_MISSES" -eq 0 ] || e2e_fail "$POINT_MISSES injection points did not kill the run"
[ $((CORRUPTIONS + UNRECOVERED + LEFTOVERS)) -eq 0 ] ||
  e2e_fail "$CORRUPTIONS corruptions, $UNRECOVERED unrecovered runs, $LEFTOVERS runs with leftovers (see $E2E_WORK/findings.txt)"
