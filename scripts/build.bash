# SPDX-License-Identifier: MIT
# Sourced by the scripts that build: the one way they configure and build a
# tree. Configure and build chatter goes to standard error.
#   source "$root/scripts/build.bash"
#   build_tree BUILD_DIR [CMAKE_OPTION...] [-- TARGET...]
build_tree() {
  local build="$1"
  shift
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" -B "$build" \
    "${options[@]}" >&2
  cmake --build "$build" "${targets[@]}" -j "$(nproc)" >&2
}
