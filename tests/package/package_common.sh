# Shared by the package checks.
fail() { echo "${0##*/}: $*" >&2; exit 1; }

# find_deb <build dir> <version>: the one package of that version in the build dir.
find_deb() {
    local -a debs
    mapfile -t debs < <(find "$1" -maxdepth 1 -name "nuvstream_${2}_*.deb")
    [[ ${#debs[@]} -eq 1 ]] || fail "expected one nuvstream_${2}_*.deb in $1 (run: cpack --preset package), found ${#debs[@]}"
    echo "${debs[0]}"
}

# verify_unit <unit file> [--user]: systemd-analyze verify prints nothing for a clean unit
# (it exits 0 on unknown keys too). Documentation= is not checked: man may be absent.
verify_unit() {
    local unit=$1 scope=${2:---system} out runtime
    runtime=$(mktemp -d)
    out=$(XDG_RUNTIME_DIR=$runtime systemd-analyze "$scope" --man=no verify "$unit" 2>&1) || true
    rm -rf "$runtime"
    [[ -z $out ]] || fail "systemd-analyze $scope verify $unit:"$'\n'"$out"
    echo "systemd-analyze $scope verify $(basename "$(dirname "$unit")")/$(basename "$unit"): clean"
}
