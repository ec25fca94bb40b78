// Any bytes as a key file of the tool: the DER and PEM containers of
// seedCBC, seedCBCWithSHA1 and PBES2, PKCS#8 and PKCS#1 as they are, and
// encrypted PEM. The seeds are under the tests' password, so that mutations
// reach the decrypted key. A result is a key and its PKCS#8 with nothing
// else, or a failure with a reason and no key; the form told before the
// password agrees with the result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "npki/npki_context.h"
#include "npki/npki_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static NpkiContext ctx;
    if (!ctx.ok()) __builtin_trap();
    static const char kPassword[] = "qwer1234!";
    const std::vector<unsigned char> file(data, data + size);  // exact size, so overreads show
    const NpkiKeyForm form = NPKI_KeyFileForm(file);
    NpkiPrivateKey key;
    std::string error;
    const NpkiStatus status = NPKI_DecryptKeyFile(
        ctx.get(), file, {reinterpret_cast<const unsigned char *>(kPassword), std::strlen(kPassword)}, key, error);
    if (status == NPKI_OK) {
        if (form == NPKI_KEY_UNREADABLE || key.pkcs1.empty()) __builtin_trap();
        if (key.randomBits > key.random.size() * 8 || (key.random.empty() && key.randomBits != 0)) __builtin_trap();
    } else {
        if (error.empty() || !key.pkcs1.empty() || !key.random.empty()) __builtin_trap();
        // A wrong password is only ever the answer of an encrypted form.
        if (status == NPKI_WRONG_PASSWORD && form != NPKI_KEY_ENCRYPTED) __builtin_trap();
    }
    return 0;
}
