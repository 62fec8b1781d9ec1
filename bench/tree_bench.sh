#!/usr/bin/env bash
# Runtime tree benchmark: publishes a runtime of many small files as a tree (quellmarch-publish
# -runtime-format tree) to one local nginx, served over HTTP, HTTPS and HTTP/2, and compares
#   - a fresh install by the updater (quellmarch-updater -no-launch, empty data directory)
#     with fetching the same files by curl -K (one process, keep-alive) + sync and by
#     curl --parallel --parallel-max 8 + sync, over HTTP and over HTTPS,
#   - an update to a runtime of the same files with 100 of them changed (the updater starts
#     from the installed first runtime, checks the unchanged files and links them) with the
#     same curl commands fetching only those 100, and with the same work done by hand (curl
#     for the 100, openssl dgst checking the others and cp -l linking them, sync) and with
#     the least of that work (bench/tree_floor.cpp: the others checked and linked, nothing
#     else, on every core),
#     counting the bytes the mirror sent to the updater,
#   - a fresh install of 4 times as many files, to show that the cost per file stays flat,
#   - a fresh install over HTTPS from the same nginx offering HTTP/2, where the updater's
#     transfers share one connection, with curl --parallel (which does the same) + sync,
# trusting the system's certificate bundle with the benchmark's authority added (HTTPS),
# by wall time (the clock around the command, in milliseconds), CPU time and peak RSS (GNU
# time -v): each command runs once untimed, then timed after a sync; the median of the timed
# runs is shown with the range of wall times.
# Exits 1 when a target is missed:
#   fresh install: wall <= 1.0x curl --parallel + sync, CPU per file <= 3x curl's (the
#     lower of the two curl commands), over HTTP and over HTTPS;
#   update: bytes sent = the 100 files + the listing + the document; wall <= 1.5x curl
#     fetching the 100 files + sync (the faster curl command);
#   4x the files: wall per file <= 1.2x that of the fresh install over HTTP;
#   peak RSS of every updater run <= 24 MiB.
#
# Environment: BENCH_APP_BUILD (a build of the updater and the publisher; default
# <repo>/build-bench-app, made in Release), BENCH_FILES (2000), BENCH_FILE_KIB (20),
# BENCH_CHANGED (100), BENCH_RUNS (5), BENCH_TMP (scratch parent, default /var/tmp: a disk).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_APP_BUILD:-$repo/build-bench-app}
files=${BENCH_FILES:-2000}
file_kib=${BENCH_FILE_KIB:-20}
changed=${BENCH_CHANGED:-100}
runs=${BENCH_RUNS:-5}
big_files=$((files * 4))
rss_limit_kib=$((24 * 1024))

for tool in nginx curl openssl cmake ninja c++ /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "tree_bench: $tool is missing" >&2; exit 1; }
done
system_bundle=/etc/ssl/certs/ca-certificates.crt
[[ -s $system_bundle ]] || { echo "tree_bench: $system_bundle is missing (ca-certificates)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-/var/tmp}/qm-tree-bench-XXXXXX")
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n ${BENCH_KEEP:-} ]] && trap - EXIT

if [[ -z ${BENCH_APP_BUILD:-} ]]; then
  echo "== building the updater and the publisher ($build, Release)"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j2 quellmarch-updater quellmarch-publish >/dev/null
fi
updater=$build/quellmarch-updater
publish=$build/quellmarch-publish
# The platform the updater selects runtimes for (e2e_program_arch: its ELF header).
QM_BUILD_DIR=$build source "$repo/tests/e2e/lib.sh"
platform=linux/$(e2e_program_arch "$updater")

# make_runtime DIR COUNT: a runtime directory of COUNT files of random bytes: bin/java and
# COUNT-1 files spread over directories of 100 files, as a runtime spreads its files.
make_runtime() {
  local dir=$1 count=$2 i
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\nexit 0\n' >"$dir/bin/java"
  chmod 755 "$dir/bin/java"
  head -c $(((count - 1) * file_kib * 1024)) /dev/urandom >"$work/random.bin"
  for ((i = 0; i < count - 1; i++)); do
    if ((i % 100 == 0)); then mkdir -p "$dir/lib/d$((i / 100))"; fi
  done
  (cd "$dir/lib" && split -a 6 -d -b "${file_kib}K" "$work/random.bin" part_ &&
    for f in part_*; do n=$((10#${f#part_})); mv "$f" "d$((n / 100))/f$n"; done)
  rm "$work/random.bin"
}

echo "== making runtimes of $files and $big_files files of $file_kib KiB in $work"
mkdir -p "$work/www" "$work/nginx/logs" "$work/nginx/tmp" "$work/tls"
make_runtime "$work/jre-a" "$files"
make_runtime "$work/jre-big" "$big_files"
cp -a "$work/jre-a" "$work/jre-b"
# The second runtime: every (files/changed)-th file of the first with new bytes.
step=$(((files - 1) / changed))
: >"$work/changed.txt"
for ((i = 0, n = 0; n < changed; i += step, n++)); do
  rel=lib/d$((i / 100))/f$i
  head -c $((file_kib * 1024)) /dev/urandom >"$work/jre-b/$rel"
  echo "$rel" >>"$work/changed.txt"
done
head -c 1024 /dev/urandom >"$work/launcher.jar"

(
  cd "$work/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
    -days 2 -subj "/CN=tree bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj "/CN=localhost"
  printf '%s\n' "subjectAltName=IP:127.0.0.1" "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext
) >"$work/tls/openssl.log" 2>&1

# start_nginx PORT TLS_PORT H2_PORT: serves $work/www on the three ports of 127.0.0.1 (HTTP,
# HTTPS with HTTP/1.1, HTTPS offering HTTP/2), logging the status and the body bytes of every
# request.
start_nginx() {
  local user_line=""
  if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
  cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  log_format bytes '\$status \$body_bytes_sent \$request_uri';
  access_log $work/nginx/logs/access.log bytes;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$1;
    listen 127.0.0.1:$2 ssl;
    listen 127.0.0.1:$3 ssl http2;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $work/www;
  }
}
CONF
  nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/up" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}
echo up >"$work/www/up"
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate" "$((candidate + 1))" "$((candidate + 2))"; then port=$candidate; break; fi
done
[[ -n $port ]] || { echo "tree_bench: nginx did not start, see $work/nginx/logs/error.log" >&2; exit 1; }
tls_port=$((port + 1))
h2_port=$((port + 2))
chmod -R a+rX "$work"
echo "== nginx $(nginx -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port (HTTP), :$tls_port (HTTPS) and :$h2_port (HTTP/2);" \
  "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# publish_to NAME BASE RUNTIME ID: publishes RUNTIME as a tree into $work/www/NAME, whose
# document names BASE as the mirror.
publish_to() {
  "$publish" -out "$work/www/$1" -version 1.0.0 -launcher-jar "$work/launcher.jar" -launcher-name launcher.jar \
    -runtime-dir "$3" -runtime-format tree -runtime-version "$4" -runtime-id "$4" -base-url "$2" \
    -platform "$platform" >/dev/null
}
for proto in http https; do
  p=$port
  [[ $proto == https ]] && p=$tls_port
  publish_to "$proto-a" "$proto://127.0.0.1:$p/$proto-a" "$work/jre-a" tree-a
  publish_to "$proto-b" "$proto://127.0.0.1:$p/$proto-b" "$work/jre-b" tree-b
done
publish_to h2-a "https://127.0.0.1:$h2_port/h2-a" "$work/jre-a" tree-a
publish_to big "http://127.0.0.1:$port/big" "$work/jre-big" tree-big
chmod -R a+rX "$work/www"

# config NAME URL: an updater configuration with one mirror.
config() {
  cat >"$work/$1.json" <<JSON
{"channel": "stable", "base_endpoints": [{"id": "bench", "name": "bench", "base_url": "$2", "priority": 10}]}
JSON
}
# curl_list NAME URL_PREFIX LIST: a curl config fetching the files of LIST into $work/out.
curl_list() {
  local rel
  while read -r rel; do
    printf 'url = "%s/%s"\noutput = "%s/out/%s"\n' "$2" "$rel" "$work" "$rel"
  done <"$3" >"$work/$1.curl"
}
(cd "$work/jre-a" && find . -type f | sed 's|^\./||' | sort) >"$work/all.txt"
for proto in http https; do
  p=$port
  [[ $proto == https ]] && p=$tls_port
  config "$proto-a" "$proto://127.0.0.1:$p/$proto-a"
  config "$proto-b" "$proto://127.0.0.1:$p/$proto-b"
  curl_list "$proto-all" "$proto://127.0.0.1:$p/$proto-a/runtimes/tree-a/tree" "$work/all.txt"
  curl_list "$proto-changed" "$proto://127.0.0.1:$p/$proto-b/runtimes/tree-b/tree" "$work/changed.txt"
done
config h2-a "https://127.0.0.1:$h2_port/h2-a"
curl_list h2-all "https://127.0.0.1:$h2_port/h2-a/runtimes/tree-a/tree" "$work/all.txt"
config big "http://127.0.0.1:$port/big"

# Trust as on a player's machine: the system's bundle, with the benchmark's authority added.
# Reading it costs tens of milliseconds of CPU, which both sides pay.
cat "$system_bundle" "$work/tls/ca.pem" >"$work/tls/trust.pem"
export SSL_CERT_FILE=$work/tls/trust.pem no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
curl_k=(curl -sS --no-progress-meter --create-dirs --cacert "$work/tls/trust.pem" -K)
curl_par=(curl -sS --no-progress-meter --create-dirs --cacert "$work/tls/trust.pem" --parallel --parallel-max 8 -K)

fresh() { rm -rf "$work/data" "$work/out"; }
# The data directory with the first runtime installed, for the update runs.
fresh
for proto in http https; do
  "$updater" -config "$work/$proto-a.json" -data-dir "$work/data" -no-launch 2>"$work/updater.err" || { cat "$work/updater.err" >&2; exit 1; }
  rm -rf "$work/installed-$proto" && mv "$work/data" "$work/installed-$proto"
done
installed() { fresh; cp -a "$work/installed-$1" "$work/data"; }
# What the update does, by hand: the changed files fetched, the unchanged ones of the
# installed runtime checked against their digests and linked beside them.
kept_root=$work/installed-http/runtimes/tree-a
grep -vxF -f "$work/changed.txt" "$work/all.txt" >"$work/kept.txt"
(cd "$kept_root" && xargs -a "$work/kept.txt" openssl dgst -sha256 -r) >"$work/kept.sha256"
by_hand=(sh -c 'curl -sS --no-progress-meter --create-dirs --parallel --parallel-max 8 -K "$1" &&
  cd "$2" && xargs -a "$3" openssl dgst -sha256 -r | cmp -s - "$4" &&
  xargs -a "$3" cp -l --parents -t "$5" && sync' sh
  "$work/http-changed.curl" "$kept_root" "$work/kept.txt" "$work/kept.sha256" "$work/out")
# The floor under the update's own work: only the checks and links of the unchanged files,
# by a program that does nothing else, on every core.
c++ -O2 -std=c++20 -pthread -o "$work/tree_floor" "$repo/bench/tree_floor.cpp" -lcrypto
floor=(sh -c '"$0" "$1" "$2" "$3" && sync' "$work/tree_floor" "$kept_root" "$work/out" "$work/kept.sha256")

# measure NAME SETUP CMD...: runs SETUP and CMD once untimed, then SETUP, sync and CMD under
# GNU time with the sync after it, appending "wall cpu rss_kib" to $work/NAME.
measure() {
  local name=$1 setup=$2
  shift 2
  $setup
  "$@" >/dev/null || { cat "$work/updater.err" 2>/dev/null >&2; echo "tree_bench: $name failed" >&2; exit 1; }
  $setup
  sync
  : >"$work/nginx/logs/access.log"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s%N)
  cp "$work/nginx/logs/access.log" "$work/$name.access"
  # GNU time shows the wall time in hundredths; the clock read around it, in milliseconds.
  awk -F': ' -v wall="$(((end - start) / 1000000))" '
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %.3f %d\n", wall / 1000, user + sys, rss }' "$work/time.txt" >>"$work/$name"
}
synced=(sh -c '"$@" && sync' sh)
updater_with=(sh -c 'exec "$0" -config "$1" -data-dir "$2" -no-launch 2>"$3"' "$updater")

echo "== ${runs} run(s) of each, interleaved"
for i in $(seq "$runs"); do
  for proto in http https; do
    measure "ours-$proto" fresh "${updater_with[@]}" "$work/$proto-a.json" "$work/data" "$work/updater.err"
    measure "curlk-$proto" fresh "${synced[@]}" "${curl_k[@]}" "$work/$proto-all.curl"
    measure "curlpar-$proto" fresh "${synced[@]}" "${curl_par[@]}" "$work/$proto-all.curl"
  done
  measure update "installed http" "${updater_with[@]}" "$work/http-b.json" "$work/data" "$work/updater.err"
  measure curlk-changed fresh "${synced[@]}" "${curl_k[@]}" "$work/http-changed.curl"
  measure curlpar-changed fresh "${synced[@]}" "${curl_par[@]}" "$work/http-changed.curl"
  measure by-hand fresh "${by_hand[@]}"
  measure floor fresh "${floor[@]}"
  measure big fresh "${updater_with[@]}" "$work/big.json" "$work/data" "$work/updater.err"
  measure ours-h2 fresh "${updater_with[@]}" "$work/h2-a.json" "$work/data" "$work/updater.err"
  measure curlpar-h2 fresh "${synced[@]}" "${curl_par[@]}" "$work/h2-all.curl"
done

median() { cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { cut -d' ' -f1 "$work/$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
row() {
  printf '%-52s %8s %13s %8s %8s KiB\n' "$1" "$(median "$2" 1)" "($(spread "$2"))" "$(median "$2" 2)" "$(median "$2" 3)"
}
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
check() { # check WHAT VALUE LIMIT: fails when VALUE > LIMIT
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then fail "$1: $2 > $3"; fi
}

printf '\n%-52s %8s %13s %8s %12s\n' "$files files of $file_kib KiB over loopback (median)" "wall s" "(range)" "cpu s" "peak RSS"
for proto in http https; do
  row "updater: fresh install ($proto)" "ours-$proto"
  row "curl -K, one process ($proto) + sync" "curlk-$proto"
  row "curl --parallel --parallel-max 8 ($proto) + sync" "curlpar-$proto"
done
row "updater: update, $changed of $files files changed (http)" update
row "curl -K, the $changed files (http) + sync" curlk-changed
row "curl --parallel, the $changed files (http) + sync" curlpar-changed
row "  + the others checked (openssl dgst) and linked" by-hand
row "the others checked and linked, nothing else + sync" floor
row "updater: fresh install of $big_files files (http)" big
row "updater: fresh install (https, HTTP/2)" ours-h2
row "curl --parallel --parallel-max 8 (https, HTTP/2) + sync" curlpar-h2

echo
for proto in http https; do
  wall=$(ratio "$(median "ours-$proto" 1)" "$(median "curlpar-$proto" 1)")
  curl_cpu=$(min "$(median "curlk-$proto" 2)" "$(median "curlpar-$proto" 2)")
  cpu=$(ratio "$(median "ours-$proto" 2)" "$curl_cpu")
  echo "fresh install ($proto): wall ${wall}x curl --parallel + sync (target <= 1.0x); cpu per file ${cpu}x curl's (target <= 3x)"
  check "fresh install ($proto) wall against curl --parallel + sync" "$wall" 1.0
  check "fresh install ($proto) cpu against curl" "$cpu" 3
done

expected=$(awk -v d="$work/www/http-b" '{ print d "/runtimes/tree-b/tree/" $0 }' "$work/changed.txt" |
  xargs stat -c %s | awk '{ s += $1 } END { print s }')
expected=$((expected + $(stat -c %s "$work/www/http-b/runtimes/tree-b/tree/tree.json" "$work/www/http-b/tovik-updater.json" |
  awk '{ s += $1 } END { print s }')))
sent=$(awk '$1 ~ /^2/ { s += $2 } END { print s + 0 }' "$work/update.access")
requests=$(awk '$1 ~ /^2/' "$work/update.access" | wc -l)
others=$(awk '$1 !~ /^2/ { print $1, $3 }' "$work/update.access" | sort | uniq -c | awk '{ printf "%s%s %s x%s", sep, $2, $3, $1; sep = ", " }')
echo "update: the mirror sent $sent bytes in $requests answers (the $changed files, the listing and the document: $expected bytes)${others:+; other answers: $others}"
[[ $sent == "$expected" ]] || fail "update fetched $sent bytes, not $expected"
curl_changed=$(min "$(median curlk-changed 1)" "$(median curlpar-changed 1)")
wall=$(ratio "$(median update 1)" "$curl_changed")
echo "update: wall ${wall}x curl fetching the $changed files + sync (target <= 1.5x)"
check "update wall against curl" "$wall" 1.5
echo "update: wall $(ratio "$(median update 1)" "$(median by-hand 1)")x the same by hand: curl --parallel for the" \
  "$changed files, openssl dgst and cp -l for the $((files - changed)) others, sync (not a target)"
echo "update: the checks and links of the $((files - changed)) unchanged files alone, by a program that does" \
  "nothing else on $(nproc) threads, take $(ratio "$(median floor 1)" "$curl_changed")x curl fetching the $changed files + sync" \
  "(not a target: the floor under the update's own work)"

echo "fresh install over HTTP/2: wall $(ratio "$(median ours-h2 1)" "$(median curlpar-h2 1)")x curl --parallel + sync" \
  "(not a target; the updater's transfers share one connection)"

per_file=$(awk -v w="$(median ours-http 1)" -v n="$files" 'BEGIN { printf "%.3f", w * 1000 / n }')
big_per_file=$(awk -v w="$(median big 1)" -v n="$big_files" 'BEGIN { printf "%.3f", w * 1000 / n }')
flat=$(ratio "$big_per_file" "$per_file")
echo "per file: ${per_file} ms with $files files, ${big_per_file} ms with $big_files: ${flat}x (target <= 1.2x)"
check "cost per file with $big_files files" "$flat" 1.2

most=0
for name in ours-http ours-https update big ours-h2; do
  rss=$(cut -d' ' -f3 "$work/$name" | sort -n | tail -n1)
  ((rss > most)) && most=$rss
done
echo "peak RSS of the updater runs: $most KiB (limit $rss_limit_kib KiB)"
((most <= rss_limit_kib)) || fail "peak RSS $most KiB above $rss_limit_kib KiB"
exit "$status"
