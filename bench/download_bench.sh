#!/usr/bin/env bash
# Download benchmark: serves a large random file with a local nginx on 127.0.0.1 and
# compares, in one run,
#   - our downloader (one pass: receive, hash, write, fsync, rename), without and with a
#     progress reporter that counts the reports it gets,
#   - curl -o alone,
#   - curl -o followed by openssl dgst -sha256 (two passes), with and without a final sync,
# by wall time, CPU time and peak RSS (GNU time -v), then checks that a 1 GiB download
# stays small in memory. Exits 1 when the one pass (which flushes the file) takes more than
# 0.8 times the two passes with their sync, or more than 1.3 times curl -o alone, or when the
# 1 GiB download reaches 20 MiB of resident memory.
#
# Environment: BENCH_BUILD (build dir, default <repo>/build-bench), BENCH_SIZE_MIB (512),
# BENCH_BIG_MIB (1024), BENCH_RUNS (5, the median is shown), BENCH_TMP (scratch parent).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$repo/build-bench}
size_mib=${BENCH_SIZE_MIB:-512}
big_mib=${BENCH_BIG_MIB:-1024}
runs=${BENCH_RUNS:-5}
rss_limit_kib=$((20 * 1024))

for tool in nginx curl openssl cmake ninja /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "download_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${BENCH_TMP:-/tmp}/qm-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the benchmark driver ($build)"
cmake -S "$repo/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 download_bench >/dev/null
driver=$build/download_bench

echo "== generating ${size_mib} MiB and ${big_mib} MiB of random data in $work"
mkdir -p "$work/www" "$work/nginx/logs" "$work/nginx/tmp" "$work/out"
head -c "${size_mib}M" /dev/urandom >"$work/www/payload.bin"
head -c "${big_mib}M" /dev/urandom >"$work/www/big.bin"
chmod -R a+rX "$work"
size=$(stat -c %s "$work/www/payload.bin")
big_size=$(stat -c %s "$work/www/big.bin")
sha=$(openssl dgst -sha256 -r "$work/www/payload.bin" | cut -d' ' -f1)
big_sha=$(openssl dgst -sha256 -r "$work/www/big.bin" | cut -d' ' -f1)

# start_nginx PORT: serves $work/www on 127.0.0.1:PORT; fails when nginx does not come up.
start_nginx() {
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
  }
}
CONF
  nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$1/payload.bin" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[[ -n $port ]] || { echo "download_bench: nginx did not start, see $work/nginx/logs/error.log" >&2; exit 1; }
url=http://127.0.0.1:$port/payload.bin
big_url=http://127.0.0.1:$port/big.bin
echo "== nginx $(nginx -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port; cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Both sides read from the page cache, and no write-back of the generated files is left
# to compete with the runs.
cat "$work/www/payload.bin" "$work/www/big.bin" >/dev/null
sync

# measure NAME CMD...: runs CMD once untimed, then under GNU time, and appends
# "wall cpu rss_kib" to $work/NAME. The untimed run puts every command in the same state
# of the machine (memory just freed by a run like it, nothing left to write back), so the
# order of the commands does not favour any of them.
measure() {
  local name=$1
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$@" >/dev/null
  rm -rf "$work/out" && mkdir -p "$work/out"
  sync
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/$name.stdout"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = (n == 3) ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2] }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %.2f %d\n", wall, user + sys, rss }' "$work/time.txt" >>"$work/$name"
}

# median NAME FIELD: the median of one column over the runs.
median() { cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

out=$work/out
echo "== ${runs} run(s) of each, interleaved"
for i in $(seq "$runs"); do
  measure ours "$driver" "$url" "$size" "$sha" "$out" payload.bin
  measure ours_progress "$driver" --progress "$url" "$size" "$sha" "$out" payload.bin
  measure curl curl -sS -o "$out/payload.bin" "$url"
  measure twopass sh -c "curl -sS -o '$out/payload.bin' '$url' && openssl dgst -sha256 '$out/payload.bin'"
  measure twopass_sync sh -c "curl -sS -o '$out/payload.bin' '$url' && openssl dgst -sha256 '$out/payload.bin' && sync '$out/payload.bin'"
done
measure big "$driver" "$big_url" "$big_size" "$big_sha" "$out" big.bin

# spread NAME: the lowest and highest wall time over the runs.
spread() { cut -d' ' -f1 "$work/$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

printf '\n%-46s %9s %11s %9s %12s\n' "${size_mib} MiB over loopback (median)" "wall s" "(range)" "cpu s" "peak RSS"
row() {
  printf '%-46s %9s %11s %9s %8s KiB\n' "$1" "$(median "$2" 1)" "($(spread "$2"))" "$(median "$2" 2)" "$(median "$2" 3)"
}
row "downloader: download + verify + fsync (1 pass)" ours
row "  the same, reporting progress" ours_progress
row "curl -o" curl
row "curl -o + openssl dgst -sha256 (2 passes)" twopass
row "curl -o + openssl dgst + sync" twopass_sync

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ours_wall=$(median ours 1)
echo
against_sync=$(ratio "$ours_wall" "$(median twopass_sync 1)")
against_curl=$(ratio "$ours_wall" "$(median curl 1)")
echo "one pass / two passes + sync, wall:  ${against_sync}x (target <= 0.8x)"
echo "one pass / curl -o alone, wall:      ${against_curl}x (target <= 1.3x)"
echo "one pass / two passes, wall:         $(ratio "$ours_wall" "$(median twopass 1)")x"
echo "one pass / two passes, cpu:          $(ratio "$(median ours 2)" "$(median twopass 2)")x"
reports=$(cut -d' ' -f3 "$work/ours_progress.stdout")
progress_wall=$(median ours_progress 1)
echo "progress reporting: ${reports} reports in ${progress_wall} s (at most one per 100 ms), $(ratio "$progress_wall" "$ours_wall")x the time without"
if awk -v r="$against_sync" 'BEGIN { exit !(r > 0.8) }'; then
  echo "FAIL: the one-pass download takes more than 0.8x the two passes with their sync" >&2
  status=1
fi
if awk -v r="$against_curl" 'BEGIN { exit !(r > 1.3) }'; then
  echo "FAIL: the one-pass download takes more than 1.3x curl -o alone" >&2
  status=1
fi
read -r big_wall big_cpu big_rss <"$work/big"
echo
echo "${big_mib} MiB download: ${big_wall} s wall, ${big_cpu} s cpu, peak RSS ${big_rss} KiB (limit ${rss_limit_kib} KiB)"
if ((big_rss >= rss_limit_kib)); then
  echo "FAIL: peak RSS of the ${big_mib} MiB download is not below 20 MiB" >&2
  status=1
fi
exit "${status:-0}"
