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
    # Plain paths from the installed reviv.pc, no folder walked up from pkgconfig/.
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    [ "$(pkg-config --variable=includedir reviv)" = /usr/include ] ||
      fail "reviv.pc includedir: $(pkg-config --variable=includedir reviv)"
    [ "$(pkg-config --variable=libdir reviv)" = "/usr/lib/$multiarch" ] ||
      fail "reviv.pc libdir: $(pkg-config --variable=libdir reviv)"
    flags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs reviv | sed "s/ *$//")
    [ "$flags" = "-I/usr/include -L/usr/lib/$multiarch -lreviv -lrudoz" ] || fail "pkg-config reviv: $flags"
    # The CMake package under both names users type, no prefix given.
    for name in Reviv reviv; do
      cmake -S "$(dirname "$SELF")/consumer" -B "$work/consumer-$name" -DREVIV_FIND_NAME=$name >"$work/cmake.log" 2>&1 &&
        cmake --build "$work/consumer-$name" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package($name)"; }
      REVIV_PIN=1234 "$work/consumer-$name/sign_example" /usr/lib/softhsm/libsofthsm2.so nobody "$work/softhsm2.conf" "$work/sig" \
        >"$work/run.log" 2>&1 || true
      grep -q 'certificate(s)' "$work/run.log" || { cat "$work/run.log"; fail "the find_package($name) example"; }
    done
    # examples/ alone, as a project of its own on the installed package.
    cmake -S "$(dirname "$SELF")/../../examples" -B "$work/example" >"$work/cmake.log" 2>&1 &&
      cmake --build "$work/example" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "examples/ on the package"; }
    "$work/example/reviv_example" /usr/lib/softhsm/libsofthsm2.so 1234 "$work/softhsm2.conf" "$work/sig" \
      >"$work/run.log" 2>&1 && { cat "$work/run.log"; fail "reviv_example signed on a token without a certificate"; }
    grep -q '^no certificate on the token' "$work/run.log" || { cat "$work/run.log"; fail "reviv_example"; }
    echo "debs: pkg-config gives $flags; find_package(Reviv) and find_package(reviv) build the examples"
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
