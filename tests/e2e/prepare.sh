#!/usr/bin/env bash
# Builds the cached assets of the end-to-end tests once per build directory: the jlink
# runtime and the launcher jars. The tests call the same step themselves, so this only
# keeps the slow part out of the first test's time.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_prepare_assets
echo "assets ready in $E2E_CACHE"
