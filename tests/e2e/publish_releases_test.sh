#!/usr/bin/env bash
# Releases as an operator publishes them with quellmarch-publish: links that leave the
# runtime and archives the updater would refuse are refused at publish time, payloads are the
# same bytes for the same content, one document carries a runtime per platform, a launcher-only
# release keeps the runtimes as they are, and -dry-run writes nothing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/vendor_lib.sh"

publish() { "$QM_PUBLISH" "$@" >"$E2E_WORK/publish.out" 2>"$E2E_WORK/publish.err"; }

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# expect_refused WANT ARGS...: publishing fails with status 1 and the error WANT, and the
# mirror directory is not created.
expect_refused() {
  local want=$1 status=0
  shift
  publish -out "$E2E_WORK/out" -version 1 -launcher-jar "$E2E_READY_JAR" "$@" || status=$?
  e2e_expect_equal "$status" 1 "exit status of: $*"
  e2e_expect_equal "$(cat "$E2E_WORK/publish.err")" "quellmarch-publish: $want" "error of: $*"
  e2e_expect_missing "$E2E_WORK/out"
}

case_links_leaving_refused() {
  e2e_case_begin links_leaving_refused
  local rt=$E2E_WORK/rt
  local cases=(
    "bin/escape|/etc/passwd|outside the runtime"
    "lib/up|../../outside|outside the runtime"
    "lib/deep/up|../../../outside|outside the runtime"
    "lib/nowhere|missing.so|which does not exist"
    "lib/loop|../lib|a directory that holds it"
  )
  local entry link target why
  for entry in "${cases[@]}"; do
    IFS='|' read -r link target why <<<"$entry"
    rm -rf "$rt"
    cp -a "$E2E_JRE" "$rt"
    mkdir -p "$(dirname "$rt/$link")"
    ln -s "$target" "$rt/$link"
    expect_refused "-runtime-dir $rt: runtime link \"$link\" points to \"$target\", $why" --runtime-dir "$rt"
    # The same runtime in an archive is refused alike: its links are read as the directory's.
    tar -C "$rt" -czf "$E2E_WORK/rt.tar.gz" .
    expect_refused "-runtime-archive $E2E_WORK/rt.tar.gz: runtime link \"$link\" points to \"$target\", $why" \
      --runtime-archive "$E2E_WORK/rt.tar.gz"
  done
  # An archive can hold a link below another link (x -> /tmp, then x/evil): putting it in
  # place would write outside; it is refused and nothing is written there.
  rm -rf "$rt"
  cp -a "$E2E_JRE" "$rt"
  mkdir "$rt/xx"
  ln -s /tmp "$rt/x"
  ln -s placed-outside "$rt/xx/evil-$$"
  tar -C "$rt" --transform 's,^xx/,x/,' -czf "$E2E_WORK/below.tar.gz" x xx bin/java release
  tar -tvzf "$E2E_WORK/below.tar.gz" >"$E2E_WORK/below.list"
  grep -q "^l.* x/evil-$$ -> placed-outside$" "$E2E_WORK/below.list" || e2e_fail "no link below a link in the archive"
  expect_refused "-runtime-archive $E2E_WORK/below.tar.gz: runtime link \"x/evil-$$\" points to \"placed-outside\" through the link \"x\"" \
    --runtime-archive "$E2E_WORK/below.tar.gz"
  e2e_expect_missing "/tmp/evil-$$"

  # Links that stay inside are copies; in a tree the listing names the same digest for each.
  rm -rf "$rt"
  cp -a "$E2E_JRE" "$rt"
  ln "$rt/lib/libjsig.so" "$rt/lib/hard.so"
  ln -s ../lib/libjsig.so "$rt/conf/soft.so"
  tar -C "$rt" -czf "$E2E_WORK/inside.tar.gz" .
  tar -tvzf "$E2E_WORK/inside.tar.gz" >"$E2E_WORK/inside.list"
  grep -q '^h.* link to ' "$E2E_WORK/inside.list" || e2e_fail "GNU tar stored no hard link"
  publish -out "$E2E_WORK/inside" -version 1 -launcher-jar "$E2E_READY_JAR" \
    --runtime-archive "$E2E_WORK/inside.tar.gz" --runtime-format tree ||
    e2e_fail "an archive with links inside refused: $(cat "$E2E_WORK/publish.err")"
  local listing
  listing=$(jq -r '.runtimes[0].file.remote_path' "$E2E_WORK/inside/tovik-updater.json")
  e2e_expect_equal "$(jq -r '[.files[] | select(.path == "lib/libjsig.so" or .path == "lib/hard.so" or .path == "conf/soft.so") | .sha256] | unique | length' "$E2E_WORK/inside/$listing")" \
    1 "digests of a file and its copies"
  e2e_expect_equal "$(jq -r '[.files[] | select(.path == "lib/libjsig.so" or .path == "lib/hard.so" or .path == "conf/soft.so")] | length' "$E2E_WORK/inside/$listing")" \
    3 "a file and its copies listed"
}

case_archives_refused() {
  e2e_case_begin archives_refused
  echo "not an archive" >"$E2E_WORK/text.tar.gz"
  echo "not an archive" >"$E2E_WORK/text.zip"
  mkdir -p "$E2E_WORK/fifo"
  cp -a "$E2E_JRE" "$E2E_WORK/fifo/jre"
  mkfifo "$E2E_WORK/fifo/jre/pipe"
  tar -C "$E2E_WORK/fifo" -czf "$E2E_WORK/fifo.tar.gz" jre
  tar -C "$E2E_WORK/fifo" -czf "$E2E_WORK/top.tar.gz" --exclude pipe jre
  tar -czPf "$E2E_WORK/absolute.tar.gz" "$E2E_JRE/release"
  # The updater's own messages, for what the updater would refuse.
  expect_refused "-runtime-archive $E2E_WORK/text.tar.gz: gzip: invalid header" \
    --runtime-archive "$E2E_WORK/text.tar.gz"
  expect_refused "-runtime-archive $E2E_WORK/text.zip: zip: not a valid zip file" \
    --runtime-archive "$E2E_WORK/text.zip"
  expect_refused "-runtime-archive $E2E_WORK/fifo.tar.gz: unsupported tar entry type 54 for \"jre/pipe\"" \
    --runtime-archive "$E2E_WORK/fifo.tar.gz"
  expect_refused "-runtime-archive $E2E_WORK/absolute.tar.gz: unsafe tar path \"${E2E_JRE}/release\": absolute path is not allowed" \
    --runtime-archive "$E2E_WORK/absolute.tar.gz"
  expect_refused "-root-dir \"jdk\": $E2E_WORK/top.tar.gz holds no jdk/bin/java" \
    --runtime-archive "$E2E_WORK/top.tar.gz" --root-dir jdk
  # The root an updater would find is the one published.
  publish -out "$E2E_WORK/mirror" -version 1 -launcher-jar "$E2E_READY_JAR" --runtime-archive "$E2E_WORK/top.tar.gz" ||
    e2e_fail "publish failed: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_equal "$(jq -r '.runtimes[0].root_dir' "$E2E_WORK/mirror/tovik-updater.json")" jre "root_dir found"
  publish -out "$E2E_WORK/mirror" -version 2 -launcher-jar "$E2E_READY_JAR" --runtime-archive "$E2E_WORK/top.tar.gz" \
    --root-dir jre || e2e_fail "an explicit -root-dir holding bin/java refused"
}

case_reproducible_payloads() {
  e2e_case_begin reproducible_payloads
  e2e_prepare_modules_runtime
  local vendor=$E2E_WORK/vendor
  e2e_make_vendor_runtime "$vendor"
  local rt=$vendor/$VENDOR_TOP form
  for form in tar.gz zip tree; do
    publish -out "$E2E_WORK/a-$form" -version 1 -launcher-jar "$E2E_READY_JAR" --runtime-dir "$rt" \
      --runtime-format "$form" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
    publish -out "$E2E_WORK/b-$form" -version 1 -launcher-jar "$E2E_READY_JAR" --runtime-dir "$rt" \
      --runtime-format "$form" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
    diff -r "$E2E_WORK/a-$form/runtimes" "$E2E_WORK/b-$form/runtimes" >/dev/null ||
      e2e_fail "two packings of one directory ($form) differ"
    e2e_expect_equal "$(jq -c .runtimes "$E2E_WORK/a-$form/tovik-updater.json")" \
      "$(jq -c .runtimes "$E2E_WORK/b-$form/tovik-updater.json")" "runtime entries of two packings ($form)"
  done
  local id
  id=$(jq -r '.runtimes[0].id' "$E2E_WORK/a-tar.gz/tovik-updater.json")
  local archive=$E2E_WORK/a-tar.gz/runtimes/$id/$id.tar.gz
  # A gzip header without time (bytes 4 to 7) and without a file name (flag 8).
  e2e_expect_equal "$(od -An -tx1 -j3 -N5 "$archive" | tr -d ' \n')" 0000000000 "gzip flags and time"
  # Entries owned by root without names, each at the newest file's time, in a fixed order.
  local newest
  newest=$(find "$rt" -type f -printf '%T@\n' | cut -d. -f1 | sort -n | tail -n1)
  tar --numeric-owner -tvzf "$archive" >"$E2E_WORK/listing"
  e2e_expect_equal "$(awk '{ print $2 }' "$E2E_WORK/listing" | sort -u)" 0/0 "owners"
  e2e_expect_equal "$(tar --full-time -tvzf "$archive" | awk '{ print $4, $5 }' | sort -u)" \
    "$(date -u -d "@$newest" '+%Y-%m-%d %H:%M:%S')" "entry times"
  e2e_expect_equal "$(zcat "$archive" | od -v -An -c -j265 -N32 | tr -d ' \n')" \
    '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' "owner name of the first entry"

  # A copy with other file times gives the same bytes when SOURCE_DATE_EPOCH is set.
  cp -r "$rt" "$E2E_WORK/copy"
  find "$E2E_WORK/copy" -exec touch -h -d '2001-02-03 04:05:06' {} +
  for form in tar.gz zip tree; do
    SOURCE_DATE_EPOCH=1700000000 publish -out "$E2E_WORK/c-$form" -version 1 -launcher-jar "$E2E_READY_JAR" \
      --runtime-dir "$rt" --runtime-format "$form" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
    SOURCE_DATE_EPOCH=1700000000 publish -out "$E2E_WORK/d-$form" -version 1 -launcher-jar "$E2E_READY_JAR" \
      --runtime-dir "$E2E_WORK/copy" --runtime-format "$form" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
    diff -r "$E2E_WORK/c-$form/runtimes" "$E2E_WORK/d-$form/runtimes" >/dev/null ||
      e2e_fail "a copy with other times ($form) packs to other bytes"
  done
  e2e_expect_equal "$(tar --full-time -tvzf "$E2E_WORK/c-tar.gz/runtimes/$id/$id.tar.gz" | awk '{ print $4, $5 }' | sort -u)" \
    "2023-11-14 22:13:20" "entry times from SOURCE_DATE_EPOCH"

  # The same content from an archive packs to the same identifier and, at one time, bytes.
  tar -C "$vendor" -czf "$E2E_WORK/vendor.tar.gz" "$VENDOR_TOP"
  SOURCE_DATE_EPOCH=1700000000 publish -out "$E2E_WORK/e" -version 1 -launcher-jar "$E2E_READY_JAR" \
    --runtime-archive "$E2E_WORK/vendor.tar.gz" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_equal "$(jq -r '.runtimes[0].id' "$E2E_WORK/e/tovik-updater.json")" "$id" "identifier from the archive"
  # The directory is published as it is (bin/java on top), the archive below its top directory.
  mkdir "$E2E_WORK/from-dir" "$E2E_WORK/from-archive"
  tar -xzf "$E2E_WORK/c-tar.gz/runtimes/$id/$id.tar.gz" -C "$E2E_WORK/from-dir"
  tar -xzf "$E2E_WORK/e/runtimes/$id/$id.tar.gz" -C "$E2E_WORK/from-archive"
  diff -r "$E2E_WORK/from-dir" "$E2E_WORK/from-archive/$VENDOR_TOP" >/dev/null ||
    e2e_fail "the archive's runtime differs from the directory's"

  # Republishing the same content packed at another time keeps the published payload, under
  # the default identifier and under an explicit one alike.
  for form in tar.gz zip tree; do
    publish -out "$E2E_WORK/g-$form" -version 1 -launcher-jar "$E2E_READY_JAR" --runtime-dir "$rt" \
      --runtime-format "$form" --runtime-id "same-$form" || e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
    local files runtimes
    files=$(cd "$E2E_WORK/g-$form" && find runtimes -type f -printf '%p %i %T@\n' | sort)
    runtimes=$(jq -c .runtimes "$E2E_WORK/g-$form/tovik-updater.json")
    publish -out "$E2E_WORK/g-$form" -version 2 -launcher-jar "$E2E_READY_JAR" --runtime-dir "$E2E_WORK/copy" \
      --runtime-format "$form" --runtime-id "same-$form" ||
      e2e_fail "the same content under its published identifier refused: $(cat "$E2E_WORK/publish.err")"
    e2e_expect_equal "$(cd "$E2E_WORK/g-$form" && find runtimes -type f -printf '%p %i %T@\n' | sort)" "$files" \
      "payload files after republishing the same content ($form)"
    e2e_expect_equal "$(jq -c .runtimes "$E2E_WORK/g-$form/tovik-updater.json")" "$runtimes" \
      "runtime entries after republishing the same content ($form)"
  done

  # A change a player would get gives another identifier.
  echo changed >>"$E2E_WORK/copy/conf/logging.properties"
  publish -out "$E2E_WORK/f" -version 1 -launcher-jar "$E2E_READY_JAR" --runtime-dir "$E2E_WORK/copy" ||
    e2e_fail "publish: $(cat "$E2E_WORK/publish.err")"
  [ "$(jq -r '.runtimes[0].id' "$E2E_WORK/f/tovik-updater.json")" != "$id" ] || e2e_fail "a changed runtime kept its id"
}

case_two_platforms_native() {
  e2e_case_with_mirror two_platforms_native
  local other=386
  [ "$E2E_RUNTIME_ARCH" = 386 ] && other=amd64
  e2e_make_32bit_lookalike "$E2E_WORK/other-jre"
  e2e_publish "$E2E_MIRROR" --version 1.0.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime "linux/$E2E_RUNTIME_ARCH=$E2E_JRE" --runtime "linux/$other=$E2E_WORK/other-jre"
  local doc=$E2E_MIRROR/tovik-updater.json
  e2e_expect_equal "$(jq -r '[.runtimes[] | .os + "/" + .arch] | join(" ")' "$doc")" \
    "linux/$E2E_RUNTIME_ARCH linux/$other" "platforms of the document"
  e2e_expect_contains "$E2E_WORK/publish.out" "runtime linux/$E2E_RUNTIME_ARCH: java-"
  e2e_expect_contains "$E2E_WORK/publish.out" "runtime linux/$other: java-"
  local target
  target=$(jq -r --arg arch "$E2E_RUNTIME_ARCH" '.runtimes[] | select(.arch == $arch) | .target_dir' "$doc")
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_logged "installing runtime  $(e2e_runtime_version) for linux/$E2E_RUNTIME_ARCH"
  cmp -s "$E2E_JRE/bin/java" "$E2E_DATA/runtimes/$target/bin/java" || e2e_fail "the native build took another runtime"
  "$E2E_DATA/runtimes/$target/bin/java" -version 2>/dev/null || e2e_fail "the installed java does not run"
}

case_two_platforms_i386() {
  local build=${QM_I386_BUILD_DIR:-$QM_SOURCE_DIR/build-i386}
  if [ ! -x "$build/quellmarch-updater" ]; then
    echo "skipped: no 32-bit build at $build/quellmarch-updater (run scripts/build --i386)"
    exit 77
  fi
  e2e_require_programs qemu-i386
  e2e_case_with_mirror two_platforms_i386
  e2e_make_32bit_lookalike "$E2E_WORK/jre-386"
  e2e_publish "$E2E_MIRROR" --version 1.0.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime "linux/amd64=$E2E_JRE" --runtime "linux/386=$E2E_WORK/jre-386"
  local doc=$E2E_MIRROR/tovik-updater.json target
  target=$(jq -r '.runtimes[] | select(.arch == "386") | .target_dir' "$doc")
  E2E_UPDATER=(qemu-i386 -L / "$build/quellmarch-updater")
  e2e_run_updater -no-launch
  e2e_expect_status 0
  e2e_expect_logged "installing runtime  $(e2e_runtime_version) for linux/386"
  cmp -s "$E2E_WORK/jre-386/bin/java" "$E2E_DATA/runtimes/$target/bin/java" || e2e_fail "the 32-bit build took another runtime"
  "$E2E_DATA/runtimes/$target/bin/java" -version 2>/dev/null || e2e_fail "the installed java does not run"
}

# state of every runtime file of the mirror: path, inode, time and digest.
runtime_files() { (cd "$E2E_MIRROR" && find runtimes -type f -printf '%p %i %T@\n' | sort); }

case_launcher_only_release() {
  e2e_case_with_mirror launcher_only_release
  local other=386
  [ "$E2E_RUNTIME_ARCH" = 386 ] && other=amd64
  e2e_make_32bit_lookalike "$E2E_WORK/other-jre"
  e2e_publish "$E2E_MIRROR" --version 1.0.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime "linux/$E2E_RUNTIME_ARCH=$E2E_JRE" --runtime "linux/$other=$E2E_WORK/other-jre" --runtime-format tree
  local doc=$E2E_MIRROR/tovik-updater.json
  local runtimes before
  runtimes=$(jq -c .runtimes "$doc")
  before=$(runtime_files)
  e2e_run_updater
  e2e_expect_status 0

  # A new launcher, the same runtimes: nothing of them is written again.
  e2e_publish "$E2E_MIRROR" --version 1.1.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar
  e2e_expect_equal "$(jq -c .runtimes "$doc")" "$runtimes" "runtimes of the launcher-only release"
  e2e_expect_equal "$(runtime_files)" "$before" "runtime files after the launcher-only release"
  e2e_expect_contains "$E2E_WORK/publish.out" "kept from the published document"
  e2e_clear_access_log
  e2e_wait_launchers
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json
GET /updates/launcher/1.1.0/launcher.jar" "requests of the launcher-only release"

  # Republishing an unchanged runtime for one platform leaves its files and the other one's.
  e2e_publish "$E2E_MIRROR" --version 1.2.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime "linux/$other=$E2E_WORK/other-jre" --runtime-format tree
  e2e_expect_equal "$(jq -c .runtimes "$doc")" "$runtimes" "runtimes after republishing one unchanged"
  e2e_expect_equal "$(runtime_files)" "$before" "runtime files after republishing one unchanged"

  # A changed runtime for the native platform gets a new identifier, and players get it; the
  # other platform's entry stays as it was.
  cp -a "$E2E_JRE" "$E2E_WORK/changed"
  echo "# changed" >>"$E2E_WORK/changed/conf/net.properties"
  e2e_publish "$E2E_MIRROR" --version 1.3.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime-dir "$E2E_WORK/changed"
  local old new
  old=$(jq -r --arg arch "$E2E_RUNTIME_ARCH" '.[] | select(.arch == $arch) | .id' <<<"$runtimes")
  new=$(jq -r --arg arch "$E2E_RUNTIME_ARCH" '.runtimes[] | select(.arch == $arch) | .id' "$doc")
  [ "$old" != "$new" ] || e2e_fail "the changed runtime kept its identifier $old"
  e2e_expect_equal "$(jq -c --arg arch "$other" '.runtimes[] | select(.arch == $arch)' "$doc")" \
    "$(jq -c --arg arch "$other" '.[] | select(.arch == $arch)' <<<"$runtimes")" "the other platform's entry"
  e2e_wait_launchers
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_logged "installing runtime  $(e2e_runtime_version) for linux/$E2E_RUNTIME_ARCH"
  e2e_expect_contains "$E2E_DATA/runtimes/$new/conf/net.properties" "# changed"

  # An explicit identifier already published with other content is refused.
  cp "$doc" "$E2E_WORK/before.json"
  local status=0
  publish -out "$E2E_MIRROR" -version 1.4.0 -launcher-jar "$E2E_READY_JAR" -runtime-dir "$E2E_JRE" \
    -runtime-id "$new" || status=$?
  e2e_expect_equal "$status" 1 "exit status of a reused identifier"
  e2e_expect_contains "$E2E_WORK/publish.err" "quellmarch-publish: -runtime-id \"$new\" already names other content in $doc"
  cmp -s "$doc" "$E2E_WORK/before.json" || e2e_fail "a refused publication changed the document"
}

case_dry_run() {
  e2e_case_begin dry_run
  local out=$E2E_WORK/out
  publish -out "$out" -version 3.1.4 -channel beta -valid-until 2030-01-01T00:00:00Z -launcher-jar "$E2E_READY_JAR" \
    -runtime-dir "$E2E_JRE" -dry-run || e2e_fail "dry run failed: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_missing "$out"
  cp "$E2E_WORK/publish.out" "$E2E_WORK/dry.out"
  publish -out "$out" -version 3.1.4 -channel beta -valid-until 2030-01-01T00:00:00Z -launcher-jar "$E2E_READY_JAR" \
    -runtime-dir "$E2E_JRE" || e2e_fail "publish failed: $(cat "$E2E_WORK/publish.err")"
  local doc=$out/tovik-updater.json id remote
  id=$(jq -r '.runtimes[0].id' "$doc")
  remote=$(jq -r '.runtimes[0].file.remote_path' "$doc")
  local summary="  version 3.1.4, channel beta, valid_until 2030-01-01T00:00:00Z
  runtime linux/$E2E_RUNTIME_ARCH: $id ($remote), tar.gz, $(stat -c %s "$out/$remote") bytes, sha256 $(sha256_of "$out/$remote"), target_dir $id
  launcher launcher/3.1.4/launcher-ready.jar: $(stat -c %s "$E2E_READY_JAR") bytes, sha256 $(sha256_of "$E2E_READY_JAR")"
  e2e_expect_equal "$(sed -n '/^published sequence/,$p' "$E2E_WORK/publish.out")" "published sequence 1: $doc
$summary" "summary"
  e2e_expect_equal "$(sed -n '/^dry run/,$p' "$E2E_WORK/dry.out")" "dry run, nothing written: would publish sequence 1: $doc
$summary" "summary of the dry run"
  e2e_expect_contains "$E2E_WORK/dry.out" "would write $remote"
  # A dry run over a published mirror changes nothing either.
  local before
  before=$(cd "$out" && find . -type f -printf '%p %T@\n' | sort)
  publish -out "$out" -version 3.2 -launcher-jar "$E2E_READY_JAR" -dry-run || e2e_fail "dry run over a mirror failed"
  e2e_expect_equal "$(cd "$out" && find . -type f -printf '%p %T@\n' | sort)" "$before" "mirror after a dry run"
  e2e_expect_contains "$E2E_WORK/publish.out" "dry run, nothing written: would publish sequence 2: $doc"
}

e2e_main "$@"
