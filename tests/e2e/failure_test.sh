#!/usr/bin/env bash
# Where each failure of the run ends: the failure dialog, the exit status and the error line.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# The question dialog was the last dialog call, with exactly these arguments after --text
# (the text wrapped to 72 characters a line), then the three that keep it as written and
# give it the error icon and the program's window icon.
expect_question() {
  local text=$1
  shift
  local last
  last=$(e2e_question_dialogs | tail -n1)
  [ -n "$last" ] || e2e_fail "no question dialog was shown"
  e2e_expect_dialog_args "$last" --question --title "$QM_TITLE" --text "$(e2e_wrap "$text")" \
    --width 620 "$@" --no-markup --icon-name=dialog-error --window-icon=quellmarch-updater
}

# The failure dialog's details: the given lines (the mirror, the cause), then the day's log.
details() {
  local out="" line day
  for line in "$@"; do out+="$line"$'\n'; done
  day=$(ls "$E2E_DATA"/updater/logs/updater-*.log | tail -n1)
  printf '%s' "${out}Журнал: $day"
}

QM_UNAVAILABLE_MESSAGE=$'К сожалению, обновление Quellmarch недоступно для этой системы.\n\nСервер обновлений не предлагает версию для выбранного канала или для этой платформы. Пожалуйста, проверьте наш сайт или напишите в нашу техническую поддержку.'

# The dialog buttons when no installation can be started: the links only.
LINK_BUTTONS=(--ok-label "Наш Telegram" --cancel-label "$QM_CLOSE" "${QM_EXTRA_LINK_BUTTONS[@]}")

case_fetch_failure_without_baseline() {
  e2e_case_with_mirror fetch_failure_without_baseline
  e2e_stop_mirror
  e2e_use_dialogs
  FAKE_ZENITY_STATUS=1 e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "connect to update endpoints: "
  e2e_expect_logged "update fetch failed: "
  # The data directory's launcher directory and root exist but hold no launcher.
  e2e_expect_logged "local launcher fallback unavailable: no launchable local launcher: existing manifest not found: "
  expect_question "$QM_FAILURE_MESSAGE"$'\n\n'"$(details "Ошибка: Local mirror" "Причина: сервер не принимает подключение")" \
    "${LINK_BUTTONS[@]}"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
  e2e_expect_missing "$E2E_DATA/updater/updater.lock"
}

# A mirror that serves another channel is refused when the document is fetched; without a
# cached document the run cannot go on: the update is not available for this system. No
# display: the failure text goes to standard error.
case_other_channel_refused() {
  e2e_case_with_mirror other_channel_refused
  e2e_publish_release 1.0.0 --channel beta
  e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "connect to update endpoints: "
  e2e_expect_contains "$E2E_ERR" 'remote config channel "beta" does not match requested channel "stable"'
  e2e_expect_contains "$E2E_ERR" "К сожалению, обновление Quellmarch недоступно для этой системы."
  e2e_expect_contains "$E2E_ERR" 'Причина: канал обновлений "stable" не предлагается (сервер прислал "beta")'
  e2e_expect_missing "$E2E_DATA/updater/tovik-updater.json"
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json" "requests"
  e2e_expect_equal "$(e2e_dialog_calls)" "" "dialog calls without a display"
}

case_no_runtime_for_platform() {
  e2e_case_with_mirror no_runtime_for_platform
  # Neither another system nor another spelling of the architecture matches. The publisher
  # refuses such platforms, so the document's runtime is rewritten afterwards.
  e2e_publish_release 1.0.0
  local doc=$E2E_MIRROR/tovik-updater.json
  jq --arg arch "$E2E_RUNTIME_ARCH" '.runtimes = [.runtimes[0] | (.os = "windows" | .arch = $arch),
      (.os = "Linux" | .arch = "386"), (.arch = "i386"), (.arch = "x86")]' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
  e2e_use_dialogs
  FAKE_ZENITY_STATUS=1 e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "no runtime for linux/$E2E_RUNTIME_ARCH"
  expect_question "$QM_UNAVAILABLE_MESSAGE"$'\n\n'"$(details "Причина: нет Java для linux/$E2E_RUNTIME_ARCH")" \
    "${LINK_BUTTONS[@]}"
  e2e_expect_equal "$(e2e_requests)" "GET /updates/tovik-updater.json" "requests"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
}

case_runtime_download_fails() {
  e2e_case_with_mirror runtime_download_fails
  e2e_publish_release 1.0.0
  printf 'not a runtime' >"$E2E_MIRROR/runtimes/jre17/jre17.tar.gz"
  e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "prepare Java runtime: "
  e2e_expect_contains "$E2E_ERR" "Ошибка: Local mirror"
  e2e_expect_missing "$E2E_DATA/runtimes/jre17"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
  e2e_expect_no_scratch
}

case_launcher_download_fails() {
  e2e_case_with_mirror launcher_download_fails
  e2e_publish_release 1.0.0
  printf 'x' >>"$E2E_MIRROR/launcher/1.0.0/launcher.jar"
  e2e_use_dialogs
  FAKE_ZENITY_STATUS=1 e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "prepare launcher: "
  expect_question "$QM_FAILURE_MESSAGE"$'\n\n'"$(details "Ошибка: Local mirror" \
    "Причина: attempt 3/3: size mismatch: got 1863, want 1862")" "${LINK_BUTTONS[@]}"
  e2e_expect_exists "$E2E_DATA/runtimes/jre17/bin/java"
  e2e_expect_missing "$(e2e_version_dir 1 1.0.0)"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
}

# A document that a redirect would fetch in clear text is never fetched: the redirect is
# refused at once, without retries.
case_redirect_to_http_refused() {
  e2e_case_with_mirror redirect_to_http_refused
  e2e_publish_release 1.0.0
  e2e_write_config "${E2E_MIRROR_URL%/updates}/to-http"
  e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "connect to update endpoints: "
  e2e_expect_contains "$E2E_ERR" "redirect from https to http refused"
  e2e_expect_equal "$(e2e_requests)" "GET /to-http/tovik-updater.json" "requests"
  e2e_expect_missing "$E2E_DATA/updater/tovik-updater.json"
}

# A launch that would run outside the version directory is refused before the launcher is
# committed, so that no run records a version that cannot start.
case_unsafe_working_dir_refused() {
  e2e_case_with_mirror unsafe_working_dir_refused
  e2e_publish_release 1.0.0
  local doc=$E2E_MIRROR/tovik-updater.json
  jq '.launch.working_dir = "../../../outside"' "$doc" >"$doc.new" && mv "$doc.new" "$doc"
  e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "prepare launcher: "
  e2e_expect_contains "$E2E_ERR" 'working_dir "../../../outside": path traversal is not allowed'
  e2e_expect_missing "$(e2e_version_dir 1 1.0.0)"
  e2e_expect_missing "$E2E_DATA/updater/state.json"
  e2e_expect_not_launched
  e2e_expect_no_scratch
}

case_state_not_writable() {
  e2e_case_with_mirror state_not_writable
  e2e_publish_release 1.0.0
  mkdir -p "$E2E_DATA/updater/state.json"
  e2e_use_dialogs
  FAKE_ZENITY_STATUS=1 e2e_run_updater
  e2e_expect_status 1
  e2e_expect_failure_message "save updater state: "
  e2e_expect_logged "could not load state: "
  # Runtime and launcher are in place, so the dialog offers to start them. The cause is the
  # error's own, its middle cut out.
  local state=$E2E_DATA/updater/state.json
  local cause
  # The cause's lines as the dialog wrapped them, joined again.
  cause=$(tr '\0' '\n' <"$(e2e_question_dialogs | tail -n1)" | sed -n '/^Причина: /,/^Журнал:/p' | sed '$d' |
    paste -sd' ' || true)
  e2e_expect_contains <(printf '%s' "$cause") "Причина: save updater state: rename "
  e2e_expect_contains <(printf '%s' "$cause") " $state: Is a directory"
  expect_question "$QM_FAILURE_MESSAGE"$'\n\n'"$(details "$cause")" --ok-label "$QM_LAUNCH_EXISTING" --cancel-label "$QM_CLOSE" \
    --extra-button "Наш Telegram" "${QM_EXTRA_LINK_BUTTONS[@]}"
  e2e_expect_exists "$(e2e_version_dir 1 1.0.0)/launcher.jar"
  e2e_expect_not_launched
}

case_launcher_does_not_start() {
  e2e_case_with_mirror launcher_does_not_start
  e2e_publish "$E2E_MIRROR" --version 1.0.0 --launcher-jar "$E2E_FAILING_JAR" \
    --launcher-name launcher.jar --runtime-dir "$E2E_JRE" --runtime-id jre17 \
    --runtime-vendor "Debian OpenJDK" "${E2E_PLATFORMS[@]}"
  e2e_use_dialogs
  FAKE_ZENITY_STATUS=1 e2e_run_updater
  e2e_expect_status 1
  e2e_expect_equal "$(grep '^Quellmarch updater failed: ' "$E2E_ERR")" \
    "Quellmarch updater failed: launcher exited before startup confirmation: exit status 2" "error line"
  e2e_expect_logged "launcher start failed: launcher exited before startup confirmation: exit status 2"
  expect_question "$QM_LAUNCH_FAILURE_MESSAGE"$'\n\n'"Java завершилась раньше времени. Код: Launcher Start 4" \
    "${LINK_BUTTONS[@]}"
  e2e_expect_equal "$E2E_NEW_LAUNCHER_LOGS" 1 "launcher logs"
  e2e_expect_contains "$(e2e_launcher_logs | tail -n1)" "Launcher giving up before start"
  # The installation itself succeeded and was recorded before the start.
  e2e_expect_installed_state 1.0.0 1
}

e2e_main "$@"
