#!/usr/bin/env bash
# deb_test.sh <build dir> <source dir> <version>
# Installs the build into a scratch prefix and packs it with cpack into the two packages,
# climorad (the service) and climora (the desktop program); unpacks each with dpkg -x and checks
# what an installer gets. Then runs the packaged climorad: once on a data folder with settings
# only (it makes the database and refuses to log without devices), and once with the shipped
# example settings and one device at a closed loopback port, reading the web client from it and
# stopping it with SIGTERM.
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
# shellcheck source-path=SCRIPTDIR source=deb_test_lib.sh
. "$(dirname "$0")/deb_test_lib.sh"

# --- cmake --install: the unit and the menu entry name the programs under the given prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
need_line "$prefix/lib/systemd/system/climorad.service" \
  "ExecStart=$prefix/bin/climorad --data-dir /var/lib/climorad"
need_line "$prefix/share/applications/climora.desktop" "Exec=$prefix/bin/Climora"

# --- cpack: two packages named by the project's version, with computed dependencies.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
service_deb="$(one_deb climorad)"
desktop_deb="$(one_deb climora)"
for deb in "$service_deb" "$desktop_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "${deb##*/}: version"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "${deb##*/}: no maintainer"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "${deb##*/}: no description"
done
[ "$(dpkg-deb -f "$service_deb" Package)" = climorad ] || fail "service package name"
[ "$(dpkg-deb -f "$desktop_deb" Package)" = climora ] || fail "desktop package name"

# A server gets no GUI library with the service; the desktop package brings them and the service
# of its own version.
service_depends="$(dpkg-deb -f "$service_deb" Depends)"
desktop_depends="$(dpkg-deb -f "$desktop_deb" Depends)"
depends_has "$service_deb" libqt6core6 libqt6network6 libqt6serialport6 libsqlite3-0 \
  libmicrohttpd12
depends_lacks "$service_deb" libqt6widgets libqt6charts libqt6printsupport libqt6gui climora
depends_has "$desktop_deb" "climorad (= $version)" libqt6widgets6 libqt6charts6 \
  libqt6printsupport6 qt6-qpa-plugins
[[ "$service_depends" == *libc6* && "$desktop_depends" == *libc6* ]] ||
  fail "Depends not computed from the libraries: $service_depends / $desktop_depends"

# --- the unpacked packages: each holds its own files and none of the other's.
sroot="$scratch/service-root"
droot="$scratch/desktop-root"
dpkg -x "$service_deb" "$sroot"
dpkg -x "$desktop_deb" "$droot"
service_files=(usr/bin/climorad usr/lib/systemd/system/climorad.service
  usr/lib/sysusers.d/climora.conf usr/share/climora/Climora.pdf usr/share/climora/Web/index.html
  usr/share/climora/Web/lib/uPlot.iife.min.js usr/share/climora/Web/lib/uPlot.min.css
  usr/share/climora/Sensor/Modbus_TCP_Temperature.xml usr/share/doc/climorad/copyright
  usr/share/doc/climorad/examples/Climora.INI usr/share/man/man8/climorad.8.gz)
desktop_files=(usr/bin/Climora usr/libexec/climora/climora-report-pdf
  usr/share/applications/climora.desktop
  usr/share/icons/hicolor/scalable/apps/climora.svg usr/share/doc/climora/copyright
  usr/share/man/man1/climora.1.gz)
for f in "${service_files[@]}"; do need_file "$sroot/$f"; [ ! -e "$droot/$f" ] || fail "climora holds $f"; done
for f in "${desktop_files[@]}"; do need_file "$droot/$f"; [ ! -e "$sroot/$f" ] || fail "climorad holds $f"; done
[ -x "$sroot/usr/bin/climorad" ] || fail "not executable: usr/bin/climorad"
[ -x "$droot/usr/bin/Climora" ] || fail "not executable: usr/bin/Climora"
[ -x "$droot/usr/libexec/climora/climora-report-pdf" ] ||
  fail "not executable: usr/libexec/climora/climora-report-pdf"
# dpkg refuses two packages with one file: no path lies in both.
common="$(comm -12 <(list_files "$service_deb") <(list_files "$desktop_deb"))"
[ -z "$common" ] || fail "files in both packages: $common"

for root in "$sroot/usr/share/doc/climorad" "$droot/usr/share/doc/climora"; do
  head -n1 "$root/copyright" |
    grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "${root#"$scratch"/}/copyright is not in the machine-readable format"
done
check_man "$sroot/usr/share/man/man8/climorad.8.gz" "climorad"
check_man "$droot/usr/share/man/man1/climora.1.gz" "Climora"

unit="$sroot/usr/lib/systemd/system/climorad.service"
for line in "ExecStart=/usr/bin/climorad --data-dir /var/lib/climorad" "Restart=on-failure" \
  "ExecReload=/bin/kill -HUP \$MAINPID" "StateDirectory=climorad" \
  "AmbientCapabilities=CAP_NET_BIND_SERVICE" "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" \
  "SupplementaryGroups=dialout" "ProtectSystem=strict" "Type=notify" "NotifyAccess=main" \
  "WatchdogSec=2min"; do
  need_line "$unit" "$line"
done
# Serial ports must stay reachable.
grep -Eq '^(PrivateDevices=(yes|true)|DevicePolicy=(strict|closed))' "$unit" &&
  fail "the unit closes /dev to the service"
# systemd reads every line of the unit (it checks that ExecStart's program exists: here the
# unpacked one). An unknown key or bad value is only a warning, so any word about it fails.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$scratch/verify"
  sed "s|^ExecStart=/usr/bin/climorad |ExecStart=$sroot/usr/bin/climorad |" "$unit" \
    >"$scratch/verify/climorad.service"
  if ! systemd-analyze verify "$scratch/verify/climorad.service" >"$scratch/verify.log" 2>&1 ||
    grep -q 'climorad\.service' "$scratch/verify.log"; then
    fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
  fi
fi
need_line "$droot/usr/share/applications/climora.desktop" "Exec=/usr/bin/Climora"
need_line "$droot/usr/share/applications/climora.desktop" "Icon=climora"

# The service links no GUI library, and every library is found.
needed="$(readelf -d "$sroot/usr/bin/climorad" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
[[ "$needed" == *libQt6Core* ]] || fail "readelf found no NEEDED entries: $needed"
grep -E 'libQt6(Gui|Widgets|Charts|PrintSupport)' <<<"$needed" &&
  fail "climorad needs a GUI library"
libs="$(ldd "$sroot/usr/bin/climorad")"
grep -q 'not found' <<<"$libs" && fail "climorad: a library is not found"

# --- the packaged service's first start: settings only, so it makes an empty database and
# waits with logging off, saying why; `climorad check` names the same problem.
fresh="$scratch/fresh"
mkdir -p "$fresh"
fresh_port="$(free_port)"
printf '[WS]\nPORT=%s\n' "$fresh_port" >"$fresh/Climora.INI"
"$sroot/usr/bin/climorad" --data-dir "$fresh" \
  --web-dir "$sroot/usr/share/climora/Web" 2>"$scratch/fresh.log" &
pid=$!
pids+=("$pid")
if wait_log "$scratch/fresh.log" "not logging: no devices yet" 15 &&
  wait_log "$scratch/fresh.log" "web server on port $fresh_port" 15; then
  [ "$(get "$fresh_port" /status.cgi "$scratch/fresh-status")" = 200 ] || fail "GET /status.cgi"
  grep -qF '"reason":"no devices yet' "$scratch/fresh-status" ||
    fail "/status.cgi has no reason: $(cat "$scratch/fresh-status")"
  rc=0
  "$sroot/usr/bin/climorad" check --data-dir "$fresh" >"$scratch/check.out" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail "climorad check on a folder without devices ended with $rc, not 1"
  grep -qF "Please create list of devices!!!" "$scratch/check.out" ||
    fail "climorad check: $(cat "$scratch/check.out")"
else
  fail "climorad on a folder without devices did not stay up: $(cat "$scratch/fresh.log")"
fi
stop "$pid" "$scratch/fresh.log" "$fresh"
[ "$(sqlite3 "$fresh/Climora.db" "select count(*) from sensor;" 2>&1)" = 0 ] ||
  fail "climorad made no empty database"

# The desktop package's PDF helper paints a report of that database without a display (the
# offscreen platform of qt6-qpa-plugins, which the package depends on).
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY "$droot/usr/libexec/climora/climora-report-pdf" \
  --db "$fresh/Climora.db" --from 0 --to 86400000 --interval 30 --out "$scratch/report.pdf" \
  >"$scratch/pdf.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && [ "$(head -c 4 "$scratch/report.pdf")" = "%PDF" ] ||
  fail "climora-report-pdf ended with $rc: $(cat "$scratch/pdf.log")"

# --- the packaged service with the example settings and one device.
web_port="$(free_port)"
dead_port="$(free_port)" # nothing listens there: the device has a communication error
data="$scratch/data"
mkdir -p "$data"
example_settings "$sroot/usr/share/doc/climorad/examples/Climora.INI" "$data/Climora.INI" \
  PAUSE_INTERVAL=1 SAVE_INTERVAL=2 COMM_TIMEOUT=1 "WS/PORT=$web_port"
one_device_db "$source/src/storage/Sqlcommands.h" "$data/Climora.db" "$dead_port"

log="$scratch/climorad.log"
"$sroot/usr/bin/climorad" --data-dir "$data" --web-dir "$sroot/usr/share/climora/Web" 2>"$log" &
pid=$!
pids+=("$pid")
if wait_log "$log" "web server on port $web_port" 15 &&
  wait_log "$log" "communication error began" 15; then
  # Every value of the example is read as written: no setting is reported.
  grep -F "Setting " "$log" && fail "the example settings are not read cleanly"
  [ "$(get "$web_port" /values.cgi "$scratch/values")" = 200 ] || fail "GET /values.cgi"
  # The device is in communication error (state 3).
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(3 not in d["limits"])' \
    "$scratch/values" || fail "/values.cgi: $(cat "$scratch/values")"
  [ "$(get "$web_port" /sensors.cgi "$scratch/sensors")" = 200 ] || fail "GET /sensors.cgi"
  grep -q "Packaged probe" "$scratch/sensors" || fail "/sensors.cgi does not name the device"
  [ "$(get "$web_port" /index.html "$scratch/index.html")" = 200 ] || fail "GET /index.html"
  cmp -s "$scratch/index.html" "$sroot/usr/share/climora/Web/index.html" ||
    fail "/index.html differs from the packaged file"
  [ "$(get "$web_port" /lib/uPlot.iife.min.js "$scratch/uplot")" = 200 ] || fail "GET the chart library"
  sleep 2.5 # a save of the error record (save interval 2 s)
else
  fail "climorad did not start serving and polling"
  cat "$log" >&2
fi
stop "$pid" "$log" "$data"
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
stop "$pid" "$log2" "$data"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "packages ${service_deb##*/} ${desktop_deb##*/}: all checks passed"
