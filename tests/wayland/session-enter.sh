# Sourced by gnome-session.sh and sway-session.sh, before their session starts. enter_session PREFIX SCRIPT
# [--layout LAYOUT] PROGRAM [TOOL...] [-- ARGS...] makes the session's folder (/tmp/PREFIX.*, removed at
# exit) with its runtime folder, home and bin folder, copies PROGRAM and the TOOLs there, and runs
# SCRIPT --inside FOLDER ARGS on a private session bus, with HALVEX_WL_LAYOUT set to LAYOUT. As root that
# runs as the unprivileged user halvex-wl (made if missing), since the compositors refuse or misbehave as
# root. Exits with SCRIPT's status.
enter_session() {
    local prefix=$1 script=$2 user=halvex-wl layout=
    shift 2
    if [ "${1:-}" = --layout ]; then
        layout=$2
        shift 2
    fi
    W=$(mktemp -d "/tmp/$prefix.XXXXXX")
    trap 'rm -rf "$W"' EXIT
    chmod 755 "$W"
    mkdir -m 700 "$W/run" "$W/home"
    mkdir "$W/bin"
    cp "$1" "$W/program"
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        cp "$1" "$W/bin/"
        shift
    done
    [ $# -gt 0 ] && shift
    local as=()
    if [ "$(id -u)" -eq 0 ]; then
        id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --home-dir /nonexistent "$user" 2>/dev/null ||
            id "$user" >/dev/null
        chown -R "$user:" "$W"
        as=(runuser -u "$user" --)
    fi
    local status=0
    "${as[@]}" env -i PATH="$PATH" LANG=C.UTF-8 HOME="$W/home" XDG_RUNTIME_DIR="$W/run" HALVEX_WL_LAYOUT="$layout" \
        dbus-run-session -- bash "$script" --inside "$W" "$@" || status=$?
    exit $status
}
