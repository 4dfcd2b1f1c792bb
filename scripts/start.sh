#!/usr/bin/env bash
# Builds Tomekeep (x86_64) and starts it under Wine; arguments go to the program.
set -u
. "$(dirname "$0")/common.sh"
tk_install_deps || exit 1
tk_build x86_64 -DTOMEKEEP_TESTS=OFF || exit 1
if [ ! -f "$TK_ROOT/app/Main.cpp" ]; then
  echo "Tomekeep is built ($TK_BUILD/x86_64/app/Tomekeep.exe), but its main window is not there yet: there is no program to start."
  exit 0
fi
tk_wine_start || exit 1
"$WINE64" "$TK_BUILD/x86_64/app/Tomekeep.exe" "$@" </dev/null
