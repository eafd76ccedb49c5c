#!/bin/sh
# Lists the tests of a `ctest --repeat until-pass:N --output-on-failure` log that
# failed before they passed, each with the start of its first failure, so that a
# retry shows in every CI log: a test that needs its second run is a fault to mend.
# Usage: scripts/retried-tests.sh CTEST_LOG
set -eu
awk '
# A result line: "12/345 Test #12: name .....   Passed  0.1 sec" (the run number is
# missing on a repeat).
/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
    line = $0
    sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", line)
    name = line
    sub(/ .*/, "", name)
    status = line
    sub(/^[^ ]+ \.* */, "", status)
    sub(/ +[0-9.]+ sec.*/, "", status)
    current = ""
    if (status ~ /^Passed/) {
        if (name in failure && !(name in listed)) {
            listed[name] = 1
            order[++count] = name
        }
    } else if (!(name in failure)) {
        failure[name] = status
        current = name
        kept[name] = 0
    }
    next
}
# The output of a failed run follows its result line until the next test starts or ends.
/^ *Start +[0-9]+: / { current = ""; next }
current != "" && kept[current] < 2000 && $0 != "" {
    lines[current, ++kept[current]] = $0
}
END {
    if (count == 0) {
        exit
    }
    printf "\n%d test(s) passed only when run again (a fault to mend, not noise):\n", count
    for (i = 1; i <= count; ++i) {
        name = order[i]
        printf "    %s: first run %s\n", name, failure[name]
        # From the first line that tells what failed (past a test program'"'"'s banner).
        first = 1
        for (j = 1; j <= kept[name]; ++j) {
            if (lines[name, j] ~ /Failure|[Ee]rror|Timeout|Exception|Sanitizer|FAILED/) {
                first = j
                break
            }
        }
        for (j = first; j <= kept[name] && j < first + 12; ++j) {
            printf "        %s\n", lines[name, j]
        }
    }
}
' "$1"
