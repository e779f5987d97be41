# Sourced by the Windows comparisons: Wine for $WINEARCH (win32 or win64)
# with a throwaway prefix of our own in $work, quiet, without the Mono and
# Gecko installers (nothing here needs them, and there is no network).
# Sets $wine and $limit, defines winpath and compare_folders, and stops the
# Wine server on exit.
# A hung unload or render under Wine must fail the run, not stall it.
limit=${QUOR_WINE_TIMEOUT:-900}
export WINEPREFIX="$work/wineprefix-$WINEARCH"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# Debian's `wine` starts the 32-bit loader whenever wine32 is installed; the
# 64-bit one (package wine64) is called by its own name.
case "$WINEARCH" in
  win32) wine=wine ;;
  win64) wine=/usr/lib/wine/wine64
         export WINELOADER=$wine ;;
  *) echo "wine_env: unknown WINEARCH '$WINEARCH'" >&2; exit 2 ;;
esac
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  timeout "$limit" "$wine" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Unix paths as Wine sees them: the root is drive Z:.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# compare_folders LINUX WINDOWS: the same set of files on both sides, each
# with the same bytes; adds to $passed and $failed (no files: a failure).
compare_folders() {
  local name names
  names=$( (cd "$1" && ls; cd "$2" && ls) | sort -u)
  for name in $names; do
    if [ ! -f "$1/$name" ] || [ ! -f "$2/$name" ]; then
      echo "compare: $name exists on one side only" >&2
      failed=$((failed + 1))
    elif cmp "$1/$name" "$2/$name"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
  if [ -z "$names" ]; then
    echo "compare: no output files" >&2
    failed=$((failed + 1))
  fi
}
