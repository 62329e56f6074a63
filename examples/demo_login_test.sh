#!/usr/bin/env bash
# Runs demo_login against a devsim program on a loopback address of its own:
# the right password must log in (status 0), a wrong one be refused (status 2),
# and an address without a device give status 1.
#   demo_login_test.sh <devsim> <demo_login>
set -euo pipefail
devsim=$1 demo=$2
log=$(mktemp)
pwfile=$(mktemp)
echo secret >"$pwfile"  # the password from a file, not the command line
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$log" "$pwfile"
}
trap cleanup EXIT

# An address from the pid, so parallel runs do not meet; retried when taken.
for attempt in 1 2 3 4 5; do
  address="127.$(( ($$ >> 8) % 200 + 30 )).$(( ($$ + attempt * 37) % 250 + 2 )).$(( 100 + attempt ))"
  "$devsim" --address "$address" --user admin --password-file "$pwfile" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "^devsim ready on " "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "^devsim ready on " "$log" && break
  wait "$pid" 2>/dev/null || true
  pid=
done
[ -n "$pid" ] || { echo "devsim did not start"; cat "$log"; exit 1; }

expect() {
  local want=$1; shift
  set +e
  "$demo" "$@"
  local rc=$?
  set -e
  [ "$rc" -eq "$want" ] || { echo "demo_login $* exited with $rc, expected $want"; exit 1; }
}
expect 0 --address "$address" --user admin --password secret
expect 2 --address "$address" --user admin --password wrong
expect 2 --address "$address" --user nobody --password secret
expect 0 --address "$address" --user admin --password-file "$pwfile"
VESK_PASSWORD=secret expect 0 --address "$address" --user admin
VESK_PASSWORD=secret expect 2 --address "$address" --user admin --password wrong  # the option wins
expect 64 --address "$address" --password-file /nonexistent/pw
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
expect 1 --address "$address" --password secret
echo "demo_login: all verdicts as expected"
