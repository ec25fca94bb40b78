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
# with OpenSSL, and the DLLs' version resource against VERSION.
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
for f in README.txt LICENSE.txt include/reviv.h include/rudoz.h bin/REVIV.dll bin/RUDOZ.dll \
         bin/REVIV.dll.debug bin/RUDOZ.dll.debug lib/REVIV.def lib/RUDOZ.def lib/REVIV.lib lib/RUDOZ.lib \
         lib/libREVIV.dll.a lib/libRUDOZ.dll.a; do
  [ -s "$KIT/$f" ] || fail "missing $f"
done

# The README of this kit's processor, with no line meant for the other one.
grep -q "^REVIV $VERSION for Windows ($WINEARCH)" "$KIT/README.txt" || fail "README.txt is not the $WINEARCH one"
grep -q '^\[win' "$KIT/README.txt" && fail "README.txt keeps lines marked for one kit"

for dll in REVIV RUDOZ; do
  $HOST-objdump -f "$KIT/bin/$dll.dll" | grep -q "file format $FORMAT\$" || fail "$dll.dll is not $FORMAT"
  # Stripped, with the debug file named by its link.
  $HOST-objdump -h "$KIT/bin/$dll.dll" | grep -q '\.debug_info' && fail "$dll.dll is not stripped"
  $HOST-objdump -h "$KIT/bin/$dll.dll.debug" | grep -q '\.debug_info' || fail "$dll.dll.debug has no debug information"
  link=$($HOST-objcopy --dump-section .gnu_debuglink=/dev/stdout "$KIT/bin/$dll.dll" 2>/dev/null | tr -d '\0' | head -c 64)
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
echo "kit: passed"
