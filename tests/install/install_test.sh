#!/usr/bin/env bash
# usage: install_test.sh <build dir> <this folder> <libdir> <C compiler> <C and linker flags> [<C++ compiler>]
# Installs <build dir> into a temporary prefix, checks the installed files,
# builds open_close.c and host_contract.c with pkg-config and runs them, and
# builds open_close.c once more through find_package(nuvstream).
set -euo pipefail
build=$(realpath "$1") here=$(realpath "$2") libdir=$3 cc=$4 flags=${5:-} cxx=${6:-c++}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

for file in "$libdir/libnuvstream.so" include/nuvstream/nuv_stream_server.h include/nuvstream/StreamServer.h \
            "$libdir/pkgconfig/nuvstream.pc" "$libdir/cmake/nuvstream/nuvstreamConfig.cmake" bin/nuv-stream-server \
            share/man/man1/nuv-stream-server.1.gz lib/systemd/system/nuv-stream-server.service; do
    [[ -e $prefix/$file ]] || fail "$file is not installed"
done
# The soname link must lead to a real file.
soname=$(find "$prefix/$libdir" -maxdepth 1 -name 'libnuvstream.so.*' | head -n1)
[[ -n $soname && -e $(readlink -f "$prefix/$libdir/libnuvstream.so") ]] || fail "libnuvstream.so has no versioned file"

# The C++ header must compile on its own against the installed folder only.
echo '#include <StreamServer.h>' | "$cxx" -std=c++20 -fsyntax-only -x c++ -I"$prefix/include/nuvstream" - ||
    fail "StreamServer.h does not compile with only the installed headers"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# The pkg-config file names the prefix it was installed to.
[[ $(pkg-config --variable=prefix nuvstream) == "$prefix" ]] || fail "nuvstream.pc's prefix is not $prefix"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs nuvstream)"
read -r -a extra_flags <<<"$flags"
"$cc" -std=c11 -Wall -Wextra -Werror "${extra_flags[@]}" "$here/open_close.c" "${pc_flags[@]}" \
    -Wl,-rpath,"$prefix/$libdir" -o "$work/open_close" -lpthread || fail "open_close.c does not build with pkg-config"
"$cc" -std=c11 -Wall -Wextra -Werror "${extra_flags[@]}" "$here/host_contract.c" "${pc_flags[@]}" \
    -Wl,-rpath,"$prefix/$libdir" -o "$work/host_contract" -lpthread || fail "host_contract.c does not build"

# The log goes below the temporary folder; the test devices stand in for a camera and microphone.
export APPDATA=$work/AppData/Roaming
log_dir=$work/AppData/Local/Packages/KORVANLABSCoLtd.KorvanTandemService_p4r8tq2nz6mke/LocalState/Korvan/NUVCore/Logs
mkdir -p "$log_dir"
if ! NUV_TEST_DEVICES=1 "$work/open_close"; then
    [[ -f $log_dir/NuvSdkCppLog.txt ]] && tail -n 40 "$log_dir/NuvSdkCppLog.txt" >&2
    fail "open_close failed"
fi
if ! NUV_TEST_DEVICES=1 "$work/host_contract"; then
    [[ -f $log_dir/NuvSdkCppLog.txt ]] && tail -n 40 "$log_dir/NuvSdkCppLog.txt" >&2
    fail "host_contract failed"
fi

cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" -DNUV_OPEN_CLOSE_SOURCE="$here/open_close.c" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "find_package(nuvstream) failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "open_close.c does not build with find_package(nuvstream)"; }
echo "install test: passed"
