#!/usr/bin/env bash
# test_sign.sh ARCH DEPS_PREFIX WINEPREFIX VERSION UNSIGNED_ZIP
#
# Signing, as ./run package does with REVIV_SIGN_CERT and REVIV_SIGN_KEY: a
# throwaway self-signed code-signing certificate, the kit of ARCH made with
# it, then tests/kit/test_kit.sh on that kit with the certificate as the
# trusted root (both DLLs verify with osslsigncode, and still load and sign
# under Wine). UNSIGNED_ZIP, made without a key, must hold no signature.
set -euo pipefail
ARCH=$1
DEPS=$(realpath "$2")
WINEPFX=$(realpath "$3")
VERSION=$4
UNSIGNED=$(realpath "$5")
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
fail() { echo "sign: FAILED: $*" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/unsigned"
(cd "$WORK/unsigned" && unzip -q "$UNSIGNED")
for dll in "$WORK"/unsigned/*/bin/*.dll; do
  osslsigncode verify -in "$dll" >/dev/null 2>&1 && fail "$(basename "$dll") of a kit made without a key is signed"
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
  -subj "/CN=REVIV throwaway code signer" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
# One of the two alone is refused.
REVIV_SIGN_CERT=$WORK/cert.pem "$ROOT/tools/make-kit.sh" "$ARCH" "$DEPS" "$WINEPFX" "$WORK/half" >/dev/null 2>&1 &&
  fail "make-kit.sh signed with a certificate and no key"
REVIV_SIGN_CERT=$WORK/cert.pem REVIV_SIGN_KEY=$WORK/key.pem \
  "$ROOT/tools/make-kit.sh" "$ARCH" "$DEPS" "$WINEPFX" "$WORK/out" >"$WORK/make-kit.log" 2>&1 ||
  { cat "$WORK/make-kit.log"; fail "make-kit.sh with a signing key"; }
zip=$(tail -n 1 "$WORK/make-kit.log")
REVIV_KIT_CA=$WORK/cert.pem "$HERE/test_kit.sh" "$zip" "$VERSION" "$DEPS" "$WINEPFX" || fail "the signed kit"
echo "sign: the signed $(basename "$zip") verifies and runs"
