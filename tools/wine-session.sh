# Sourced by the scripts that run the Windows programs under Wine. A private
# work directory holding its own Wine prefix, and optionally a private X
# server; both go when the script ends, however it ends.

# Makes $work (kelvask-NAME.XXXXXX under $TMPDIR) and sets the cleanup traps.
wine_session_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelvask-$1.XXXXXX")
    xvfb_pid=
    trap wine_session_end EXIT
    trap 'exit 130' INT TERM
}

wine_session_end() {
    WINEPREFIX=$work/wine wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$work"
}

# Starts Xvfb on the first free display (-noreset keeps it up between the
# programs) and exports DISPLAY; fails if it does not come up.
wine_session_start_x() {
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || return 1
    export DISPLAY=":$(head -n1 "$work/display")"
}
