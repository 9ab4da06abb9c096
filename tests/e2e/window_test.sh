#!/usr/bin/env bash
# The client's window on a virtual display of its own: it opens titled "Hexwarden" at 1024 x 768,
# shows the parchment background, and closes with exit code 0 when Escape is held.
#   window_test.sh CLIENT ARTIFACT_DIR [CLIENT_ARGS...]
set -uo pipefail

CLIENT="$1"
ARTIFACTS="$2"
shift 2
mkdir -p "$ARTIFACTS"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# A display of our own, so that no other window called "Hexwarden" can be found by mistake.
DISPLAY_FILE="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$DISPLAY_FILE" 2>/dev/null &
XVFB_PID=$!
CLIENT_PID=""
cleanup() {
    [ -n "$CLIENT_PID" ] && kill "$CLIENT_PID" 2>/dev/null
    kill "$XVFB_PID" 2>/dev/null
    rm -f "$DISPLAY_FILE"
}
trap cleanup EXIT

for _ in $(seq 100); do
    [ -s "$DISPLAY_FILE" ] && break
    sleep 0.1
done
[ -s "$DISPLAY_FILE" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$DISPLAY_FILE")"

"$CLIENT" "$@" >"$ARTIFACTS/client.log" 2>&1 &
CLIENT_PID=$!

WINDOW="$(timeout 30 xdotool search --sync --name '^Hexwarden$' | head -n1)"
[ -n "$WINDOW" ] || fail "no window titled Hexwarden within 30 s"

eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
echo "window $WINDOW at $X,$Y size ${WIDTH}x${HEIGHT}"
[ "$WIDTH" = 1024 ] && [ "$HEIGHT" = 768 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1024x768"

# Give the first frames time to reach the screen, then look at the middle of the window.
SHOT="$ARTIFACTS/window.png"
PIXEL=""
for _ in $(seq 50); do
    sleep 0.2
    import -window root "$SHOT" 2>/dev/null || continue
    PIXEL="$(convert "$SHOT" -format "%[fx:int(255*p{$((X + 512)),$((Y + 384))}.r)],%[fx:int(255*p{$((X + 512)),$((Y + 384))}.g)],%[fx:int(255*p{$((X + 512)),$((Y + 384))}.b)]" info:)"
    [ "$PIXEL" = "231,215,177" ] && break
done
echo "middle pixel: $PIXEL"
[ "$PIXEL" = "231,215,177" ] || fail "middle of the window is ($PIXEL), not parchment (231,215,177)"

# raylib only sees a key held across a frame. (No --sync on the move: the pointer may already be
# there, and xdotool would then wait for a motion that never comes.)
xdotool mousemove $((X + 512)) $((Y + 384))
xdotool windowfocus "$WINDOW" 2>/dev/null
xdotool keydown Escape
sleep 0.2
xdotool keyup Escape

for _ in $(seq 100); do
    kill -0 "$CLIENT_PID" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$CLIENT_PID" 2>/dev/null && fail "client still running 10 s after Escape"
wait "$CLIENT_PID"
STATUS=$?
CLIENT_PID=""
[ "$STATUS" = 0 ] || fail "client exited with $STATUS"
echo "PASS"
