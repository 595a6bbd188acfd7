#!/bin/sh
# Checks the layer map of docs/design.md: the includes of the areas' and deliverables'
# sources (their #include directives, quoted, in angle brackets or through a name defined as
# a header name) and the calls between the areas' archives (nm) may go up the map only
# through the crossings it lists, every listed crossing is still used and gives its reason,
# and every archive of the library has its place.
#   usage: layers_test.sh <source tree> <target>=<archive>...
set -eu
root=${1:?usage: layers_test.sh <source tree> <target>=<archive>...}
shift
map=$root/docs/design.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tables of the layer map: "A area dir archives...", "C from to headers functions",
# "E from to" besides for a crossing whose reason is no sentence (empty, a dash, fewer than
# three words), "D deliverable dir areas"; a "-" cell stands for none.
awk -F'|' '
    /^## / { inMap = ($0 ~ /^## Layer map/) }
    !inMap || !/^\|/ { next }
    { for (i = 2; i <= NF; i++) { gsub(/^ +| +$/, "", $i) } }
    $2 == "area" || $2 == "from" || $2 == "deliverable" { kind = $2; next }
    $2 ~ /^-+$/ { next }
    kind == "area" { print "A", $2, $3, $4 }
    kind == "from" && split($6, words, " ") < 3 { print "E", $2, $3 }
    kind == "from" { print "C", $2, $3, ($4 == "-" ? "" : $4), ($5 == "-" ? "" : $5) }
    kind == "deliverable" { print "D", $2, $3, ($4 == "-" ? "" : $4) }
' "$map" | awk '{ $1 = $1; print }' > "$work/map"
grep -q '^A ' "$work/map" || { echo "no layer map in $map"; exit 1; }

# Headers of the areas: file name, area.
while read -r kind area dir rest; do
    [ "$kind" = A ] || continue
    find "$root/$dir" -type f \( -name '*.h' -o -name '*.def' \) | sed "s|.*/||; s|\$| $area|"
done < "$work/map" > "$work/headers"

# Includes: the including area (or deliverable), its file, the header named. A directive is
# read as the preprocessor reads it (continued lines joined, comments taken out), and a name
# defined as a header name ("#define H "x.h"", in the file or any other scanned) followed to
# that header; an include of a name the scan cannot follow gives "?" and the name.
while read -r kind name dir rest; do
    [ "$kind" = A ] || [ "$kind" = D ] || continue
    find "$root/$dir" -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.def' \) |
        sed "s|^$root/||; s|^|$name |"
done < "$work/map" > "$work/sources"
awk -v root="$root" '
    # The next logical line of the file into line, 0 at its end: a line ending in a backslash
    # joined to the next, comments (which may run over lines) each made one space.
    function directive(path,    more, rest, c, l, e) {
        if ((getline line < path) <= 0) return 0
        while (line ~ /\\$/ && (getline more < path) > 0)
            line = substr(line, 1, length(line) - 1) more
        rest = line; line = ""
        for (;;) {
            c = index(rest, "/*"); l = index(rest, "//")
            if (l > 0 && (c == 0 || l < c)) { line = line substr(rest, 1, l - 1); return 1 }
            if (c == 0) { line = line rest; return 1 }
            line = line substr(rest, 1, c - 1) " "; rest = substr(rest, c + 2)
            while ((e = index(rest, "*/")) == 0 && (getline more < path) > 0) rest = rest " " more
            if (e == 0) return 1
            rest = substr(rest, e + 2)
        }
    }
    {
        name = $1; file = $2; path = root "/" file
        while (directive(path)) {
            if (match(line, /^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+/)) {
                macro = line; sub(/^[ \t]*#[ \t]*define[ \t]+/, "", macro)
                value = macro; sub(/^[A-Za-z_][A-Za-z0-9_]*[ \t]+/, "", value)
                sub(/[ \t].*/, "", macro); sub(/[ \t]+$/, "", value)
                if (value ~ /^("[^"]*"|<[^>]*>|[A-Za-z_][A-Za-z0-9_]*)$/) {
                    defs[file, macro] = value; anyDef[macro] = value
                }
            } else if (match(line, /^[ \t]*#[ \t]*include/)) {
                arg = substr(line, RLENGTH + 1)
                if (arg ~ /^[A-Za-z0-9_]/) continue
                sub(/^[ \t]+/, "", arg)
                if (match(arg, /^("[^"]*"|<[^>]*>|[A-Za-z_][A-Za-z0-9_]*)/))
                    arg = substr(arg, 1, RLENGTH)
                else
                    arg = "?" arg
                n++; inc[n] = name " " file; incFile[n] = file; incArg[n] = arg
            }
        }
        close(path)
    }
    # The header a name defined as one stands for, through up to eight names.
    function follow(file, arg,    i) {
        for (i = 0; i < 8 && arg ~ /^[A-Za-z_]/; i++)
            arg = ((file, arg) in defs) ? defs[file, arg] : (arg in anyDef) ? anyDef[arg] : "?" arg
        return arg ~ /^[A-Za-z_]/ ? "?" arg : arg
    }
    END {
        for (i = 1; i <= n; i++) {
            h = follow(incFile[i], incArg[i])
            if (h ~ /^["<]/) h = substr(h, 2, length(h) - 2)
            print inc[i], h
        }
    }
' "$work/sources" > "$work/includes"

# Calls: for each archive, the global symbols it defines and those it leaves undefined.
for pair in "$@"; do
    target=${pair%%=*}
    archive=${pair#*=}
    area=$(awk -v t="$target" '$1 == "A" { for (i = 4; i <= NF; i++) if ($i == t) print $2 }' \
           "$work/map")
    if [ -z "$area" ]; then
        echo "the layer map places no area for the archive of $target"
        echo unplaced >> "$work/failed"
        continue
    fi
    nm -A -g --defined-only "$archive" 2>/dev/null |
        awk -v a="$area" '$(NF-1) ~ /^[TDBRC]$/ { print "def", $NF, a }' >> "$work/defs"
    nm -A -u "$archive" 2>/dev/null |
        awk -v a="$area" '{ n = split($1, p, ":"); print "use", $NF, a, p[n-1] }' >> "$work/uses"
done

# The files in order: map, headers, includes, defs, uses, each opened by a line of its own.
for f in map headers includes defs uses; do
    { echo "# $f"; cat "$work/$f" 2>/dev/null || true; } > "$work/$f.in"
done
awk '
    FNR == 1 { part++; next }
    part == 1 && $1 == "A" { rank[$2] = ++n; next }
    part == 1 && $1 == "C" {
        key = $2 " -> " $3
        for (i = 4; i <= NF; i++) {
            if ($i ~ /\.(h|def)$/) { header[key, $i] = 1; headerSeen[key, $i] = 0 }
            else { fn[key, $i] = 1; fnSeen[key, $i] = 0 }
        }
        next
    }
    part == 1 && $1 == "E" { print "the crossing " $2 " -> " $3 " gives no reason"; bad = 1; next }
    part == 1 && $1 == "D" { deliv[$2] = 1; for (i = 4; i <= NF; i++) may[$2, $i] = 1; next }
    part == 2 {
        if (($1 in owner) && owner[$1] != $2) { print "two areas hold " $1; bad = 1 }
        owner[$1] = $2
        next
    }
    part == 3 && $3 ~ /^\?/ {
        print "an include the check cannot follow: " $2 " includes " substr($3, 2); bad = 1
        next
    }
    part == 3 {
        from = $1; h = $3; sub(/.*\//, "", h)
        if (!(h in owner)) next
        to = owner[h]
        if (from in deliv) {
            if (!may[from, to]) { print "not on the map: " $2 " includes " h " of " to; bad = 1 }
            next
        }
        if (rank[to] <= rank[from]) next
        key = from " -> " to
        if ((key, h) in header) { headerSeen[key, h] = 1; next }
        print "not on the map: " $2 " (" from ") includes " h " of " to; bad = 1
        next
    }
    part == 4 { defined[$2] = $3; next }
    part == 5 {
        if (!($2 in defined)) next
        from = $3; to = defined[$2]
        if (rank[to] <= rank[from]) next
        key = from " -> " to
        if ((key, $2) in fn) { fnSeen[key, $2] = 1; next }
        print "not on the map: " $4 " (" from ") calls " $2 " of " to; bad = 1
    }
    END {
        for (k in headerSeen) if (!headerSeen[k]) {
            split(k, p, SUBSEP)
            print "the crossing " p[1] " lists " p[2] ", which no file includes across it"
            bad = 1
        }
        for (k in fnSeen) if (!fnSeen[k]) {
            split(k, p, SUBSEP)
            print "the crossing " p[1] " lists " p[2] ", which no archive calls across it"
            bad = 1
        }
        exit bad
    }
' "$work/map.in" "$work/headers.in" "$work/includes.in" "$work/defs.in" "$work/uses.in" || exit 1
[ ! -e "$work/failed" ]
