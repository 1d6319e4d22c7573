#!/bin/bash
# sway-session.sh [--layout LAYOUT] PROGRAM [TOOL...] [-- ARGS...]: runs PROGRAM with ARGS inside a
# headless sway session of its own (wlroots' headless backend with pixman rendering, one 1280x800 output,
# no input devices, wev mapped and focused, on a private session bus; its configuration in
# HALVEX_WL_DIR/sway.conf, its IPC socket in SWAYSOCK). With --layout the keyboards have the XKB layout
# LAYOUT: configured for sway's input devices, and as the XKB default of the session, which is what a
# virtual keyboard on a seat without a keyboard of its own types with. PROGRAM and the TOOLs are copied to the session's bin folder, first on PATH, so
# that the user reaches them wherever the build lies. As root the session and PROGRAM run as the
# unprivileged user halvex-wl (made if missing, its home the session's own), since sway refuses to run
# as root. PROGRAM finds the session's folder in HALVEX_WL_DIR and
# wev's log in HALVEX_WL_DIR/wev.log. Everything started here is stopped, and the folder removed.
set -eu

if [ "${1:-}" != --inside ]; then
    . "$(dirname "$0")/session-enter.sh"
    enter_session halvex-sway "$0" "$@"
fi

W=$2
shift 2
export XDG_RUNTIME_DIR=$W/run HOME=$W/home XDG_SESSION_TYPE=wayland HALVEX_WL_DIR=$W PATH=$W/bin:$PATH
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
pids=()
stop() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop EXIT
ready() { # ready SECONDS COMMAND...: waits until COMMAND succeeds
    local limit=$(($(date +%s) + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.05
    done
}
cat >"$W/sway.conf" <<EOC
output HEADLESS-1 resolution 1280x800 position 0 0 background #204060 solid_color
default_border none
xwayland disable
EOC
if [ -n "$HALVEX_WL_LAYOUT" ]; then
    echo "input * xkb_layout $HALVEX_WL_LAYOUT" >>"$W/sway.conf"
    export XKB_DEFAULT_LAYOUT=$HALVEX_WL_LAYOUT
fi
sway --config "$W/sway.conf" >"$W/sway.log" 2>&1 &
pids+=($!)
export SWAYSOCK=$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$!.sock
ready 20 sh -c 'ls "$XDG_RUNTIME_DIR"/wayland-* | grep -vq lock' ||
    { echo "sway-session: sway did not start"; cat "$W/sway.log"; exit 1; }
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -n 1)")
export WAYLAND_DISPLAY
stdbuf -oL wev >"$W/wev.log" 2>&1 &
pids+=($!)
ready 10 grep -aq "xdg_surface.*configure" "$W/wev.log" || { echo "sway-session: wev did not map"; cat "$W/sway.log"; exit 1; }
"$W/program" "$@"
