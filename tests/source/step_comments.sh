#!/bin/sh
# Fails when a file of the tree numbers its steps (the word step or steps, in any case, then a
# number, straight after the word or after spaces, a colon or a number sign):
# such numbers point into a text the tree does not hold, so a comment says what the code
# under it does instead. A file may be let through by the list below while its comments
# are rewritten; a listed file that no longer numbers steps fails the check too, so the list
# only shrinks.
#   usage: step_comments.sh <source tree>
set -eu
root=${1:?usage: step_comments.sh <source tree>}
self=tests/source/step_comments.sh
pattern='(^|[^[:alnum:]_])[Ss][Tt][Ee][Pp][Ss]?[[:space:]:#]*[0-9]'
exempt=''

# The pattern against lines it must and must not match: "y" or "n", then the line. The lines
# that must match are made up here from the word and a number, in the places a comment puts
# them.
failed=0
cases() {
    for word in Step Steps step steps STEP STEPS; do
        printf 'y /* %s 7: x */\n' "$word"
        printf 'y /* x %s 7.2 to 7.4 */\n' "$word"
        printf 'y // x: %s\t7 of y.\n' "$word"
        printf 'y /* ---- %s 2 to 9 ---- */\n' "$word"
        printf 'y /* x (%s3) */\n' "$word"
        printf 'y /* %s: 13-15 */\n' "$word"
        printf 'y // see %s #6\n' "$word"
    done
    printf 'n /* exit%s 0, or 1 with its code */\n' Step
    printf 'n %s\n' 'int stepper2 = steps[0] + step * 2;' '/* two steps, 4 bytes each */'
    printf '%s\n' 'n for (int step = 0; step < 6000; step++) {' \
        'n /* the steps in between stay below */' \
        'n /* keeps the bitmap in step with entries[index] */'
}
while read -r want line; do
    if printf '%s\n' "$line" | grep -qE "$pattern"; then got=y; else got=n; fi
    if [ "$got" != "$want" ]; then
        echo "the pattern gives $got for: $line"
        failed=1
    fi
done <<EOF2
$(cases)
EOF2

# Every text file of the tree: those git tracks and new ones it does not ignore, or without
# git every file outside the build trees. Lines: file:line:text.
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    hits=$(git grep -nIE --untracked -e "$pattern" -- . ":!$self" || true)
else
    hits=$(grep -rnIE --exclude-dir=.git --exclude-dir='build*' -e "$pattern" . |
        sed 's|^\./||' | grep -v "^$self:" || true)
fi
report=$(printf '%s\n' "$hits" | EXEMPT="$exempt" awk '
    BEGIN { n = split(ENVIRON["EXEMPT"], e, /[[:space:]]+/)
            for (i = 1; i <= n; i++) if (e[i] != "") listed[e[i]] = 0 }
    $0 == "" { next }
    { file = $0; sub(/:.*/, "", file) }
    file in listed { listed[file]++; next }
    { print "numbers steps: " $0 }
    END { for (f in listed) if (!listed[f]) print f " numbers no steps any more: take it off the list" }
')
if [ -n "$report" ]; then
    printf '%s\n' "$report"
    failed=1
fi
exit $failed
