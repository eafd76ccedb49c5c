#!/bin/sh
# Stand-in for the manager control script: "check" validates the
# configuration; "restart" and "reload" signal the running daemons.
set -u

bin_dir=$(cd "$(dirname "$0")" && pwd -P)
home=$(dirname "$bin_dir")

signal_daemons() {
    signal=$1
    for pid_file in "$home"/var/run/*.pid; do
        [ -f "$pid_file" ] || continue
        pid=$(head -n 1 "$pid_file" | tr -cd '0-9')
        [ -n "$pid" ] && kill "-$signal" "$pid" 2>/dev/null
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
    restart)
        log_action restart
        signal_daemons TERM
        ;;
    reload)
        log_action reload
        signal_daemons HUP
        ;;
    *)
        echo "Usage: $0 {check|restart|reload}" >&2
        exit 1
        ;;
esac
