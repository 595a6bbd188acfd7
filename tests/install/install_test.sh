#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, and checks that it
# stands alone: the layout, RUNPATHs that stay inside the prefix, and applications built
# outside the source tree as the README builds them (with pkg-config, and with
# find_package(klt) in CMake) that find the default repository under the prefix and exchange
# messages through its queue manager: hello, the C request/response pair across two
# processes, the C++ and the Java request/response.
#   usage: install_test.sh <build directory> <source directory>
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/klt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/stage" >/dev/null
mv "$work/stage" "$work/prefix"   # nothing may remember where it was installed
P=$work/prefix

for f in lib/libklt.so lib/kltldap.so lib/HVSRV.so lib/HVCLI32.so \
         include/klt.h include/klterrs.h include/klerrcodes.def include/klphl.h \
         bin/kltldup bin/hvqmdef \
         klt/klt.dtd klt/klt.xml klt/klthost.xml klt/handlers \
         lib/pkgconfig/klt.pc lib/cmake/klt/kltConfig.cmake lib/cmake/klt/kltConfigVersion.cmake; do
  [ -e "$P/$f" ] || fail "missing $f"
done

runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath "$P/lib/libklt.so")" = '$ORIGIN' ] || fail "libklt.so RUNPATH: $(runpath "$P/lib/libklt.so")"
for b in "$P"/bin/*; do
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
echo "install test: prefix $P stands alone"
