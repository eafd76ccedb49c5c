#!/bin/sh
# Stand-in for the manager control script: "check" validates the
# configuration; "stop", "restart" and "reload" signal the running daemons,
# in the order make run starts them (stops go last first).
set -u

bin_dir=$(cd "$(dirname "$0")" && pwd -P)
home=$(dirname "$bin_dir")
start_order="kelto-manager-db kelto-manager-enrolld kelto-manager-verdictd kelto-manager-stationd kelto-manager-portald"
stop_order=""
for name in $start_order; do stop_order="$name $stop_order"; done

# PIDs of a daemon from its var/run/<name>-<pid>.pid files.
pids_of() {
    for pid_file in "$home/var/run/$1"-*.pid; do
        [ -f "$pid_file" ] || continue
        head -n 1 "$pid_file" | tr -cd '0-9'
        echo
    done
}

# Signals each daemon in the given order; TERM waits up to 60 s for a daemon
# to end before the next is signalled, as the next one may still serve it.
signal_daemons() {
    signal=$1
    shift
    for name in "$@"; do
        for pid in $(pids_of "$name"); do
            kill "-$signal" "$pid" 2>/dev/null || continue
            [ "$signal" = TERM ] || continue
            tries=0
            while kill -0 "$pid" 2>/dev/null && [ $tries -lt 600 ]; do
                tries=$((tries + 1))
                sleep 0.1
            done
        done
    done
    return 0
}

log_action() {
    mkdir -p "$home/logs"
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $1" >> "$home/logs/control.log"
}

case "${1:-}" in
    check)
        "$bin_dir/kelto-manager-conf" validate
        exit $?
        ;;
    stop | restart)
        log_action "$1"
        # shellcheck disable=SC2086
        signal_daemons TERM $stop_order
        ;;
    reload)
        log_action reload
        # shellcheck disable=SC2086
        signal_daemons HUP $start_order
        ;;
    *)
        echo "Usage: $0 {check|stop|restart|reload}" >&2
        exit 1
        ;;
esac
