#!/usr/bin/env bash
# Signed publishing as an operator does it with quellmarch-publish, and the updater that
# trusts the publisher's root: signed releases install over HTTPS, a changed document is
# refused, a rotated root is followed and saved, and a retired key signs nothing any more.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

publish_tool() { "$QM_PUBLISH" "$@" >"$E2E_WORK/publish.out" 2>&1; }

# keygen into $E2E_WORK/keys; prints the stem of the new key's files.
new_key() {
  publish_tool keygen -out "$E2E_WORK/keys" || e2e_fail "keygen failed: $(cat "$E2E_WORK/publish.out")"
  sed -n 's/^wrote \(.*\)\.json$/\1/p' "$E2E_WORK/publish.out"
}

# The configuration of e2e_write_config, trusting the root in FILE.
write_config_trusting() {
  cat >"$E2E_WORK/config.json" <<JSON
{
  "channel": "stable",
  "request_timeout_millis": 4000,
  "trusted_root": $(cat "$1"),
  "base_endpoints": [
    {"id": "local-mirror", "name": "Local mirror", "base_url": "$E2E_MIRROR_URL", "priority": 10, "tier": 0, "timeout_millis": 4000}
  ]
}
JSON
}

case_signed_install_and_rotation() {
  e2e_case_with_mirror signed_install_and_rotation
  local k1 k2
  k1=$(new_key)
  k2=$(new_key)
  e2e_expect_equal "$(stat -c %a "$k1.pem")" 600 "mode of the private key"
  e2e_expect_equal "$(stat -c %a "$E2E_WORK/keys")" 700 "mode of the key directory"
  e2e_expect_lacks "$E2E_WORK/publish.out" "PRIVATE KEY"

  publish_tool root -out "$E2E_MIRROR" -version 1 -threshold 1 -key "$k1.json" -sign-key "$k1.pem" ||
    e2e_fail "root 1: $(cat "$E2E_WORK/publish.out")"
  write_config_trusting "$E2E_MIRROR/root/1.json"

  # A release signed by the root's key installs; the root's successor is asked first.
  e2e_publish_release 1.0.0 --sign-key "$k1.pem"
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_installed_state 1.0.0 1
  e2e_expect_equal "$(e2e_requests)" "GET /updates/root/2.json
GET /updates/tovik-updater.json
GET /updates/tovik-updater.json.sig
GET /updates/runtimes/jre17/jre17.tar.gz
GET /updates/launcher/1.0.0/launcher.jar" "requests of the signed install"
  cmp -s "$E2E_MIRROR/tovik-updater.json.sig" "$E2E_DATA/updater/tovik-updater.json.sig" ||
    e2e_fail "the cached signature file is not the served one"
  e2e_expect_missing "$E2E_DATA/updater/trusted-root.json"

  # One changed byte: refused, and the verified cached document keeps the game running.
  cp "$E2E_MIRROR/tovik-updater.json" "$E2E_WORK/published.json"
  sed -i 's/"sequence": 1,/"sequence": 9,/' "$E2E_MIRROR/tovik-updater.json"
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_logged "config endpoint local-mirror-tovik-updater.json returned an unverified document: signed by 0 of the 1 keys root 1 requires"
  e2e_expect_logged "using bundled/cached config sequence 1"
  e2e_expect_installed_state 1.0.0 1
  cp "$E2E_WORK/published.json" "$E2E_MIRROR/tovik-updater.json"

  # Rotation: root 2 holds only the second key, signed by both roots' keys.
  publish_tool root -out "$E2E_MIRROR" -version 2 -threshold 1 -key "$k2.json" -sign-key "$k2.pem" &&
    e2e_fail "a root 2 that root 1 does not sign was written"
  e2e_expect_contains "$E2E_WORK/publish.out" "root 2: not signed by root 1: signed by 0 of the 1 keys root 1 requires"
  e2e_expect_missing "$E2E_MIRROR/root/2.json"
  publish_tool root -out "$E2E_MIRROR" -version 2 -threshold 1 -key "$k2.json" -sign-key "$k1.pem" \
    -sign-key "$k2.pem" || e2e_fail "root 2: $(cat "$E2E_WORK/publish.out")"
  publish_tool --out "$E2E_MIRROR" --version 1.1.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime-dir "$E2E_JRE" --runtime-id jre17 "${E2E_PLATFORMS[@]}" --sign-key "$k1.pem" &&
    e2e_fail "a document that root 2 refuses was published"
  e2e_expect_contains "$E2E_WORK/publish.out" "would not verify against root 2"
  publish_tool --out "$E2E_MIRROR" --version 1.1.0 --launcher-jar "$E2E_READY_JAR" --launcher-name launcher.jar \
    --runtime-dir "$E2E_JRE" --runtime-id jre17 "${E2E_PLATFORMS[@]}" &&
    e2e_fail "an unsigned document was published beside roots"
  e2e_expect_contains "$E2E_WORK/publish.out" "holds root 2: updaters that trust it refuse an unsigned document"
  publish_tool root -out "$E2E_MIRROR" -version 2 -threshold 1 -key "$k1.json" -sign-key "$k1.pem" \
    -sign-key "$k2.pem" && e2e_fail "a published root was changed"
  e2e_expect_contains "$E2E_WORK/publish.out" "already holds another root 2"
  e2e_publish_release 1.1.0 --sign-key "$k2.pem"
  e2e_clear_access_log
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_installed_state 1.1.0 2
  e2e_expect_logged "trusted root updated to version 2 from local-mirror-root-2.json"
  cmp -s "$E2E_MIRROR/root/2.json" "$E2E_DATA/updater/trusted-root.json" || e2e_fail "root 2 was not saved"
  e2e_expect_equal "$(e2e_requests | head -n 4)" "GET /updates/root/2.json
GET /updates/root/2.json.sig
GET /updates/root/3.json
GET /updates/tovik-updater.json" "requests of the rotation"

  # The retired key still signs documents, elsewhere: one of them on the mirror is refused.
  "$QM_PUBLISH" --out "$E2E_WORK/elsewhere" --version 1.2.0 --launcher-jar "$E2E_READY_JAR" \
    --runtime-dir "$E2E_JRE" --runtime-id jre17 "${E2E_PLATFORMS[@]}" --sign-key "$k1.pem" >/dev/null
  cp "$E2E_WORK/elsewhere/tovik-updater.json" "$E2E_WORK/elsewhere/tovik-updater.json.sig" "$E2E_MIRROR/"
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_logged "config endpoint local-mirror-tovik-updater.json returned an unverified document: signed by 0 of the 1 keys root 2 requires"
  e2e_expect_installed_state 1.1.0 2
}

e2e_main "$@"
