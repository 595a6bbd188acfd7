#!/bin/sh
# The layer check on a small fixture tree of two areas (low below high, one crossing up through
# highcb.h) and a deliverable over low: each case changes one thing and says whether the check
# passes, and if not, the line it must print.
#   usage: layers_selftest.sh <directory of layers_test.sh>
set -eu
here=${1:?usage: layers_selftest.sh <directory of layers_test.sh>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fixture() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/docs" "$work/tree/lib/low" "$work/tree/lib/high" "$work/tree/lib/tool"
    cat > "$work/tree/docs/design.md" <<'EOF'
## Layer map

| area | directory | archives |
|---|---|---|
| low | lib/low | klt_low |
| high | lib/high | klt_high |

### Crossings

| from | to | headers | functions | why |
|---|---|---|---|---|
| low | high | highcb.h | - | The low area asks the high one back. |

### Deliverables over the library

| deliverable | directory | areas |
|---|---|---|
| tool | lib/tool | low |

## Next
EOF
    printf '#include <stdio.h>\n#include "low.h"\n#include "highcb.h"\n' > "$work/tree/lib/low/low.c"
    : > "$work/tree/lib/low/low.h"
    : > "$work/tree/lib/high/high.h"
    : > "$work/tree/lib/high/highcb.h"
    printf '#include "low.h"\n#include <high.h>\n' > "$work/tree/lib/high/high.c"
    printf '#include <low.h>\n' > "$work/tree/lib/tool/tool.c"
}

# name % change made in the fixture % expected line, empty when the check passes
failed=0
while IFS='%' read -r name change expect; do
    [ -n "$name" ] || continue
    fixture
    (cd "$work/tree" && eval "$change")
    if sh "$here/layers_test.sh" "$work/tree" > "$work/out" 2>&1; then rc=0; else rc=1; fi
    if [ -z "$expect" ] && [ $rc -ne 0 ]; then
        echo "case $name: the check failed:"; cat "$work/out"; failed=1
    elif [ -n "$expect" ] && { [ $rc -eq 0 ] || ! grep -qxF "$expect" "$work/out"; }; then
        echo "case $name: expected the check to fail with \"$expect\"; it printed:"
        cat "$work/out"; failed=1
    fi
done <<'EOF'
sound tree%:%
quoted include up the map%echo '#include "high.h"' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
angle-bracket include up the map%echo '#include <high.h>' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
angle-bracket include from a deliverable%echo '#include <high.h>' >> lib/tool/tool.c%not on the map: lib/tool/tool.c includes high.h of high
include through a name defined in the file%printf '#define H "high.h"\n#include H\n' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
include through a name defined in another header%echo '#define H <high.h>' >> lib/low/low.h; printf '#define H2 H\n#include H2\n' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
include through a name defined nowhere%echo '#include HIGH_HEADER' >> lib/low/low.c%an include the check cannot follow: lib/low/low.c includes HIGH_HEADER
include with a comment before the name%echo '#include /* x */ "high.h"' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
include with comments around the word%echo '# /* a */ include/* b */<high.h> // c' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
include continued on the next line%printf '#include \\\n  "high.h"\n' >> lib/low/low.c%not on the map: lib/low/low.c (low) includes high.h of high
include inside comments%printf '// #include "high.h"\n/* #include "high.h" */\n/*\n#include "high.h"\n*/\n' >> lib/low/low.c%
crossing with an empty reason%sed -i 's/The low area asks the high one back\.//' docs/design.md%the crossing low -> high gives no reason
crossing whose reason is a dash%sed -i 's/The low area asks the high one back\./-/' docs/design.md%the crossing low -> high gives no reason
crossing whose reason is one character%sed -i 's/The low area asks the high one back\./x/' docs/design.md%the crossing low -> high gives no reason
crossing whose reason is two words%sed -i 's/The low area asks the high one back\./see above/' docs/design.md%the crossing low -> high gives no reason
crossing without a reason cell%sed -i 's/ The low area asks the high one back\. |//' docs/design.md%the crossing low -> high gives no reason
crossing no longer used%sed -i '/highcb/d' lib/low/low.c%the crossing low -> high lists highcb.h, which no file includes across it
EOF
exit $failed
