#!/bin/sh
# Stand-in for the manager control script: "check" validates the
# configuration and has each installed daemon test what it reads at its start;
# "start" checks, then starts the daemons not running yet in the background, in
# the order make run starts them; "stop" stops the running daemons, last first;
# "restart" and "reload" check first and leave the running manager alone when
# the check fails, then stop and start again: no daemon rereads its
# configuration on a signal.
set -u

bin_dir=$(cd "$(dirname "$0")" && pwd -P)
home=$(dirname "$bin_dir")
log="$home/logs/kelto-manager.log"
# shellcheck source=daemons.sh
. "$bin_dir/kelto-manager-daemons.sh"
stop_order=""
for name in $start_order; do stop_order="$name $stop_order"; done

running() {
    [ -n "$(holder "$1")" ]
}

# Stops each running daemon in the given order, waiting up to stop_wait
# seconds for one to end before the next is signalled, as the next one may
# still serve it. One that does not end is named and the others are stopped
# all the same; false then. The PID files and ready paths of the daemons that
# ended go with them.
stop_daemons() {
    hung=""
    for name in "$@"; do
        pid=$(holder "$name")
        if [ -z "$pid" ]; then
            remove_gone "$name"
            continue
        fi
        kill -TERM "$pid" 2>/dev/null
        tries=0
        while running "$name" && [ $tries -lt $((stop_wait * 10)) ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        if running "$name"; then
            echo "$name (pid $pid) is still running $stop_wait s after it was asked to stop; stopping the others" >&2
            # A later start must not count it as running: it takes this TERM when it resumes.
            echo "$stop_mark" >> "$home/var/run/$name-$pid.pid" 2>/dev/null
            hung="$hung $name (pid $pid)"
            continue
        fi
        remove_gone "$name"
        echo "stopped $name"
    done
    if [ -n "$hung" ]; then
        echo "$(basename "$0"): not stopped:$hung; end it by hand (kill -KILL)" >&2
        return 1
    fi
    return 0
}

# The error lines a daemon logged since the log had SIZE bytes: a daemon in
# the background has no terminal to tell why it ended.
errors_since() {
    [ -f "$log" ] || return 0
    tail -c "+$(($2 + 1))" "$log" | grep -a -F "$1" | grep -a -E "(ERROR|CRITICAL)|\"level\":\"(error|critical)\"" | tail -n 5 >&2
}

# A full disk keeps the daemon's own error out of the log: said here instead.
no_space_left() {
    for dir in "$home/logs" "$home/var/run" "$home/queue"; do
        free=$(df -P -k "$dir" 2>/dev/null | awk 'NR == 2 { print $4 }')
        if [ "${free:-1}" = 0 ]; then
            echo "  no space left on the file system of $dir" >&2
            return 0
        fi
    done
}

# Starts each daemon not running yet and waits until it is ready, up to 60 s;
# one that fails stops those this start started, last first.
start_daemons() {
    started=""
    for name in $start_order; do
        program="$bin_dir/$name"
        [ -x "$program" ] || continue
        if running "$name"; then
            echo "$name is already running (pid $(holder "$name"))"
            continue
        fi
        ready=$(ready_path "$name")
        remove_gone "$name"
        logged=$(stat -c %s "$log" 2>/dev/null || echo 0)
        if KELTO_MANAGER_HOME="$home" "$program"; then
            tries=0
            absent=0
            # Until it is ready, or no copy of it is left: each takes its lock before
            # it goes to the background, so one not running has ended. Twice, as the
            # lock's file is renamed once the daemon knows its own pid.
            while [ ! -e "$ready" ] && [ $tries -lt 600 ] && [ $absent -lt 2 ]; do
                if running "$name"; then absent=0; else absent=$((absent + 1)); fi
                tries=$((tries + 1))
                sleep 0.1
            done
        fi
        if [ ! -e "$ready" ] || ! running "$name"; then
            echo "$name failed to start; stopping the daemons this start began" >&2
            errors_since "$name" "$logged"
            no_space_left
            order=""
            for done_name in $started; do order="$done_name $order"; done
            # shellcheck disable=SC2086
            stop_daemons $name $order > /dev/null
            return 1
        fi
        echo "started $name"
        started="$started $name"
    done
    return 0
}

# A daemon that is there but does not serve would pass for running, and end
# when it resumes and takes its TERM: nothing is started beside it.
none_unresponsive() {
    found=""
    for name in $start_order; do
        why=$(unresponsive "$name")
        [ -z "$why" ] || { echo "$why" >&2; found=1; }
    done
    [ -z "$found" ]
}

# Every installed daemon runs: what a start, a restart and a reload promise.
all_running() {
    status=0
    for name in $start_order; do
        [ -x "$bin_dir/$name" ] || continue
        if ! running "$name"; then
            echo "$name is not running" >&2
            status=1
        fi
    done
    return $status
}

service_runs() {
    setpriv --reuid="$service_user" --regid="$service_user" --init-groups -- "$@"
}

# A daemon reads most of what a start reads once it runs as the service user:
# as root its test would pass a file that user cannot read. The user's groups
# are the ones a daemon's start takes. One whose test drops to that user itself
# is left to do so, and so is a program that user cannot run (a home closed to it).
as_service() {
    if [ "$(id -u)" -eq 0 ] && id -u "$service_user" > /dev/null 2>&1 && ! drops_in_test "$1" \
        && service_runs test -x "$1"; then
        service_runs "$@"
    else
        "$@"
    fi
}

# The configuration's own check, then each installed daemon's test of what it
# reads at its start (the configuration, the internal options, the engine's
# outputs), by the daemon's own rules: no start fails on what the check passed.
# The configuration tool's line comes last, once every test has passed.
check() {
    valid=$("$bin_dir/kelto-manager-conf" validate) || return 1
    status=0
    for name in $start_order; do
        [ -x "$bin_dir/$name" ] || continue
        if ! problems=$(KELTO_MANAGER_HOME="$home" as_service "$bin_dir/$name" -t 2>&1 < /dev/null); then
            echo "$name refuses the configuration:" >&2
            echo "$problems" | grep -a -v -E "$quiet_levels" | sed 's/^/  /' >&2
            status=1
        fi
    done
    [ $status -ne 0 ] || echo "$valid"
    return $status
}

# The check's problems, and why nothing was done.
check_first() {
    if ! check > /dev/null; then
        echo "$0: the configuration check failed; $1" >&2
        return 1
    fi
}

usage() {
    cat <<USAGE
Usage: $0 {check|start|stop|restart|reload}
       $0 -h

Commands:
  check    Check the configuration, the internal options and the outputs with each
           installed daemon's own test, as start, restart and reload do first
  start    Start the daemons that are not running, in order, in the background
  stop     Stop the running daemons, last started first; one that does not end
           within $stop_wait s (KELTO_MANAGER_STOP_WAIT) is named, the others are stopped,
           and a later start refuses to start beside it until it has ended
  restart  Check, stop every daemon and start them again; a failed check changes nothing,
           and a daemon that does not stop leaves the manager down, nothing started
  reload   The same as restart: no daemon rereads its configuration on a signal
USAGE
}

log_action() {
    mkdir -p "$home/logs"
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $1" >> "$home/logs/control.log"
}

# One command, nothing after it: a word more is a mistake, not an option.
if [ $# -gt 1 ]; then
    echo "$0: one command at a time; not understood: $*" >&2
    usage >&2
    exit 1
fi

case "${1:-}" in
    check)
        check
        exit $?
        ;;
    start)
        log_action start
        check_first "nothing was started" || exit 1
        if ! none_unresponsive; then
            echo "$0: nothing was started; start again once it has ended" >&2
            exit 1
        fi
        start_daemons && all_running
        exit $?
        ;;
    stop)
        log_action stop
        # shellcheck disable=SC2086
        stop_daemons $stop_order
        exit $?
        ;;
    restart | reload)
        log_action "$1"
        check_first "the running manager was left as it is" || exit 1
        # shellcheck disable=SC2086
        if ! stop_daemons $stop_order; then
            echo "$0: nothing was started: the manager is down; once that daemon has ended, start it with: $0 start" >&2
            exit 1
        fi
        start_daemons && all_running
        exit $?
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 1
        ;;
esac
