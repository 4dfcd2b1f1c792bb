# Shared parts of the start and test commands: tools, builds and the Wine session.
# Sourced by scripts/start.sh and scripts/test.sh.

TK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TK_BUILD=${TK_BUILD:-$TK_ROOT/build}
TK_JOBS=${TK_JOBS:-$(nproc 2>/dev/null || echo 4)}
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

TK_PACKAGES="cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
  libwine-dev wine wine64 fonts-wine xvfb xauth googletest python3 python3-aiosmtpd openssl"

tk_log() { printf '== %s\n' "$*"; }

# Installs with apt-get whatever of the needed packages is missing.
tk_install_deps() {
  local missing=() p
  for p in $TK_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  tk_log "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "missing packages (${missing[*]}); run as root to install them" >&2; return 1; }
    sudo=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  tk_apt $sudo "$TK_APT_GET" update -q || return 1
  tk_apt $sudo "$TK_APT_GET" install -y -q --no-install-recommends "${missing[@]}" || return 1
}

TK_APT_GET=${TK_APT_GET:-apt-get}
TK_APT_WAIT=${TK_APT_WAIT:-10}   # seconds between two tries while the package lock is held
TK_APT_TRIES=${TK_APT_TRIES:-90} # so about 15 minutes of waiting at most

# tk_apt command...: runs a package-manager command; while it fails because
# another process holds the package manager's lock (the machine's own updates),
# waits and tries again instead of failing. Other failures end at once.
tk_apt() {
  local n=0 err rc
  err=$(mktemp "${TMPDIR:-/tmp}/tk-apt.XXXXXX") || return 1
  while :; do
    "$@" -o DPkg::Lock::Timeout=60 >/dev/null 2>"$err"
    rc=$?
    if [ $rc -eq 0 ]; then
      rm -f "$err"
      return 0
    fi
    n=$((n + 1))
    if ! grep -q -i -e 'could not get lock' -e 'unable to acquire the dpkg frontend lock' \
         -e 'unable to lock' "$err" || [ $n -ge "$TK_APT_TRIES" ]; then
      cat "$err" >&2
      rm -f "$err"
      return $rc
    fi
    tk_log "the package manager is busy (lock held by another process): waiting"
    sleep "$TK_APT_WAIT"
  done
}

# tk_report_retries FILE: the end of the summary: which tests needed a second run.
tk_report_retries() {
  if [ -s "$1" ]; then
    tk_log "tests that needed a second run (Wine did not start them the first time):"
    sed 's/^/   /' "$1"
  else
    tk_log "tests that needed a second run: none"
  fi
}

# tk_build ARCH [extra cmake args...]: configures and builds one architecture.
tk_build() {
  local arch=$1; shift
  local dir=$TK_BUILD/$arch
  tk_log "building $arch"
  cmake -S "$TK_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$TK_ROOT/cmake/mingw-$arch.cmake" "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$TK_JOBS" -- --no-print-directory -s || return 1
}

TK_XVFB_PID=""

# Starts the private Wine session: prefix, display, server, warm-up.
tk_wine_start() {
  export WINEPREFIX=$TK_BUILD/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree="
  if [ -z "${DISPLAY:-}" ]; then
    local n=90
    while [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ]; do n=$((n + 1)); done
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    TK_XVFB_PID=$!
    export DISPLAY=:$n
    local i
    for i in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    [ -e /tmp/.X11-unix/X$n ] || { echo "Xvfb did not start" >&2; return 1; }
  fi
  trap tk_wine_stop EXIT
  local fresh=0
  [ -d "$WINEPREFIX" ] || fresh=1
  mkdir -p "$WINEPREFIX"
  # Wine's background processes inherit our descriptors: give them none of ours.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE64" wineboot </dev/null >/dev/null 2>&1
  if [ $fresh -eq 1 ]; then
    # Without a window manager Wine waits 2 s in each DestroyWindow unless unmanaged.
    "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  fi
  # A crashing test prints its backtrace and ends, instead of waiting in a crash
  # dialog that nobody closes until the time-out.
  "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
  # One windowed process kept alive, so explorer.exe starts once, detached from us.
  "$WINE64" notepad </dev/null >/dev/null 2>&1 &
  sleep 1
}

tk_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k </dev/null >/dev/null 2>&1
  [ -n "$TK_XVFB_PID" ] && kill "$TK_XVFB_PID" 2>/dev/null
  TK_XVFB_PID=""
  return 0
}
