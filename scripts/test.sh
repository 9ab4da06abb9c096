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
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS"
(cd build && "${XVFB[@]}" ctest --output-on-failure -j "$JOBS")

echo "== clang-tidy (.clang-tidy: bugprone and performance checks) over src/"
if ! run-clang-tidy -p build -quiet -j "$JOBS" "$PWD/src/" >build/clang-tidy.log 2>&1; then
  grep -E "(warning|error): " build/clang-tidy.log || tail -n 20 build/clang-tidy.log
  exit 1
fi

echo "== packages"
bash scripts/check_packages.sh build

echo "== sanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
# End-to-end tests drive the real window through X and SDL, whose own allocations are not ours to
# check; they run in the normal build above.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "${XVFB[@]}" ctest --output-on-failure -j "$JOBS" -LE e2e)

echo "== thread sanitizer build"
# The client runs three threads: the network threads, their queues, the chunk pool and the
# application of received messages are where a race would lose or corrupt a world.
TSAN_TESTS=(test_base test_net test_protocol test_app)
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target "${TSAN_TESTS[@]}" test_server
for t in "${TSAN_TESTS[@]}"; do
  echo "-- $t"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build-tsan/tests/$t" --gtest_brief=1
done
# The server's own threads: the password-checking pool fed by logins from many connections at
# once, and the send thread. The server binary these tests start is the instrumented one; a race
# ends it, and the test that drove it fails.
SERVER_THREADED='ServerTest.*Login*:AbuseTest.Logins*:AbuseTest.Guesses*:AbuseTest.AQueuedBurst*'
SERVER_THREADED+=':AbuseTest.RepeatedFailures*:AbuseTest.Connections*:MembersTest.Disabling*'
echo "-- test_server ($SERVER_THREADED)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/server/test_server --gtest_brief=1 \
  --gtest_filter="$SERVER_THREADED"

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (${FUZZ_SECONDS}s each)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$JOBS" --target hw_fuzzers
  # The committed seeds are what the encoders write today.
  seeds="$(mktemp -d)"
  build-fuzz/tests/fuzz/make_fuzz_corpus "$seeds" >/dev/null
  diff -r "$seeds" tests/fuzz/corpus || {
    echo "tests/fuzz/corpus is stale: run build-fuzz/tests/fuzz/make_fuzz_corpus tests/fuzz/corpus"
    exit 1
  }
  rm -rf "$seeds"
  for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    echo "-- $name"
    # New inputs go to the first folder, a scratch one; the committed seeds are read only.
    found="$(mktemp -d)"
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 "$found" \
      "tests/fuzz/corpus/$name" 2>&1 | tail -n 3
    rm -rf "$found"
  done
fi

echo "== all tests passed"
