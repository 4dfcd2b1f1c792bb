#!/usr/bin/env bash
# Checks the test runner's own rules with stand-ins for Wine and apt-get (no
# Wine, no build needed; a few seconds):
# - wine-exec runs a test again only when its process ended at once without
#   output, names it in the retry log, and fails a GoogleTest case whose program
#   exited 0 without GoogleTest's pass line;
# - tk_apt waits while the package manager's lock is held, and fails at once on
#   any other error.
set -u
. "$(dirname "$0")/common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tk-check-harness.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "check-harness: $1: expected [$2], got [$3]" >&2
    failures=$((failures + 1))
  fi
}

# A stand-in loader: its behaviour per run comes from $work/plan, one word a line
# (the first line is used up by each run).
cat >"$work/fake-wine" <<'EOF'
#!/bin/sh
plan=$TK_FAKE_PLAN
step=$(head -n 1 "$plan")
tail -n +2 "$plan" >"$plan.rest" && mv "$plan.rest" "$plan"
case $step in
  silent-fail) exit 3 ;;
  silent-ok) exit 0 ;;
  output-fail) echo "[  FAILED  ] Suite.Case"; exit 1 ;;
  pass) printf '[==========] 1 test from 1 test suite ran.\r\n[  PASSED  ] 1 test.\r\n'; exit 0 ;;
  skip) printf '[  PASSED  ] 0 tests.\r\n[  SKIPPED ] 1 test, listed below:\r\n'; exit 0 ;;
  listing) echo "Suite."; echo "  Case"; exit 0 ;;
esac
exit 99
EOF
chmod +x "$work/fake-wine"

# run_case PLAN ARGS...: sets rc, out and retried for one wine-exec run.
run_case() {
  local plan=$1; shift
  printf '%s\n' $plan >"$work/plan"
  : >"$work/retried"
  out=$(TK_WINE64="$work/fake-wine" TK_FAKE_PLAN="$work/plan" TK_RETRY_LOG="$work/retried" \
        WINEPREFIX="$work/prefix" "$TK_ROOT/scripts/wine-exec" prog.exe "$@")
  rc=$?
  retried=$(cat "$work/retried")
}

run_case "pass" --gtest_filter=Suite.Case
check "a passing case" "0 /" "$rc /$retried"

run_case "skip" --gtest_filter=Suite.Case
check "a skipped case" "0 /" "$rc /$retried"

run_case "silent-fail pass" --gtest_filter=Suite.Case
check "a process Wine did not start is run again and named" "0 /Suite.Case" "$rc /$retried"

run_case "silent-fail silent-fail" --gtest_filter=Suite.Case
check "a process Wine never starts fails after one retry" "3 /Suite.Case" "$rc /$retried"

run_case "output-fail pass" --gtest_filter=Suite.Case
check "a case that failed with output is not run again" "1 /" "$rc /$retried"

run_case "silent-ok" --gtest_filter=Suite.Case
check "exit 0 without GoogleTest's pass line fails" "1 /" "$rc /$retried"

run_case "listing" --gtest_list_tests
check "a test listing needs no pass line" "0 /" "$rc /$retried"

# A stand-in apt-get: fails with the lock message while $work/locks holds a
# count above 0, then succeeds; "broken" fails with another error.
cat >"$work/fake-apt" <<'EOF'
#!/bin/sh
echo "$*" >>"$TK_FAKE_APT_CALLS"
n=$(cat "$TK_FAKE_APT_LOCKS")
if [ "$n" = broken ]; then echo "E: Unable to locate package nothing-like-it" >&2; exit 100; fi
if [ "$n" -gt 0 ]; then
  echo $((n - 1)) >"$TK_FAKE_APT_LOCKS"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
EOF
chmod +x "$work/fake-apt"
export TK_FAKE_APT_CALLS=$work/apt-calls TK_FAKE_APT_LOCKS=$work/apt-locks

echo 2 >"$work/apt-locks"; : >"$work/apt-calls"
TK_APT_WAIT=0 tk_apt "$work/fake-apt" install -y x >/dev/null 2>&1
check "apt waits while the lock is held, then installs" "0 3" "$? $(wc -l <"$work/apt-calls")"
grep -q 'DPkg::Lock::Timeout' "$work/apt-calls"
check "apt is asked to wait for the lock itself too" "0" "$?"

echo broken >"$work/apt-locks"; : >"$work/apt-calls"
TK_APT_WAIT=0 tk_apt "$work/fake-apt" install -y x >/dev/null 2>&1
check "any other apt failure ends at once" "100 1" "$? $(wc -l <"$work/apt-calls")"

if [ $failures -ne 0 ]; then
  echo "check-harness: $failures check(s) failed" >&2
  exit 1
fi
exit 0
