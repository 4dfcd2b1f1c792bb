#!/usr/bin/env bash
# Builds Tomekeep (x86_64) and starts it under Wine; arguments go to the program.
# It shows on the display in DISPLAY; without one it starts an Xvfb display of
# its own and says which (take a picture of it with xwd or a screenshot tool).
set -u
. "$(dirname "$0")/common.sh"
tk_install_deps || exit 1
tk_build x86_64 -DTOMEKEEP_TESTS=OFF || exit 1

export WINEPREFIX=${TK_START_PREFIX:-$TK_BUILD/startprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree="
XVFB_PID=""
stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  return 0
}
trap stop EXIT
if [ -z "${DISPLAY:-}" ]; then
  n=90
  while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=:$n
  for i in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  [ -e /tmp/.X11-unix/X$n ] || { echo "Xvfb did not start" >&2; exit 1; }
  tk_log "no display set: Tomekeep runs on a new Xvfb display $DISPLAY"
fi
fresh=0
[ -d "$WINEPREFIX" ] || fresh=1
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE64" wineboot </dev/null >/dev/null 2>&1
if [ $fresh -eq 1 ] && [ -n "$XVFB_PID" ]; then
  # Without a window manager Wine waits 2 s in each DestroyWindow unless unmanaged.
  "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
fi
tk_log "starting Tomekeep (prefix $WINEPREFIX)"
"$WINE64" "$TK_BUILD/x86_64/app/Tomekeep.exe" "$@" </dev/null
rc=$?
tk_log "Tomekeep ended with exit code $rc"
exit $rc
