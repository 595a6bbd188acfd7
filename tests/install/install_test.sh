#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, and checks that it
# stands alone: the layout, RUNPATHs that stay inside the prefix, and applications built
# outside the source tree as the README builds them (with pkg-config, and with
# find_package(klt) in CMake) that find the default repository under the prefix and exchange
# messages through its queue manager: hello, the C request/response pair across two
# processes, the C++ and the Java request/response; then hello with its repository in a local
# slapd, set up and loaded by the commands of the README's "A local slapd, loaded and used".
#   usage: install_test.sh <build directory> <source directory>
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/klt-install.XXXXXX")
slapd_pid_file=
cleanup() {
  if [ -n "$slapd_pid_file" ] && [ -s "$slapd_pid_file" ]; then
    kill "$(cat "$slapd_pid_file")" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/stage" >/dev/null
mv "$work/stage" "$work/prefix"   # nothing may remember where it was installed
P=$work/prefix

for f in lib/libklt.so lib/HVSRV.so lib/HVCLI32.so \
         include/klt.h include/klterrs.h include/klerrcodes.def include/klphl.h \
         bin/kltldup bin/hvqmdef bin/kltldap.so \
         klt/klt.dtd klt/klt.xml klt/klthost.xml klt/handlers klt/ldap/ostrel-kel.schema \
         lib/pkgconfig/klt.pc lib/cmake/klt/kltConfig.cmake lib/cmake/klt/kltConfigVersion.cmake; do
  [ -e "$P/$f" ] || fail "missing $f"
done

runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$P/lib/libklt.so")" = '$ORIGIN' ] || fail "libklt.so RUNPATH: $(runpath "$P/lib/libklt.so")"
for b in "$P"/bin/kltldup "$P"/bin/hvqmdef; do
  [ "$(runpath "$b")" = '$ORIGIN/../lib' ] || fail "$b RUNPATH: $(runpath "$b")"
done
for f in "$P"/lib/*.so "$P"/bin/*; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qE "$build|$src"; then
    fail "$f names the build or source tree in its RUNPATH"
  fi
done

# The applications, built away from the trees.
mkdir -p "$work/app"
cp "$src/samples/hello.c" "$src/samples/rr_cpp.cpp" "$src/samples/rr_client.c" \
   "$src/samples/rr_server.c" "$src/samples/sample.h" "$src/tests/install/app/CMakeLists.txt" \
   "$work/app/"
# The README's variables: the prefix's tools on PATH, its pkg-config files found.
export PATH=$P/bin:$PATH PKG_CONFIG_PATH=$P/lib/pkgconfig
# shellcheck disable=SC2046
cc -o "$work/hello_pc" "$work/app/hello.c" $(pkg-config --cflags --libs klt) -Wl,-rpath,"$P/lib"
for c in rr_client rr_server; do
  # shellcheck disable=SC2046
  cc -o "$work/$c" "$work/app/$c.c" $(pkg-config --cflags --libs klt) -Wl,-rpath,"$P/lib"
done
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$P" >/dev/null
cmake --build "$work/app/build" >/dev/null

# Run against the prefix alone: no variable points anywhere else, and the trees are out of
# reach of the programs' and libraries' search paths.
unset LD_LIBRARY_PATH KLT_DATA_PATH KLT_REPOSITORY KLT_HOST KLT_INSTALLED_PATH HVQM_DATA_PATH
hvqmdef SAMPLE.IN >/dev/null
for app in "$work/hello_pc" "$work/app/build/hello"; do
  out=$(cd "$work" && "$app") || fail "$app: $out"
  [ "$out" = 'received "hello"' ] || fail "$app printed: $out"
done
[ -f "$P/klt/hvqm/hvqm.db" ] || fail "the queue manager's store is not under the prefix"

# The request/response samples against the prefix: the C pair across two processes, the C++
# class library, and the Java bridge unless the build left it out (-DKLT_JAVA=OFF).
expect_rr() {   # <what> <output>
  grep -q "replies matched: \+3$" <<<"$2" || fail "$1 printed: $2"
}
for f in lib/libkltclass.so include/kltclass.h lib/pkgconfig/kltclass.pc; do
  [ -e "$P/$f" ] || fail "missing $f"
done
hvqmdef SAMPLE.REQUEST SAMPLE.REPLY >/dev/null
"$work/rr_server" -n 3 >/dev/null &
expect_rr "rr_client" "$(cd "$work" && "$work/rr_client" -n 3 2>&1)"
wait $! || fail "rr_server failed"
[ -x "$work/app/build/rr_cpp" ] || fail "find_package(klt) gave no klt::kltclass"
# shellcheck disable=SC2046
c++ -o "$work/rr_cpp_pc" "$work/app/rr_cpp.cpp" $(pkg-config --cflags --libs kltclass) \
    -Wl,-rpath,"$P/lib"
for app in "$work/rr_cpp_pc" "$work/app/build/rr_cpp"; do
  expect_rr "$app" "$(cd "$work" && "$app" 3 2>&1)"
done
if [ -e "$P/lib/libkltJava.so" ]; then
  [ -e "$P/share/java/klt.jar" ] || fail "missing share/java/klt.jar"
  mkdir -p "$work/java"
  javac -d "$work/java" -cp "$P/share/java/klt.jar" "$src/samples/java/RequestReply.java"
  expect_rr java "$(cd "$work" && java -Djava.library.path="$P/lib" \
                      -cp "$P/share/java/klt.jar:$work/java" RequestReply 3 2>&1)"
fi

# The repository in a directory, as the README sets it up: its blocks of commands run as they
# stand, with D a directory and PORT a free port of the test's own.
readme_block() {   # <n>: the nth sh block of the README's "A local slapd, loaded and used"
  awk -v want="$1" '/^### A local slapd, loaded and used$/ { s = 1; next }
                    s && /^## / { exit }
                    s && /^```sh$/ { if (++n == want) { f = 1; next } }
                    f && /^```$/ { exit }
                    f' "$src/README.md"
}
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# True when process $1 holds a socket listening on port $2. Answering there is not enough:
# slapd binds its port before it listens, and another process that bound it too and listens
# first answers there while slapd stops.
listens_on() {
  local inode
  for inode in $(awk -v p="$(printf '%04X' "$2")" \
                   'NR > 1 && $4 == "0A" && $2 ~ (":" p "$") { print $10 }' /proc/net/tcp); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "socket:[$inode]" && return 0
  done
  return 1
}
if [ ! -x /usr/sbin/slapd ]; then
  echo "*** SKIPPED: slapd is not installed; run scripts/setup.sh to test the directory repository ***"
else
  start=$(readme_block 1) load=$(readme_block 2)
  [ -n "$start" ] && [ -n "$load" ] || fail "the README's slapd commands are not found"
  mkdir -p "$work/ldaprun"
  cp "$work/hello_pc" "$work/ldaprun/hello"
  export P
  # A port found free may be taken by another process before slapd listens on it: slapd then
  # stops (at times after its start command returned), and another port is tried.
  attempts=10
  for attempt in $(seq "$attempts"); do
    export D=$work/ldap$attempt PORT=$((20000 + RANDOM % 40000))
    in_use "$PORT" && continue
    slapd_pid_file=$D/slapd.pid
    if (cd "$work/ldaprun" && bash -euo pipefail -c "$start") >"$work/slapd$attempt.log" 2>&1; then
      pid=
      for _ in $(seq 600); do
        pid=${pid:-$(cat "$slapd_pid_file" 2>/dev/null || true)}
        if [ -n "$pid" ]; then
          kill -0 "$pid" 2>/dev/null || break
          listens_on "$pid" "$PORT" && break 2
        fi
        sleep 0.1
      done
      if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    fi
    slapd_pid_file=
  done
  if [ -z "$slapd_pid_file" ]; then
    fail "slapd could not listen on any of $attempts ports, giving up: $(cat "$work"/slapd*.log)"
  fi
  # Before the load: the policy is not in the directory.
  out=$(cd "$work/ldaprun" && KLT_REPOSITORY=ldap://127.0.0.1:$PORT/ ./hello 2>&1) &&
    fail "hello found its policy in an empty directory: $out"
  grep -q "klSesCreatePolicy.*: completion 1, reason 405," <<<"$out" ||
    fail "hello against the empty directory printed: $out"
  out=$(cd "$work/ldaprun" && bash -euo pipefail -c "$load" 2>&1) || fail "the load and hello: $out"
  [ "$(tail -n 1 <<<"$out")" = 'received "hello"' ] || fail "hello from the directory printed: $out"
fi
echo "install test: prefix $P stands alone"
