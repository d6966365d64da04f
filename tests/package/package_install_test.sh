#!/usr/bin/env bash
# usage: package_install_test.sh <build dir> <version> <source dir>
# Installs the Debian package with apt-get, builds the C probe of tests/install
# against /usr with pkg-config and with find_package, runs the installed host,
# the Python test and systemd-analyze on the installed units, enables the
# system unit, then removes the package: only its configuration may stay, and
# purging takes that and the unit's links too.
# It changes the machine, so it runs only as root with NUV_PACKAGE_INSTALL_TEST=1
# (CI sets it) and exits 77 (skipped) otherwise.
set -euo pipefail
source "$(dirname "$0")/package_common.sh"
build=$1 version=$2 source=$3
if [[ ${NUV_PACKAGE_INSTALL_TEST:-} != 1 || $(id -u) -ne 0 ]]; then
    echo "skipped: installs the package system-wide; run as root with NUV_PACKAGE_INSTALL_TEST=1"
    exit 77
fi
deb=$(find_deb "$build" "$version")
if dpkg-query -W nuvstream >/dev/null 2>&1; then fail "nuvstream is installed already; this test will not replace it"; fi

work=$(mktemp -d)
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q "$@"; }
cleanup() {
    if dpkg-query -W nuvstream >/dev/null 2>&1; then apt purge nuvstream >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

apt install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }
mapfile -t installed < <(dpkg -L nuvstream)

[[ $(nuv-stream-server --version) == "nuv-stream-server $version" ]] || fail "nuv-stream-server --version: $(nuv-stream-server --version)"
man_page=$(zcat /usr/share/man/man1/nuv-stream-server.1.gz)
for option in $(nuv-stream-server --help | grep -oE '^  (-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "${option//-/\\-}" <<<"$man_page" || fail "the man page lacks $option"
done

# The C probe against /usr only.
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[[ $(pkg-config --variable=libdir nuvstream) == /usr/lib/$multiarch ]] || fail "pkg-config libdir: $(pkg-config --variable=libdir nuvstream)"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs nuvstream)"
cc -std=c11 -Wall -Wextra -Werror "$source/tests/install/open_close.c" "${pc_flags[@]}" -lpthread -o "$work/open_close" ||
    fail "open_close.c does not build with pkg-config"
echo '#include <nuvstream/nuv_stream_server.h>' | cc -fsyntax-only -x c $(pkg-config --cflags nuvstream) - ||
    fail "<nuvstream/nuv_stream_server.h> is not found with pkg-config's flags"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DNUV_OPEN_CLOSE_SOURCE="$source/tests/install/open_close.c" \
    >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "open_close.c does not build with find_package(nuvstream)"; }

export APPDATA=$work/AppData/Roaming NUV_TEST_DEVICES=1
mkdir -p "$work/AppData/Local/Packages/KORVANLABSCoLtd.KorvanTandemService_p4r8tq2nz6mke/LocalState/Korvan/NUVCore/Logs"
for probe in "$work/open_close" "$work/consumer/open_close"; do
    # /lib is /usr/lib on a merged-/usr system.
    [[ $(ldd "$probe") =~ libnuvstream\.so\.0\ =\>\ (/usr)?/lib/$multiarch/libnuvstream\.so\.0 ]] ||
        fail "$probe does not load the installed library: $(ldd "$probe")"
    "$probe" || fail "$probe failed"
done

# Debian's python3 finds the module in dist-packages, and it loads the installed library.
env -u NUVSTREAM_LIBRARY -u PYTHONPATH /usr/bin/python3 "$source/tests/python/status_example_test.py" \
    /usr/share/doc/nuvstream/examples/status_example.py || fail "the Python test failed on the installed package"

verify_unit /usr/lib/systemd/system/nuv-stream-server.service --system
verify_unit /usr/lib/systemd/user/nuv-stream-server.service --user

# The administrator enables the system unit; purging must take the link away again.
wants=/etc/systemd/system/multi-user.target.wants/nuv-stream-server.service
systemctl enable nuv-stream-server.service >"$work/enable.log" 2>&1 || { cat "$work/enable.log"; fail "systemctl enable failed"; }
[[ -L $wants ]] || fail "systemctl enable made no link $wants"

apt remove nuvstream >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove failed"; }
[[ $(dpkg-query -W -f='${db:Status-Status}' nuvstream) == config-files ]] || fail "not in state config-files after remove"
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
for path in "${installed[@]}"; do
    if [[ -e $path && ! -d $path ]] && ! grep -qxF "$path" <<<"$conffiles"; then fail "$path is left after remove"; fi
done
while read -r path; do
    [[ -d $path ]] || grep -qxF "$path" <<<"$conffiles" || fail "dpkg -L lists $path after remove"
done < <(dpkg -L nuvstream)
apt purge nuvstream >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
while read -r path; do
    [[ ! -e $path ]] || fail "$path is left after purge"
done <<<"$conffiles"
[[ ! -L $wants ]] || fail "$wants is left after purge (it points to $(readlink "$wants"))"
[[ ! -L /etc/systemd/system/nuv-stream-server.service ]] || fail "a mask of the unit is left after purge"
echo "package install test: passed ($(basename "$deb"))"
