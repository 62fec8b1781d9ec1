#!/usr/bin/env bash
# When the update cannot be had or must not be used, the installation on disk still runs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

case_mirror_down_uses_cached_document() {
  e2e_case_with_mirror mirror_down_uses_cached_document
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  e2e_stop_mirror
  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_logged "update fetch failed: "
  e2e_expect_logged "using bundled/cached config sequence 1"
  e2e_expect_launched
  e2e_expect_installed_state 1.0.0 1
}

case_rollback_guard() {
  e2e_case_with_mirror rollback_guard
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  # The machine claims a later publication (5) than the mirror's next one (2).
  local state=$E2E_DATA/updater/state.json
  sed -i 's/^  "launcher_sequence": 1,$/  "launcher_sequence": 5,/' "$state"
  e2e_expect_state launcher_sequence 5
  cp "$state" "$E2E_WORK/state.before"
  e2e_publish_release 1.1.0
  e2e_clear_access_log

  e2e_run_updater
  e2e_expect_status 0
  e2e_expect_logged "rejecting rollback from sequence 5 to 2"
  e2e_expect_launched
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher jar $(e2e_version_dir 1 1.0.0)/launcher.jar"
  cmp -s "$state" "$E2E_WORK/state.before" || e2e_fail "state.json changed"
  e2e_expect_missing "$(e2e_version_dir 2 1.1.0)"
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json" "requests"

  e2e_run_updater -no-launch
  e2e_expect_status 0
  e2e_expect_contains "$E2E_ERR" "rejecting rollback from sequence 5 to 2"
  e2e_expect_not_launched
  cmp -s "$state" "$E2E_WORK/state.before" || e2e_fail "state.json changed with -no-launch"
}

case_broken_launcher_starts_old_version() {
  e2e_case_with_mirror broken_launcher_starts_old_version
  e2e_publish_release 1.0.0
  e2e_run_updater
  e2e_expect_status 0
  e2e_publish_release 1.1.0
  # The document now promises another digest for the launcher jar.
  local doc=$E2E_MIRROR/tovik-updater.json jar_sha wrong_sha
  jar_sha=$(sha256sum "$E2E_READY_JAR" | cut -d' ' -f1)
  wrong_sha=$(printf 'not the launcher' | sha256sum | cut -d' ' -f1)
  sed -i "s/\"sha256\": \"$jar_sha\"/\"sha256\": \"$wrong_sha\"/" "$doc"
  e2e_expect_contains "$doc" "$wrong_sha"

  e2e_use_dialogs
  # The fake question dialog answers with its first button.
  FAKE_ZENITY_STATUS=0 e2e_run_updater
  e2e_expect_status 0
  e2e_expect_launched
  e2e_expect_contains "$E2E_LAUNCHER_LOG" "Launcher jar $(e2e_version_dir 1 1.0.0)/launcher.jar"
  e2e_expect_installed_state 1.0.0 1
  e2e_expect_missing "$(e2e_version_dir 2 1.1.0)"

  local calls
  mapfile -t calls < <(e2e_dialog_calls)
  e2e_expect_equal "${#calls[@]}" 2 "dialog calls (progress, then question)"
  e2e_expect_dialog_args "${calls[0]}" --progress --title "$QM_TITLE" --text "$QM_INITIAL_STATUS" \
    --percentage 0 --width 560 --no-cancel --auto-close --no-markup --window-icon=quellmarch-updater
  local progress=${calls[0]%.args}.stdin
  e2e_expect_contains "$progress" "# Подготовка лаунчера..."
  e2e_expect_equal "$(tail -n1 "$progress")" 100 "last line to the progress dialog"
  e2e_expect_dialog_args "${calls[1]}" --question --title "$QM_TITLE" \
    --text "$(e2e_wrap "$QM_FAILURE_MESSAGE"$'\n\n'"Ошибка: Local mirror"$'\n'"Причина: attempt 3/3: sha256 mismatch: got $jar_sha, want $wrong_sha"$'\n'"Журнал: $(ls "$E2E_DATA"/updater/logs/updater-*.log | tail -n1)")" --width 620 \
    --ok-label "$QM_LAUNCH_EXISTING" --cancel-label "$QM_CLOSE" \
    --extra-button "Наш Telegram" "${QM_EXTRA_LINK_BUTTONS[@]}" \
    --no-markup --icon-name=dialog-error --window-icon=quellmarch-updater
}

e2e_main "$@"
