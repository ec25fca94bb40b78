/* Signs the SHA-256 digest of a file with the key of a certificate on the token.
 *
 *     sign_example MODULE NAME IN OUT
 *
 * NAME is a display name as the certificate list shows it (in the library's
 * Korean code page). The PIN comes from the environment variable REVIV_PIN,
 * or else as one line of standard input. OUT receives the PKCS#1 v1.5
 * signature over the DER DigestInfo of SHA-256.
 */
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reviv.h"

static const unsigned char kSha256Prefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

/* Through a volatile pointer, so that the compiler keeps the stores. */
static void wipe(char *s, size_t n) {
    volatile char *p = s;
    while (n--) *p++ = 0;
}

static int check(const char *call, int rc) {
    if (rc != 0) fprintf(stderr, "%s: %d (0x%x)\n", call, rc, (unsigned)rc);
    return rc == 0;
}

/* The whole file into a new block; NULL when it cannot be read. */
static unsigned char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size + 1);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

static int sign(const char *name, const char *in, const char *out) {
    HSM_DN_LIST list;
    unsigned char digestInfo[sizeof kSha256Prefix + SHA256_DIGEST_LENGTH];
    PX_BIN data = {(int)sizeof digestInfo, digestInfo}, signature = {0, NULL};
    long size = 0;
    unsigned char *content;
    FILE *f;
    int i, ok;

    memset(&list, 0, sizeof list);
    if (!check("PXAPI_HSM_GetDnList", PXAPI_HSM_GetDnList(&list))) return 0;
    printf("%d certificate(s)\n", list.count);
    for (i = 0; i < list.count && i < HSM_DN_MAX_ITEMS; i++)
        printf("  %s (valid until %s)\n", list.items[i].name, list.items[i].notAfter);

    content = read_file(in, &size);
    if (content == NULL) {
        fprintf(stderr, "cannot read %s\n", in);
        return 0;
    }
    memcpy(digestInfo, kSha256Prefix, sizeof kSha256Prefix);
    SHA256(content, (size_t)size, digestInfo + sizeof kSha256Prefix);
    free(content);

    /* The signature block is ours to release whatever the result. */
    ok = check("PXAPI_HSM_ComputeSign", PXAPI_HSM_ComputeSign(name, &data, &signature));
    if (ok) {
        f = fopen(out, "wb");
        ok = f != NULL && fwrite(signature.data, 1, (size_t)signature.length, f) == (size_t)signature.length;
        if (f != NULL && fclose(f) != 0) ok = 0;
        if (!ok) fprintf(stderr, "cannot write %s\n", out);
        else printf("signed %s: %d bytes in %s\n", in, signature.length, out);
    }
    PXAPI_BIN_Reset(&signature);
    return ok;
}

int main(int argc, char **argv) {
    char pin[128] = "";
    const char *env = getenv("REVIV_PIN");
    int ok;

    if (argc != 5) {
        fprintf(stderr, "usage: %s MODULE NAME IN OUT\n", argv[0]);
        return 2;
    }
    if (env != NULL) {
        snprintf(pin, sizeof pin, "%s", env);
    } else if (fgets(pin, sizeof pin, stdin) != NULL) {
        pin[strcspn(pin, "\r\n")] = '\0';
    }
    if (!check("PXAPI_HSM_LoadHSM", PXAPI_HSM_LoadHSM(argv[1]))) return 1;
    ok = check("PXAPI_HSM_Open", PXAPI_HSM_Open());
    /* An empty PIN makes the library ask in its password dialog. */
    ok = ok && check("PXAPI_HSM_Login", PXAPI_HSM_Login(pin));
    wipe(pin, sizeof pin);
    ok = ok && sign(argv[2], argv[3], argv[4]);
    PXAPI_HSM_Logout();
    PXAPI_HSM_UnloadHSM();
    return ok ? 0 : 1;
}
