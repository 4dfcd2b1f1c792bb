#!/usr/bin/env bash
# Builds both architectures and runs every test of the x86_64 build under Wine.
set -u
. "$(dirname "$0")/common.sh"
start=$(date +%s)
tk_install_deps || exit 1
tk_log "checking the test runner"
"$TK_ROOT/scripts/check-harness.sh" || exit 1
tk_build x86_64 -DTOMEKEEP_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$TK_ROOT/scripts/wine-exec" || exit 1
tk_build i686 -DTOMEKEEP_TESTS=OFF || exit 1
tk_wine_start || exit 1
tk_log "running tests"
# A failing test is run again only when Wine did not start its process at all
# (scripts/wine-exec decides and names it in the retry log); every other failure
# fails the run. At most 8 tests at once.
export TK_RETRY_LOG=$TK_BUILD/retried-tests.txt
: >"$TK_RETRY_LOG"
jobs=$TK_JOBS
[ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$TK_BUILD/x86_64" -j "$jobs" --no-tests=error --output-on-failure --timeout 300 \
  "$@" </dev/null
rc=$?
tk_wine_stop
tk_report_retries "$TK_RETRY_LOG"
tk_log "finished in $(( $(date +%s) - start )) s"
exit $rc
