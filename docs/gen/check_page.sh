#!/usr/bin/env bash
# Fails when a committed reference page differs from the one the build generated, and says
# how to bring it up to date.
#   usage: check_page.sh <committed page> <generated page>
set -u
if ! diff -u "$1" "$2"; then
  echo "$1 is out of date: run 'cmake --build build --target docs_update' and commit it" >&2
  exit 1
fi
