#!/bin/sh
# Starts the deliverables installed in a home, in the foreground.
set -eu
home=${1:-/opt/kelto-manager}
found=""
for p in kelto-manager-verdictd kelto-manager-db kelto-manager-stationd \
         kelto-manager-enrolld kelto-manager-portald; do
    [ -x "$home/bin/$p" ] && found="$found $p"
done
if [ -z "$found" ]; then
    echo "kelto-manager: no daemon is built yet; installed into $home:"
    ls -1 "$home/bin" 2>/dev/null || echo "  (nothing)"
    exit 0
fi
echo "kelto-manager: starting$found from $home"
for p in $found; do
    case "$p" in
        kelto-manager-verdictd) exec "$home/bin/$p" -f ;;
    esac
done
