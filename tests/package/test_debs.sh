#!/usr/bin/env bash
# test_debs.sh DIR VERSION
#
# The Debian packages in DIR as a user meets them, on a private copy of the
# machine: a mount namespace whose root is an overlay of / over a tmpfs, so
# that installing and purging leave the real system as it was and take no lock
# of its dpkg database. Inside: apt-get install ./*.deb, reviv --version, reviv
# demo from /usr/bin, a C program built with pkg-config alone calling the
# exports, then the packages purged and none of their files left.
set -euo pipefail
DIR=$(realpath "$1")
VERSION=$2
SELF=$(realpath "$0")
PACKAGES=(libreviv0 libreviv-dev reviv)
fail() { echo "debs: FAILED: $*" >&2; exit 1; }

case "${REVIV_DEBS_STEP:-outside}" in
  outside)
    [ "$(id -u)" -eq 0 ] || fail "needs root (mount namespace, overlay, chroot)"
    for p in "${PACKAGES[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && fail "$p is installed on the machine"
    done
    REVIV_DEBS_STEP=namespace unshare --mount --propagation private "$SELF" "$DIR" "$VERSION"
    # The machine itself never saw the packages.
    for p in "${PACKAGES[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && fail "$p leaked onto the machine"
    done
    [ ! -e /usr/bin/reviv ] || fail "/usr/bin/reviv leaked onto the machine"
    echo "debs: passed (in an overlay of /; the machine is untouched)"
    ;;
  namespace)
    top=$(mktemp -d /tmp/reviv-debs.XXXXXX)
    mount -t tmpfs tmpfs "$top"
    mkdir "$top/upper" "$top/work" "$top/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
    for m in proc sys dev; do mount --rbind "/$m" "$top/root/$m"; done
    status=0
    REVIV_DEBS_STEP=inside chroot "$top/root" "$SELF" "$DIR" "$VERSION" || status=$?
    # Leaving the namespace takes the mounts away; the folder goes now.
    umount -R "$top/root" 2>/dev/null || umount -l "$top/root" || true
    umount "$top" || umount -l "$top" || true
    rmdir "$top"
    exit $status
    ;;
  inside)
    cd "$DIR"
    debs=()
    for p in "${PACKAGES[@]}"; do debs+=("./${p}_${VERSION}_$(dpkg --print-architecture).deb"); done
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null || fail "apt-get install"
    [ "$(command -v reviv)" = /usr/bin/reviv ] || fail "reviv is not /usr/bin/reviv"
    [ "$(reviv --version)" = "reviv $VERSION" ] || fail "reviv --version: $(reviv --version)"
    reviv --help | head -1 | grep -q "^reviv $VERSION: " || fail "reviv --help's first line"
    echo "debs: $(reviv --version) from /usr/bin"
    # The tool is a client of the packaged library, whose private header is not installed.
    lib=$(ldd /usr/bin/reviv | sed -n 's/^.*libreviv\.so\.0 => \([^ ]*\) .*$/\1/p')
    [ -n "$lib" ] && [ "$(realpath "$lib")" = "$(realpath "$(dpkg -L libreviv0 | grep '/libreviv\.so\.0$')")" ] ||
      fail "reviv does not run on the packaged libreviv.so.0 (ldd: ${lib:-none})"
    ! dpkg -L libreviv-dev | grep -q private || fail "libreviv-dev installs a private header"
    work=$(mktemp -d)
    (cd "$work" && reviv demo >"$work/demo.log" 2>&1) || { cat "$work/demo.log"; fail "reviv demo"; }
    echo "debs: reviv demo ran"

    # A program of the user's: the installed header, pkg-config's flags, nothing else.
    # shellcheck disable=SC2046  # the flags are words
    cc -std=c11 -Wall -Werror -o "$work/pc_client" "$(dirname "$SELF")/pc_client.c" $(pkg-config --cflags --libs reviv) ||
      fail "building with pkg-config"
    mkdir "$work/tokens"
    printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >"$work/softhsm2.conf"
    export SOFTHSM2_CONF=$work/softhsm2.conf
    softhsm2-util --init-token --free --label debs --pin 1234 --so-pin 5678 >/dev/null
    "$work/pc_client" /usr/lib/softhsm/libsofthsm2.so 1234 || fail "the pkg-config client"
    echo "debs: a client built with pkg-config made a key pair on SoftHSM2"
    rm -rf "$work"

    files=$(dpkg -L "${PACKAGES[@]}")
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${PACKAGES[@]}" >/dev/null || fail "apt-get purge"
    for p in "${PACKAGES[@]}"; do
      ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed" || fail "$p still installed"
    done
    left=0
    while IFS= read -r f; do
      [ -n "$f" ] && [ "$f" != /. ] || continue
      if [ -L "$f" ] || [ -f "$f" ]; then
        echo "left: $f" >&2
        left=1
      elif [ -d "$f" ] && ! dpkg -S "$f" >/dev/null 2>&1; then
        echo "left: $f/" >&2
        left=1
      fi
    done <<<"$files"
    [ $left -eq 0 ] || fail "files of the packages are left after the purge"
    echo "debs: purged, $(wc -l <<<"$files") paths of the packages gone"
    ;;
esac
