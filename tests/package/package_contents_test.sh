#!/usr/bin/env bash
# usage: package_contents_test.sh <build dir> <version>
# Checks the Debian package that `cpack --preset package` wrote: lintian
# reports no error, the files are where Debian looks for them, and the
# dependencies were computed.
set -euo pipefail
source "$(dirname "$0")/package_common.sh"
deb=$(find_deb "$1" "$2")

echo "--- lintian $(basename "$deb")"
lintian_out=$(lintian "$deb" 2>&1) || true
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in /usr/bin/nuv-stream-server \
            "/usr/lib/$multiarch/libnuvstream.so.0" "/usr/lib/$multiarch/libnuvstream.so" \
            /usr/include/nuvstream/nuv_stream_server.h /usr/include/nuvstream/StreamServer.h \
            "/usr/lib/$multiarch/pkgconfig/nuvstream.pc" "/usr/lib/$multiarch/cmake/nuvstream/nuvstreamConfig.cmake" \
            /usr/share/man/man1/nuv-stream-server.1.gz \
            /usr/lib/systemd/system/nuv-stream-server.service /usr/lib/systemd/user/nuv-stream-server.service \
            /etc/default/nuv-stream-server /usr/lib/python3/dist-packages/nuvstream.py \
            /usr/share/doc/nuvstream/copyright; do
    grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done
# The project's own code is MIT in every file that states a licence; the
# binaries as linked are GPL-2+ because of libavcodec and libx264.
grep -qxF "/usr/lib/python3/dist-packages/nuvstream-$2.egg-info" <<<"$contents" || fail "the Python metadata is not in the package"
licence_work=$(mktemp -d)
dpkg-deb -x "$deb" "$licence_work"
copyright=$licence_work/usr/share/doc/nuvstream/copyright
grep -qx 'License: MIT' "$copyright" || fail "the copyright file does not license the code MIT"
grep -qx 'License: GPL-2+' "$copyright" && grep -q 'libx264' "$copyright" ||
    fail "the copyright file does not say the binaries as linked are GPL-2+"
grep -qx 'License: MIT' "$licence_work/usr/lib/$multiarch/pkgconfig/nuvstream.pc" || fail "nuvstream.pc states no MIT licence"
grep -q 'SPDX-License-Identifier: MIT' "$licence_work/usr/lib/$multiarch/cmake/nuvstream/nuvstreamConfig.cmake" ||
    fail "the CMake package states no MIT licence"
grep -qx 'License: MIT' "$licence_work/usr/lib/python3/dist-packages/nuvstream-$2.egg-info" ||
    fail "the Python metadata states no MIT licence"
rm -rf "$licence_work"

# Nothing of the build or of the tests goes along.
if grep -E 'nuv-man-page|_tests$|/bench/|/usr/local/' <<<"$contents"; then fail "build files in the package"; fi

# The manual page renders without a roff warning.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
warnings=$(zcat "$work/usr/share/man/man1/nuv-stream-server.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
[[ -z $warnings ]] || fail "nuv-stream-server.1: $warnings"

depends=$(dpkg-deb -f "$deb" Depends)
echo "--- Depends: $depends"
for library in libc6 libstdc++6 libavcodec libswscale libasound2 libspdlog; do
    grep -q "$library" <<<"$depends" || fail "the dependencies lack $library"
done
echo "package contents test: passed"
