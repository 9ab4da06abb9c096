#!/usr/bin/env bash
# Line coverage per module, run by hand (no threshold, no gate): builds the coverage preset with
# clang, runs every test but the end-to-end journeys (the server binaries they start write their
# own profiles too), and prints the lines covered in each folder of src/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/env.sh
JOBS="${JOBS:-$(nproc)}"
BUILD=build-coverage

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$JOBS"
rm -rf "$BUILD/profiles"
mkdir -p "$BUILD/profiles"
# A failing test still leaves its profile; the figures are printed either way, and say so.
tests_failed=0
(cd "$BUILD" && LLVM_PROFILE_FILE="$PWD/profiles/%p-%m.profraw" \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$JOBS" -LE e2e --output-on-failure) || tests_failed=1
# A server that a test kills on purpose (SIGKILL) may leave a torn profile: it is named and skipped.
llvm-profdata merge -sparse --failure-mode=all "$BUILD"/profiles/*.profraw -o "$BUILD/coverage.profdata"

objects=()
for binary in "$BUILD"/tests/test_* "$BUILD"/tests/server/test_server "$BUILD"/hexwarden-server; do
  [ -x "$binary" ] && [ -f "$binary" ] || continue
  if [ "${#objects[@]}" -eq 0 ]; then objects+=("$binary"); else objects+=(-object "$binary"); fi
done
llvm-cov export -summary-only -instr-profile "$BUILD/coverage.profdata" "${objects[@]}" \
  > "$BUILD/coverage.json"
python3 - "$BUILD/coverage.json" "$PWD/src/" <<'PY'
import collections, json, os, sys
data, root = json.load(open(sys.argv[1])), sys.argv[2]
lines = collections.defaultdict(lambda: [0, 0])
for f in data["data"][0]["files"]:
    # ccache's base folder makes the paths relative to the build folder that compiled them
    # (build-coverage/../src/...), which may be another checkout's: the same source, by its hash.
    path = os.path.normpath(f["filename"])
    if "/src/" not in path:
        continue
    relative = path.rsplit("/src/", 1)[1]
    if not os.path.isfile(root + relative):
        continue
    module = relative.split("/")[0]
    module = module if "." not in module else "(top)"
    summary = f["summary"]["lines"]
    lines[module][0] += summary["covered"]
    lines[module][1] += summary["count"]
print(f"{'module':<12} {'lines':>7} {'covered':>8} {'share':>7}")
total = [0, 0]
for module, (covered, count) in sorted(lines.items()):
    total[0] += covered
    total[1] += count
    print(f"{module:<12} {count:>7} {covered:>8} {100 * covered / max(count, 1):>6.1f}%")
print(f"{'all':<12} {total[1]:>7} {total[0]:>8} {100 * total[0] / max(total[1], 1):>6.1f}%")
PY
if [ "$tests_failed" -ne 0 ]; then
  echo "some tests failed (listed above): these figures count only what they reached" >&2
  exit 1
fi
