#!/usr/bin/env bash
# The time service against a real chronyd: the program runs in real time on the simulated
# receiver (delay 20 ms) and must show up in chronyd as a reachable SHM refclock whose offset
# is that delay (noselect: chronyd keeps its own clock, whose offset would otherwise drop to 0
# once it has taken the source). chronyd gets a private directory and config, never touches the clock (-x) and
# opens no network port. Exits 77 (skipped) without chronyd. Usage: chrony_test.sh HEADLESS
set -u

headless=${1:?usage: chrony_test.sh path/to/sigzeit-headless}
delay_ms=20
limit_s=330  # the run's end; samples start after two good minutes (at most three minutes)

for tool in chronyd chronyc ipcs ipcrm; do
  if ! command -v "$tool" > /dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
chronyd=$(command -v chronyd || echo /usr/sbin/chronyd)

dir=$(mktemp -d /tmp/sigzeit-chrony.XXXXXX)
chmod 0700 "$dir"
unit=$((200 + $$ % 50))
key=$(printf '0x%08x' $((0x4E545030 + unit)))
if ipcs -m | grep -qi "^$key "; then
  echo "SKIP: shared-memory segment $key (unit $unit) is in use"
  rm -rf "$dir"
  exit 77
fi

chronyd_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2> /dev/null
  [ -n "$chronyd_pid" ] && kill "$chronyd_pid" 2> /dev/null
  wait 2> /dev/null
  ipcrm -M "$key" 2> /dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

printf 'CO=1\r\nPI=0\r\n\144\310' > "$dir/SIGZEIT.INI"
printf 'COM1 = sim delay=%d\nNTPSHM = %d\n' "$delay_ms" "$unit" > "$dir/sigzeit.conf"
cat > "$dir/chrony.conf" << CONF
refclock SHM $unit refid DCF poll 2 precision 1e-3 offset 0.0 delay 0.2 noselect
port 0
cmdport 0
bindcmdaddress $dir/chronyd.sock
pidfile $dir/chronyd.pid
driftfile $dir/chrony.drift
CONF

user_option=()
[ "$(id -u)" = 0 ] && user_option=(-u root)  # stay root: the socket's directory is root's
"$chronyd" -x -d -f "$dir/chrony.conf" "${user_option[@]}" > "$dir/chronyd.log" 2>&1 &
chronyd_pid=$!
"$headless" --realtime --dir "$dir" --seconds "$limit_s" > "$dir/screen.txt" 2> "$dir/program.log" &
program_pid=$!

chronyc_() { chronyc -h "$dir/chronyd.sock" -n -c "$@" 2> /dev/null; }

start=$SECONDS
while [ $((SECONDS - start)) -lt $((limit_s + 10)) ]; do
  sleep 10
  if ! kill -0 "$chronyd_pid" 2> /dev/null; then
    echo "FAIL: chronyd ended"; cat "$dir/chronyd.log"; exit 1
  fi
  sources=$(chronyc_ sources | grep ',DCF,' || true)
  stats=$(chronyc_ sourcestats | grep '^DCF,' || true)
  echo "[$((SECONDS - start)) s] sources: $sources | sourcestats: $stats"
  [ -z "$sources" ] || [ -z "$stats" ] && continue
  reach=$(echo "$sources" | cut -d, -f6)
  samples=$(echo "$stats" | cut -d, -f2)
  offset=$(echo "$stats" | cut -d, -f7)
  [ "$reach" != 0 ] && [ "$samples" -ge 4 ] || continue
  if awk -v o="$offset" -v d="$delay_ms" 'BEGIN { e = o * 1000 - d; exit !(e > -3 && e < 3) }'; then
    echo "PASS: refclock reachable (reach $reach), offset ${offset} s for a delay of $delay_ms ms"
    exit 0
  fi
  echo "FAIL: offset $offset s is not within 3 ms of $delay_ms ms"
  cat "$dir/chronyd.log"
  exit 1
done
echo "FAIL: the refclock did not become reachable"
cat "$dir/chronyd.log" "$dir/program.log"
exit 1
