#!/usr/bin/env bash
# Runs demo_login against a devsim program on a loopback address of its own:
# the right password must log in (status 0), a wrong one be refused (status 2),
# and an address without a device give status 1.
#   demo_login_test.sh <devsim> <demo_login>
set -euo pipefail
devsim=$1 demo=$2
. "$(dirname "$0")/start_devsim.sh"
pwfile=$(mktemp)
trap 'stop_devsim; rm -f "$devsim_log" "$pwfile"' EXIT
echo secret >"$pwfile"  # the password from a file, not the command line
start_devsim "$devsim" --user admin --password-file "$pwfile"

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
stop_devsim
expect 1 --address "$address" --password secret
echo "demo_login: all verdicts as expected"
