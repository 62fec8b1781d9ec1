#!/usr/bin/env bash
# Publishing the runtimes operators hold: vendor JDK look-alikes with their links, as a
# directory and packed with GNU tar, bsdtar and zip, each published in every form (tar.gz,
# zip, tree) and installed by the updater from a real nginx mirror, whose installed java
# then runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/vendor_lib.sh"

begin() {
  e2e_case_with_mirror "$1"
  e2e_prepare_modules_runtime
  VENDOR=$E2E_WORK/vendor
  e2e_make_vendor_runtime "$VENDOR"
  RELEASE=0
}

# publish_and_install FORM ARGS...: a release with the runtime ARGS name in FORM, installed
# into an empty data directory; checks what was installed.
publish_and_install() {
  local form=$1
  shift
  RELEASE=$((RELEASE + 1))
  e2e_publish "$E2E_MIRROR" --version "1.0.$RELEASE" --launcher-jar "$E2E_READY_JAR" \
    --launcher-name launcher.jar --runtime-format "$form" "$@"
  local doc=$E2E_MIRROR/tovik-updater.json
  e2e_expect_equal "$(jq -r '.runtimes | length' "$doc")" 1 "runtimes in the document ($form)"
  e2e_expect_equal "$(jq -r '.runtimes[0].os + "/" + .runtimes[0].arch' "$doc")" "linux/$E2E_RUNTIME_ARCH" \
    "platform from bin/java ($form)"
  e2e_expect_equal "$(jq -r '.runtimes[0].archive_type' "$doc")" "$form" "archive_type"
  local target
  target=$(jq -r '.runtimes[0].target_dir' "$doc")
  [[ $target =~ ^java-[0-9.]+-[0-9a-f]{8}$ ]] || e2e_fail "target_dir $target carries no content digest"
  # The same content keeps its name, whatever form and packing it came in.
  if [ -n "${VENDOR_ID:-}" ]; then e2e_expect_equal "$target" "$VENDOR_ID" "identifier of the same content"; fi
  VENDOR_ID=$target
  rm -rf "$E2E_DATA"
  e2e_run_updater -no-launch
  e2e_expect_status 0
  e2e_expect_vendor_runtime "$E2E_DATA/runtimes/$target" "$form"
  # What the player got is the runtime with its links made copies, nothing more, nothing less.
  rm -rf "$E2E_WORK/reference"
  cp -rL "$VENDOR/$VENDOR_TOP" "$E2E_WORK/reference"
  diff -r "$E2E_WORK/reference" "$E2E_DATA/runtimes/$target" >/dev/null ||
    e2e_fail "installed runtime ($form) differs from the runtime with its links followed"
}

forms() {
  local form
  for form in tar.gz zip tree; do publish_and_install "$form" "$@"; done
}

case_vendor_runtime_dir() {
  begin vendor_runtime_dir
  # The directory itself, and the directory that holds it as its single top directory.
  forms --runtime-dir "$VENDOR/$VENDOR_TOP"
  forms --runtime-dir "$VENDOR"
  e2e_expect_equal "$(jq -r '.runtimes[0].root_dir // ""' "$E2E_MIRROR/tovik-updater.json")" "" \
    "root_dir of a tree (its listing holds it)"
}

case_vendor_gnu_tar() {
  begin vendor_gnu_tar
  e2e_require_programs tar
  tar -C "$VENDOR" -czf "$E2E_WORK/gnu.tar.gz" "$VENDOR_TOP"
  tar --format=pax -C "$VENDOR" -czf "$E2E_WORK/pax.tar.gz" "$VENDOR_TOP"
  # Measured: GNU tar stores the links as symbolic ('2') and hard ('1') links, the long name
  # in a GNU long-name header, or a pax header with --format=pax.
  tar -tvzf "$E2E_WORK/gnu.tar.gz" >"$E2E_WORK/gnu.list"
  grep -q '^l.*/legal/java.xml/LICENSE -> ../java.base/LICENSE$' "$E2E_WORK/gnu.list" ||
    e2e_fail "GNU tar did not store the legal link as a link"
  grep -q '^h.* link to ' "$E2E_WORK/gnu.list" || e2e_fail "GNU tar did not store a hard link"
  zcat "$E2E_WORK/pax.tar.gz" >"$E2E_WORK/pax.tar"
  grep -aq 'PaxHeaders' "$E2E_WORK/pax.tar" || e2e_fail "no pax headers with --format=pax"
  forms --runtime-archive "$E2E_WORK/gnu.tar.gz"
  e2e_expect_equal "$(jq -r '.runtimes[0].file.remote_path' "$E2E_MIRROR/tovik-updater.json")" \
    "runtimes/$VENDOR_ID/tree/tree.json" "tree listing path"
  forms --runtime-archive "$E2E_WORK/pax.tar.gz"
}

case_vendor_dot_tar() {
  begin vendor_dot_tar
  # tar -C dir -czf x.tar.gz . begins with the entry "./".
  tar -C "$VENDOR/$VENDOR_TOP" -czf "$E2E_WORK/dot.tar.gz" .
  e2e_expect_equal "$(tar -tzf "$E2E_WORK/dot.tar.gz" | sed -n 1p)" "./" "first entry"
  forms --runtime-archive "$E2E_WORK/dot.tar.gz"

  # The updater installs such an archive as it is, "./" and all, when it holds no link.
  local plain=$E2E_WORK/plain
  cp -a "$E2E_JRE" "$plain"
  tar -C "$plain" -czf "$E2E_WORK/plain-dot.tar.gz" .
  e2e_expect_equal "$(tar -tzf "$E2E_WORK/plain-dot.tar.gz" | sed -n 1p)" "./" "first entry"
  e2e_publish "$E2E_MIRROR" --version 2.0.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime-archive "$E2E_WORK/plain-dot.tar.gz" --runtime-id plain-dot
  local doc=$E2E_MIRROR/tovik-updater.json remote
  remote=$(jq -r '.runtimes[0].file.remote_path' "$doc")
  cp "$E2E_WORK/plain-dot.tar.gz" "$E2E_MIRROR/$remote"
  jq --arg sha "$(sha256sum <"$E2E_WORK/plain-dot.tar.gz" | cut -d' ' -f1)" \
    --argjson size "$(stat -c %s "$E2E_WORK/plain-dot.tar.gz")" \
    '.runtimes[0].file.sha256 = $sha | .runtimes[0].file.size = $size' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
  rm -rf "$E2E_DATA"
  e2e_clear_access_log
  e2e_run_updater -no-launch
  e2e_expect_status 0
  e2e_expect_contains "$E2E_ACCESS_LOG" "GET /updates/$remote 200 $(stat -c %s "$E2E_WORK/plain-dot.tar.gz")"
  diff -r "$plain" "$E2E_DATA/runtimes/plain-dot" >/dev/null || e2e_fail "the ./ archive installed otherwise"
  "$E2E_DATA/runtimes/plain-dot/bin/java" -version 2>/dev/null || e2e_fail "java of the ./ archive does not run"
}

case_vendor_bsdtar() {
  begin vendor_bsdtar
  e2e_require_programs bsdtar
  bsdtar -C "$VENDOR" -czf "$E2E_WORK/bsd.tar.gz" "$VENDOR_TOP"
  bsdtar -tvzf "$E2E_WORK/bsd.tar.gz" >"$E2E_WORK/bsd.list"
  grep -q '^l.*/legal/java.xml/LICENSE -> ../java.base/LICENSE$' "$E2E_WORK/bsd.list" ||
    e2e_fail "bsdtar did not store the legal link as a link"
  forms --runtime-archive "$E2E_WORK/bsd.tar.gz"
}

case_vendor_zip() {
  begin vendor_zip
  e2e_require_programs zip unzip
  (cd "$VENDOR" && zip -qry "$E2E_WORK/vendor.zip" "$VENDOR_TOP")
  # Measured: zip -y stores each symbolic link as an entry of its own with the link's mode.
  unzip -Z "$E2E_WORK/vendor.zip" >"$E2E_WORK/zip.list"
  grep -q '^l.*/legal/java.xml/LICENSE$' "$E2E_WORK/zip.list" || e2e_fail "zip -y stored no link"
  forms --runtime-archive "$E2E_WORK/vendor.zip"
}

e2e_main "$@"
