#!/bin/sh
# Installs what building, testing and running KZBWriter needs on Debian 12.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake pkg-config ccache \
    debhelper dpkg-dev \
    qt6-base-dev libgl-dev \
    googletest libgtest-dev \
    libserialport-dev \
    libssl-dev nlohmann-json3-dev \
    postgresql libpq-dev libsqlite3-dev \
    avrdude \
    simavr libsimavr-dev gcc-avr avr-libc arduino-core-avr \
    fonts-vlgothic \
    xvfb xauth x11-utils imagemagick xdotool openbox xfwm4 dbus-daemon \
    scdoc lintian desktop-file-utils appstream libglib2.0-bin shared-mime-info man-db
