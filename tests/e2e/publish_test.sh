#!/usr/bin/env bash
# quellmarch-publish as an operator uses it: the mirror it writes must hold exactly what its
# document promises, and it must refuse what would break the updaters that read it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# The value of "key" in the first line that holds it, in FILE (quotes and comma removed).
json_value() {
  sed -n "s/^ *\"$2\": //p" "$1" | head -n1 | sed 's/,$//; s/^"//; s/"$//'
}

# The object "key" at two spaces of indentation in a document, as its own text.
json_block() { sed -n "/^  \"$2\": {/,/^  }/p" "$1"; }

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$1"; }

publish() { "$QM_PUBLISH" "$@" >"$E2E_WORK/publish.out" 2>"$E2E_WORK/publish.err"; }

case_publish_archive() {
  e2e_case_begin publish_archive
  local out=$E2E_WORK/mirror
  publish -out "$out" -version 2.0.1 -launcher-jar "$E2E_READY_JAR" -runtime-dir "$E2E_JRE" \
    -runtime-id jre17 -runtime-vendor Debian -base-url https://a.example/updates \
    --base-url=https://b.example/updates -platform "linux/$E2E_RUNTIME_ARCH" ||
    e2e_fail "publish failed: $(cat "$E2E_WORK/publish.err")"
  local doc=$out/tovik-updater.json
  local archive=runtimes/jre17/jre17.tar.gz jar=launcher/2.0.1/launcher-ready.jar
  e2e_expect_equal "$(json_value "$doc" schema)" 1 schema
  e2e_expect_equal "$(json_value "$doc" channel)" stable channel
  e2e_expect_equal "$(json_value "$doc" version)" 2.0.1 version
  e2e_expect_equal "$(json_value "$doc" sequence)" 1 sequence
  # The program's own written form: two spaces, no final newline.
  e2e_expect_equal "$(tail -c 2 "$doc" | od -An -c | tr -d ' ')" '\n}' "end of the document"

  # The platform's entry names the archive, which holds what the document says.
  e2e_expect_equal "$(grep -c '"remote_path": "runtimes/jre17/jre17.tar.gz"' "$doc")" 1 "runtime entries"
  e2e_expect_equal "$(grep -o '"arch": "[^"]*"' "$doc" | tr '\n' ' ')" "\"arch\": \"$E2E_RUNTIME_ARCH\" " arches
  e2e_expect_equal "$(json_value "$doc" archive_type)" tar.gz archive_type
  e2e_expect_equal "$(json_value "$doc" target_dir)" jre17 target_dir
  e2e_expect_equal "$(json_value "$doc" vendor)" Debian vendor
  grep -qF "\"version\": \"$(e2e_runtime_version)\"" "$doc" || e2e_fail "runtime version missing"
  grep -qF "\"size\": $(size_of "$out/$archive")," "$doc" || e2e_fail "archive size missing"
  grep -qF "\"sha256\": \"$(sha256_of "$out/$archive")\"" "$doc" || e2e_fail "archive digest missing"

  local launcher
  launcher=$(json_block "$doc" launcher)
  e2e_expect_equal "$launcher" "  \"launcher\": {
    \"name\": \"launcher-ready.jar\",
    \"remote_path\": \"$jar\",
    \"size\": $(size_of "$E2E_READY_JAR"),
    \"sha256\": \"$(sha256_of "$E2E_READY_JAR")\"
  }," "launcher entry"
  cmp -s "$E2E_READY_JAR" "$out/$jar" || e2e_fail "the mirror's jar differs from the input"
  e2e_expect_equal "$(json_block "$doc" launch | tr -d ' \n')" '"launch":{"type":"jar"},' "launch"
  e2e_expect_equal "$(grep -o '"base_url": "[^"]*"' "$doc" | tr '\n' ' ')" \
    '"base_url": "https://a.example/updates" "base_url": "https://b.example/updates" ' "base urls"

  # The archive unpacks to the same tree with the same permission bits, and its Java runs.
  mkdir "$E2E_WORK/unpacked"
  tar -xzf "$out/$archive" -C "$E2E_WORK/unpacked"
  diff <(cd "$E2E_JRE" && find . -printf '%y %m %s %p\n' | sort -k4) \
    <(cd "$E2E_WORK/unpacked" && find . -printf '%y %m %s %p\n' | sort -k4) ||
    e2e_fail "unpacked archive differs from the runtime directory"
  diff -r "$E2E_JRE" "$E2E_WORK/unpacked" >/dev/null || e2e_fail "unpacked file contents differ"
  "$E2E_WORK/unpacked/bin/java" --list-modules >/dev/null || e2e_fail "unpacked java does not run"

  # An existing archive is unpacked and packed again, its type taken from its name; its
  # identifier carries its content's digest, the platform is its java's.
  publish -out "$E2E_WORK/mirror2" -version 2.0.1 -launcher-jar "$E2E_READY_JAR" \
    -runtime-archive "$out/$archive" ||
    e2e_fail "publish of an archive failed: $(cat "$E2E_WORK/publish.err")"
  doc=$E2E_WORK/mirror2/tovik-updater.json
  local id
  id=$(json_value "$doc" id)
  [[ $id =~ ^java-$(e2e_runtime_version)-[0-9a-f]{8}$ ]] || e2e_fail "default runtime id $id"
  e2e_expect_equal "$(json_value "$doc" target_dir)" "$id" "default target_dir"
  if json_block "$doc" runtimes | grep -q root_dir; then e2e_fail "root_dir for an archive with bin/java on top"; fi
  e2e_expect_equal "$(json_value "$doc" arch)" "$E2E_RUNTIME_ARCH" "default arch"
  local repacked=$E2E_WORK/mirror2/runtimes/$id/$id.tar.gz
  grep -qF "\"sha256\": \"$(sha256_of "$repacked")\"" "$doc" || e2e_fail "repacked archive digest missing"
  mkdir "$E2E_WORK/repacked"
  tar -xzf "$repacked" -C "$E2E_WORK/repacked"
  diff <(cd "$E2E_WORK/unpacked" && find . -printf '%y %m %s %p\n' | sort -k4) \
    <(cd "$E2E_WORK/repacked" && find . -printf '%y %m %s %p\n' | sort -k4) ||
    e2e_fail "the repacked archive differs from the one it came from"
  diff -r "$E2E_WORK/unpacked" "$E2E_WORK/repacked" >/dev/null || e2e_fail "repacked file contents differ"
  if grep -q '"base_endpoints"' "$doc"; then e2e_fail "base_endpoints written without -base-url"; fi
}

case_publish_tree() {
  e2e_case_begin publish_tree
  local out=$E2E_WORK/mirror
  publish -out "$out" -version 1 -launcher-jar "$E2E_READY_JAR" -runtime-dir "$E2E_JRE" \
    -runtime-format tree -runtime-id jre17 -root-dir jre ||
    e2e_fail "publish failed: $(cat "$E2E_WORK/publish.err")"
  local doc=$out/tovik-updater.json listing=$out/runtimes/jre17/tree/tree.json
  e2e_expect_equal "$(json_value "$doc" archive_type)" tree archive_type
  e2e_expect_equal "$(json_value "$doc" remote_path)" runtimes/jre17/tree/tree.json "listing path"
  grep -qF "\"sha256\": \"$(sha256_of "$listing")\"" "$doc" || e2e_fail "listing digest missing"
  # The tree's root directory belongs to the listing, not to the runtime entry.
  if json_block "$doc" runtimes | grep -q root_dir; then e2e_fail "root_dir in the runtime entry"; fi
  e2e_expect_equal "$(json_value "$listing" schema)" 1 "listing schema"
  e2e_expect_equal "$(json_value "$listing" root_dir)" jre "listing root_dir"
  grep -qE '^  "generated_at": "[0-9T:-]+Z",$' "$listing" || e2e_fail "no generated_at"

  # One entry per regular file: path, size and digest of the served copy and of the
  # original, executable exactly for files with execute bits.
  local entries
  entries=$(awk '
    /"path":/ { p = $2 } /"size":/ { s = $2 } /"sha256":/ { h = $2 } /"executable":/ { x = $2 }
    /^    }/ { gsub(/[",]/, "", p); gsub(/[",]/, "", s); gsub(/[",]/, "", h); gsub(/[",]/, "", x)
             print p, s, h, (x == "" ? "false" : x); p = s = h = x = "" }' "$listing")
  local want
  want=$(cd "$E2E_JRE" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
    x=false
    [ -x "$f" ] && x=true
    echo "$f $(size_of "$f") $(sha256_of "$f") $x"
  done)
  e2e_expect_equal "$entries" "$want" "listing entries"
  local f
  while read -r f _; do
    cmp -s "$E2E_JRE/$f" "$out/runtimes/jre17/tree/$f" || e2e_fail "served copy of $f differs"
  done <<<"$entries"
}

case_publish_sequence() {
  e2e_case_begin publish_sequence
  local out=$E2E_WORK/mirror doc=$E2E_WORK/mirror/tovik-updater.json
  local common=(-out "$out" -launcher-jar "$E2E_READY_JAR" -runtime-dir "$E2E_JRE")
  publish "${common[@]}" -version 1 || e2e_fail "first publish: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_equal "$(json_value "$doc" sequence)" 1 "first sequence"
  publish "${common[@]}" -version 2 || e2e_fail "second publish: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_equal "$(json_value "$doc" sequence)" 2 "sequence after the first"
  e2e_expect_contains "$E2E_WORK/publish.out" "published sequence 2: $doc"

  cp "$doc" "$E2E_WORK/before.json"
  local status=0
  publish "${common[@]}" -version 3 -sequence 1 || status=$?
  e2e_expect_equal "$status" 1 "exit status of a lower sequence"
  e2e_expect_equal "$(cat "$E2E_WORK/publish.err")" \
    "quellmarch-publish: sequence 1 is lower than sequence 2 already published in $doc" "error"
  cmp -s "$doc" "$E2E_WORK/before.json" || e2e_fail "refused publication changed the document"
  e2e_expect_missing "$out/launcher/3"

  publish "${common[@]}" -version 2b -sequence 2 || e2e_fail "equal sequence refused"
  e2e_expect_equal "$(json_value "$doc" version)" 2b "version with an equal sequence"
  publish "${common[@]}" -version 7 -sequence 7 -valid-until 2030-01-01T00:00:00Z -channel beta ||
    e2e_fail "explicit sequence refused: $(cat "$E2E_WORK/publish.err")"
  e2e_expect_equal "$(json_value "$doc" valid_until)" 2030-01-01T00:00:00Z valid_until
  e2e_expect_equal "$(json_value "$doc" channel)" beta channel
  publish "${common[@]}" -version 8 || e2e_fail "publish after an explicit sequence"
  e2e_expect_equal "$(json_value "$doc" sequence)" 8 "sequence after 7"

  # A document that cannot be read is not silently replaced.
  printf '{"sequence": "x"' >"$doc"
  status=0
  publish "${common[@]}" -version 9 || status=$?
  e2e_expect_equal "$status" 1 "exit status with a broken document"
  e2e_expect_contains "$E2E_WORK/publish.err" "quellmarch-publish: read the published document: "
}

case_publish_refusals() {
  e2e_case_begin publish_refusals
  local jar=$E2E_READY_JAR jre=$E2E_JRE out=$E2E_WORK/out
  mkdir -p "$E2E_WORK/linked/bin" "$E2E_WORK/nojava/lib"
  cp "$jre/bin/java" "$E2E_WORK/linked/bin/java"
  ln -s /etc/passwd "$E2E_WORK/linked/bin/escape"
  local other=386
  [ "$E2E_RUNTIME_ARCH" = 386 ] && other=amd64
  echo x >"$E2E_WORK/nojava/lib/x"
  echo x >"$E2E_WORK/runtime.rar"

  # status | expected standard error | arguments
  local cases=(
    "1|quellmarch-publish: -runtime-dir $E2E_WORK/linked: runtime link \"bin/escape\" points to \"/etc/passwd\", outside the runtime|-out $out -version 1 -launcher-jar $jar -runtime-dir $E2E_WORK/linked -runtime-version 1"
    "1|quellmarch-publish: -runtime-dir $E2E_WORK/nojava: no bin/java in it, so no updater could find the runtime|-out $out -version 1 -launcher-jar $jar -runtime-dir $E2E_WORK/nojava"
    "1|quellmarch-publish: -runtime-dir $jre: the platform linux/$other contradicts its bin/java, which is built for linux/$E2E_RUNTIME_ARCH|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -platform linux/$other"
    "1|quellmarch-publish: platform \"linux/x86_64\" is not one that updaters select (linux/386, linux/amd64, linux/arm64)|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -platform linux/x86_64"
    "1|quellmarch-publish: platform \"windows/amd64\" is not one that updaters select (linux/386, linux/amd64, linux/arm64)|-out $out -version 1 -launcher-jar $jar -runtime windows/amd64=$jre"
    "1|quellmarch-publish: two runtimes for linux/$E2E_RUNTIME_ARCH: one document carries one runtime per platform|-out $out -version 1 -launcher-jar $jar -runtime linux/$E2E_RUNTIME_ARCH=$jre -runtime linux/$E2E_RUNTIME_ARCH=$jre"
    "1|quellmarch-publish: -runtime-id names one runtime and cannot be used with 2 runtimes|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -runtime linux/$other=$jre -runtime-id x"
    "1|quellmarch-publish: -root-dir \"jdk\": $E2E_WORK/nojava holds no jdk/bin/java|-out $out -version 1 -launcher-jar $jar -runtime-dir $E2E_WORK/nojava -root-dir jdk"
    "1|quellmarch-publish: no runtime: give -runtime-dir, -runtime-archive or -runtime PLATFORM=PATH ($out holds no document whose runtimes could be kept)|-out $out -version 1 -launcher-jar $jar"
    "1|quellmarch-publish: give exactly one of -runtime-dir and -runtime-archive|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -runtime-archive $jar"
    "1|quellmarch-publish: -version is required|-out $out -launcher-jar $jar -runtime-dir $jre"
    "1|quellmarch-publish: -launcher-jar: $jre is not a regular file|-out $out -version 1 -launcher-jar $jre -runtime-dir $jre"
    "1|quellmarch-publish: -sequence must be at least 1, not 0|-out $out -version 1 -sequence 0 -launcher-jar $jar -runtime-dir $jre"
    "1|quellmarch-publish: -valid-until \"2030-01-01\" is not an RFC 3339 time such as 2030-01-01T00:00:00Z|-out $out -version 1 -valid-until 2030-01-01 -launcher-jar $jar -runtime-dir $jre"
    "1|quellmarch-publish: -runtime-archive $E2E_WORK/runtime.rar: the name must end in .tar.gz, .tgz or .zip|-out $out -version 1 -launcher-jar $jar -runtime-archive $E2E_WORK/runtime.rar -runtime-version 1"
    "1|quellmarch-publish: -runtime-format \"rar\" is none of \"tar.gz\", \"zip\" and \"tree\"|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -runtime-format rar"
    "1|quellmarch-publish: -target-dir \"../x\": path traversal is not allowed|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -target-dir ../x"
    "1|quellmarch-publish: -base-url \"ftp://x\" must start with https:// or http://|-out $out -version 1 -launcher-jar $jar -runtime-dir $jre -base-url ftp://x"
    "2|quellmarch-publish: unknown option -bogus|-bogus"
    "2|quellmarch-publish: option -out needs a value|-out"
    "2|quellmarch-publish: invalid -platform value \"linux\"|-platform linux"
    "2|quellmarch-publish: invalid -sequence value \"2x\"|-sequence 2x"
    "2|quellmarch-publish: invalid -runtime value \"jre\" (want PLATFORM=PATH, such as linux/amd64=jre)|-runtime jre"
  )
  local entry want_status want_err args status
  for entry in "${cases[@]}"; do
    IFS='|' read -r want_status want_err args <<<"$entry"
    status=0
    # shellcheck disable=SC2086 # the arguments hold no blanks
    publish $args || status=$?
    e2e_expect_equal "$status" "$want_status" "exit status of: $args"
    e2e_expect_equal "$(head -n1 "$E2E_WORK/publish.err")" "$want_err" "error of: $args"
    e2e_expect_missing "$out"
  done

  status=0
  publish -h || status=$?
  e2e_expect_equal "$status" 0 "exit status of -h"
  e2e_expect_equal "$(head -n1 "$E2E_WORK/publish.out")" \
    "Usage: quellmarch-publish -out DIR -version VERSION -launcher-jar FILE" "usage"
}

e2e_main "$@"
