#!/usr/bin/env bash
# test_kit.sh ZIP VERSION DEPS_PREFIX WINEPREFIX
#
# The Windows kit as an integrator meets it: unpacked into an empty folder, its
# checksums hold, its .lib files bind the names callers use to exports of the
# DLLs (the decorated names in reviv-*-win32.zip, exactly the plain names in
# reviv-*-win64.zip), and a C client built from the kit alone (headers, import
# library) for the kit's processor runs under Wine on SoftHSM2 for Windows of
# that processor (from DEPS_PREFIX, a 32-bit or 64-bit WINEPREFIX): Open,
# Login, a key pair, its certificate listed by GetDnList, ComputeSign verified
# with OpenSSL, and the DLLs' version resource against VERSION. Then the kit's
# example, built with MinGW and through the kit's CMake package (from a copy of
# examples/ alone, whose CMakeLists.txt names only files the kit holds), signs on that
# token, and once more on a REVIV.dll relinked with NOTICE.txt's command from
# relink/ and DEPS_PREFIX's libtasn1.a (the exports and imports unchanged).
# With REVIV_KIT_CA (a PEM certificate), both DLLs must carry an Authenticode
# signature that verifies up to it.
set -euo pipefail
ZIP=$(realpath "$1")
VERSION=$2
DEPS=$(realpath "$3")
export WINEPREFIX WINEARCH WINEDEBUG=-all
WINEPREFIX=$(realpath "$4")
HERE=$(cd "$(dirname "$0")" && pwd)
case "$ZIP" in
  *-win64.zip)
    HOST=x86_64-w64-mingw32 WINEARCH=win64 FORMAT=pei-x86-64
    # Debian keeps Wine's 64-bit loader off the PATH.
    WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
    ;;
  *) HOST=i686-w64-mingw32 WINEARCH=win32 WINE=wine FORMAT=pei-i386 ;;
esac
CC=$HOST-gcc
NM=$(command -v llvm-nm-14 || command -v llvm-nm)
READOBJ=$(command -v llvm-readobj-14 || command -v llvm-readobj)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "kit: FAILED: $*" >&2; exit 1; }

mkdir "$WORK/unpacked"
(cd "$WORK/unpacked" && unzip -q "$ZIP")
KIT=$WORK/unpacked/$(basename "$ZIP" .zip)
[ -d "$KIT" ] || fail "the zip holds no folder $(basename "$KIT")"
(cd "$KIT" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
[ "$(cd "$KIT" && find . -type f ! -name SHA256SUMS | wc -l)" -eq "$(wc -l <"$KIT/SHA256SUMS")" ] ||
  fail "SHA256SUMS does not list every file"
for f in README.txt LICENSE.txt NOTICE.txt API.txt include/reviv.h include/rudoz.h bin/REVIV.dll bin/RUDOZ.dll \
         bin/REVIV.dll.debug bin/RUDOZ.dll.debug lib/REVIV.def lib/RUDOZ.def lib/REVIV.lib lib/RUDOZ.lib \
         lib/libREVIV.dll.a lib/libRUDOZ.dll.a lib/cmake/reviv/revivConfig.cmake \
         lib/cmake/reviv/revivConfigVersion.cmake examples/reviv_example.c examples/CMakeLists.txt \
         relink/REVIV-objects.a licenses/libtasn1-COPYING.LESSER.txt licenses/mingw-w64.txt \
         licenses/gcc-runtime.txt bin/reviv.exe bin/reviv.exe.debug licenses/openssl-LICENSE.txt; do
  [ -s "$KIT/$f" ] || fail "missing $f"
done
# Every placeholder filled; the notices name what is linked in, at the versions built.
grep -l '@[A-Z_0-9]*@' "$KIT"/*.txt "$KIT"/lib/cmake/reviv/* && fail "a placeholder is left"
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$KIT/licenses/libtasn1-COPYING.LESSER.txt" || fail "no LGPL text"
grep -q 'Version 2.1' "$KIT/licenses/libtasn1-COPYING.LESSER.txt" || fail "the LGPL text is not version 2.1"
grep -q 'winpthreads' "$KIT/licenses/mingw-w64.txt" || fail "no winpthreads notice"
tasn1=$(sed -n 's/^upstream //p' "$DEPS/share/licenses/libtasn1/VERSION")
tasn1_debian=$(sed -n 's/^debian //p' "$DEPS/share/licenses/libtasn1/VERSION")
[ -n "$tasn1" ] && [ -n "$tasn1_debian" ] || fail "no libtasn1 version recorded in $DEPS"
grep -q "^libtasn1 $tasn1 (in REVIV.dll)" "$KIT/NOTICE.txt" || fail "NOTICE.txt does not name libtasn1 $tasn1"
grep -q "libtasn1-6 $tasn1_debian " "$KIT/NOTICE.txt" || fail "NOTICE.txt does not name Debian's $tasn1_debian"
tasn1_patches=$(sed -n 's/^patches //p' "$DEPS/share/licenses/libtasn1/VERSION")
grep -q "with the $tasn1_patches patches of" "$KIT/NOTICE.txt" || fail "NOTICE.txt does not say which of Debian's patches are in"
grep -q "reviv-$VERSION.tar.gz" "$KIT/NOTICE.txt" || fail "NOTICE.txt does not point to the source archive"
# The objects to relink with are REVIV's alone: libtasn1 is left to the user's library.
$HOST-nm "$KIT/relink/REVIV-objects.a" 2>/dev/null | grep -q ' T _\{0,1\}asn1_der_decoding$' &&
  fail "relink/REVIV-objects.a holds libtasn1"

# The README of this kit's processor, with no line meant for the other one.
grep -q "^REVIV $VERSION for Windows ($WINEARCH)" "$KIT/README.txt" || fail "README.txt is not the $WINEARCH one"
grep -q '^\[win' "$KIT/README.txt" && fail "README.txt keeps lines marked for one kit"

for dll in REVIV RUDOZ; do
  $HOST-objdump -f "$KIT/bin/$dll.dll" | grep -q "file format $FORMAT\$" || fail "$dll.dll is not $FORMAT"
  # Stripped, with the debug file named by its link.
  $HOST-objdump -h "$KIT/bin/$dll.dll" | grep -q '\.debug_info' && fail "$dll.dll is not stripped"
  $HOST-objdump -h "$KIT/bin/$dll.dll.debug" | grep -q '\.debug_info' || fail "$dll.dll.debug has no debug information"
  # Into a copy: objcopy without an output file rewrites its input (and would drop a signature).
  $HOST-objcopy --dump-section .gnu_debuglink="$WORK/$dll.link" "$KIT/bin/$dll.dll" "$WORK/$dll.copy" 2>/dev/null
  link=$(tr -d '\0' <"$WORK/$dll.link" | head -c 64)
  case "$link" in "$dll.dll.debug"*) ;; *) fail "$dll.dll links '$link'" ;; esac

  exports=$($HOST-objdump -p "$KIT/bin/$dll.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  symbols=$("$NM" "$KIT/lib/$dll.lib")
  imports=$("$READOBJ" "$KIT/lib/$dll.lib")
  if [ "$WINEARCH" = win32 ]; then
    # Each decorated export _f@N of the .def: the .lib defines _f@N and
    # __imp__f@N, importing f by undecorating, and f is an export of the DLL.
    names=$(sed -n 's/^[[:space:]]*\(_[A-Za-z0-9_]*@[0-9]*\)[[:space:]]*=.*/\1/p' "$KIT/lib/$dll.def")
    [ -n "$names" ] || fail "$dll.def lists no decorated name"
    for name in $names; do
      plain=${name#_}
      plain=${plain%@*}
      grep -q " T $name\$" <<<"$symbols" || fail "$dll.lib does not define $name"
      grep -q " T __imp_$name\$" <<<"$symbols" || fail "$dll.lib does not define __imp_$name"
      grep -q " $plain\$" <<<"$exports" || fail "$dll.dll does not export $plain"
    done
    kind=decorated type=undecorate
  else
    # No decoration on x86-64: the .def, the DLL's export table and the .lib's
    # imports are the same plain names, f imported as f, nothing else.
    names=$(awk '/^[ \t]*EXPORTS/ { e = 1; next } e && NF && $1 !~ /^;/ { print $1 }' "$KIT/lib/$dll.def" | LC_ALL=C sort)
    [ -n "$names" ] || fail "$dll.def lists no name"
    grep -q '[@=]' <<<"$names" && fail "$dll.def lists decorated names"
    [ "$(awk 'NF == 3 && $1 == "[" { print $3 }' <<<"$exports" | LC_ALL=C sort)" = "$names" ] ||
      fail "$dll.dll does not export exactly the names of $dll.def"
    [ "$(sed -n 's/^.* T __imp_//p' <<<"$symbols" | LC_ALL=C sort)" = "$names" ] ||
      fail "$dll.lib does not import exactly the names of $dll.def"
    [ "$(sed -n 's/^.* T //p' <<<"$symbols" | grep -v '^__imp_' | LC_ALL=C sort)" = "$names" ] ||
      fail "$dll.lib does not define exactly the names of $dll.def"
    [ "$(sed -n 's/^Arch: //p' <<<"$imports" | sort -u)" = x86_64 ] || fail "$dll.lib is not for x86-64"
    kind=plain type=name
  fi
  count=$(wc -w <<<"$names")
  [ "$(grep -c "Name type: $type\$" <<<"$imports")" -eq "$count" ] || fail "$dll.lib: not $count imports by $type"
  [ "$(grep -c 'Format: COFF-import-file' <<<"$imports")" -eq "$count" ] || fail "$dll.lib: not $count short imports"
  echo "kit: $dll.lib binds $count $kind names"
done

# The client, from the kit alone: its headers and the MinGW import libraries;
# then again through the Visual C++ .lib files, which GNU ld reads as well.
mkdir "$WORK/app"
cp "$KIT"/bin/*.dll "$WORK/app/"
$CC -std=c11 -Wall -Werror -O1 -I"$KIT/include" -o "$WORK/app/kit_client.exe" "$HERE/kit_client.c" \
  -L"$KIT/lib" -lREVIV -lRUDOZ -lversion
$CC -std=c11 -Wall -Werror -O1 -I"$KIT/include" -o "$WORK/app/kit_client_lib.exe" "$HERE/kit_client.c" \
  "$KIT/lib/REVIV.lib" "$KIT/lib/RUDOZ.lib" -lversion
# Through the .lib, the program imports the plain names from REVIV.dll.
$HOST-objdump -p "$WORK/app/kit_client_lib.exe" | sed -n '/DLL Name: REVIV.dll/,/DLL Name:/p' |
  grep -qw PXAPI_HSM_ComputeSign || fail "the client built with REVIV.lib does not import PXAPI_HSM_ComputeSign"
win() { printf 'Z:%s' "$1"; }
"$WINE" "$WORK/app/kit_client.exe" version "$VERSION" || fail "version resource"

export SOFTHSM2_CONF
MODULE=$(win "$DEPS/bin/softhsm2.dll")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/ca.key" -out "$WORK/ca.pem" -subj "/CN=Kit CA" -days 30 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$WORK/any.key" -out "$WORK/any.csr" -subj "/C=KR/O=Test/CN=Kim" 2>/dev/null
printf 'keyUsage=digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash\n' >"$WORK/ext.cnf"
# What CKM_RSA_PKCS signs: the SHA-256 DigestInfo of the message.
printf 'signed through the Windows kit' >"$WORK/message"
{ printf '3031300d060960864801650304020105000420'; openssl dgst -sha256 -r "$WORK/message" | cut -c1-64; } |
  xxd -r -p >"$WORK/data.bin"

# cycle CLIENT: on a throwaway SoftHSM2 for Windows token, CLIENT makes a
# signing pair, stores its certificate, lists it and signs by its name.
cycle() {
  local client=$1 d=$WORK/$1
  mkdir -p "$d/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$(win "$d/tokens")" >"$d/softhsm2.conf"
  SOFTHSM2_CONF=$(win "$d/softhsm2.conf")
  "$WINE" "$DEPS/bin/softhsm2-util.exe" --module "$MODULE" --init-token --free --label kit --pin 1234 --so-pin 5678 >/dev/null
  cp "$WORK/data.bin" "$d/"
  "$WINE" "$WORK/app/$client.exe" genkey "$MODULE" 1234 "$(win "$d")" || fail "$client genkey"
  # The pair's certificate, the key identifier as its SKI (both the SHA-1 of the RSAPublicKey).
  openssl rsa -RSAPublicKey_in -inform DER -in "$d/pub.der" -pubout -out "$d/pub.pem" 2>/dev/null
  openssl x509 -req -in "$WORK/any.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -force_pubkey "$d/pub.pem" -extfile "$WORK/ext.cnf" -days 30 -outform DER -out "$d/cert.der" 2>/dev/null
  [ "$(openssl x509 -inform DER -in "$d/cert.der" -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :' | tr 'A-F' 'a-f')" = \
    "$(od -An -tx1 "$d/keyid.bin" | tr -d ' \n')" ] || fail "the key identifier is not the SHA-1 of the public key"
  "$WINE" "$WORK/app/$client.exe" sign "$MODULE" 1234 "$(win "$d")" || fail "$client sign"
  openssl dgst -sha256 -verify "$d/pub.pem" -signature "$d/sig.bin" "$WORK/message" >/dev/null ||
    fail "$client: the signature does not verify"
  echo "kit: $client: signature verified"
}
cycle kit_client
cycle kit_client_lib

# The example, as its first lines tell an integrator to build it: with MinGW
# and the import libraries, and with CMake through the kit's package (a
# toolchain file that names the compilers and nothing else).
mkdir "$WORK/example" "$WORK/example-cmake"
cp "$KIT"/bin/*.dll "$WORK/example/"
(cd "$KIT" && $CC -std=c11 -Wall -Wextra -Werror -Iinclude -o "$WORK/example/reviv_example.exe" \
   examples/reviv_example.c -Llib -lREVIV -lRUDOZ) || fail "the example does not build with MinGW"
cat >"$WORK/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $HOST-gcc)
TOOLCHAIN
# The kit's CMakeLists.txt names only what the kit holds, and builds from a
# copy of the examples folder alone, outside the kit, on the kit's package.
names=$(grep -oE '[A-Za-z0-9_./-]+\.(c|cc|cpp|h)\b' "$KIT/examples/CMakeLists.txt" | LC_ALL=C sort -u)
[ -n "$names" ] || fail "examples/CMakeLists.txt names no source"
for name in $names; do
  [ -s "$KIT/examples/$name" ] || fail "examples/CMakeLists.txt names $name, which the kit does not hold"
done
cp -r "$KIT/examples" "$WORK/examples-alone"
cmake -S "$WORK/examples-alone" -B "$WORK/example-build" -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$KIT" -DCMAKE_C_FLAGS="-Wall -Werror" >"$WORK/cmake.log" 2>&1 &&
  cmake --build "$WORK/example-build" >>"$WORK/cmake.log" 2>&1 || { cat "$WORK/cmake.log"; fail "the example through CMake"; }
grep -q "reviv_DIR:PATH=$KIT/lib/cmake/reviv\$" "$WORK/example-build/CMakeCache.txt" || fail "CMake took another reviv"
cp "$WORK/example-build/reviv_example.exe" "$KIT"/bin/*.dll "$WORK/example-cmake/"
# A 64-bit project does not take the 32-bit kit, nor the other way round.
probe() {  # probe POINTER_SIZE: prints the version file's verdict for a project of that width
  printf 'set(WIN32 1)\nset(CMAKE_SIZEOF_VOID_P %s)\nset(PACKAGE_FIND_VERSION %s)\nset(PACKAGE_FIND_VERSION_MAJOR %s)\n%s\n%s\n' \
    "$1" "$VERSION" "${VERSION%%.*}" "include($KIT/lib/cmake/reviv/revivConfigVersion.cmake)" \
    'message("${PACKAGE_VERSION_COMPATIBLE} ${PACKAGE_VERSION_UNSUITABLE}")' >"$WORK/probe.cmake"
  cmake -P "$WORK/probe.cmake" 2>&1
}
own_size=4
[ "$WINEARCH" = win64 ] && own_size=8
[ "$(probe $own_size)" = "TRUE " ] || fail "the CMake package refuses its own processor: $(probe $own_size)"
[ "$(probe $((12 - own_size)))" = "TRUE TRUE" ] || fail "the CMake package takes the other processor"

# The relinked REVIV.dll: NOTICE.txt's command, in a copy of the kit, with the
# libtasn1.a the kit was built with as the user's own.
mkdir "$WORK/relinked"
cp -r "$KIT" "$WORK/relink-kit"
cp "$DEPS/lib/libtasn1.a" "$WORK/relink-kit/"
relink=$(tr -d '\r' <"$KIT/NOTICE.txt" | grep "^$HOST-g++")
[ "$(wc -l <<<"$relink")" -eq 1 ] || fail "NOTICE.txt holds no single relink command"
(cd "$WORK/relink-kit" && rm -f REVIV.dll && eval "$relink") >"$WORK/relink.log" 2>&1 ||
  { cat "$WORK/relink.log"; fail "the relink command"; }
table() { $HOST-objdump -p "$1" | sed -n -e '/\[Ordinal\/Name Pointer\] Table/,/^$/p' -e '/DLL Name:/p'; }
[ "$(table "$WORK/relink-kit/REVIV.dll")" = "$(table "$KIT/bin/REVIV.dll")" ] ||
  fail "the relinked REVIV.dll has other exports or imports"
cp "$WORK/example/reviv_example.exe" "$WORK/relink-kit/REVIV.dll" "$KIT/bin/RUDOZ.dll" "$WORK/relinked/"

# Each build of the example signs on kit_client's token with its listed certificate.
d=$WORK/kit_client
SOFTHSM2_CONF=$(win "$d/softhsm2.conf")
for app in example example-cmake relinked; do
  "$WINE" "$WORK/$app/reviv_example.exe" "$MODULE" 1234 "$(win "$d/data.bin")" "$(win "$d/$app.sig")" \
    >"$WORK/$app.log" 2>&1 || { cat "$WORK/$app.log"; fail "reviv_example ($app)"; }
  grep -q '^signed with cn=Kim' "$WORK/$app.log" || { cat "$WORK/$app.log"; fail "reviv_example ($app) output"; }
  openssl dgst -sha256 -verify "$d/pub.pem" -signature "$d/$app.sig" "$WORK/message" >/dev/null ||
    fail "reviv_example ($app): the signature does not verify"
  echo "kit: reviv_example ($app): signature verified"
done

# The tool, run from the unpacked kit alone: stripped, of the kit's kind, importing
# RUDOZ.dll and Windows' own DLLs; its version, a certificate read offline, and
# the tokens of SoftHSM2 for Windows.
TOOL=$KIT/bin/reviv.exe
$HOST-objdump -f "$TOOL" | grep -q "file format $FORMAT\$" || fail "reviv.exe is not $FORMAT"
$HOST-objdump -h "$TOOL" | grep -q '\.debug_info' && fail "reviv.exe is not stripped"
imports=$($HOST-objdump -p "$TOOL" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
for dll in $imports; do
  case "$dll" in
    RUDOZ.DLL | KERNEL32.DLL | USER32.DLL | GDI32.DLL | ADVAPI32.DLL | SHELL32.DLL | WS2_32.DLL | CRYPT32.DLL | \
      BCRYPT.DLL | COMCTL32.DLL | COMDLG32.DLL | MSVCRT.DLL | OLE32.DLL | API-MS-WIN-*) ;;
    *) fail "reviv.exe imports $dll, which the kit does not hold" ;;
  esac
done
[ "$("$WINE" "$TOOL" --version | tr -d '\r')" = "reviv $VERSION" ] || fail "reviv.exe --version"
openssl x509 -in "$WORK/ca.pem" -outform DER -out "$WORK/ca.der"
"$WINE" "$TOOL" certinfo "$(win "$WORK/ca.der")" >"$WORK/certinfo.log" 2>&1 || { cat "$WORK/certinfo.log"; fail "reviv.exe certinfo"; }
grep -q 'cn=Kit CA' "$WORK/certinfo.log" || { cat "$WORK/certinfo.log"; fail "reviv.exe certinfo output"; }
SOFTHSM2_CONF=$(win "$WORK/kit_client/softhsm2.conf")
"$WINE" "$TOOL" tokens --module "$MODULE" >"$WORK/tokens.log" 2>&1 || { cat "$WORK/tokens.log"; fail "reviv.exe tokens"; }
grep -q ' kit ' "$WORK/tokens.log" || { cat "$WORK/tokens.log"; fail "reviv.exe tokens output"; }
echo "kit: reviv.exe: --version, certinfo and tokens"

if [ -n "${REVIV_KIT_CA:-}" ]; then
  for file in REVIV.dll RUDOZ.dll reviv.exe; do
    osslsigncode verify -CAfile "$REVIV_KIT_CA" -in "$KIT/bin/$file" >"$WORK/verify.log" 2>&1 ||
      { cat "$WORK/verify.log"; fail "$file: the signature does not verify"; }
  done
  echo "kit: both DLLs and reviv.exe carry an Authenticode signature that verifies"
fi
echo "kit: passed"
