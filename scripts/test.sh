#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
#   scripts/test.sh               plain build in build/
#   scripts/test.sh --sanitizers  the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#                                 (build-asan/), and the engine's threading tests under
#                                 ThreadSanitizer (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# Two ctest slots per core: a test that computes takes two (tests/CMakeLists.txt, test_schedule),
# one that mostly waits takes one.
slots=$((2 * jobs))
export QT_QPA_PLATFORM=offscreen

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

if [ "${1:-}" = "--sanitizers" ]; then
  # The clips and ffmpeg's own conversions the tests compare with are the same whichever build
  # reads them: the sanitized builds take the plain build's, made once, and make what is missing.
  export ORVELLE_TEST_MEDIA="${ORVELLE_TEST_MEDIA:-$PWD/build/testmedia}"
  cmake -DDIR="$ORVELLE_TEST_MEDIA" -P tests/common/PrepareTestMedia.cmake >/dev/null
  configure_and_build build-asan -DORVELLE_SANITIZE=address,undefined
  # LeakSanitizer's scan of dynamic TLS crashes on libraries that FFmpeg's dependencies bring in
  # with dlopen; leaks are still found without following __tls_get_addr.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j "$slots" --output-on-failure --timeout 600

  # Only the threading test programs (those labelled "threading", gathered by the CMake target
  # threading_tests) are built here.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_SANITIZE=thread \
    -DORVELLE_WITH_QT=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target threading_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan -L threading -j "$slots" --output-on-failure --timeout 600
else
  configure_and_build build
  ctest --test-dir build -j "$slots" --output-on-failure --timeout 600
fi
