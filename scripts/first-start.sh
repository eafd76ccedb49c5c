#!/bin/sh
# Creates what a fresh machine lacks before the manager installed in a home
# first starts: the configuration directory and file, the shipped defaults,
# this host's certificates (a local CA, published as the agents' CA bundle,
# and the portal's server pair) and the enrollment password. Each is made only
# where it is missing and reaches its name whole; nothing present is ever
# rewritten. Run as root. KELTO_MANAGER_CERT_NAMES adds names to the portal's
# certificate, as openssl writes them: "DNS:manager.example.com,IP:10.0.0.5".
# Installed as the home's bin/kelto-manager-first-start, it serves that home.
set -eu
# The operators' shell library: installed beside this script, in the tree
# beside the control script.
case $0 in
    *bin/kelto-manager-first-start)
        own_home=$(cd "$(dirname "$0")/.." && pwd -P)
        library="$(dirname "$0")/kelto-manager-daemons.sh"
        ;;
    *)
        own_home=/opt/kelto-manager
        library="$(dirname "$0")/../outside/control/daemons.sh"
        ;;
esac
# shellcheck source=../outside/control/daemons.sh
. "$library"

usage() {
    cat <<USAGE
Usage: $0 [HOME]
       $0 -h

Makes what the manager installed in HOME (default $own_home) lacks before
its first start: the configuration, the shipped outputs and internal options,
client.keys, the enrollment password, a local CA and the portal's certificate.
Only what is missing is made; nothing present is rewritten. To remake the
portal's certificate with more names, remove certs/portald.pem and
certs/portald-key.pem, then run it with KELTO_MANAGER_CERT_NAMES, as openssl
writes them ("DNS:manager.example.com,IP:10.0.0.5"). Run as root.
USAGE
}

home_argument "$@"
home=${1:-$own_home}
if [ ! -d "$home" ]; then
    echo "$0: $home is not a directory: give the home the manager is installed in" >&2
    exit 1
fi
config_dir=${KELTO_CONFIG_DIR:-/etc/kelto-manager}
group=kelto-manager
certs="$config_dir/certs"

say() { echo "kelto-manager: $*"; }

# Gives a file made aside in the same directory its name, unless that name is
# taken; a hard link tests and places in one step. False when it was taken.
place() {
    if ln "$1" "$2" 2>/dev/null; then
        rm -f "$1"
        return 0
    fi
    rm -f "$1"
    return 1
}

# A scratch file beside its final name, removed by place.
aside() { mktemp "$(dirname "$1")/.first-start.XXXXXX"; }

# The configuration, with a fresh cluster key. Before the first start the
# directory is opened to the service group, whoever made it: the enrollment
# daemon creates and rewrites the key file there.
conf="$config_dir/kelto-manager.conf"
if [ ! -e "$conf" ]; then
    install -d -m 0770 -g "$group" "$config_dir"
    file=$(aside "$conf")
    key=$(openssl rand -hex 16)
    cat > "$file" <<CONF
<kelto_config>
  <indexer>
    <hosts>
      <host>https://127.0.0.1:9200</host>
    </hosts>
  </indexer>
  <cluster>
    <key>$key</key>
  </cluster>
</kelto_config>
CONF
    chmod 0640 "$file"
    chgrp "$group" "$file"
    place "$file" "$conf" && say "wrote a default configuration to $conf"
fi

# The default outputs and internal options live in the configuration
# directory in manager mode; shipped copies go there only where none exist.
if [ ! -e "$config_dir/outputs" ] && [ -d "$home/etc/outputs" ]; then
    cp -R "$home/etc/outputs" "$config_dir/outputs"
    chgrp -R "$group" "$config_dir/outputs"
    chmod -R u=rwX,g=rX,o= "$config_dir/outputs"
fi
options="$config_dir/kelto-manager-internal-options.conf"
if [ ! -e "$options" ] && [ -f "$home/etc/kelto-manager-internal-options.conf" ]; then
    file=$(aside "$options")
    cp "$home/etc/kelto-manager-internal-options.conf" "$file"
    chmod 0640 "$file"
    chgrp "$group" "$file"
    place "$file" "$options" || true
fi

# The agents' key file, empty until the first enrollment; its writer owns it.
keys="$config_dir/client.keys"
if [ ! -e "$keys" ]; then
    file=$(aside "$keys")
    chmod 0660 "$file"
    chown "$group:$group" "$file"
    place "$file" "$keys" || true
fi

# The agent groups' folders; every agent is in "default" until assigned.
if [ ! -e "$config_dir/shared/default" ]; then
    install -d -m 0770 -g "$group" "$config_dir/shared" "$config_dir/shared/default"
fi

# The shared password agents enroll with: 64 lower-case hexadecimal characters
# and a line feed, mode 0660, as the enrollment daemon itself would write it.
pass="$config_dir/enrolld.pass"
if [ ! -e "$pass" ]; then
    file=$(aside "$pass")
    openssl rand -hex 32 > "$file"
    chmod 0660 "$file"
    chgrp "$group" "$file"
    place "$file" "$pass" && say "wrote the enrollment password to $pass"
fi

# Certificates for this host. The daemons read the CA and the portal's pair
# after dropping privileges; the CA's key stays root's, since none reads it.
if [ ! -d "$certs" ]; then
    install -d -m 0750 -g "$group" "$certs"
fi
ca="$certs/root-ca.pem"
ca_key="$certs/root-ca-key.pem"
server="$certs/portald.pem"
server_key="$certs/portald-key.pem"
host=$(hostname)
fqdn=$(hostname -f 2>/dev/null || echo "$host")
names="DNS:$host"
[ "$fqdn" = "$host" ] || names="$names,DNS:$fqdn"
# The addresses agents dial: this host's own beyond loopback, and the operator's.
for address in $(hostname -I 2>/dev/null); do
    case $address in
        fe80:*) ;;
        *) names="$names,IP:$address" ;;
    esac
done
[ -z "${KELTO_MANAGER_CERT_NAMES:-}" ] || names="$names,$KELTO_MANAGER_CERT_NAMES"
names="$names,DNS:localhost,IP:127.0.0.1,IP:::1"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
# Scratch space beside the certificates, made only when one is missing.
work=""
scratch() {
    if [ -z "$work" ]; then
        work=$(mktemp -d "$certs/.first-start.XXXXXX")
        trap 'rm -rf "$work"' EXIT
    fi
}

made_ca=""
if [ ! -e "$ca" ] && [ ! -e "$ca_key" ]; then
    scratch
    # shellcheck disable=SC2086
    openssl req -x509 $curve -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 \
        -subj "/CN=kelto-manager local CA $host" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    chmod 0600 "$work/ca.key"
    chmod 0644 "$work/ca.pem"
    chgrp "$group" "$work/ca.pem"
    # The key first: a CA certificate without its key could sign nothing.
    if place "$work/ca.key" "$ca_key"; then
        place "$work/ca.pem" "$ca" && say "made a local CA: $ca" && made_ca=1
    fi
fi

if [ ! -e "$server" ] && [ ! -e "$server_key" ]; then
    if [ -r "$ca" ] && [ -r "$ca_key" ]; then
        scratch
        # shellcheck disable=SC2086
        openssl req -new $curve -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=$host" 2>/dev/null
        printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
            "$names" > "$work/server.ext"
        openssl x509 -req -in "$work/server.csr" -CA "$ca" -CAkey "$ca_key" -set_serial "0x$(openssl rand -hex 16)" \
            -days 825 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
        chmod 0640 "$work/server.key" "$work/server.pem"
        chgrp "$group" "$work/server.key" "$work/server.pem"
        if place "$work/server.key" "$server_key"; then
            place "$work/server.pem" "$server" && say "made the portal's certificate for $names: $server"
            # The agent listener reads its pair when it starts.
            for pid_file in "$home/var/run/kelto-manager-portald-"*.pid; do
                [ ! -e "$pid_file" ] || say "the running kelto-manager-portald serves the new certificate once" \
                    "restarted (bin/kelto-manager-control restart, or Ctrl-C and make run)"
                break
            done
        fi
    else
        say "no CA key at $ca_key to sign the portal's certificate; provide $server and $server_key" >&2
    fi
elif [ ! -e "$server" ] || [ ! -e "$server_key" ]; then
    say "only one of $server and $server_key exists; both are left as they are" >&2
elif [ -n "${KELTO_MANAGER_CERT_NAMES:-}" ]; then
    say "the portal's certificate was not changed: $server exists, and names are added only to one made anew;" \
        "remove $server and $server_key, then run this again" >&2
fi

# The CA just made is the bundle the portal serves agents: published, it is
# what the portal and kelto-manager-certs check accept. Only when the
# configuration names this very file, so a test's directory never reaches /etc.
certs_tool="$home/bin/kelto-manager-certs"
conf_tool="$home/bin/kelto-manager-conf"
if [ -n "$made_ca" ] && [ -e "$server" ] && [ -x "$certs_tool" ] && [ -x "$conf_tool" ] \
    && [ "$("$conf_tool" -f "$conf" -H "$home" get remote.https.ca_certificate 2>/dev/null)" = "$ca" ]; then
    "$certs_tool" -f "$conf" -H "$home" stamp > /dev/null || say "could not publish $ca; run kelto-manager-certs stamp" >&2
fi
