#!/bin/sh
# Starts or stops the loopback SMTP controller of the mail tests (run by CTest
# as the set-up and clean-up of the "smtp" fixture): smtp-fixture.sh start|stop FOLDER
set -e
cmd=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
case "$cmd" in
start)
  mkdir -p "$dir"
  if [ -f "$dir/controller.pid" ] && kill -0 "$(cat "$dir/controller.pid")" 2>/dev/null; then
    kill "$(cat "$dir/controller.pid")" 2>/dev/null || true
  fi
  rm -f "$dir/control.port"
  # Detached from CTest's pipes: it outlives this script until the clean-up step.
  /usr/bin/python3 "$here/smtp_controller.py" "$dir" </dev/null >"$dir/controller.log" 2>&1 &
  echo $! >"$dir/controller.pid"
  i=0
  while [ ! -s "$dir/control.port" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$(cat "$dir/controller.pid")" 2>/dev/null; then
      echo "the SMTP controller did not start:" >&2
      cat "$dir/controller.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "SMTP controller on port $(cat "$dir/control.port")"
  ;;
stop)
  if [ -f "$dir/controller.pid" ]; then
    kill "$(cat "$dir/controller.pid")" 2>/dev/null || true
    rm -f "$dir/controller.pid" "$dir/control.port"
  fi
  ;;
*)
  echo "usage: $0 start|stop FOLDER" >&2
  exit 2
  ;;
esac
