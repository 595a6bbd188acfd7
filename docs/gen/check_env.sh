#!/usr/bin/env bash
# Fails when the library, the loader tool or the local queue manager reads an environment
# variable that docs/reference/environment.md does not name. The names are the string
# literals of their sources that look like one (KLT_*, HVQM_*, LDAP_*, SSL_*, LC_*), and
# KLT_TRACE, which the trace builds from the component name.
#   usage: check_env.sh <source tree>
set -euo pipefail
root=${1:?usage: check_env.sh <source tree>}
page=$root/docs/reference/environment.md
names=$( { grep -rhoE '"(KLT|HVQM|LDAP|SSL|LC)_[A-Z_]+"' "$root/lib" "$root/hvqm" \
             --include='*.c' --include='*.cpp' --include='*.h' | tr -d '"'; echo KLT_TRACE; } |
         sort -u)
missing=0
for n in $names; do
  if ! grep -q "\`$n\`" "$page"; then
    echo "not in docs/reference/environment.md: $n"
    missing=1
  fi
done
exit $missing
