# shellcheck shell=bash
# Sourced by the rfc2217 end-to-end test and scripts/bench_rfc2217.sh: puts
# tessvane-sim on a pseudo-terminal behind ser2net on loopback ports.
#
#   ser2net_front_start SIM SER2NET WORKDIR ACCEPTER...
#
# Each ACCEPTER is ser2net's accepter without its address and port, such as
# "telnet(rfc2217),tcp(nodelay)" or "tcp"; each gets a free loopback port, in
# order, in the array FRONT_PORTS. FRONT_SIM_PID and FRONT_SER2NET_PID are the
# two servers (ser2net_front_stop ends them). Returns non-zero with a reason on
# standard error when something does not come up.
#
#   ser2net_front_wait_free PORT [SECONDS]
#
# All the accepters share the one pseudo-terminal, and ser2net lets it go a
# little after a connection has closed: until then a connection to another
# accepter is answered with a few words and closed at once. This waits (5 s
# by default) until a connection to PORT keeps the device; the next one to
# the same accepter then gets it at once.

FRONT_PORTS=()
FRONT_SIM_PID=""
FRONT_SER2NET_PID=""

ser2net_front_start() {
  local simbin=$1 ser2net=$2 work=$3
  shift 3
  "$simbin" --pty >"$work/pty" 2>"$work/sim.err" &
  FRONT_SIM_PID=$!
  local _
  for _ in $(seq 50); do [ -s "$work/pty" ] && break; sleep 0.1; done
  local pty
  pty=$(head -n 1 "$work/pty")
  [ -e "$pty" ] || { echo "tessvane-sim gave no pseudo-terminal: $(cat "$work/sim.err")" >&2; return 1; }

  read -ra FRONT_PORTS < <(/usr/bin/python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])' $#)

  {
    echo "%YAML 1.1"
    echo "---"
    local i=0 accepter
    for accepter in "$@"; do
      echo "connection: &front$i"
      echo "  accepter: $accepter,127.0.0.1,${FRONT_PORTS[$i]}"
      echo "  connector: serialdev,$pty,921600n81,local"
      echo "  options:"
      echo "    kickolduser: true"
      i=$((i + 1))
    done
  } >"$work/ser2net.yaml"
  "$ser2net" -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
  FRONT_SER2NET_PID=$!
  # Ready once the first port takes a connection.
  for _ in $(seq 50); do
    if /usr/bin/python3 -c '
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "${FRONT_PORTS[0]}" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "ser2net did not listen: $(cat "$work/ser2net.log")" >&2
  return 1
}

ser2net_front_wait_free() {
  /usr/bin/python3 - "$1" "${2:-5}" <<'EOF'
import socket, sys, time
port, limit = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + limit
while True:
    said, closed = b"", True
    try:
        with socket.create_connection(("127.0.0.1", port), 1) as s:
            # Held for half a second without being closed: the device is ours.
            s.settimeout(0.5)
            while True:
                got = s.recv(4096)
                if not got:
                    break
                said += got
    except socket.timeout:
        closed = False
    except OSError as e:
        said += f" ({e})".encode()
    if not closed:
        sys.exit(0)
    if time.monotonic() > end:
        sys.exit(f"ser2net did not give the device to port {port} within {limit:g} s; it said {said!r}")
    time.sleep(0.05)
EOF
}

# Safe under set -e: a server that ends on the signal reports it through
# wait, which is not a failure here.
ser2net_front_stop() {
  local pid
  for pid in "$FRONT_SER2NET_PID" "$FRONT_SIM_PID"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  FRONT_SER2NET_PID=""
  FRONT_SIM_PID=""
}
