# Debian packages each job needs; sourced by scripts/test and scripts/demo.
# shellcheck disable=SC2034
BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config binutils)
