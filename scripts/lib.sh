# Shared by the scripts: installing what is missing, building, a private X server.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages for building the viewer. The SDL 1.2 interface may come from either
# the compatibility layer or the classic library; whichever is there will do.
# Each format's packages are named where its file is built (its PACKAGES).
read -r -a format_packages <<<"$(sed -n 's/^picture_format(.*PACKAGES \([^A-Z)]*\).*/\1/p' \
    "$repo_root/src/picture/CMakeLists.txt" | tr '\n' ' ')"
build_packages=(cmake g++ make pkg-config libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
    libseccomp-dev zlib1g-dev liblcms2-dev libx11-dev libpango1.0-dev fonts-dejavu-core
    "${format_packages[@]}")
# For showing it without a display, and for the end-to-end tests.
headless_packages=(xvfb xdotool x11-apps imagemagick)
# The tests make pictures with other tools and check ours against their decoding.
test_packages=(libgtest-dev libx11-dev libxtst-dev libxdamage-dev python3-pil libjpeg-turbo-progs webp
    libheif-examples desktop-file-utils man-db libjxl-tools libopenjp2-tools librsvg2-bin qoi
    libraw-bin openexr colord-data icc-profiles-free libgs-common libavif-bin)
# For the sanitizer build and the fuzzer.
sanitize_packages=(clang libclang-rt-dev)
# For the loading benchmark, which the tests build too.
bench_packages=(libbenchmark-dev libstb-dev libx11-dev libspng-dev libjpeg-turbo-progs libjxl-tools
    libopenjp2-tools qoi)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# Installs the packages that are not there yet: as root directly, through sudo
# where it exists, and otherwise says what to run.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    if ! is_installed libsdl1.2-compat-dev && ! is_installed libsdl1.2-dev; then
        missing+=(libsdl1.2-compat-dev)
    fi
    [ ${#missing[@]} -eq 0 ] && return 0

    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Missing packages. As root, run:" >&2
            echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
        apt=(sudo "${apt[@]}")
    fi
    echo "Installing: ${missing[*]}"
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build BUILD_DIR BUILD_TYPE [CMAKE OPTIONS...]
configure_and_build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$repo_root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

# Opens a scratch folder ($work) and a private X server, and exports its
# DISPLAY. On exit both go, together with the program in $viewer_pid if any.
# -noreset: without it the server resets when its last client leaves, and a
# program connecting at that moment would find no display.
open_private_display() {
    work=$(mktemp -d)
    xvfb_pid=
    viewer_pid=
    trap close_private_display EXIT
    Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
}

close_private_display() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}

# find_viewer_window SECONDS: sets $window to the viewer's window once it is
# on screen and has stayed the same for a moment (the classic SDL 1.2 may
# replace the first one while it sets up its video mode), or to nothing when
# none does in time or the program in $viewer_pid ends.
find_viewer_window() {
    local found seen=0
    window=
    for _ in $(seq $(($1 * 10))); do
        found=$(xdotool search --onlyvisible --name '^SDL \+ OpenGL$' 2>/dev/null | head -n 1) || found=
        if [ -n "$found" ] && [ "$found" = "$window" ]; then
            seen=$((seen + 1))
            [ "$seen" -ge 3 ] && return 0
        else
            seen=0
        fi
        window=$found
        kill -0 "$viewer_pid" 2>/dev/null || break
        sleep 0.1
    done
    window=
}
