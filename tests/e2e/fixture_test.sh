#!/usr/bin/env bash
# The real peers themselves: the HTTPS mirror with its throw-away authority, the jlink
# runtime and the launcher jars. When these fail, every scenario would fail for them.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

case_mirror_serves_https() {
  e2e_case_with_mirror mirror_serves_https
  printf 'document' >"$E2E_MIRROR/tovik-updater.json"
  local body
  body=$(curl -sS --cacert "$E2E_WORK/tls/ca.pem" -A "QuellmarchUpdater/0.1" \
    "$E2E_MIRROR_URL/tovik-updater.json")
  e2e_expect_equal "$body" document "body served over TLS"
  # The certificate names localhost as well as 127.0.0.1.
  body=$(curl -sS --cacert "$E2E_WORK/tls/ca.pem" \
    "https://localhost:$E2E_MIRROR_PORT/updates/tovik-updater.json")
  e2e_expect_equal "$body" document "body served to localhost"
  # Without the test authority the certificate must not verify (curl: 60).
  local status=0
  curl -sS -o /dev/null "$E2E_MIRROR_URL/tovik-updater.json" 2>/dev/null || status=$?
  e2e_expect_equal "$status" 60 "curl status without the test authority"
  e2e_expect_equal "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$E2E_WORK/tls/ca.pem" \
    "$E2E_MIRROR_URL/missing.json")" 404 "status of a missing file"
  e2e_expect_equal "$(cat "$E2E_ACCESS_LOG")" \
    "GET /updates/tovik-updater.json 200 8 \"QuellmarchUpdater/0.1\"
GET /updates/tovik-updater.json 200 8 \"curl/$(curl -V | sed -n '1s/^curl \([^ ]*\).*/\1/p')\"
GET /updates/missing.json 404 153 \"curl/$(curl -V | sed -n '1s/^curl \([^ ]*\).*/\1/p')\"" \
    "access log"
  local pid
  pid=$(cat "$E2E_NGINX_PIDFILE")
  e2e_stop_mirror
  ! kill -0 "$pid" 2>/dev/null || e2e_fail "nginx $pid still runs after stop"
}

case_java_assets() {
  e2e_case_begin java_assets
  e2e_expect_equal "$("$E2E_JRE/bin/java" --list-modules | sed 's/@.*//')" java.base "modules of the runtime"
  local out status=0
  out=$("$E2E_JRE/bin/java" -jar "$E2E_READY_JAR" --stay-seconds=0) || status=$?
  e2e_expect_equal "$status" 0 "exit status of the ready launcher"
  grep -qE '^Launcher started in [0-9]+\.[0-9]+ s$' <<<"$out" || e2e_fail "no ready line in: $out"
  grep -qx 'Launcher args --stay-seconds=0' <<<"$out" || e2e_fail "arguments not echoed: $out"

  # The stay time keeps the process up after the ready line.
  local start=$SECONDS
  "$E2E_JRE/bin/java" -jar "$E2E_READY_JAR" --stay-seconds=1.5 >/dev/null
  [ $((SECONDS - start)) -ge 1 ] || e2e_fail "the ready launcher did not stay up"

  status=0
  out=$("$E2E_JRE/bin/java" -jar "$E2E_FAILING_JAR") || status=$?
  e2e_expect_equal "$status" 2 "exit status of the failing launcher"
  if grep -qi 'launcher started in' <<<"$out"; then e2e_fail "failing launcher printed a ready line"; fi
}

e2e_main "$@"
