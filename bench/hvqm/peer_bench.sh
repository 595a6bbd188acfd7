#!/usr/bin/env bash
# By hand, not part of the build: non-persistent 1 KiB put+get pairs on the local queue manager
# (hvqm_bench's BM_PutGet, one thread) beside the bare SQLite loop (BM_SqliteBaseline) and a
# RabbitMQ broker over TCP on loopback (amqp_putget.c: publish, then get with automatic
# acknowledgement, persistent flags off), in one run, with the ratios.
# Installs the peer from Debian's packages when it is missing (rabbitmq-server and
# librabbitmq-dev, as root); these are not build dependencies. Starts a broker node of its own
# in a scratch directory and stops it (and the port mapper, when this run started it) at the
# end. Run from the directory whose disk the store should use, after scripts/build.sh:
#   bash bench/hvqm/peer_bench.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KLT_BUILD_DIR:-$root/build}
secs=${1:-5}

if ! command -v /usr/lib/rabbitmq/bin/rabbitmq-server >/dev/null || [ ! -f /usr/include/amqp.h ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q rabbitmq-server librabbitmq-dev >/dev/null
fi

scratch=$(mktemp -d /tmp/hvqm-peer.XXXXXX)
port=${HVQM_PEER_PORT:-5699}
epmd_before=$(pgrep -x epmd || true)
export HOME=$scratch RABBITMQ_NODENAME=hvqmbench@localhost RABBITMQ_NODE_PORT=$port \
    RABBITMQ_DIST_PORT=$((port + 20000)) RABBITMQ_MNESIA_BASE=$scratch/mnesia \
    RABBITMQ_LOG_BASE=$scratch/log RABBITMQ_ENABLED_PLUGINS_FILE=$scratch/plugins \
    RABBITMQ_CONFIG_FILE=$scratch/rabbitmq RABBITMQ_ADVANCED_CONFIG_FILE=$scratch/advanced.config \
    RABBITMQ_CONF_ENV_FILE=$scratch/env RABBITMQ_PID_FILE=$scratch/pid
echo "[]." > "$scratch/plugins"
/usr/lib/rabbitmq/bin/rabbitmq-server > "$scratch/server.log" 2>&1 &
server=$!
stop() {
    /usr/lib/rabbitmq/bin/rabbitmqctl -n "$RABBITMQ_NODENAME" stop >/dev/null 2>&1 || kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    if [ -z "$epmd_before" ] && [ -n "${epmd_pid:-}" ]; then kill "$epmd_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap stop EXIT
for i in $(seq 120); do
    /usr/lib/rabbitmq/bin/rabbitmqctl -n "$RABBITMQ_NODENAME" await_startup >/dev/null 2>&1 && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/server.log"; exit 1; }
    sleep 1
done
[ -z "$epmd_before" ] && epmd_pid=$(pgrep -x epmd || true)

cc -O2 -o "$scratch/amqp_putget" "$here/amqp_putget.c" -lrabbitmq

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
LD_LIBRARY_PATH=$build/hvqm/lib "$build/bench/hvqm/hvqm_bench" \
    --benchmark_filter='BM_PutGet/real_time/threads:1$|BM_SqliteBaseline' \
    --benchmark_min_time="$secs" --benchmark_format=csv 2>/dev/null > "$scratch/hvqm.csv"
peer=$("$scratch/amqp_putget" "$port" "$secs")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# items_per_second of a benchmark, by its csv column
ips() { awk -F, -v n="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "items_per_second") c = i } index($1, n) { print $c }' "$scratch/hvqm.csv"; }
h=$(ips BM_PutGet)
b=$(ips BM_SqliteBaseline)
p=$(echo "$peer" | sed -E 's/.* ([0-9.]+) pairs\/s/\1/')
echo "hvqm put+get:        $h pairs/s"
echo "bare SQLite loop:    $b pairs/s"
echo "$peer"
awk -v h="$h" -v b="$b" -v p="$p" 'BEGIN { printf "hvqm / bare SQLite: %.2f\nhvqm / RabbitMQ:    %.2f\n", h / b, h / p }'
