# shellcheck shell=bash
# Shared bash for the end-to-end tests and scripts/demo: a throw-away certificate authority,
# an HTTPS update mirror served by nginx on 127.0.0.1, a real small Java runtime made with
# jlink, real launcher jars, publishing with quellmarch-publish, and running the updater the
# way a player would. Source it; it sets no shell options of its own.
#
# Inputs: QM_BUILD_DIR (the native build directory, required). Optional: QM_UPDATER and
# QM_PUBLISH (default: the programs in QM_BUILD_DIR).

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QM_SOURCE_DIR=${QM_SOURCE_DIR:-$(cd "$E2E_LIB_DIR/../.." && pwd)}
: "${QM_BUILD_DIR:?QM_BUILD_DIR must name the build directory}"
QM_BUILD_DIR=$(cd "$QM_BUILD_DIR" && pwd)
QM_UPDATER=${QM_UPDATER:-$QM_BUILD_DIR/quellmarch-updater}
QM_PUBLISH=${QM_PUBLISH:-$QM_BUILD_DIR/quellmarch-publish}
E2E_CACHE=$QM_BUILD_DIR/e2e-cache

e2e_log() { printf 'e2e: %s\n' "$*" >&2; }

# Ends the current test with a failure message (and whatever context the caller adds).
e2e_fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

e2e_require_programs() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || e2e_fail "$p is not installed (run scripts/setup)"
  done
}

# ---- cached assets: the Java runtime and the launcher jars ------------------------------

# Builds what is missing in $E2E_CACHE: jre/ (jlink of java.base), launcher-ready.jar and
# launcher-fail.jar. Safe to call from parallel tests: one builds, the others wait.
e2e_prepare_assets() {
  e2e_require_programs jlink javac jar flock
  mkdir -p "$E2E_CACHE"
  (
    flock 9
    if [ ! -x "$E2E_CACHE/jre/bin/java" ]; then
      e2e_log "building a Java runtime with jlink (once per build directory)"
      rm -rf "$E2E_CACHE/jre.tmp"
      jlink --add-modules java.base --output "$E2E_CACHE/jre.tmp" \
        --strip-debug --no-header-files --no-man-pages || exit 1
      rm -rf "$E2E_CACHE/jre"
      mv "$E2E_CACHE/jre.tmp" "$E2E_CACHE/jre"
    fi
    local src=$E2E_LIB_DIR/launcher
    if [ ! -f "$E2E_CACHE/launcher-ready.jar" ] || [ ! -f "$E2E_CACHE/launcher-fail.jar" ] ||
      [ "$src/ReadyLauncher.java" -nt "$E2E_CACHE/launcher-ready.jar" ] ||
      [ "$src/FailingLauncher.java" -nt "$E2E_CACHE/launcher-fail.jar" ]; then
      e2e_log "compiling the launcher jars"
      rm -rf "$E2E_CACHE/classes"
      javac --release 17 -d "$E2E_CACHE/classes" "$src/ReadyLauncher.java" \
        "$src/FailingLauncher.java" || exit 1
      jar --create --file "$E2E_CACHE/launcher-ready.jar.tmp" --main-class e2e.ReadyLauncher \
        -C "$E2E_CACHE/classes" e2e/ReadyLauncher.class || exit 1
      jar --create --file "$E2E_CACHE/launcher-fail.jar.tmp" --main-class e2e.FailingLauncher \
        -C "$E2E_CACHE/classes" e2e/FailingLauncher.class || exit 1
      mv "$E2E_CACHE/launcher-ready.jar.tmp" "$E2E_CACHE/launcher-ready.jar"
      mv "$E2E_CACHE/launcher-fail.jar.tmp" "$E2E_CACHE/launcher-fail.jar"
    fi
  ) 9>"$E2E_CACHE/.lock" || e2e_fail "could not prepare the Java runtime and launcher jars"
  E2E_JRE=$E2E_CACHE/jre
  E2E_READY_JAR=$E2E_CACHE/launcher-ready.jar
  E2E_FAILING_JAR=$E2E_CACHE/launcher-fail.jar
}

# ---- TLS -----------------------------------------------------------------------------------

# e2e_make_tls DIR: a throw-away authority DIR/ca.pem and a server certificate for 127.0.0.1
# and localhost signed by it (DIR/server.pem, DIR/server.key).
e2e_make_tls() {
  local dir=$1
  mkdir -p "$dir"
  (
    set -e
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.pem -days 30 -subj "/CN=Quellmarch throw-away test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout server.key -out server.csr -subj "/CN=localhost"
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out server.pem -days 30 -extfile server.ext
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; e2e_fail "openssl could not make the test certificates"; }
}

# ---- the mirror ----------------------------------------------------------------------------

# e2e_start_mirror MIRROR_DIR NGINX_DIR TLS_DIR: nginx as the current user, serving
# MIRROR_DIR at https://127.0.0.1:<free port>/updates/ over HTTP/2 (offered by ALPN, as CDNs
# do). Sets E2E_MIRROR_URL (the base URL, without a trailing slash), E2E_MIRROR_PORT,
# E2E_ACCESS_LOG, E2E_RANGES_LOG, E2E_CONNECTIONS_LOG and E2E_NGINX_PIDFILE. The access log
# has one line per request: method, URI, status, bytes, "user agent"; the ranges log: URI,
# status, bytes, "Range", "If-Range"; the connections log: connection serial number,
# protocol, URI. /slow/ serves the mirror at 2 MB/s.
e2e_start_mirror() {
  local mirror=$1 dir=$2 tls=$3
  e2e_require_programs nginx
  mkdir -p "$dir/temp"
  local user_line=""
  if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
  local attempt port
  for attempt in $(seq 1 40); do
    port=$((20000 + RANDOM % 40000))
    if command -v ss >/dev/null && ss -Htln "sport = :$port" 2>/dev/null | grep -q .; then continue; fi
    cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
http {
  log_format e2e '\$request_method \$request_uri \$status \$body_bytes_sent "\$http_user_agent"';
  access_log $dir/access.log e2e;
  # Requests for parts of files, with what was asked and what was sent.
  log_format e2e_ranges '\$request_uri \$status \$body_bytes_sent "\$http_range" "\$http_if_range"';
  access_log $dir/ranges.log e2e_ranges;
  log_format e2e_connections '\$connection \$server_protocol \$request_uri';
  access_log $dir/connections.log e2e_connections;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl http2;
    server_name localhost;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    location /updates/ {
      alias $mirror/;
    }
    # The same mirror on a slow line (2 MB/s per request).
    location /slow/ {
      alias $mirror/;
      limit_rate 2m;
    }
    # A mirror that sends its document away to plain http.
    location /to-http/ {
      return 302 http://127.0.0.1:$port/updates/tovik-updater.json;
    }
  }
}
EOF
    : >"$dir/start.log"
    if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>"$dir/start.log"; then
      E2E_MIRROR_PORT=$port
      E2E_MIRROR_URL=https://127.0.0.1:$port/updates
      E2E_ACCESS_LOG=$dir/access.log
      E2E_RANGES_LOG=$dir/ranges.log
      E2E_CONNECTIONS_LOG=$dir/connections.log
      E2E_NGINX_PIDFILE=$dir/nginx.pid
      local i
      for i in $(seq 1 50); do
        [ -s "$E2E_NGINX_PIDFILE" ] && return 0
        sleep 0.1
      done
      e2e_fail "nginx started but wrote no pid file"
    fi
    grep -q 'Address already in use' "$dir/start.log" || {
      cat "$dir/start.log" >&2
      e2e_fail "nginx did not start"
    }
  done
  e2e_fail "no free port for nginx"
}

# Stops the nginx started by e2e_start_mirror and waits until it is gone.
e2e_stop_mirror() {
  [ -n "${E2E_NGINX_PIDFILE:-}" ] && [ -s "$E2E_NGINX_PIDFILE" ] || return 0
  local pid
  pid=$(cat "$E2E_NGINX_PIDFILE")
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  E2E_NGINX_PIDFILE=
}

# A test killed before its clean-up (a ctest time-out) leaves its nginx running; the next
# run of that test stops it, identified by its pid file and its own configuration path.
e2e_stop_stale_mirror() {
  local dir=$1 pid
  [ -s "$dir/nginx.pid" ] || return 0
  pid=$(cat "$dir/nginx.pid")
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-c $dir/nginx.conf"; then
    E2E_NGINX_PIDFILE=$dir/nginx.pid
    e2e_stop_mirror
  fi
}

# ---- publishing ----------------------------------------------------------------------------

# The architecture name of a built updater, from its ELF header.
e2e_program_arch() {
  case "$(od -An -tx1 -j18 -N2 "$1" 2>/dev/null | tr -d ' \n')" in
    0300) echo 386 ;;
    3e00) echo amd64 ;;
    b700) echo arm64 ;;
    *) echo unknown ;;
  esac
}

# The platform whose runtime the updater under test selects: the one it was built for. A case
# that runs another build sets both again (e2e_use_platform).
e2e_use_platform() {
  E2E_RUNTIME_ARCH=$1
  E2E_PLATFORMS=(--platform "linux/$E2E_RUNTIME_ARCH")
}
e2e_use_platform "$(e2e_program_arch "$QM_UPDATER")"

# e2e_publish MIRROR_DIR ARGS...: quellmarch-publish with the cached runtime directory,
# the ready launcher jar and the running mirror as base URL, unless ARGS say otherwise.
e2e_publish() {
  local mirror=$1
  shift
  [ -x "$QM_PUBLISH" ] || e2e_fail "$QM_PUBLISH is not built"
  "$QM_PUBLISH" --out "$mirror" --base-url "$E2E_MIRROR_URL" "$@" \
    >"$E2E_WORK/publish.out" 2>&1 || {
    cat "$E2E_WORK/publish.out" >&2
    e2e_fail "quellmarch-publish failed: $*"
  }
}

# ---- a test case ---------------------------------------------------------------------------

# e2e_case_begin NAME: a fresh work directory in the build tree ($E2E_WORK) with a mirror
# directory, a fake-dialog directory, a bin directory that holds the fake zenity, and the
# cached assets ($E2E_JRE, $E2E_READY_JAR, $E2E_FAILING_JAR). At the end the mirror is
# stopped, launchers are given time to finish, and the work directory is removed unless the
# test failed (it is then kept for inspection) or E2E_KEEP=1.
e2e_case_begin() {
  E2E_NAME=$1
  E2E_WORK=$QM_BUILD_DIR/e2e-work/$E2E_NAME
  e2e_stop_stale_mirror "$E2E_WORK/nginx"
  rm -rf "$E2E_WORK"
  mkdir -p "$E2E_WORK"/{bin,dialogs,home,xdg,mirror,nginx}
  E2E_DATA=$E2E_WORK/xdg/Quellmarch
  E2E_MIRROR=$E2E_WORK/mirror
  E2E_DIALOGS=$E2E_WORK/dialogs
  E2E_RUN=0
  E2E_LAUNCHER_PIDS=()
  E2E_UPDATER=("$QM_UPDATER")
  E2E_WITH_DISPLAY=0
  ln -s "$E2E_LIB_DIR/fake-bin/zenity" "$E2E_WORK/bin/zenity"
  trap e2e_case_end EXIT
  e2e_prepare_assets
}

# e2e_case_with_mirror NAME: e2e_case_begin, then a TLS authority, nginx serving the mirror
# directory over HTTPS, and the updater's configuration naming that mirror.
e2e_case_with_mirror() {
  e2e_case_begin "$1"
  e2e_make_tls "$E2E_WORK/tls"
  e2e_start_mirror "$E2E_MIRROR" "$E2E_WORK/nginx" "$E2E_WORK/tls"
  e2e_write_config "$E2E_MIRROR_URL"
}

e2e_case_end() {
  local status=$?
  e2e_stop_mirror
  e2e_wait_launchers
  if [ "$status" -eq 0 ] && [ "${E2E_KEEP:-0}" != 1 ]; then
    rm -rf "$E2E_WORK"
  else
    e2e_log "work directory kept: $E2E_WORK"
  fi
  exit "$status"
}

# e2e_write_config BASE_URL: the updater's local configuration with one mirror.
e2e_write_config() {
  cat >"$E2E_WORK/config.json" <<EOF
{
  "channel": "stable",
  "request_timeout_millis": 4000,
  "base_endpoints": [
    {"id": "local-mirror", "name": "Local mirror", "base_url": "$1", "priority": 10, "tier": 0, "timeout_millis": 4000}
  ]
}
EOF
}

# Runs the updater as a player would, with the test's configuration, data home and trust
# store, no proxies and no display unless e2e_use_dialogs was called. Arguments are added
# after -config. Sets E2E_STATUS, E2E_OUT and E2E_ERR (files of this run's output).
e2e_run_updater() {
  E2E_RUN=$((E2E_RUN + 1))
  E2E_OUT=$E2E_WORK/run$E2E_RUN.out
  E2E_ERR=$E2E_WORK/run$E2E_RUN.err
  local env=(HOME="$E2E_WORK/home" PATH="$E2E_WORK/bin:/usr/bin:/bin" LANG=C.UTF-8
    XDG_DATA_HOME="$E2E_WORK/xdg" SSL_CERT_FILE="$E2E_WORK/tls/ca.pem"
    FAKE_DIALOG_DIR="$E2E_DIALOGS")
  if [ "$E2E_WITH_DISPLAY" = 1 ]; then
    env+=(DISPLAY=:99 FAKE_ZENITY_STATUS="${FAKE_ZENITY_STATUS:-1}"
      FAKE_ZENITY_OUTPUT="${FAKE_ZENITY_OUTPUT:-}")
  fi
  [ -x "${E2E_UPDATER[-1]}" ] || e2e_fail "${E2E_UPDATER[-1]} is not built"
  local before
  before=$(e2e_launcher_logs | wc -l)
  E2E_STATUS=0
  env -i "${env[@]}" timeout 240 "${E2E_UPDATER[@]}" -config "$E2E_WORK/config.json" "$@" \
    </dev/null >"$E2E_OUT" 2>"$E2E_ERR" || E2E_STATUS=$?
  E2E_NEW_LAUNCHER_LOGS=$(($(e2e_launcher_logs | wc -l) - before))
  local pid
  for pid in $(cat "$E2E_DATA"/updater/logs/launcher-*.log 2>/dev/null |
    sed -n 's/^Launcher pid \([0-9][0-9]*\)$/\1/p' || true); do
    E2E_LAUNCHER_PIDS+=("$pid")
  done
}

# From now on the updater runs with DISPLAY=:99, so it talks to the fake zenity on PATH.
# The question dialog answers with FAKE_ZENITY_STATUS and FAKE_ZENITY_OUTPUT.
e2e_use_dialogs() { E2E_WITH_DISPLAY=1; }

e2e_launcher_logs() { ls "$E2E_DATA"/updater/logs/launcher-*.log 2>/dev/null | sort || true; }

# Launchers stay up for a few seconds after the updater ends; let them finish.
e2e_wait_launchers() {
  local pid i
  for pid in "${E2E_LAUNCHER_PIDS[@]}"; do
    for i in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

# ---- assertions ----------------------------------------------------------------------------

e2e_show_run() {
  {
    echo "--- updater exit status: ${E2E_STATUS:-?}"
    echo "--- standard error (last 40 lines):"
    tail -n 40 "$E2E_ERR" 2>/dev/null
  } >&2
}

e2e_expect_status() {
  [ "$E2E_STATUS" = "$1" ] || {
    e2e_show_run
    e2e_fail "updater exit status $E2E_STATUS, want $1"
  }
}

# e2e_expect_contains FILE TEXT: FILE holds TEXT (a fixed string).
e2e_expect_contains() {
  grep -qF -- "$2" "$1" 2>/dev/null || {
    e2e_show_run
    e2e_fail "$1 does not contain: $2"
  }
}

e2e_expect_lacks() {
  if grep -qF -- "$2" "$1" 2>/dev/null; then
    e2e_show_run
    e2e_fail "$1 unexpectedly contains: $2"
  fi
}

e2e_expect_exists() { [ -e "$1" ] || { e2e_show_run; e2e_fail "missing: $1"; }; }
e2e_expect_missing() { [ ! -e "$1" ] || { e2e_show_run; e2e_fail "should not exist: $1"; }; }

e2e_expect_equal() {
  [ "$1" = "$2" ] || e2e_fail "${3:-value}: got \"$1\", want \"$2\""
}

# The error line the entry prints starts with the given text.
e2e_expect_failure_message() {
  local line
  line=$(grep -m1 '^Quellmarch updater failed: ' "$E2E_ERR" || true)
  case "$line" in
    "Quellmarch updater failed: $1"*) ;;
    *)
      e2e_show_run
      e2e_fail "error line \"$line\" does not start with \"Quellmarch updater failed: $1\""
      ;;
  esac
}

# The run logged TEXT (the log goes to standard error and the day's log file).
e2e_expect_logged() {
  e2e_expect_contains "$E2E_ERR" "$1"
  local day
  day=$(ls "$E2E_DATA"/updater/logs/updater-*.log 2>/dev/null | tail -n1 || true)
  [ -n "$day" ] || e2e_fail "no updater log file in $E2E_DATA/updater/logs"
  e2e_expect_contains "$day" "$1"
}

# This run started exactly one launcher whose log shows the ready line.
e2e_expect_launched() {
  e2e_expect_equal "$E2E_NEW_LAUNCHER_LOGS" 1 "new launcher logs"
  local log
  log=$(e2e_launcher_logs | tail -n1)
  grep -q '^Launcher started in [0-9.]* s$' "$log" || {
    cat "$log" >&2
    e2e_fail "launcher log $log has no ready line"
  }
  E2E_LAUNCHER_LOG=$log
}

e2e_expect_not_launched() { e2e_expect_equal "$E2E_NEW_LAUNCHER_LOGS" 0 "new launcher logs"; }

# Nothing of an installation is left in the scratch directory (the launcher's staging
# directories live in tmp/launcher-staging, which may stay, empty).
e2e_expect_no_scratch() {
  local left
  left=$(cd "$E2E_DATA/updater/tmp" && find . -mindepth 1 ! -path ./launcher-staging)
  e2e_expect_equal "$left" "" "scratch left in updater/tmp"
}

# e2e_expect_state KEY JSON_VALUE: state.json holds the line "KEY": JSON_VALUE.
e2e_expect_state() {
  grep -qxF -- "  \"$1\": $2," "$E2E_DATA/updater/state.json" ||
    grep -qxF -- "  \"$1\": $2" "$E2E_DATA/updater/state.json" || {
    cat "$E2E_DATA/updater/state.json" >&2
    e2e_fail "state.json lacks \"$1\": $2"
  }
}

# The requests nginx saw (method and URI), one per line, since the last e2e_clear_access_log.
e2e_requests() { cut -d' ' -f1,2 "$E2E_ACCESS_LOG"; }
e2e_clear_access_log() { : >"$E2E_ACCESS_LOG"; }

# Dialog calls recorded by the fake zenity, oldest first: one file name per line.
e2e_dialog_calls() { ls "$E2E_DIALOGS"/*.args 2>/dev/null | sort || true; }

# The question dialogs among the recorded calls.
e2e_question_dialogs() {
  local f
  for f in $(e2e_dialog_calls); do
    if [ "$(head -c 10 "$f")" = "--question" ]; then echo "$f"; fi
  done
}

# e2e_expect_dialog_args FILE ARG...: the recorded call had exactly these arguments.
e2e_expect_dialog_args() {
  local file=$1
  shift
  local got
  mapfile -d '' got <"$file"
  if [ "${#got[@]}" -ne "$#" ] || [ "${got[*]}" != "$*" ]; then
    {
      echo "--- dialog arguments of $file:"
      printf '[%s]\n' "${got[@]}"
      echo "--- want:"
      printf '[%s]\n' "$@"
    } >&2
    e2e_fail "dialog called with other arguments"
  fi
  local i=0 want
  for want in "$@"; do
    [ "${got[i]}" = "$want" ] || e2e_fail "dialog argument $i: got \"${got[i]}\", want \"$want\""
    i=$((i + 1))
  done
}

# e2e_wrap TEXT: TEXT as the failure dialogs show it, each line wrapped at spaces to 72
# characters (a longer word stays whole).
e2e_wrap() {
  local LC_ALL=C.UTF-8
  local out="" line word current width first=1
  while IFS= read -r line || [ -n "$line" ]; do
    [ "$first" = 1 ] || out+=$'\n'
    first=0
    if [ "${#line}" -le 72 ]; then
      out+=$line
      continue
    fi
    current="" width=0
    local words
    IFS=' ' read -r -a words <<<"$line"
    for word in "${words[@]}"; do
      if [ -n "$current" ] && [ $((width + 1 + ${#word})) -gt 72 ]; then
        out+="$current"$'\n'
        current="" width=0
      elif [ -n "$current" ]; then
        current+=" " width=$((width + 1))
      fi
      current+=$word width=$((width + ${#word}))
    done
    out+=$current
  done <<<"$1"
  printf '%s' "$out"
}

# ---- the program's default window texts -----------------------------------------------------

QM_TITLE="Quellmarch Launcher Updater"
QM_INITIAL_STATUS="Подготовка обновления Quellmarch..."
QM_FAILURE_MESSAGE=$'К сожалению, не удалось подключиться к серверам Quellmarch.\n\nВозможно, есть блокировка со стороны вашего ПК или провайдера.\n\nПожалуйста, проверьте наш сайт на наличие новой версии лаунчера. Если ничего не поможет, пожалуйста, напишите в нашу техническую поддержку, мы обязательно поможем.'
QM_LAUNCH_FAILURE_MESSAGE=$'Не удалось запустить лаунчер Quellmarch.\n\nПожалуйста, попробуйте снова. Если ошибка повторится, напишите в нашу техническую поддержку.'
QM_LAUNCH_EXISTING="Запустить старую версию лаунчера"
QM_CLOSE="Закрыть"
# The buttons of the three default links after the first one.
QM_EXTRA_LINK_BUTTONS=(--extra-button "Наш Discord" --extra-button "Тех. поддержка")

# ---- common steps of the scenarios -----------------------------------------------------------

# e2e_publish_release VERSION [ARGS...]: the ready launcher (as launcher.jar) and the cached
# runtime (runtime id and target directory "jre17") into the test's mirror.
e2e_publish_release() {
  local version=$1
  shift
  e2e_publish "$E2E_MIRROR" --version "$version" --launcher-jar "$E2E_READY_JAR" \
    --launcher-name launcher.jar --runtime-dir "$E2E_JRE" --runtime-id jre17 \
    --runtime-vendor "Debian OpenJDK" "${E2E_PLATFORMS[@]}" "$@"
}

# A 32-bit look-alike of the runtime for linux/386: Debian's 32-bit JDK is not on the test
# machine, so bin/java is a script (no ELF program, so it tells no platform and -runtime
# names it) that runs this machine's java.
e2e_make_32bit_lookalike() {
  local dir=$1
  cp -a "$E2E_JRE" "$dir"
  mv "$dir/bin/java" "$dir/bin/java-native"
  printf '#!/bin/sh\nexec "$(dirname "$0")/java-native" "$@"\n' >"$dir/bin/java"
  chmod 0755 "$dir/bin/java"
}

e2e_runtime_version() { sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$E2E_JRE/release"; }

# e2e_expect_installed_state VERSION SEQUENCE: state.json describes the installation of that
# publication from e2e_publish_release, with all ten keys.
e2e_expect_installed_state() {
  local version=$1 sequence=$2
  local state=$E2E_DATA/updater/state.json
  e2e_expect_exists "$state"
  e2e_expect_state schema 1
  e2e_expect_state channel '"stable"'
  e2e_expect_state launcher_version "\"$version\""
  e2e_expect_state launcher_sequence "$sequence"
  e2e_expect_state runtime_id '"jre17"'
  e2e_expect_state runtime_version "\"$(e2e_runtime_version)\""
  e2e_expect_state runtime_dir "\"$E2E_DATA/runtimes/jre17\""
  e2e_expect_state java_path "\"$E2E_DATA/runtimes/jre17/bin/java\""
  e2e_expect_state version_dir "\"$(e2e_version_dir "$sequence" "$version")\""
  grep -qE '^  "last_successful_run": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"$' "$state" ||
    e2e_fail "state.json has no UTC last_successful_run as its last key: $(cat "$state")"
  e2e_expect_equal "$(grep -c '^  "' "$state")" 10 "number of keys in state.json"
}

e2e_version_dir() { printf '%s/launcher/versions/%012d-%s' "$E2E_DATA" "$1" "$2"; }

# Runs case_<NAME> of the calling script.
e2e_main() {
  [ $# -eq 1 ] || e2e_fail "usage: $0 CASE"
  declare -F "case_$1" >/dev/null || e2e_fail "no case $1 in $0"
  "case_$1"
}
