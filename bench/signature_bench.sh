#!/usr/bin/env bash
# Signature benchmark: the cost of verifying update documents in an up-to-date run. One
# HTTPS mirror (nginx on 127.0.0.1, a throw-away authority) holds a release signed by the
# publisher's key and root 1; the same installed release is then checked again and again by
# the updater without a trusted root (one request: the document) and with one (three: the
# next root, answered 404, the document and its signature, verified with Ed25519), the two
# kinds of run alternating. Prints the minimum and median wall time of each and exits 1
# when the median with signatures is more than max(3 ms, 5 %) above the median without.
#
# Environment: QM_BUILD_DIR (default <repo>/build, with quellmarch-updater and
# quellmarch-publish built), BENCH_RUNS (30 of each kind).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QM_BUILD_DIR=${QM_BUILD_DIR:-$repo/build}
runs=${BENCH_RUNS:-30}
source "$repo/tests/e2e/lib.sh"

e2e_case_with_mirror signature_bench
"$QM_PUBLISH" keygen -out "$E2E_WORK/keys" >"$E2E_WORK/keygen.out"
key=$(sed -n 's/^wrote \(.*\)\.json$/\1/p' "$E2E_WORK/keygen.out")
"$QM_PUBLISH" root -out "$E2E_MIRROR" -version 1 -threshold 1 -key "$key.json" -sign-key "$key.pem" >/dev/null
e2e_publish_release 1.0.0 --sign-key "$key.pem"

e2e_write_config "$E2E_MIRROR_URL"
cp "$E2E_WORK/config.json" "$E2E_WORK/unsigned.json"
sed 's|^  "channel": "stable",$|  "channel": "stable", "trusted_root": '"$(tr -d '\n' <"$E2E_MIRROR/root/1.json")"',|' \
  "$E2E_WORK/unsigned.json" >"$E2E_WORK/signed.json"
grep -q trusted_root "$E2E_WORK/signed.json" || e2e_fail "no trusted root in the signed configuration"

# run_once CONFIG: one up-to-date run; prints its wall time in microseconds.
run_once() {
  cp "$E2E_WORK/$1.json" "$E2E_WORK/config.json"
  local start end
  start=$(date +%s%N)
  e2e_run_updater -no-launch
  end=$(date +%s%N)
  [ "$E2E_STATUS" = 0 ] || { e2e_show_run; e2e_fail "the $1 run failed"; }
  echo $(((end - start) / 1000))
}

echo "== installing once, then $runs up-to-date runs of each kind, alternating"
run_once signed >/dev/null
run_once unsigned >/dev/null
e2e_clear_access_log
: >"$E2E_WORK/unsigned.times"
: >"$E2E_WORK/signed.times"
for _ in $(seq "$runs"); do
  run_once unsigned >>"$E2E_WORK/unsigned.times"
  run_once signed >>"$E2E_WORK/signed.times"
done
grep -q "config loaded from" "$E2E_ERR" || e2e_fail "the last run did not load the document"
e2e_expect_logged "config loaded from local-mirror-tovik-updater.json"
e2e_expect_equal "$(e2e_requests | sort | uniq -c | awk '{print $1, $3}')" "$runs /updates/root/2.json
$((2 * runs)) /updates/tovik-updater.json
$runs /updates/tovik-updater.json.sig" "requests of the timed runs"

stats() { sort -n "$1" | awk '{a[NR] = $1} END {printf "%d %d\n", a[1], a[int((NR + 1) / 2)]}'; }
read -r unsigned_min unsigned_median < <(stats "$E2E_WORK/unsigned.times")
read -r signed_min signed_median < <(stats "$E2E_WORK/signed.times")
allowed=$((unsigned_median / 20 > 3000 ? unsigned_median / 20 : 3000))
difference=$((signed_median - unsigned_median))
awk -v um="$unsigned_min" -v ud="$unsigned_median" -v sm="$signed_min" -v sd="$signed_median" \
  -v diff="$difference" -v allowed="$allowed" 'BEGIN {
  printf "%-34s %10s %10s\n", "up-to-date run (-no-launch)", "min ms", "median ms"
  printf "%-34s %10.1f %10.1f\n", "without a trusted root", um / 1000, ud / 1000
  printf "%-34s %10.1f %10.1f\n", "with a trusted root (verified)", sm / 1000, sd / 1000
  printf "median difference: %.1f ms (allowed: %.1f ms)\n", diff / 1000, allowed / 1000
}'
if [ "$difference" -gt "$allowed" ]; then
  echo "signature_bench: verification costs more than allowed" >&2
  exit 1
fi
