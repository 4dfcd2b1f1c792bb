#!/usr/bin/env bash
# Writes help/TomekeepHelp.tmk from the page table in help/HelpNotebook.h: run
# it after changing the table, and commit the file it writes (a build only
# copies it). The app tests fail while the committed file differs from the table.
set -u
. "$(dirname "$0")/common.sh"
tk_install_deps || exit 1
dir=$TK_BUILD/x86_64
tk_log "building the help notebook's generator"
cmake -S "$TK_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$TK_ROOT/cmake/mingw-x86_64.cmake" -DTOMEKEEP_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$TK_ROOT/scripts/wine-exec" >/dev/null || exit 1
cmake --build "$dir" -j "$TK_JOBS" --target make_help_notebook -- --no-print-directory -s || exit 1
tk_wine_start || exit 1
out="Z:$(printf '%s' "$TK_ROOT/help/TomekeepHelp.tmk" | tr / '\\')"
"$WINE64" "$dir/help/make_help_notebook.exe" "$out" </dev/null
rc=$?
tk_wine_stop
[ $rc -eq 0 ] && tk_log "wrote help/TomekeepHelp.tmk"
exit $rc
