#!/usr/bin/env bash
# Downloads that break: a run killed in the middle of the runtime archive, and the run after
# it, which asks nginx only for the rest of the archive.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

case_killed_run_resumes() {
  e2e_case_with_mirror killed_run_resumes
  e2e_publish_release 1.0.0
  local archive=$E2E_MIRROR/runtimes/jre17/jre17.tar.gz
  local size digest
  size=$(stat -c %s "$archive")
  digest=$(sha256sum "$archive" | cut -d' ' -f1)
  [ "$size" -ge $((4 << 20)) ] || e2e_fail "the runtime archive ($size bytes) is too small to be kept across runs"
  local part=$E2E_DATA/updater/partial/$digest.part

  # The first run fetches from the slow line and is killed once half the archive is kept.
  local fast=$E2E_MIRROR_URL
  e2e_write_config "${fast%/updates}/slow"
  local env=(HOME="$E2E_WORK/home" PATH="$E2E_WORK/bin:/usr/bin:/bin" LANG=C.UTF-8
    XDG_DATA_HOME="$E2E_WORK/xdg" SSL_CERT_FILE="$E2E_WORK/tls/ca.pem")
  env -i "${env[@]}" "$QM_UPDATER" -config "$E2E_WORK/config.json" -no-launch \
    </dev/null >"$E2E_WORK/killed.out" 2>"$E2E_WORK/killed.err" &
  local pid=$! i kept=0
  for i in $(seq 1 600); do
    kept=$(stat -c %s "$part" 2>/dev/null || echo 0)
    [ "$kept" -lt $((size / 2)) ] || break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || e2e_fail "the first run ended before it was killed: $(tail -n 5 "$E2E_WORK/killed.err")"
  wait "$pid" 2>/dev/null || true
  kept=$(stat -c %s "$part")
  [ "$kept" -gt 0 ] && [ "$kept" -lt "$size" ] || e2e_fail "partial file holds $kept of $size bytes"
  e2e_expect_exists "$E2E_DATA/updater/partial/$digest.json"
  e2e_expect_contains "$E2E_DATA/updater/partial/$digest.json" "\"sha256\": \"$digest\""
  e2e_expect_missing "$E2E_DATA/runtimes/jre17"

  # The next run, from the normal line: one request for the rest, answered 206.
  e2e_write_config "$fast"
  : >"$E2E_RANGES_LOG"
  e2e_run_updater -no-launch
  e2e_expect_status 0
  [ -x "$E2E_DATA/runtimes/jre17/bin/java" ] || e2e_fail "no executable java in the runtime directory"
  # nginx's ETag (modification time and size in hex), as its log writes quotes.
  local etag
  etag=$(printf '\\x22%x-%x\\x22' "$(stat -c %Y "$archive")" "$size")
  e2e_expect_equal "$(grep '^/updates/runtimes/jre17/jre17.tar.gz ' "$E2E_RANGES_LOG")" \
    "/updates/runtimes/jre17/jre17.tar.gz 206 $((size - kept)) \"bytes=$kept-\" \"$etag\"" \
    "the archive request of the second run"
  e2e_expect_equal "$(ls -A "$E2E_DATA/updater/partial")" "" "partial downloads left"
  e2e_expect_no_scratch
}

e2e_main "$@"
