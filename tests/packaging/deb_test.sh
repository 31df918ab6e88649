#!/usr/bin/env bash
# deb_test.sh <build dir> <source dir> <version>
# Installs the build into a scratch prefix and packs it with cpack, unpacks the .deb into a
# scratch root and checks what an installer gets; then starts the packaged climorad on a scratch
# data folder (one device at a closed loopback port), reads the web client from it and stops it
# with SIGTERM.
set -euo pipefail
build="$1"
source="$2"
version="$3"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/climora-deb.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need_file() { if [ ! -f "$1" ] || [ ! -s "$1" ]; then fail "missing or empty: ${1#"$scratch"/}"; fi; }
need_line() { grep -qxF -- "$2" "$1" || fail "${1##*/} lacks the line: $2"; }

# --- cmake --install: the unit and the menu entry name the programs under the given prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
need_line "$prefix/lib/systemd/system/climorad.service" \
  "ExecStart=$prefix/bin/climorad --data-dir /var/lib/climorad"
need_line "$prefix/share/applications/climora.desktop" "Exec=$prefix/bin/Climora"

# --- cpack: one .deb named by the project's version, with computed dependencies.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
debs=("$scratch"/cpack/climora_"$version"_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: not one climora_${version}_*.deb" >&2
  exit 1
fi
deb="${debs[0]}"
[ "$(dpkg-deb -f "$deb" Package)" = climora ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6core6 libqt6widgets6 libsqlite3-0 libmicrohttpd12 qt6-qpa-plugins; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/Climora usr/bin/climorad; do
  [ -x "$root/$f" ] || fail "not executable: $f"
done
for f in usr/lib/systemd/system/climorad.service usr/lib/sysusers.d/climora.conf \
  usr/share/applications/climora.desktop usr/share/icons/hicolor/scalable/apps/climora.svg \
  usr/share/climora/Climora.pdf usr/share/climora/Web/index.html \
  usr/share/climora/Web/lib/uPlot.iife.min.js usr/share/climora/Web/lib/uPlot.min.css \
  usr/share/climora/Sensor/Modbus_TCP_Temperature.xml; do
  need_file "$root/$f"
done
unit="$root/usr/lib/systemd/system/climorad.service"
for line in "ExecStart=/usr/bin/climorad --data-dir /var/lib/climorad" "Restart=on-failure" \
  "ExecReload=/bin/kill -HUP \$MAINPID" "StateDirectory=climorad" \
  "AmbientCapabilities=CAP_NET_BIND_SERVICE" "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" \
  "SupplementaryGroups=dialout" "ProtectSystem=strict"; do
  need_line "$unit" "$line"
done
# Serial ports must stay reachable.
grep -Eq '^(PrivateDevices=(yes|true)|DevicePolicy=(strict|closed))' "$unit" &&
  fail "the unit closes /dev to the service"
need_line "$root/usr/share/applications/climora.desktop" "Exec=/usr/bin/Climora"
need_line "$root/usr/share/applications/climora.desktop" "Icon=climora"

# The service links no GUI library, and every library is found.
libs="$(ldd "$root/usr/bin/climorad")"
grep -Eq 'libQt6(Gui|Widgets)' <<<"$libs" && fail "climorad links a GUI library"
grep -q 'not found' <<<"$libs" && fail "climorad: a library is not found"

# --- the packaged service on a scratch data folder.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
web_port="$(free_port)"
dead_port="$(free_port)"  # nothing listens there: the device has a communication error
data="$scratch/data"
mkdir -p "$data"
printf '[PC]\nPAUSE_INTERVAL=1\nSAVE_INTERVAL=2\nCOMM_TIMEOUT=1\n[WS]\nPORT=%s\n' "$web_port" \
  >"$data/Climora.INI"
# The program's own schema statements, then one device.
python3 - "$source/src/storage/Sqlcommands.h" >"$scratch/schema.sql" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
for n in range(1, 5):
    print(re.search(r'\bS%d =\s*"(.*?)";' % n, text, re.S).group(1))
PY
{
  cat "$scratch/schema.sql"
  echo "insert into sensor ( name, interface, protocol, measurement_type, register, variable_type, displaying_format, units, alarm_high, alarm_low, hysteresis, serial_port, baud_rate, parity, data_size, stop_bits, ip_address, tcp_port, unit_id, redirect_format, redirect_ip, redirect_port, selected ) values ( 'Packaged probe', 'Ethernet', 'Modbus TCP', 'Temperature', '0', 'I', '0.0', '°C', '30', '15', '0.5', 'No use', '9600', 'NONE', '8', '1', '127.0.0.1', '$dead_port', '1', '', '', '', 0 );"
} | sqlite3 "$data/Climora.db"

# GET <port> <path> <output file>: prints the status code.
get() {
  python3 - "$@" <<'PY'
import sys, urllib.request, urllib.error
try:
    with urllib.request.urlopen("http://127.0.0.1:%s%s" % (sys.argv[1], sys.argv[2]), timeout=5) as r:
        open(sys.argv[3], "wb").write(r.read()); print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
except Exception as e:
    print("error: %s" % e)
PY
}
# wait_log <log> <text> <seconds>
wait_log() {
  for _ in $(seq $(($3 * 10))); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
# stop <pid> <log>: SIGTERM, exit 0 within 2 s, the write-ahead log folded in.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then fail "climorad still runs 2 s after SIGTERM"; return; fi
  local rc=0
  wait "$1" || rc=$?
  [ "$rc" -eq 0 ] || { fail "climorad ended with $rc after SIGTERM"; cat "$2" >&2; }
  [ ! -e "$data/Climora.db-wal" ] || fail "Climora.db-wal left after the stop"
}

log="$scratch/climorad.log"
"$root/usr/bin/climorad" --data-dir "$data" --web-dir "$root/usr/share/climora/Web" 2>"$log" &
pid=$!
pids+=("$pid")
if wait_log "$log" "web server on port $web_port" 15 &&
  wait_log "$log" "communication error began" 15; then
  [ "$(get "$web_port" /values.cgi "$scratch/values")" = 200 ] || fail "GET /values.cgi"
  # The device is in communication error (state 3).
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(3 not in d["limits"])' \
    "$scratch/values" || fail "/values.cgi: $(cat "$scratch/values")"
  [ "$(get "$web_port" /sensors.cgi "$scratch/sensors")" = 200 ] || fail "GET /sensors.cgi"
  grep -q "Packaged probe" "$scratch/sensors" || fail "/sensors.cgi does not name the device"
  [ "$(get "$web_port" /index.html "$scratch/index.html")" = 200 ] || fail "GET /index.html"
  cmp -s "$scratch/index.html" "$root/usr/share/climora/Web/index.html" ||
    fail "/index.html differs from the packaged file"
  [ "$(get "$web_port" /lib/uPlot.iife.min.js "$scratch/uplot")" = 200 ] || fail "GET the chart library"
  sleep 2.5  # a save of the error record (save interval 2 s)
else
  fail "climorad did not start serving and polling"
  cat "$log" >&2
fi
stop "$pid" "$log"
records="$(sqlite3 "$data/Climora.db" "select count(*) from measured_data where status <> 0;")"
[ "$records" -ge 1 ] || fail "no error record stored"

# --- an installed tree finds its web client without --web-dir (<prefix>/share/climora/Web).
log2="$scratch/climorad-prefix.log"
"$prefix/bin/climorad" --data-dir "$data" 2>"$log2" &
pid=$!
pids+=("$pid")
if wait_log "$log2" "web server on port $web_port" 15; then
  [ "$(get "$web_port" /index.html "$scratch/index2.html")" = 200 ] ||
    fail "the installed climorad does not serve its web client by default"
else
  fail "the installed climorad did not start"
  cat "$log2" >&2
fi
stop "$pid" "$log2"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package ${deb##*/}: all checks passed"
