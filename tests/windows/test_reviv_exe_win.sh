#!/usr/bin/env bash
# test_reviv_exe_win.sh WINE_RUN ARCH WINEPREFIX REVIV_EXE DEPS_PREFIX
#
# reviv.exe under Wine on SoftHSM2 built for Windows: the version, certinfo and
# dn2der offline, tokens, an NPKI folder laid in the user's
# AppData\LocalLow\NPKI imported with --password-stdin --pin-stdin, listed and
# signed by its Hangul name (the signature checked by this machine's openssl),
# verified, the certificate and a random value read back, a wrong password and a wrong PIN storing nothing
# (the token read by Linux pkcs11-tool through SoftHSM2 of Linux, which keeps
# the same files), a .pfx, and the Hangul name in a Korean console's CP949.
set -uo pipefail
WINE_RUN=$1 ARCH=$2 PREFIX=$3 EXE=$4 DEPS=$5
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# A path of this machine as Wine shows it.
win() { echo "Z:${1//\//\\}"; }
# reviv.exe ARGS...: its standard output in $WORK/out, standard error in $WORK/err, the status in $status.
reviv() {
  env ${REVIV_ENV:-} "$WINE_RUN" "$ARCH" "$PREFIX" "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" <"$WORK/in"
  status=$?
}
input() { printf "$@" >"$WORK/in"; }
expect() {  # expect STATUS TEXT WHAT: status and a text on stdout or stderr
  if [ "$status" = "$1" ] && grep -qaF -- "$2" "$WORK/out" "$WORK/err"; then
    pass "$3"
  else
    fail "$3 (status $status, wanted $1 and '$2')"
    sed 's/^/  | /' "$WORK/out" "$WORK/err"
  fi
}
MODULE=$(win "$DEPS/bin/softhsm2.dll")
mkdir -p "$WORK/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$(win "$WORK/tokens")" \
  >"$WORK/softhsm2.conf"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$WORK/tokens" >"$WORK/linux.conf"
export SOFTHSM2_CONF REVIV_MODULE
SOFTHSM2_CONF=$(win "$WORK/softhsm2.conf")
# Every object on the token, as Linux pkcs11-tool reads it.
objects() {
  SOFTHSM2_CONF=$WORK/linux.conf pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --token-label test \
    --login --pin 1234 -O 2>/dev/null | grep -c 'Object;'
}

input ''
reviv --version
expect 0 "reviv " "--version"

# The name in the wide command line, in UTF-8 in the DER.
reviv dn2der "cn=홍길동,o=Test,c=KR"
expect 0 "ed998deab8b8eb8f99" "dn2der of a Hangul name from the wide command line"

# A certificate authority and an NPKI certificate with a Hangul name, by openssl.
NAME="cn=홍길동()0001,ou=personal4IB,o=yessign,c=KR"
cd "$WORK"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj "/CN=Test CA" -days 30 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout user.key -out user.csr -utf8 \
  -subj "/C=KR/O=yessign/OU=personal4IB/CN=홍길동()0001" 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash\n' >ext
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile ext -outform DER \
  -out signCert.der 2>/dev/null
openssl x509 -inform DER -in signCert.der -pubkey -noout >pub.pem
openssl x509 -inform DER -in signCert.der -out signCert.pem
openssl pkcs12 -export -in signCert.pem -inkey user.key -out bank.pfx -passout 'pass:qwer1234!'
# Where Korean Windows software keeps it: %USERPROFILE%\AppData\LocalLow\NPKI\<CA>\USER\<name>.
users=$PREFIX/drive_c/users
profile=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
[ -n "$profile" ] || { echo "FAIL: no user in $users"; exit 1; }
npki="$profile/AppData/LocalLow/NPKI/yessign/USER/cn=홍길동()0001,ou=personal4IB"
rm -rf "$profile/AppData/LocalLow/NPKI"
mkdir -p "$npki"
trap 'rm -rf "$WORK" "$profile/AppData/LocalLow/NPKI"' EXIT
cp signCert.der "$npki/"
openssl pkcs8 -topk8 -v2 seed-cbc -provider legacy -provider default -in user.key -outform DER \
  -out "$npki/signPri.key" -passout 'pass:qwer1234!'
FOLDER="C:\\users\\$(basename "$profile")\\AppData\\LocalLow\\NPKI\\yessign\\USER\\cn=홍길동()0001,ou=personal4IB"

reviv certinfo "$(win "$WORK/signCert.der")"
expect 0 "cn=Test CA" "certinfo of a DER file"

"$WINE_RUN" "$ARCH" "$PREFIX" "$(win "$DEPS/bin/softhsm2-util.exe")" --init-token --free --label test --pin 1234 \
  --so-pin 5678 >/dev/null 2>&1 || fail "softhsm2-util --init-token"

reviv tokens --module "$MODULE"
expect 0 "test " "tokens on SoftHSM2 for Windows"
# Without --module the known drivers of the system directory, of which this prefix has none.
REVIV_MODULE=
reviv tokens
expect 1 "no known driver in the system directory" "tokens without --module tries the system directory"
REVIV_MODULE=$MODULE
reviv space
expect 0 "private memory" "space"

# A wrong password and a wrong PIN: refused, nothing stored.
input 'wrong-password\n1234\n'
reviv import --password-stdin --pin-stdin "$FOLDER"
expect 1 "wrong password" "a wrong password is refused"
[ "$(objects)" = 0 ] && pass "nothing stored after a wrong password" || fail "objects after a wrong password"
input 'qwer1234!\n9999\n'
reviv import --password-stdin --pin-stdin "$FOLDER"
expect 1 "wrong PIN" "a wrong PIN is refused"
[ "$(objects)" = 0 ] && pass "nothing stored after a wrong PIN" || fail "objects after a wrong PIN"

input 'qwer1234!\n1234\n'
start=$(date +%s%N)
reviv import --password-stdin --pin-stdin "$FOLDER"
echo "one import under Wine: $((($(date +%s%N) - start) / 1000000)) ms"
expect 0 "stored the signing certificate, private key and public key" "import of the NPKI folder in AppData\\LocalLow"
[ "$(objects)" = 3 ] && pass "three objects on the token" || fail "objects after the import: $(objects)"

input '1234\n'
reviv list --json --all --pin-stdin
expect 0 "\"name\":\"$NAME-00\"" "list --json --all shows the Hangul name"

echo "signed by reviv.exe" >"$WORK/message"
input '1234\n'
reviv sign --pin-stdin --dn "$NAME-00" --in "$(win "$WORK/message")" --out "$(win "$WORK/message.sig")"
expect 0 "signature 256 bytes" "sign by the Hangul name"
openssl dgst -sha256 -verify "$WORK/pub.pem" -signature "$WORK/message.sig" "$WORK/message" >/dev/null &&
  pass "the signature verifies with openssl" || fail "the signature does not verify with openssl"

input '1234\n'
reviv verify --pin-stdin --dn "$NAME-00" --in "$(win "$WORK/message")" --sig "$(win "$WORK/message.sig")"
expect 0 "signature valid" "verify on the token"

input '1234\n'
reviv get --pin-stdin --dn "$NAME-00" --what signCert --out "$(win "$WORK/back.der")"
cmp -s "$WORK/back.der" "$WORK/signCert.der" && pass "get signCert reads the certificate back" ||
  fail "get signCert (status $status)"

# The identity random value under the name, stored and read back.
head -c 20 /dev/urandom >"$WORK/random"
input '1234\n'
reviv put --pin-stdin --dn "$NAME-00" --kind 7 --in "$(win "$WORK/random")"
expect 0 "" "put of the random value"
input '1234\n'
reviv get --pin-stdin --dn "$NAME-00" --what random --out "$(win "$WORK/random.back")"
cmp -s "$WORK/random" "$WORK/random.back" && pass "the random value read back" || fail "get random (status $status)"

# A Korean console: the name in CP949, as cmd.exe shows it (Wine takes code
# page 949 from the locale's name, which this machine need not have).
input '1234\n'
REVIV_ENV=LC_ALL=ko_KR.EUC-KR reviv list --pin-stdin
euckr=$(printf '%s' "$NAME-00" | iconv -f UTF-8 -t EUC-KR)
if [ "$status" = 0 ] && grep -qaF -- "$euckr" "$WORK/out"; then
  pass "the Hangul name in CP949 on a Korean console"
else
  fail "the Hangul name on a Korean console (status $status)"
  od -c "$WORK/out" | head -n 8
fi

# The .pfx in place of the folder's entry.
input '1234\n'
reviv delete --pin-stdin --dn "$NAME-00" --kind 8
expect 0 "deleted 4 objects" "delete"
input 'qwer1234!\n1234\n'
reviv import --password-stdin --pin-stdin "$(win "$WORK/bank.pfx")"
expect 0 "stored the signing certificate, private key and public key" "import of a .pfx"
[ "$(objects)" = 3 ] && pass "three objects after the .pfx" || fail "objects after the .pfx: $(objects)"

input '1234\n'
reviv genkey --pin-stdin
expect 0 "signing pair, 2048 bits" "genkey"

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
