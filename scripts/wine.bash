# SPDX-License-Identifier: MIT
# Sourced by the scripts that run Windows programs: one wine server, with
# its background services, for the whole script, in a prefix of the build's
# own. The services are started here with no descriptor of the caller's:
# started by a test, they would hold its output pipe open, and the test
# runner would wait on it until the test timed out.
#   start_wine PREFIX
#   trap stop_wine EXIT
start_wine() {
  export WINEPREFIX="$1"
  local setting
  while IFS= read -r setting; do
    case "$setting" in '#'* | '') continue ;; esac
    export "${setting?}"
  done <"$(dirname "${BASH_SOURCE[0]}")/../cmake/wine.env"
  mkdir -p "$WINEPREFIX"
  # A server the prefix already has (one still ending after an earlier
  # script's stop) serves as well as a new one.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot --init </dev/null >/dev/null 2>&1
}

stop_wine() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # Gone before the next script of the same prefix starts one.
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}
