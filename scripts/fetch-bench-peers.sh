#!/bin/sh
# Fetches rsyslog and syslog-ng, the syslog daemons the peers benchmark runs
# beside the engine, with those of their runtime libraries this machine lacks,
# each Debian package unpacked into DIR and none installed: the two conflict
# as packages, and installed they would start as the system's log daemons.
set -eu
dir=${1:?usage: fetch-bench-peers.sh DIR}
[ -x "$dir/usr/sbin/rsyslogd" ] && [ -x "$dir/usr/sbin/syslog-ng" ] && exit 0
mkdir -p "$dir"
dir=$(realpath "$dir")
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
cd "$debs"
# As root apt hands downloads to its sandbox user, who cannot write here.
download() { apt-get -qq -o APT::Sandbox::User=root download "$@"; }
wanted="rsyslog syslog-ng-core"
while [ -n "$wanted" ]; do
    # $wanted is a list of package names.
    # shellcheck disable=SC2086
    download $wanted || { apt-get -qq update && download $wanted; }
    wanted=
    for deb in *.deb; do
        dpkg-deb -x "$deb" "$dir"
        # Of each dependency the first choice, without version or architecture.
        for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:.*//'); do
            if [ "$(dpkg-query -W -f='${db:Status-Status}' "$dep" 2>/dev/null)" != installed ] \
                && ! ls "${dep}"_*.deb.done > /dev/null 2>&1; then
                wanted="$wanted $dep"
            fi
        done
        mv "$deb" "$deb.done"
    done
done
