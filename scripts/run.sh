#!/bin/sh
# Starts the manager installed in a home, in the foreground (as root: each
# daemon switches to the kelto-manager user itself). Daemons start in the
# order they need each other and stop in the reverse order, on Ctrl-C too:
# each runs in a session of its own, out of reach of the terminal's signals.
set -eu
# shellcheck source=../outside/control/daemons.sh
. "$(dirname "$0")/../outside/control/daemons.sh"

usage() {
    cat <<USAGE
Usage: $0 [HOME]
       $0 -h

Starts the manager installed in HOME (default /opt/kelto-manager) in the
foreground, as make run does: makes what a first start lacks, checks as
bin/kelto-manager-control check does, then starts the daemons in order.
Ctrl-C or SIGTERM stops them, last first; one that has not ended
KELTO_MANAGER_STOP_WAIT seconds (60) after its TERM is named and left
running, the others are stopped and the script exits 1. Another Ctrl-C
ends that wait at once. The terminal shows this script's lines and the
daemons' warnings and errors; all they log is in HOME/logs/kelto-manager.log.
USAGE
}

home_argument "$@"
home=${1:-/opt/kelto-manager}
engine="$home/bin/kelto-manager-verdictd"

if [ ! -x "$engine" ]; then
    echo "kelto-manager: the engine is not built yet; installed into $home:"
    ls -1 "$home/bin" 2>/dev/null || echo "  (nothing)"
    exit 0
fi

# A second manager on a home would take the first one's sockets.
for name in $start_order; do
    pid=$(holder "$name")
    if [ -z "$pid" ]; then
        continue
    fi
    why=$(unresponsive "$name")
    if [ -n "$why" ]; then
        echo "kelto-manager: $why; nothing was started" >&2
    else
        echo "kelto-manager: $name is already running from $home (pid $pid); not starting a second manager" >&2
    fi
    exit 1
done

# What a fresh machine lacks: configuration, defaults, password, certificates.
"$(dirname "$0")/first-start.sh" "$home"

# Written by the daemons after they have dropped root; a home they cannot
# write (a read-only file system) is said in one line, with its first cause.
if ! made=$( {
    for folder in logs var/run var/multigroups queue/sockets queue/tasks queue/enrolld queue/rids backup/db tmp data/store data/ruleset data/kvdb-ioc data/ioc-input data/mmdb data/tzdb; do
        install -d "$home/$folder" || exit 1
    done
    chown -R kelto-manager:kelto-manager "$home/logs" "$home/var" "$home/queue" "$home/data" "$home/backup" "$home/tmp"
} 2>&1); then
    echo "kelto-manager: the daemons' folders under $home cannot be made theirs ($(echo "$made" | head -n 1)); nothing was started" >&2
    exit 1
fi

# The control script's check, the daemons' own tests included: a start accepts what it accepts.
if [ -x "$home/bin/kelto-manager-control" ] && ! "$home/bin/kelto-manager-control" check >/dev/null; then
    echo "kelto-manager: the configuration check failed; nothing was started" >&2
    exit 1
fi

# The daemons' lines reach the terminal through one filter that lets their
# warnings and errors by; their INFO and DEBUG lines are in the log only. The
# filter ignores the terminal's signals, so it outlives each daemon it serves.
lines=$(mktemp -d)
mkfifo "$lines/daemons"
(trap '' INT TERM HUP; exec grep -a -v -E --line-buffered "$quiet_levels") < "$lines/daemons" >&2 &
exec 8> "$lines/daemons"
rm -rf "$lines"

# name:pid of every started daemon, in start order.
started=""
# name:pid of the daemon not ready yet: the TERM that stops it can come before
# it has set its handler, and dying by it is a clean stop then.
starting=""
stopping=""
failed=""
# Every INT, TERM or HUP counts: the first stops the manager, a later one ends
# the wait for a daemon that does not stop.
signals=0
trap 'stopping=1; signals=$((signals + 1))' INT TERM HUP

# Sleeps in the background: a trapped INT or TERM ends the wait builtin at
# once, while dash, waiting for a foreground sleep, can miss the signal's
# wake-up and then wait for ever.
pause() {
    sleep "$1" &
    wait $! || true
}

# A zombie still answers kill -0; its state letter tells it has ended.
alive() {
    [ -r "/proc/$1/stat" ] || return 1
    read -r _ _ state _ < "/proc/$1/stat" || return 1
    [ "$state" != Z ]
}

# Until a daemon just started has become its program (or ended): the forked
# child is this shell's copy, with its trap, until the exec, and a TERM it
# takes then is lost and the daemon never stops.
exec_done() {
    read -r _ self _ < "/proc/$$/stat"
    while alive "$1"; do
        read -r _ comm _ < "/proc/$1/stat" || return 0
        [ "$comm" = "$self" ] || return 0
        pause 0.01
    done
}

# Waits for a daemon's own exit status, also across interrupting signals: a
# trapped signal ends wait early, and once the daemon has ended wait gives
# its status (again on every call).
reap() {
    while alive "$1"; do
        wait "$1" || true
    done
    wait "$1"
}

# Whether a daemon asked to stop ends within stop_wait seconds, a new signal
# ending the wait at once. A daemon still there after 2 s is named.
ends_in_time() {
    since=$signals
    waited=0
    while alive "$1"; do
        if [ $waited -eq 20 ]; then
            echo "kelto-manager: waiting for $2 (pid $1) to stop, up to $stop_wait s (KELTO_MANAGER_STOP_WAIT);" \
                "Ctrl-C again ends the wait" >&2
        fi
        if [ $waited -ge $((stop_wait * 10)) ] || [ "$signals" != "$since" ]; then
            return 1
        fi
        waited=$((waited + 1))
        pause 0.1
    done
    return 0
}

# Stops the started daemons, last first; the status is the first failure's.
# One that does not end is named and left running, its PID file marked so a
# later start does not take it for a running daemon, and the others are
# stopped all the same.
stop_all() {
    status=0
    hung=""
    list=""
    for entry in $started; do list="$entry $list"; done
    for entry in $list; do
        name=${entry%%:*}
        pid=${entry#*:}
        [ "$entry" != "$starting" ] || exec_done "$pid"
        kill -TERM "$pid" 2>/dev/null || true
        if ! ends_in_time "$pid" "$name"; then
            echo "kelto-manager: $name (pid $pid) is still running after it was asked to stop; stopping the others" >&2
            echo "$stop_mark" >> "$home/var/run/$name-$pid.pid" 2>/dev/null || true
            hung="$hung $name (pid $pid)"
            continue
        fi
        reap "$pid" && code=0 || code=$?
        # The engine leaves its PID file by design; it names a process gone now.
        rm -f "$home/var/run/$name-$pid.pid"
        [ "$entry" != "$starting" ] || [ $code -ne 143 ] || code=0
        if [ $code -eq 0 ]; then
            echo "kelto-manager: $name stopped"
        else
            echo "kelto-manager: $name exited with status $code" >&2
            [ $status -ne 0 ] || status=$code
        fi
    done
    started=""
    if [ -n "$hung" ]; then
        echo "kelto-manager: not stopped:$hung; end it by hand (kill -KILL)" >&2
        [ $status -ne 0 ] || status=1
    fi
    return $status
}

# Starts bin/NAME in the foreground mode and waits until the path it serves
# once ready and its own PID file exist; a daemon that ends first stops the
# whole start.
start_daemon() {
    name=$1
    ready=$(ready_path "$name")
    program="$home/bin/$name"
    if [ ! -x "$program" ]; then
        echo "kelto-manager: $name is not installed, not started"
        return 0
    fi
    pid=$(holder "$name")
    if [ -n "$pid" ]; then
        echo "kelto-manager: $name is already running from $home (pid $pid); stopping this start" >&2
        stop_all || true
        exit 1
    fi
    remove_gone "$name"
    echo "kelto-manager: starting $name"
    KELTO_MANAGER_HOME="$home" setsid "$program" -f >&8 2>&8 &
    pid=$!
    started="$started $name:$pid"
    starting="$name:$pid"
    tries=0
    # The PID file comes once the daemon has set its signal handlers.
    while [ ! -e "$ready" ] || [ ! -e "$home/var/run/$name-$pid.pid" ]; do
        if ! alive "$pid"; then
            reap "$pid" && code=0 || code=$?
            started=${started%" $name:$pid"}
            echo "kelto-manager: $name failed to start (status $code); stopping the manager" >&2
            stop_all || true
            exit 1
        fi
        if [ -n "$stopping" ]; then
            stop_all && exit 0
            exit 1
        fi
        if [ $tries -ge 600 ]; then
            echo "kelto-manager: $name is not ready after 60 s; stopping the manager" >&2
            stop_all || true
            exit 1
        fi
        tries=$((tries + 1))
        pause 0.1
    done
    starting=""
}

start_daemon kelto-manager-db
start_daemon kelto-manager-enrolld
start_daemon kelto-manager-verdictd
start_daemon kelto-manager-stationd

# The default content once the API answers; the engine keeps running without it.
socket="$home/queue/sockets/engine-api-http.sock"
tries=0
while [ -z "$stopping" ] && [ $tries -lt 300 ]; do
    if curl -s -m 2 --unix-socket "$socket" -X POST -d '{}' \
        http://localhost/_internal/router/table/get >/dev/null 2>&1; then
        "$(dirname "$0")/load-default-content.sh" "$home" \
            || echo "kelto-manager: the default content could not be loaded" >&2
        break
    fi
    tries=$((tries + 1))
    pause 0.1
done

# Agents are let in once the engine takes their events.
[ -n "$stopping" ] || start_daemon kelto-manager-portald

echo "kelto-manager: running from $home (Ctrl-C stops it)"
# Until a signal, or until a daemon ends on its own, which stops the rest.
while [ -z "$stopping" ]; do
    for entry in $started; do
        if ! alive "${entry#*:}"; then
            echo "kelto-manager: ${entry%%:*} ended; stopping the manager" >&2
            stopping=1
            failed=1
        fi
    done
    [ -n "$stopping" ] || pause 1
done
if stop_all && [ -z "$failed" ]; then exit 0; fi
exit 1
