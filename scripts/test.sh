#!/usr/bin/env bash
# Installs what is needed, then checks the format and builds and runs every test: a normal build
# (and its two Debian packages, checked), a build with AddressSanitizer + UndefinedBehaviorSanitizer,
# a ThreadSanitizer build of the modules shared between threads, and the fuzz targets for a bounded
# time. Warnings are errors throughout.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/env.sh
bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
XVFB=(xvfb-run -a -s "-screen 0 1280x1024x24")

echo "== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
(cd build && "${XVFB[@]}" ctest --output-on-failure -j "$JOBS")

echo "== packages"
bash scripts/check_packages.sh build

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHW_SANITIZE=ON -DHW_BENCH=OFF -DHW_WERROR=ON \
  >/dev/null
cmake --build build-asan -j "$JOBS"
# End-to-end tests drive the real window through X and SDL, whose own allocations are not ours to
# check; they run in the normal build above.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "${XVFB[@]}" ctest --output-on-failure -j "$JOBS" -LE e2e)

echo "== thread sanitizer build"
# The client runs three threads: the network threads, their queues, the chunk pool and the
# application of received messages are where a race would lose or corrupt a world.
TSAN_TESTS=(test_base test_net test_protocol test_app)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_TSAN=ON -DHW_BENCH=OFF \
  -DHW_WERROR=ON >/dev/null
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TESTS[@]}"
for t in "${TSAN_TESTS[@]}"; do
  echo "-- $t"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$t" --gtest_brief=1
done

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (${FUZZ_SECONDS}s each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHW_FUZZ=ON \
    -DHW_BENCH=OFF -DHW_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target hw_fuzzers
  for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    echo "-- $(basename "$fuzzer")"
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 2>&1 | tail -n 3
  done
fi

echo "== all tests passed"
