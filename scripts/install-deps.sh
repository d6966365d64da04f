#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking
# nuvstream need. Skips what is installed; runs apt-get update only when
# something is missing. Uses sudo when not run as root.
set -euo pipefail

# One package per line; add new ones here.
PACKAGES=(
    build-essential
    cmake
    ninja-build
    pkg-config
    git
    libspdlog-dev
    libfmt-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libavcodec-dev
    libavutil-dev
    libswscale-dev
    libswresample-dev
    libavformat-dev
    libx264-dev
    libasound2-dev
    # TLS for RTSPS and the host's self-signed certificates.
    libssl-dev
    ffmpeg
    # GStreamer's RTSP client for the end-to-end tests: rtspsrc and the RTP
    # depayloaders (good), the H.264 and AAC decoders (libav).
    gstreamer1.0-tools
    gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good
    gstreamer1.0-libav
    clang
    libclang-rt-14-dev
    clang-tidy
    clang-format
    alsa-utils
    python3
    iproute2
    file
    lintian
    groff-base
    systemd
    # The GStreamer peer of the side-by-side benchmark (bench/gst_peer).
    libgstrtspserver-1.0-dev
    gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good
    gstreamer1.0-plugins-ugly
    # GStreamer's TLS (rtsps://) for the RTSPS end-to-end test.
    glib-networking
    # Real clients of the end-to-end tests.
    gstreamer1.0-tools
    gstreamer1.0-plugins-bad
    gstreamer1.0-libav
)
# Wanted but not required: a failure to install them does not stop the script.
OPTIONAL_PACKAGES=(
    tshark
)

log() { printf 'install-deps: %s\n' "$*"; }

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        log "need root (or sudo) to run: $*" >&2
        return 1
    fi
}

is_installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

missing_of() {
    local package
    for package in "$@"; do
        is_installed "$package" || printf '%s\n' "$package"
    done
}

apt_install() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

main() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        log "this script needs a Debian system with apt-get" >&2
        exit 1
    fi
    local -a missing optional
    mapfile -t missing < <(missing_of "${PACKAGES[@]}")
    mapfile -t optional < <(missing_of "${OPTIONAL_PACKAGES[@]}")
    local count
    count=$(printf '%s\n' "${PACKAGES[@]}" "${OPTIONAL_PACKAGES[@]}" | sort -u | wc -l)
    if [[ ${#missing[@]} -eq 0 && ${#optional[@]} -eq 0 ]]; then
        log "all $count packages are installed ($SECONDS s)"
        return 0
    fi
    log "installing: ${missing[*]} ${optional[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    # tshark asks whether non-root users may capture; answer it up front.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | as_root debconf-set-selections
    if [[ ${#missing[@]} -gt 0 ]]; then
        apt_install "${missing[@]}"
    fi
    if [[ ${#optional[@]} -gt 0 ]]; then
        apt_install "${optional[@]}" || log "optional packages not installed: ${optional[*]}" >&2
    fi
    log "$count packages present, $((${#missing[@]} + ${#optional[@]})) of them installed now ($SECONDS s)"
}

main "$@"
