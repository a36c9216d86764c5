# Shared by the scripts: installs what is missing on a Debian 12 machine.
# Sourced, not run.

QZ_PACKAGES=(
  build-essential cmake pkg-config ccache
  libgtest-dev libbenchmark-dev nlohmann-json3-dev libstb-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libsodium-dev
  curl unzip zip ffmpeg mpv python3 procps webp libjpeg-turbo-progs imagemagick
  # The desktop window (qz-nuvalto --window, scripts/run with a display).
  libsdl2-dev
  # File system images for the power-cut tests of an update (run as root).
  dosfstools e2fsprogs
)

# ccache keys compilations by paths relative to the checkout, so a fresh
# clone in another folder reuses what an earlier one compiled.
if [ -n "${QZ_ROOT:-}" ]; then
  export CCACHE_BASEDIR="$QZ_ROOT"
  export CCACHE_NOHASHDIR=1
fi

qz_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages given (default: QZ_PACKAGES) that are not installed yet.
qz_ensure_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${QZ_PACKAGES[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  qz_sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive qz_sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The arm64 architecture in dpkg, for the device build's libraries and the
# emulated handheld's packages.
qz_ensure_arm64_arch() {
  dpkg --print-foreign-architectures | grep -qx arm64 && return 0
  echo "Adding the arm64 architecture to dpkg"
  qz_sudo dpkg --add-architecture arm64
  # The new architecture's package lists must be fetched before an install.
  qz_sudo apt-get update -qq
}

# The host build that the tests run in (build/): black-box tests talk to
# loopback servers that they start on these ports, and skip themselves in a
# build without them. CI turns warnings into errors.
QZ_LOOPBACK_ARGS=(-DQZ_CATALOG_BASE_URL=http://127.0.0.1:18931 -DQZ_UPDATE_BASE_URL=http://127.0.0.1:18932)
QZ_WERROR=OFF
[ "${CI:-}" = "true" ] && QZ_WERROR=ON
QZ_TEST_BUILD_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_WERROR=$QZ_WERROR "${QZ_LOOPBACK_ARGS[@]}")

qz_jobs() { nproc 2>/dev/null || echo 2; }
# How many tests ctest runs at once. Most of them wait on real time (a stream
# played at its own rate, a time-out run out) rather than on the processor, so
# three per core finish the suite in less than half the time; the fixed-port
# programs run side by side too, each in a network namespace of its own.
# QZ_TEST_JOBS overrides it.
qz_test_jobs() { echo "${QZ_TEST_JOBS:-$(( $(qz_jobs) * 3 ))}"; }

# Configures (once) and builds a build directory: qz_build DIR [cmake args...]
qz_build() {
  local dir=$1; shift
  cmake -S "$QZ_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(qz_jobs)"
}
