#!/usr/bin/env bash
# Installing and launching: the updater against a real HTTPS mirror written by
# quellmarch-publish, with a real Java runtime and a real launcher jar.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Everything a successful first installation of e2e_publish_release VERSION leaves behind.
expect_fresh_install() {
  local version=$1 sequence=$2
  local dir
  dir=$(e2e_version_dir "$sequence" "$version")
  e2e_expect_installed_state "$version" "$sequence"
  cmp -s "$E2E_READY_JAR" "$dir/launcher.jar" || e2e_fail "installed jar differs from the published one"
  e2e_expect_contains "$dir/manifest.json" "\"sequence\": $sequence,"
  [ -x "$E2E_DATA/runtimes/jre17/bin/java" ] || e2e_fail "no executable java in the runtime directory"
  cmp -s "$E2E_MIRROR/tovik-updater.json" "$E2E_DATA/updater/tovik-updater.json" ||
    e2e_fail "the cached document is not the served one"
  e2e_expect_missing "$E2E_DATA/updater/updater.lock"
  e2e_expect_no_scratch
  e2e_expect_logged "config loaded from local-mirror-tovik-updater.json"
  e2e_expect_logged "installing runtime Debian OpenJDK $(e2e_runtime_version) for linux/$E2E_RUNTIME_ARCH"
  e2e_expect_logged "installing launcher $version sequence $sequence"
  # The installed launcher runs on the installed runtime, in the launcher directory.
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher jar $dir/launcher.jar"
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher JAVA_HOME $E2E_DATA/runtimes/jre17"
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher working dir $E2E_DATA/launcher"
}

# Every request carried the program's User-Agent.
expect_user_agent() {
  local other
  other=$(grep -v '"QuellmarchUpdater/0.1"$' "$E2E_ACCESS_LOG" || true)
  e2e_expect_equal "$other" "" "requests without the updater's User-Agent"
}

case_fresh_install_archive() {
  e2e_case_with_mirror fresh_install_archive
  e2e_publish_release 1.0.0
  e2e_run_updater -launcher-arg "two words" -launcher-arg --stay-seconds=1
  e2e_expect_status 0
  e2e_expect_launched
  expect_fresh_install 1.0.0 1
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher args two words --stay-seconds=1"
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json
GET /updates/runtimes/jre17/jre17.tar.gz
GET /updates/launcher/1.0.0/launcher.jar" "requests"
  expect_user_agent
}

case_fresh_install_tree() {
  e2e_case_with_mirror fresh_install_tree
  e2e_publish_release 1.0.0 --runtime-format tree
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  expect_fresh_install 1.0.0 1
  # The listing, then each file once (several at a time, so in any order), then the launcher.
  local files
  files=$(sed -n 's/^      "path": "\(.*\)",$/GET \/updates\/runtimes\/jre17\/tree\/\1/p' \
    "$E2E_MIRROR/runtimes/jre17/tree/tree.json")
  local requests
  requests=$(e2e_requests)
  e2e_expect_equal "$(head -n2 <<<"$requests")" "GET /updates/tovik-updater.json
GET /updates/runtimes/jre17/tree/tree.json" "first requests"
  e2e_expect_equal "$(tail -n1 <<<"$requests")" "GET /updates/launcher/1.0.0/launcher.jar" "last request"
  e2e_expect_equal "$(sed '1,2d;$d' <<<"$requests" | sort)" "$(sort <<<"$files")" "file requests"
  expect_user_agent
  # Permission bits come from the listing's executable flag and the bin directories.
  local rt=$E2E_DATA/runtimes/jre17 entry
  for entry in "755 bin/java" "755 bin/keytool" "755 lib/jspawnhelper" "644 lib/server/libjvm.so" \
    "644 conf/net.properties" "644 legal/java.base/LICENSE"; do
    e2e_expect_equal "$(stat -c %a "$rt/${entry#* }")" "${entry%% *}" "mode of ${entry#* }"
  done
  diff -r "$E2E_JRE" "$rt" >/dev/null || e2e_fail "installed tree differs from the published runtime"
  # The mirror speaks HTTP/2: once the document came that way, the listing, every file of the
  # tree (several at once) and the launcher all went over one more connection.
  e2e_expect_equal "$(cut -d' ' -f1,2 "$E2E_CONNECTIONS_LOG" | sort | uniq -c | awk '{ print $1, $3 }' | sort -n)" \
    "1 HTTP/2.0
$(($(wc -l <<<"$files") + 2)) HTTP/2.0" "requests by connection and protocol"

  # One transfer at a time fetches the files in listing order.
  e2e_wait_launchers
  sed -i 's/^  "channel": "stable",$/&\n  "parallel_downloads": 1,/' "$E2E_WORK/config.json"
  grep -q '"parallel_downloads": 1' "$E2E_WORK/config.json" || e2e_fail "config without parallel_downloads"
  rm -rf "$E2E_DATA"
  e2e_clear_access_log
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json
GET /updates/runtimes/jre17/tree/tree.json
$files
GET /updates/launcher/1.0.0/launcher.jar" "requests one at a time"
  diff -r "$E2E_JRE" "$rt" >/dev/null || e2e_fail "tree installed one file at a time differs"
}

case_second_run_downloads_nothing() {
  e2e_case_with_mirror second_run_downloads_nothing
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  e2e_clear_access_log
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json" "requests of the second run"
  e2e_expect_logged "runtime already installed: $E2E_DATA/runtimes/jre17/bin/java"
  e2e_expect_logged "launcher version already installed: $(e2e_version_dir 1 1.0.0)"
  e2e_expect_installed_state 1.0.0 1
}

case_newer_sequence() {
  e2e_case_with_mirror newer_sequence
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  e2e_publish_release 1.1.0
  e2e_clear_access_log
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_installed_state 1.1.0 2
  e2e_expect_exists "$(e2e_version_dir 1 1.0.0)/launcher.jar"
  e2e_expect_exists "$(e2e_version_dir 2 1.1.0)/launcher.jar"
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher jar $(e2e_version_dir 2 1.1.0)/launcher.jar"
  # The runtime's target directory did not change, so only the launcher is downloaded.
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json
GET /updates/launcher/1.1.0/launcher.jar" "requests of the update"
}

case_no_launch() {
  e2e_case_with_mirror no_launch
  e2e_publish_release 1.0.0
  e2e_run_updater -no-launch
  e2e_expect_status 0
  e2e_expect_not_launched
  e2e_expect_installed_state 1.0.0 1
  e2e_expect_exists "$(e2e_version_dir 1 1.0.0)/launcher.jar"
  e2e_expect_logged "no-launch requested; update completed"
}

case_i386_fresh_install() {
  local build=${QM_I386_BUILD_DIR:-$QM_SOURCE_DIR/build-i386}
  if [ ! -x "$build/quellmarch-updater" ]; then
    echo "skipped: no 32-bit build at $build/quellmarch-updater (run scripts/build --i386)"
    exit 77
  fi
  e2e_require_programs qemu-i386
  e2e_case_with_mirror i386_fresh_install
  E2E_UPDATER=(qemu-i386 -L / "$build/quellmarch-updater")
  e2e_expect_equal "$(e2e_program_arch "$build/quellmarch-updater")" 386 "architecture of the 32-bit build"
  # The 32-bit build selects linux/386; the runtime published under that name is a copy of
  # this machine's whose bin/java is a script that runs it (the publisher refuses a runtime
  # whose bin/java is built for another platform).
  e2e_use_platform 386
  e2e_make_32bit_lookalike "$E2E_WORK/jre-386"
  E2E_JRE=$E2E_WORK/jre-386
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  expect_fresh_install 1.0.0 1
}

e2e_main "$@"
