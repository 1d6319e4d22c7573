#!/bin/bash
# gnome-session.sh [--layout LAYOUT] PROGRAM [TOOL...] [-- ARGS...]: runs PROGRAM with ARGS inside a
# headless GNOME Wayland session of its own (mutter with one 1280x800 virtual monitor, PipeWire,
# WirePlumber and wev, on a private session bus). Bare mutter types with a US layout; with --layout its
# keymap has the XKB layout LAYOUT instead, set through libhalvex-mutter-layout.so, which must be one of
# the TOOLs. PROGRAM and the TOOLs are copied to the session's bin folder, first on PATH, so
# that the user reaches them wherever the build lies. As root the session and PROGRAM run as the
# unprivileged user halvex-wl (made if missing), since the compositor stack refuses or misbehaves as
# root. PROGRAM finds the session's folder in HALVEX_WL_DIR, wev's log in HALVEX_WL_DIR/wev.log and
# mutter's process id in HALVEX_WL_DIR/mutter.pid.
# Everything started here is stopped, and the folder removed.
set -eu

if [ "${1:-}" != --inside ]; then
    . "$(dirname "$0")/session-enter.sh"
    enter_session halvex-wl "$0" "$@"
fi

W=$2
shift 2
export XDG_RUNTIME_DIR=$W/run HOME=$W/home XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-halvex
export HALVEX_WL_DIR=$W GSETTINGS_BACKEND=memory PATH=$W/bin:$PATH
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
layout=()
if [ -n "$HALVEX_WL_LAYOUT" ]; then
    layout=(env LD_PRELOAD="$W/bin/libhalvex-mutter-layout.so" HALVEX_MUTTER_LAYOUT="$HALVEX_WL_LAYOUT")
fi
"${layout[@]}" mutter --headless --virtual-monitor 1280x800 --wayland --no-x11 --wayland-display "$WAYLAND_DISPLAY" \
    >"$W/mutter.log" 2>&1 &
pids+=($!)
echo $! >"$W/mutter.pid"
ready 20 gdbus introspect --session -d org.gnome.Mutter.ScreenCast -o /org/gnome/Mutter/ScreenCast ||
    { echo "gnome-session: mutter did not start"; cat "$W/mutter.log"; exit 1; }
pipewire >"$W/pipewire.log" 2>&1 &
pids+=($!)
ready 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "gnome-session: pipewire did not start"; exit 1; }
wireplumber >"$W/wireplumber.log" 2>&1 &
pids+=($!)
stdbuf -oL wev >"$W/wev.log" 2>&1 &
pids+=($!)
ready 10 grep -aq "xdg_surface.*configure" "$W/wev.log" || { echo "gnome-session: wev did not map"; exit 1; }
"$W/program" "$@"
