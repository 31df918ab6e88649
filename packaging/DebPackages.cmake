# The Debian packages, one per install component (see CMakeLists.txt beside this file):
#   climorad  the service, its web client, templates, guide and unit; a server needs only this
#   climora   the desktop program; depends on climorad of the same version
# Dependencies on shared libraries are computed per package (dpkg-shlibdeps), so the service's
# package pulls no Qt Widgets, Gui, Charts or print support.
set(CLIMORA_PACKAGE_MAINTAINER "Climora developers <packages@climora.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME climora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Climora)
# No common summary: each package's description starts with its own (CPackDeb puts a summary set
# here in front of both).
set(CPACK_STRIP_FILES ON)
# The unit and the menu entry are written with the packages' own prefix (see CMakeLists.txt).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL climorad climora)
set(CPACK_COMPONENT_CLIMORA_DEPENDS climorad)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # climora: "climorad (= <version>)"
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)        # <name>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CLIMORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIMORAD_PACKAGE_NAME climorad)
set(CPACK_DEBIAN_CLIMORAD_DESCRIPTION "Data logger service for Modbus and YDN measuring devices
climorad reads temperature, humidity and other values from Modbus RTU/TCP and
YDN devices, stores them in an SQLite database, raises alarms by e-mail and
MQTT and serves a web client. It runs as the systemd service climorad.service
with its data in /var/lib/climorad and needs no display.
The package also holds the device templates and the user guide; the desktop
program that sets up the devices is in the package climora.")
# The postinst makes the system user with systemd-sysusers, else with adduser.
set(CPACK_DEBIAN_CLIMORAD_PACKAGE_DEPENDS "adduser | systemd")
# Earlier, one package "climora" held the service's files too.
set(CPACK_DEBIAN_CLIMORAD_PACKAGE_REPLACES climora)
set(CPACK_DEBIAN_CLIMORAD_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/postinst ${CMAKE_CURRENT_SOURCE_DIR}/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/postrm)

set(CPACK_DEBIAN_CLIMORA_PACKAGE_NAME climora)
set(CPACK_DEBIAN_CLIMORA_DESCRIPTION "Data logger for Modbus and YDN measuring devices (desktop)
Climora reads temperature, humidity and other values from Modbus RTU/TCP and
YDN devices, shows them live with alarm colours, stores them in an SQLite
database, raises alarms by e-mail and MQTT, and offers history queries with
spreadsheet export, charts and database maintenance.
This package holds the desktop program; the service, the web client and the
templates are in the package climorad.")
# Loaded as plugins, so not seen by the library scan: the desktop's platform and SVG icons.
set(CPACK_DEBIAN_CLIMORA_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")

include(CPack)
