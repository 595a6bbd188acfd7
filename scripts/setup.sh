#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, skipping those already
# present (then it needs neither root nor the network). Runs on Debian 12 and 13: the compiler
# runtimes and the Java development kit are the release's own defaults (clang with
# libclang-rt-dev, default-jdk-headless), whatever version that release carries.
set -euo pipefail
pkgs=(build-essential cmake ninja-build lld pkg-config g++ clang libclang-rt-dev clang-format
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      libicu-dev libxerces-c-dev libsqlite3-dev
      libldap-dev slapd ldap-utils openssl
      default-jdk-headless junit5)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: these packages are missing and installing them needs root:" >&2
      echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
      echo "setup: run that as root (or run this script as root), then run this again." >&2
      exit 1
    fi
    SUDO=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# slapd's package starts a system daemon on install; the tests run their own on loopback.
if command -v service >/dev/null 2>&1 && pgrep -x slapd >/dev/null 2>&1 && [ -f /run/slapd/slapd.pid ]; then
  service slapd stop >/dev/null 2>&1 || true
fi
