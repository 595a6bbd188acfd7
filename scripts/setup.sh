#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, skipping those already present.
set -euo pipefail
pkgs=(build-essential cmake pkg-config g++ clang libclang-rt-14-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      libicu-dev libxerces-c-dev libsqlite3-dev
      libldap-dev slapd ldap-utils openssl
      openjdk-17-jdk-headless junit5)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# slapd's package starts a system daemon on install; the tests run their own on loopback.
if command -v service >/dev/null 2>&1 && pgrep -x slapd >/dev/null 2>&1 && [ -f /run/slapd/slapd.pid ]; then
  service slapd stop >/dev/null 2>&1 || true
fi
