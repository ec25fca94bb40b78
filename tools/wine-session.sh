#!/usr/bin/env bash
# wine-session.sh start PREFIX [ARCH]  makes the Wine prefix PREFIX once (ARCH
#                                       win32, the default, or win64; null
#                                       graphics driver: dialogs need no X
#                                       server) and starts a persistent
#                                       wineserver with Wine's services, so
#                                       that programs start fast
# wine-session.sh stop PREFIX          ends that wineserver and everything it runs
set -euo pipefail
action=$1
export WINEPREFIX WINEARCH
WINEPREFIX=$(realpath -m "$2")
WINEARCH=${3:-win32}
export WINEDEBUG=-all
# A 64-bit prefix runs its programs through Wine's 64-bit loader.
wine=wine
# (Debian keeps it off the PATH.)
if [ "$WINEARCH" = win64 ]; then
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
fi
# No Mono or Gecko installers in the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

detached() { setsid "$@" </dev/null >/dev/null 2>&1; }

case "$action" in
  start)
    if [ ! -e "$WINEPREFIX/.reviv-ready" ]; then
      t0=$(date +%s)
      mkdir -p "$(dirname "$WINEPREFIX")"
      detached wineboot -i
      detached "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
      wineserver -w
      touch "$WINEPREFIX/.reviv-ready"
      echo "wine prefix made in $(( $(date +%s) - t0 )) s"
    fi
    # Fails when this prefix's server is already running, which is as good.
    detached wineserver -p || true
    # Wine's services start with the first program; later ones find them running.
    detached "$wine" cmd /c exit
    ;;
  stop)
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
