#!/usr/bin/env bash
# Builds both architectures and runs every test of the x86_64 build under Wine.
set -u
. "$(dirname "$0")/common.sh"
start=$(date +%s)
tk_install_deps || exit 1
tk_build x86_64 -DTOMEKEEP_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$TK_ROOT/scripts/wine-exec" || exit 1
tk_build i686 -DTOMEKEEP_TESTS=OFF || exit 1
tk_wine_start || exit 1
tk_log "running tests"
# A test that fails is run once more: under load Wine now and then fails to start a
# process at all (no output, exit at once); a real fault fails both times.
ctest --test-dir "$TK_BUILD/x86_64" -j "$TK_JOBS" --no-tests=error --output-on-failure --timeout 300 \
  --repeat until-pass:2 "$@" </dev/null
rc=$?
tk_wine_stop
tk_log "finished in $(( $(date +%s) - start )) s"
exit $rc
