#!/bin/sh
# Installs every Debian package the build, the tests and the run need, and the
# service user. Returns at once when everything is already present.
set -eu

PACKAGES="build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
libbenchmark-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libzstd-dev libsqlite3-dev
librocksdb-dev libprotobuf-dev protobuf-compiler libre2-dev libpcre2-dev libcjson-dev
nlohmann-json3-dev rapidjson-dev libpugixml-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
libconcurrentqueue-dev libcpp-httplib-dev libasio-dev librestinio-dev libhttp-parser-dev
libflatbuffers-dev flatbuffers-compiler libmaxminddb-dev libhowardhinnant-date-dev
libfast-float-dev libbz2-dev libjemalloc-dev clang libclang-rt-14-dev llvm
json-schema-test-suite tzdata locales-all libmaxmind-db-writer-perl mmdb-bin openssl
ca-certificates curl socat zstd sqlite3 python3 util-linux"

# Only the benchmarks use these: the reference programs they compare against.
BENCH_PACKAGES="liblognorm-utils"

missing=""
for p in $PACKAGES $BENCH_PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing="$missing $p"
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ -n "$missing" ]; then
    echo "install-deps: installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y --no-install-recommends $missing
fi

if ! getent group kelto-manager >/dev/null; then
    $SUDO groupadd --system kelto-manager
fi
if ! getent passwd kelto-manager >/dev/null; then
    $SUDO useradd --system --gid kelto-manager --no-create-home \
        --home-dir /nonexistent --shell /usr/sbin/nologin kelto-manager
fi
