# shellcheck shell=bash
# Helpers of deb_test.sh (sourced; uses its $scratch and $version).

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need_file() { if [ ! -f "$1" ] || [ ! -s "$1" ]; then fail "missing or empty: ${1#"$scratch"/}"; fi; }
need_line() { grep -qxF -- "$2" "$1" || fail "${1##*/} lacks the line: $2"; }

# one_deb <package>: the path of the one <package>_<version>_<arch>.deb cpack wrote.
one_deb() {
  local debs=("$scratch"/cpack/"$1"_"$version"_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: not one $1_${version}_*.deb: $(ls "$scratch/cpack")" >&2
    exit 1
  fi
  echo "${debs[0]}"
}

# The names in a package's Depends, alternatives included, one a line.
depends_names() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed 's/^ *//; s/ .*//' | sed '/^$/d'
}
# depends_has <deb> <entry>...: each entry is a package name, or "name (op version)" to be found
# as written.
depends_has() {
  local deb="$1" entry
  shift
  for entry in "$@"; do
    if [[ "$entry" == *"("* ]]; then
      dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF -- "$entry" ||
        fail "${deb##*/}: Depends lacks $entry: $(dpkg-deb -f "$deb" Depends)"
    else
      depends_names "$deb" | grep -qxF -- "$entry" ||
        fail "${deb##*/}: Depends lacks $entry: $(dpkg-deb -f "$deb" Depends)"
    fi
  done
}
# depends_lacks <deb> <name start>...: no dependency's name starts so.
depends_lacks() {
  local deb="$1" start
  shift
  for start in "$@"; do
    ! depends_names "$deb" | grep -q "^$start" ||
      fail "${deb##*/}: Depends names $start: $(dpkg-deb -f "$deb" Depends)"
  done
}
# The files (not folders) of a package, sorted.
list_files() { dpkg-deb -c "$1" | grep -v '^d' | awk '{print $6}' | sort; }

# check_man <page.gz> <name>: a gzip file whose page formats without warnings and names <name>.
check_man() {
  gzip -t "$1" 2>/dev/null || { fail "${1##*/} is not gzip-compressed"; return; }
  zcat "$1" | head -n1 | grep -q '^\.TH ' || fail "${1##*/} has no .TH line"
  command -v man >/dev/null || return 0
  local out
  out="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>"$scratch/man.err")" ||
    fail "man cannot format ${1##*/}"
  [ ! -s "$scratch/man.err" ] || fail "${1##*/}: $(cat "$scratch/man.err")"
  grep -q "^ *$2 - " <<<"$out" || fail "${1##*/} does not name $2"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# example_settings <example> <output> KEY=VALUE...: the example with each key's value replaced;
# every key must stand in it once, uncommented.
example_settings() {
  local src="$1" out="$2" kv
  shift 2
  cp "$src" "$out"
  for kv in "$@"; do
    # KEY=value for a key the example has once; SECTION/KEY=value for one of its sections.
    python3 - "$out" "$kv" <<'PY' || fail "the example has not one ${kv%%=*}= line"
import sys
path, kv = sys.argv[1], sys.argv[2]
name, value = kv.split("=", 1)
section, key = name.split("/") if "/" in name else (None, name)
lines, current, hits = open(path, encoding="utf-8").read().split("\n"), None, []
for i, line in enumerate(lines):
    if line.startswith("["):
        current = line.strip("[]")
    elif line.startswith(key + "=") and section in (None, current):
        hits.append(i)
if len(hits) != 1:
    sys.exit(1)
lines[hits[0]] = key + "=" + value
open(path, "w", encoding="utf-8").write("\n".join(lines))
PY
  done
}

# one_device_db <Sqlcommands.h> <db> <port>: the program's own schema statements, then one
# Modbus TCP device at 127.0.0.1:<port>.
one_device_db() {
  python3 - "$1" >"$scratch/schema.sql" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
for n in range(1, 5):
    print(re.search(r'\bS%d =\s*"(.*?)";' % n, text, re.S).group(1))
PY
  {
    cat "$scratch/schema.sql"
    echo "insert into sensor ( name, interface, protocol, measurement_type, register, variable_type, displaying_format, units, alarm_high, alarm_low, hysteresis, serial_port, baud_rate, parity, data_size, stop_bits, ip_address, tcp_port, unit_id, redirect_format, redirect_ip, redirect_port, selected ) values ( 'Packaged probe', 'Ethernet', 'Modbus TCP', 'Temperature', '0', 'I', '0.0', '°C', '30', '15', '0.5', 'No use', '9600', 'NONE', '8', '1', '127.0.0.1', '$3', '1', '', '', '', 0 );"
  } | sqlite3 "$2"
}

# get <port> <path> <output file>: prints the status code.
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

# stop <pid> <log> <data dir>: SIGTERM, exit 0 within 2 s, the write-ahead log folded in.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then fail "climorad still runs 2 s after SIGTERM"; return; fi
  local rc=0
  wait "$1" || rc=$?
  [ "$rc" -eq 0 ] || { fail "climorad ended with $rc after SIGTERM"; cat "$2" >&2; }
  [ ! -e "$3/Climora.db-wal" ] || fail "Climora.db-wal left after the stop"
}
