#!/usr/bin/env bash
# The installed tree, as an integrator meets it: installs a Release build into a temporary
# prefix, moves the prefix elsewhere (its RUNPATHs and paths must not care), then
#   - checks the files, the RUNPATHs and the installed command;
#   - builds the C host example against the installed package with CMake, and once with
#     pkg-config, and compares what it prints with `zoral eval` of the same loan;
#   - builds a C++ host against the installed C++ contract;
#   - runs the Python host (python3 -m zoral eval, and zoral.charge_many, installed and from the
#     wheel) over every golden case, every demo loan's case file and the case files of a
#     synthetic payroll (tests/lang/make_cases.sh), and compares its result documents with `zoral
#     eval`'s, byte for byte;
#   - runs the Java package (the installed jar, and a copy of it elsewhere, which loads the
#     libraries it carries) and the Node package over the same case files, one call each and
#     in one batch, compares their documents with `zoral eval`'s (tests/lang/binding_compare.py),
#     and runs their callback layers' example hosts;
#   - makes the Debian packages with CPack and checks what each holds and depends on.
# The build is configured with the prefix /usr, so its libraries go to the multiarch folder.
#
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/zoral-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" > "$work/install.log"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

echo "== installed files"
lib=$(cd "$prefix" && dirname "$(find . -name 'libzoral_host.so.2' | head -1)" | sed 's|^\./||')
[ -n "$lib" ] && [ "$lib" != . ] || fail "libzoral_host.so.2 is not installed"
echo "library folder: $lib"
for f in bin/zoral "$lib/libzoral_host.so" "$lib/zoral/libzoral.so" include/zoral/zoral.h \
         include/zoral/host/binding.h include/zoral/host/buffers.h include/zoral/host/host.h \
         include/zoral/host/limits.h include/zoral/host/observer.h \
         "$lib/cmake/zoral/zoralConfig.cmake" "$lib/cmake/zoral/zoralTargets.cmake" \
         "$lib/cmake/zoral/zoralCommandTargets.cmake" "$lib/pkgconfig/zoral.pc" \
         share/zoral/layout.json lib/python3/dist-packages/zoral/__main__.py \
         lib/python3/dist-packages/zoral/charge.py; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for f in "$prefix/bin/zoral" "$prefix/$lib"/libzoral_host.so.* "$prefix/$lib/zoral/libzoral.so"; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in
    *:/*) fail "$f has an absolute RUNPATH: $runpath" ;;
  esac
done
"$prefix/bin/zoral" --version
# The installed command finds the installed module without being told.
"$prefix/bin/zoral" eval "$src/tests/cases/example.json" > "$work/example.out"
cmp "$work/example.out" "$src/tests/cases/example.expected.json" || fail "installed zoral eval differs from the golden result"

echo "== C host, built with CMake against the installed package"
cmake -S "$src/examples/c-host" -B "$work/c-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > "$work/c-cmake.log"
cmake --build "$work/c-cmake" > "$work/c-cmake-build.log" || { cat "$work/c-cmake-build.log"; fail "the C host does not build with CMake"; }
"$python" "$src/tests/host/c_host_compare.py" "$work/c-cmake/c_host" "$prefix/bin/zoral" \
  "$src/tests/cases/example.json" --threads 4

echo "== C host, built with pkg-config"
export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
module=$(pkg-config --variable=module zoral)
libdir=$(pkg-config --variable=libdir zoral)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/c_host_pc" "$src/examples/c-host/c_host.c" \
   $(pkg-config --cflags zoral) -DZORAL_MODULE_PATH="\"$module\"" \
   $(pkg-config --libs zoral) -Wl,-rpath,"$libdir" -lpthread -ldl
"$python" "$src/tests/host/c_host_compare.py" "$work/c_host_pc" "$prefix/bin/zoral" "$src/tests/cases/example.json"

echo "== C++ host against the installed C++ contract"
cat > "$work/cxx_host.cpp" <<'CXX'
#include <zoral/host/binding.h>
int main() {
  zoral::host::Binding b;
  zoral::host::ScopedBinding bound(&b);
  return zoral::host::Current() == &b ? 0 : 1;
}
CXX
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Werror -o "$work/cxx_host" "$work/cxx_host.cpp" $(pkg-config --cflags --libs zoral) \
    -Wl,-rpath,"$libdir"
"$work/cxx_host" || fail "the C++ host does not bind"
# A host on another string layout is refused when it compiles, not misread when it runs.
# shellcheck disable=SC2046
if g++ -std=c++20 -D_GLIBCXX_USE_CXX11_ABI=0 -fsyntax-only $(pkg-config --cflags zoral) "$work/cxx_host.cpp" 2>/dev/null; then
  fail "the C++ contract compiled with the old libstdc++ string ABI"
fi
if echo '#include <string>' | clang++ -stdlib=libc++ -x c++ -fsyntax-only - 2>/dev/null; then
  if clang++ -std=c++20 -stdlib=libc++ -fsyntax-only $(pkg-config --cflags zoral) "$work/cxx_host.cpp" 2>/dev/null; then
    fail "the C++ contract compiled with libc++"
  fi
  echo "libc++ host refused at compile time"
fi

echo "== Python host against zoral eval"
export PYTHONPATH=$prefix/lib/python3/dist-packages
cases=$work/cases
"$src/tests/lang/make_cases.sh" "$prefix/bin/zoral" "$cases" 300
count=$(wc -l < "$cases/list")

cat > "$work/compare.sh" <<'SH'
#!/usr/bin/env bash
# compare.sh PREFIX PYTHON CASE: both hosts' documents and exit codes must be the same.
set -u
c=$3
"$1/bin/zoral" eval "$c" > "$c.zoral" 2> "$c.zoral.err"; a=$?
"$2" -m zoral eval "$c" > "$c.python" 2> "$c.python.err"; b=$?
if [ "$a" != "$b" ] || ! cmp -s "$c.zoral" "$c.python"; then
  echo "differs: $c (zoral eval exit $a, python exit $b)"
  diff "$c.zoral" "$c.python" | head -20
  cat "$c.python.err" | head -5
  exit 1
fi
# Stdin gives the same document.
if [ "$a" = 0 ] && ! "$2" -m zoral eval - < "$c" | cmp -s - "$c.zoral"; then
  echo "differs when read from standard input: $c"
  exit 1
fi
SH
chmod +x "$work/compare.sh"
tr '\n' '\0' < "$cases/list" | xargs -0 -P 6 -n 1 "$work/compare.sh" "$prefix" "$python" \
  || fail "the Python host's documents differ from zoral eval's"
echo "$count case files: the same documents"

echo "== Python one call (zoral.charge_many), installed and from the wheel"
cat > "$work/charge_all.py" <<'PY'
# charge_all.py CASES: zoral.charge_many over every case file, on 1 and 8 threads, and
# zoral.charge over each, against zoral eval's documents (CASE.zoral, for those eval took).
import glob, os, sys
import zoral
files = sorted(f for f in glob.glob(os.path.join(sys.argv[1], "*.json")))
docs = [open(f, "rb").read() for f in files]
want = {f: open(f + ".zoral", encoding="utf-8").read() for f in files if os.path.getsize(f + ".zoral")}
for threads in (1, 8):
    got = zoral.charge_many(docs, threads=threads)
    bad = [f for f, g in zip(files, got) if f in want and g != want[f]]
    if bad:
        sys.exit(f"charge_many on {threads} threads differs from zoral eval for {bad[:5]}")
for f, d in zip(files, docs):
    if f in want and zoral.charge(d) != want[f]:
        sys.exit(f"zoral.charge differs from zoral eval for {f}")
print(f"{len(want)} case files: the same documents ({zoral.__file__})")
PY
"$python" "$work/charge_all.py" "$cases" || fail "zoral.charge_many differs from zoral eval"
"$src/scripts/wheel" "$prefix" "$work/wheel" > "$work/wheel.log" || { cat "$work/wheel.log"; fail "the wheel cannot be built"; }
wheel=$(find "$work/wheel" -name 'zoral-*.whl' | head -1)
[ -n "$wheel" ] || fail "scripts/wheel made no wheel"
"$python" -m pip install -q --no-index --no-deps --target "$work/wheel-site" "$wheel" \
  || fail "pip cannot install the wheel"
(cd "$work" && PYTHONPATH="$work/wheel-site" "$python" "$work/charge_all.py" "$cases") \
  || fail "the wheel's zoral.charge_many differs from zoral eval"
# Invalid case files are refused by both, with exit 3 and no document.
for bad in '{"MSP": {"Cuota": "800"}}' '{"CMP": {"Cpto_K": "K00012"}}' '{"MSP": {"F_Inicio": "2026-02-30"}}' \
           '{"MSP": {"Amortizacion": 30.5}}' '{"LIB": {}}' '{"VSV": {"a": "1", "a ": "2"}}' '{"MSP": {}, "MSP": {}}' \
           '{"XYZ": 1}' '[1]' '{"MSP": {"Cuota": NaN}}'; do
  set +e
  out=$(printf '%s' "$bad" | "$python" -m zoral eval - 2> "$work/bad.err"); code=$?
  printf '%s' "$bad" | "$prefix/bin/zoral" eval - > /dev/null 2>&1; want=$?
  set -e
  [ "$code" = 3 ] && [ "$want" = 3 ] && [ -z "$out" ] && [ -s "$work/bad.err" ] \
    || fail "invalid case $bad: python exit $code, zoral exit $want, output '$out'"
done

echo "== Java package against zoral eval"
jdk=
for j in ${ZORAL_JAVA_HOME:-} ${JAVA_HOME:-} /usr/lib/jvm/*; do
  if [ -x "$j/bin/java" ] && [ "$("$j/bin/java" -version 2>&1 | sed -n '1s/.*version "\([0-9]*\).*/\1/p')" -ge 22 ] 2>/dev/null; then
    jdk=$j
    break
  fi
done
if [ -n "$jdk" ]; then
  java=("$jdk/bin/java" --enable-native-access=ALL-UNNAMED)
  jar=$prefix/share/java/zoral.jar
  [ -f "$jar" ] || fail "share/java/zoral.jar is not installed"
  "${java[@]}" -cp "$jar" "$src/tests/lang/java/ChargeFiles.java" "$cases/list" "$work/java-out" 8 > "$work/java.log" \
    || { cat "$work/java.log"; fail "the Java package failed on the case files"; }
  grep -q "($prefix/" "$work/java.log" || fail "the installed jar did not load its prefix's library: $(cat "$work/java.log")"
  "$python" "$src/tests/lang/binding_compare.py" java "$cases" "$work/java-out"
  # Copied anywhere else, the jar loads the libraries it carries.
  mkdir -p "$work/app"
  cp "$jar" "$work/app/zoral.jar"
  grep golden "$cases/list" > "$work/golden.list"
  "${java[@]}" -cp "$work/app/zoral.jar" "$src/tests/lang/java/ChargeFiles.java" "$work/golden.list" "$work/java-app" 2 > "$work/java-app.log" \
    || { cat "$work/java-app.log"; fail "a copied jar failed on the golden cases"; }
  if grep -q "($prefix/" "$work/java-app.log"; then fail "a copied jar loaded the prefix's library"; fi
  printf '#!/bin/sh\nexec %s -cp %s %s "$@"\n' "${java[*]}" "$jar" "$src/examples/java-host/ExampleHost.java" > "$work/java-host"
  chmod +x "$work/java-host"
  "$python" "$src/tests/host/c_host_compare.py" "$work/java-host" "$prefix/bin/zoral" "$src/tests/cases/example.json" --threads 4
else
  fail "no JDK 22 or later to test the Java package with"
fi

echo "== Node package against zoral eval"
[ -f "$prefix/lib/node_modules/zoral/index.js" ] || fail "lib/node_modules/zoral is not installed"
[ -d "$prefix/lib/node_modules/zoral/node_modules/koffi" ] || fail "the Node package lacks koffi"
NODE_PATH=$prefix/lib/node_modules node "$src/tests/lang/node/charge_files.js" "$cases/list" "$work/node-out" 8 > "$work/node.log" \
  || { cat "$work/node.log"; fail "the Node package failed on the case files"; }
grep -q "($prefix/" "$work/node.log" || fail "the installed Node package did not load its prefix's library: $(cat "$work/node.log")"
"$python" "$src/tests/lang/binding_compare.py" node "$cases" "$work/node-out"
printf '#!/bin/sh\nNODE_PATH=%s exec node %s "$@"\n' "$prefix/lib/node_modules" "$src/examples/node-host/example_host.js" > "$work/node-host"
chmod +x "$work/node-host"
"$python" "$src/tests/host/c_host_compare.py" "$work/node-host" "$prefix/bin/zoral" "$src/tests/cases/example.json" --threads 4

echo "== Debian packages"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log") \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb() { find "$work/deb" -maxdepth 1 -name "$1_*.deb" | head -1; }
declare -A holds=(
  [libzoral-host2]="./usr/lib/x86_64-linux-gnu/libzoral_host.so.2 ./usr/lib/x86_64-linux-gnu/zoral/libzoral.so"
  [libzoral-dev]="./usr/include/zoral/zoral.h ./usr/lib/x86_64-linux-gnu/libzoral_host.so ./usr/lib/x86_64-linux-gnu/cmake/zoral/zoralConfig.cmake ./usr/lib/x86_64-linux-gnu/pkgconfig/zoral.pc ./usr/share/zoral/layout.json"
  [zoral]="./usr/bin/zoral"
  [python3-zoral]="./usr/lib/python3/dist-packages/zoral/__main__.py ./usr/lib/python3/dist-packages/zoral/charge.py")
for p in "${!holds[@]}"; do
  d=$(deb "$p")
  [ -n "$d" ] || fail "cpack made no package $p"
  dpkg-deb --contents "$d" > "$work/$p.list"
  for f in ${holds[$p]}; do
    grep -q " $f\$\| $f -> " "$work/$p.list" || fail "the package $p lacks $f"
  done
  dpkg-deb --field "$d" Package Version Architecture Depends
done
# Each file is in one package only.
cat "$work"/*.list | awk '$1 !~ /^d/ { print $6 }' | sort | uniq -d | grep . && fail "files in two packages"
depends() { dpkg-deb --field "$(deb "$1")" Depends; }
depends libzoral-host2 | grep -q 'libstdc++6' || fail "the runtime's Depends were not computed"
if depends libzoral-host2 | grep -q -E 'libpq|libsqlite'; then fail "the runtime depends on a database library"; fi
depends zoral | grep -q 'libpq5' && depends zoral | grep -q 'libsqlite3-0' && depends zoral | grep -q 'libzoral-host2' \
  || fail "the command's Depends lack its libraries"
# The command loads libpq when a PostgreSQL payroll is opened: no binary names it, and the
# Depends that dpkg-shlibdeps cannot find is there by hand, with a version.
depends zoral | grep -qE '(^|, )libpq5 \(>= [0-9]' || fail "the command does not depend on a version of libpq5"
for f in "$prefix/bin/zoral" "$prefix/$lib"/libzoral_host.so.* "$prefix/$lib/zoral/libzoral.so"; do
  if readelf -d "$f" | grep -q 'NEEDED.*libpq'; then fail "$f links libpq"; fi
done
depends libzoral-dev | grep -q 'libzoral-host2' || fail "the -dev package does not depend on the runtime"
depends python3-zoral | grep -q 'libzoral-host2' || fail "the Python package does not depend on the runtime"
dpkg-deb -I "$(deb libzoral-host2)" shlibs | grep -q '^libzoral_host 2 libzoral-host2' || fail "the runtime has no shlibs file"
echo "install test: passed"
