# Sourced by the example tests: start_devsim <devsim> [options...] starts a
# devsim program on a loopback address of its own (from the pid, so parallel
# runs do not meet; retried when taken) and sets $address and $devsim_pid.
# stop_devsim ends it; the EXIT trap set here does so too.
devsim_pid=
devsim_log=$(mktemp)
stop_devsim() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  devsim_pid=
}
trap 'stop_devsim; rm -f "$devsim_log"' EXIT

start_devsim() {
  local devsim=$1; shift
  for attempt in 1 2 3 4 5; do
    address="127.$(( ($$ >> 8) % 200 + 30 )).$(( ($$ + attempt * 37) % 250 + 2 )).$(( 100 + attempt ))"
    "$devsim" --address "$address" "$@" >"$devsim_log" 2>&1 &
    devsim_pid=$!
    for _ in $(seq 100); do
      grep -q "^devsim ready on " "$devsim_log" && return 0
      kill -0 "$devsim_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop_devsim
  done
  echo "devsim did not start"
  cat "$devsim_log"
  return 1
}
