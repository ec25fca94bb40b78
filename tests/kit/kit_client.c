/* A caller of the Windows kit, built with its headers and import library
 * alone:
 *   kit_client version VERSION          both DLLs carry VERSION in their resource
 *   kit_client genkey MODULE PIN DIR    a signing pair: DIR/keyid.bin, DIR/pub.der
 *   kit_client sign MODULE PIN DIR      stores DIR/cert.der for the pair, lists
 *                                       it and signs DIR/data.bin into DIR/sig.bin
 * Exits 0 when every step succeeded. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reviv.h"
#include "rudoz.h"

/* Returns 1 so a caller can report and fail in one statement, and so main can OR the result into
   its exit status. */
static int Failed(const char *what, int result) {
    fprintf(stderr, "kit_client: %s: %d\n", what, result);
    return 1;
}

/* Returns 0 on success. A single fread fills the buffer, so an input file has to fit in 8192
   bytes; that bound also keeps the cast of n to int in range. */
static int ReadFileBin(const char *dir, const char *name, PX_BIN *out) {
    char path[MAX_PATH];
    unsigned char buffer[8192];
    FILE *f;
    size_t n;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "rb");
    if (f == NULL) return -1;
    n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return PXAPI_BIN_Set(out, buffer, (int)n);
}

static int WriteFileBin(const char *dir, const char *name, const PX_BIN *in) {
    char path[MAX_PATH];
    FILE *f;
    int ok;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "wb");
    if (f == NULL) return -1;
    ok = fwrite(in->data, 1, (size_t)in->length, f) == (size_t)in->length;
    /* fclose comes first in the expression so the file is closed even after a short write. Its
       result counts too, because buffered bytes may not reach the disk until then. */
    return fclose(f) == 0 && ok ? 0 : -1;
}

/* The fixed and the string versions of the DLL's resource, against expected. */
static int CheckVersion(const char *dll, const char *expected) {
    char path[MAX_PATH], query[80], fixed[32];
    DWORD handle = 0, size;
    void *info;
    VS_FIXEDFILEINFO *ffi = NULL;
    WORD *translation = NULL;
    char *text = NULL;
    UINT length = 0;
    int bad = 0;
    const char *names[] = {"FileVersion", "ProductVersion", "OriginalFilename"};
    /* GetModuleHandleA finds a DLL already loaded in this process and does not load one, so the
       path below belongs to the copy this program is running with. */
    HMODULE module = GetModuleHandleA(dll);
    if (module == NULL || GetModuleFileNameA(module, path, sizeof path) == 0) return Failed(dll, -1);
    size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return Failed("GetFileVersionInfoSizeA", (int)GetLastError());
    info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(path, 0, size, info)) return Failed("GetFileVersionInfoA", -1);
    if (!VerQueryValueA(info, "\\", (void **)&ffi, &length) || ffi == NULL) return Failed("VS_FIXEDFILEINFO", -1);
    snprintf(fixed, sizeof fixed, "%u.%u.%u", (unsigned)HIWORD(ffi->dwFileVersionMS),
             (unsigned)LOWORD(ffi->dwFileVersionMS), (unsigned)HIWORD(ffi->dwFileVersionLS));
    if (strcmp(fixed, expected) != 0) {
        fprintf(stderr, "kit_client: %s: fixed file version %s, expected %s\n", dll, fixed, expected);
        bad = 1;
    }
    /* The value is an array of language and code page pairs, two WORDs each, so fewer than 4 bytes
       means there is no first pair to read. */
    if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4)
        return Failed("Translation", -1);
    for (int i = 0; i < 3; ++i) {
        /* The first two names must equal the expected version exactly, the third the DLL's own
           file name, including case. */
        const char *want = i < 2 ? expected : dll;
        /* String tables are keyed by language and code page in hex: 0x0409 and 0x04b0 give
           \StringFileInfo\040904b0\FileVersion. */
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], names[i]);
        if (!VerQueryValueA(info, query, (void **)&text, &length) || text == NULL || strcmp(text, want) != 0) {
            fprintf(stderr, "kit_client: %s: %s is '%s', expected '%s'\n", dll, names[i], text ? text : "", want);
            bad = 1;
        }
    }
    printf("%s %s (language %04x)\n", dll, fixed, translation[0]);
    /* ffi, translation and text point into this block, so it is freed after their last use. */
    free(info);
    return bad;
}

static int GenKey(const char *dir) {
    PX_BIN keyId = {0, NULL}, publicKey = {0, NULL};
    int rv = PXAPI_HSM_GenKeyPair(2048, 1, &keyId, &publicKey);
    if (rv != 0) return Failed("GenKeyPair", rv);
    if (WriteFileBin(dir, "keyid.bin", &keyId) != 0 || WriteFileBin(dir, "pub.der", &publicKey) != 0)
        return Failed("write", -1);
    /* Needs keyId.data, so it runs before the resets; rv is held across them so that both buffers
       are released whether or not the call succeeded. */
    rv = PXAPI_HSM_SetKeyUse(keyId.data, 1);
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&publicKey);
    return rv != 0 ? Failed("SetKeyUse", rv) : 0;
}

static int Sign(const char *dir) {
    PX_BIN keyId = {0, NULL}, cert = {0, NULL}, data = {0, NULL}, signature = {0, NULL};
    HSM_DN_LIST *list = calloc(1, sizeof *list);
    int rv;
    if (list == NULL || ReadFileBin(dir, "keyid.bin", &keyId) != 0 || ReadFileBin(dir, "cert.der", &cert) != 0 ||
        ReadFileBin(dir, "data.bin", &data) != 0)
        return Failed("read", -1);
    rv = PXAPI_HSM_PutInfo("cn=Kim,o=Test,c=KR", &keyId, &cert, HSM_OBJ_SIGN_CERT);
    if (rv != 0) return Failed("PutInfo", rv);
    rv = PXAPI_HSM_GetDnList(list);
    /* Exactly one entry must be listed, so a token that lists another as well fails here. The
       number reported is the error code if the call failed, otherwise the count: two entries print
       "GetDnList: 2". */
    if (rv != 0 || list->count != 1) return Failed("GetDnList", rv != 0 ? rv : list->count);
    printf("listed: %s\n", list->items[0].name);
    /* Signs under the name the list returned, not the literal given to PutInfo, so the listed name
       itself is tested as a key selector. */
    rv = PXAPI_HSM_ComputeSign(list->items[0].name, &data, &signature);
    if (rv != 0) return Failed("ComputeSign", rv);
    if (WriteFileBin(dir, "sig.bin", &signature) != 0) return Failed("write", -1);
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&cert);
    PXAPI_BIN_Reset(&data);
    PXAPI_BIN_Reset(&signature);
    free(list);
    return 0;
}

int main(int argc, char **argv) {
    int rv, status;
    /* The bitwise OR, unlike ||, checks the second DLL even when the first fails, so one run
       reports on both. */
    if (argc == 3 && strcmp(argv[1], "version") == 0)
        return CheckVersion("REVIV.dll", argv[2]) | CheckVersion("RUDOZ.dll", argv[2]);
    if (argc != 5 || (strcmp(argv[1], "genkey") != 0 && strcmp(argv[1], "sign") != 0)) {
        fprintf(stderr, "usage: kit_client version VERSION | genkey|sign MODULE PIN DIR\n");
        return 2;
    }
    if ((rv = PXAPI_HSM_LoadHSM(argv[2])) != 0) return Failed("LoadHSM", rv);
    if ((rv = PXAPI_HSM_Open()) != 0) return Failed("Open", rv);
    if ((rv = PXAPI_HSM_Login(argv[3])) != 0) return Failed("Login", rv);
    /* The mode was validated above, so whatever is not genkey is sign. */
    status = strcmp(argv[1], "genkey") == 0 ? GenKey(argv[4]) : Sign(argv[4]);
    /* Teardown runs in reverse order of setup, even after a failed command, and |= keeps that
       earlier failure in the exit status. */
    if ((rv = PXAPI_HSM_Logout()) != 0) status |= Failed("Logout", rv);
    if ((rv = PXAPI_HSM_Close()) != 0) status |= Failed("Close", rv);
    if ((rv = PXAPI_HSM_UnloadHSM()) != 0) status |= Failed("UnloadHSM", rv);
    return status;
}
