# Shared by run.sh and test.sh: install what is missing, then configure and build.

# Every Debian 12 package the build, the tests and the program need.
TOVREL_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-sqlite
    qt6-webengine-dev
    libcurl4-openssl-dev libssl-dev openssl
    libzstd-dev
    libgl-dev
    libbenchmark-dev
    qt6-translations-l10n
    fonts-liberation fonts-wqy-microhei
    xdg-utils
    # The package and its checks: dpkg-shlibdeps, desktop-file-validate, appstreamcli, lintian.
    dpkg-dev desktop-file-utils appstream lintian
)

ensure_packages() {
    local missing=() p
    for p in "${TOVREL_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Run as root or install sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

# Configures and builds. The steps are named as they start; the compiler's output goes to
# build/build.log (shown on failure), its progress to the terminal as "[ 42%] …" lines. With
# TOVREL_WARNINGS_AS_ERRORS=1 (CI) every warning fails the build, the window's included. The
# arguments name the targets to build (the two programs for run.sh); none builds everything.
build_all() {
    mkdir -p build
    local strict=() targets=() t
    [ "${TOVREL_WARNINGS_AS_ERRORS:-}" = 1 ] && strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
    for t in "$@"; do targets+=(--target "$t"); done
    echo "Configuring the build in build/ ..." >&2
    if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" >build/build.log 2>&1; then
        tail -n 60 build/build.log >&2
        echo "Configuring failed; the whole log is in build/build.log" >&2
        exit 1
    fi
    echo "Building ${*:-everything} (2 jobs; the first build takes several minutes) ..." >&2
    # Progress lines reach the terminal; everything goes to the log.
    set +e
    cmake --build build -j2 "${targets[@]}" 2>&1 | tee -a build/build.log |
        grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' >&2
    local status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
        tail -n 60 build/build.log >&2
        echo "The build failed; the whole log is in build/build.log" >&2
        exit 1
    fi
    echo "Build done." >&2
}
