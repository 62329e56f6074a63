# Sourced by the test scripts: start_devsim DEVSIM USER PASSWORD starts the
# stand-in device on a loopback address of its own and sets DEVSIM_ADDRESS
# and DEVSIM_PID; stop_devsim ends it (also on exit, through the trap).
DEVSIM_PID=
DEVSIM_LOG=$(mktemp)
stop_devsim() {
  if [ -n "$DEVSIM_PID" ]; then
    kill "$DEVSIM_PID" 2>/dev/null || true
    wait "$DEVSIM_PID" 2>/dev/null || true
  fi
  DEVSIM_PID=
}
trap 'stop_devsim; rm -f "$DEVSIM_LOG"' EXIT

start_devsim() {
  local devsim=$1 user=$2 password=$3 attempt
  # An address from the pid, so parallel runs do not meet; retried when taken.
  for attempt in 1 2 3 4 5; do
    DEVSIM_ADDRESS="127.$(( ($$ >> 8) % 200 + 30 )).$(( ($$ + attempt * 37) % 250 + 2 )).$(( 100 + attempt ))"
    "$devsim" --address "$DEVSIM_ADDRESS" --user "$user" --password "$password" >"$DEVSIM_LOG" 2>&1 &
    DEVSIM_PID=$!
    for _ in $(seq 100); do
      grep -q "^devsim ready on " "$DEVSIM_LOG" && return 0
      kill -0 "$DEVSIM_PID" 2>/dev/null || break
      sleep 0.05
    done
    stop_devsim
  done
  echo "devsim did not start"
  cat "$DEVSIM_LOG"
  return 1
}
