#!/usr/bin/env bash
# Starts the device simulator and Climora in a scratch folder with a ready device list and
# communication running (a reading every 4 s, a save every 10 s): live values, alarm colours,
# errors and stored records within a minute.
# Closing Climora ends the simulator and socat too.
#
#   scripts/demo.sh            build if needed, then run on the desktop
#   scripts/demo.sh --check N  run N seconds without a display, then print what was stored
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${CLIMORA_BUILD:-$here/build}"
check_seconds=""
if [ "${1:-}" = "--check" ]; then check_seconds="${2:-30}"; fi

for tool in socat sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
if [ ! -x "$build/Climora" ] || [ ! -x "$build/bin/climora-sim" ]; then
  "$here/scripts/build.sh" "$build" Release
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/climora-demo.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_DEMO:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
trap "exit 130" INT TERM

cp "$build/Climora" "$scratch/"
cp -r "$build/Sensor" "$build/Web" "$scratch/" 2>/dev/null || true
cp "$build/Climora.pdf" "$scratch/" 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
modbus_port="$(free_port)"; ydn_port="$(free_port)"; web_port="$(free_port)"; dead_port="$(free_port)"

# A pty pair: the simulator serves Modbus RTU on one end, Climora opens the other.
socat pty,raw,echo=0,link="$scratch/tty-sim" pty,raw,echo=0,link="$scratch/tty-climora" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$scratch/tty-climora" ] && break; sleep 0.1; done

"$build/bin/climora-sim" --modbus-tcp-port "$modbus_port" --ydn-tcp-port "$ydn_port" \
  --control-port off --rtu "$scratch/tty-sim" >"$scratch/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q ready "$scratch/sim.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$scratch/sim.log" || { echo "demo: the simulator did not start:" >&2; cat "$scratch/sim.log" >&2; exit 1; }

cat >"$scratch/Climora.INI" <<INI
[PC]
PAUSE_INTERVAL=4
SAVE_INTERVAL=10
COMM_TIMEOUT=1
[AS]
START_IN_TRAY=0
AUTOSTART_LOG=1
[WS]
PORT=$web_port
INI

# name | interface | protocol | type | register | variable | format | units | high | low | hyst |
# serial port | ip | tcp port | unit
devices=(
  "Room temperature (RTU)|RS485|Modbus RTU|Temperature|0|I|0.0|°C|30|15|0.5|$scratch/tty-climora|No use|No use|1"
  "Room humidity|Ethernet|Modbus TCP|Humidity|1|W|0.0|%|60|30|1|No use|127.0.0.1|$modbus_port|1"
  "Room temperature (float)|Ethernet|Modbus TCP|Temperature|2|R2|0.0|°C|30|15|0.5|No use|127.0.0.1|$modbus_port|1"
  "Room temperature (YDN)|Ethernet|YDN TCP|Temperature|0|I|0.0|°C|30|15|0.5|No use|127.0.0.1|$ydn_port|1"
  "Absolute humidity|Ethernet|Modbus TCP|Absolute Humidity|200|W|0.00|g/m³|12|4|0.2|No use|127.0.0.1|$modbus_port|1"
  "Freezer (high alarm)|Ethernet|Modbus TCP|Temperature|20|I|0.0|°C|30|15|0.5|No use|127.0.0.1|$modbus_port|2"
  "Sensor fault|Ethernet|Modbus TCP|Temperature|30|I|0.0|°C|30|15|0.5|No use|127.0.0.1|$modbus_port|3"
  "Unreachable device|Ethernet|Modbus TCP|Temperature|0|I|0.0|°C|30|15|0.5|No use|127.0.0.1|$dead_port|9"
)
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
{
  echo "create table if not exists sensor ( id integer primary key autoincrement, name text, interface text, protocol text, measurement_type text, register text, variable_type text, displaying_format text, units text, alarm_high text, alarm_low text, hysteresis text, serial_port text, baud_rate text, parity text, data_size text, stop_bits text, ip_address text, tcp_port text, unit_id text, redirect_format text, redirect_ip text, redirect_port text, selected smallint, unique ( name ) unique ( register, serial_port, ip_address, tcp_port, unit_id ) );"
  echo "create table if not exists measured_data ( id integer primary key autoincrement, sensor_id integer references sensor ( id ), dt datetime, measured_value double, status integer, alarm smallint, unique ( sensor_id, dt, status ) );"
  for d in "${devices[@]}"; do
    IFS='|' read -r name iface proto type reg var fmt units high low hyst port ip tcp unit <<<"$d"
    echo "insert into sensor ( name, interface, protocol, measurement_type, register, variable_type, displaying_format, units, alarm_high, alarm_low, hysteresis, serial_port, baud_rate, parity, data_size, stop_bits, ip_address, tcp_port, unit_id, redirect_format, redirect_ip, redirect_port, selected ) values ( $(sql_text "$name"), $(sql_text "$iface"), $(sql_text "$proto"), $(sql_text "$type"), $(sql_text "$reg"), $(sql_text "$var"), $(sql_text "$fmt"), $(sql_text "$units"), $(sql_text "$high"), $(sql_text "$low"), $(sql_text "$hyst"), $(sql_text "$port"), '9600', 'NONE', '8', '1', $(sql_text "$ip"), $(sql_text "$tcp"), $(sql_text "$unit"), '', '', '', 0 );"
  done
} | sqlite3 "$scratch/Climora.db"

echo "Climora demo in $scratch"
echo "  simulator: Modbus TCP 127.0.0.1:$modbus_port, YDN TCP 127.0.0.1:$ydn_port, Modbus RTU on $scratch/tty-climora"
echo "  web client: http://127.0.0.1:$web_port/"

# The demo's copy keeps its single-instance lock in the scratch folder, so it also runs beside an
# installed Climora that is already running.
mkdir -p "$scratch/tmp"
export TMPDIR="$scratch/tmp"

if [ -n "$check_seconds" ]; then
  QT_QPA_PLATFORM=offscreen "$scratch/Climora" >"$scratch/climora.log" 2>&1 &
  climora=$!
  sleep "$check_seconds"
  kill "$climora" 2>/dev/null || true
  wait "$climora" 2>/dev/null || true
  sqlite3 -header -column "$scratch/Climora.db" \
    "select sensor.name, measured_data.status, count(*) as records, max(measured_value) as last_max from measured_data left join sensor on sensor.id = measured_data.sensor_id group by sensor.name, measured_data.status order by sensor.name;"
  exit 0
fi

(cd "$scratch" && "$scratch/Climora")
