#!/usr/bin/env bash
# tools/shoot-dialogs.sh OUT EXE: run by ./run screenshots inside xvfb-run, in
# the Wine prefix of WINEPREFIX. Shows the two dialogs (102, 103) of the
# Windows build's show_dialog.exe in English and Korean and writes each as
# OUT/dialog-<id>-<en|ko>.png.
# Wine draws its own captions (there is no window manager), and Korean dialogs
# get a Hangul font under the names they ask for.
set -euo pipefail
out=$1 exe=$2
setsid wineserver -p </dev/null >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
for face in "굴림" "굴림체" "Gulim" "GulimChe"; do
  LANG=ko_KR.UTF-8 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "NanumGothic" /f >/dev/null 2>&1
done
for lang in en_US ko_KR; do
  for id in 102 103; do
    ready="$out/ready-$id-$lang" done="$out/done-$id-$lang" png="$out/dialog-$id-${lang%_*}.png"
    rm -f "$ready" "$done"
    LANG=$lang.UTF-8 LC_ALL=$lang.UTF-8 wine "$exe" $id "$(winepath -w "$ready")" "$(winepath -w "$done")" &
    pid=$!
    for _ in $(seq 600); do [ -s "$ready" ] && break; sleep 0.1; done
    [ -s "$ready" ] || { echo "dialog $id ($lang) did not show" >&2; kill $pid; exit 1; }
    read -r x y w h < "$ready"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$png"
    touch "$done"
    wait $pid
    rm -f "$ready" "$done"
    echo "$png"
  done
done
wineserver -k
