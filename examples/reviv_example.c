/* The shortest whole use of REVIV: load the token's driver, open a session,
 * log in, list the certificates and sign with the first one (or NAME).
 *
 *     reviv_example MODULE PIN IN OUT [NAME]
 *
 * MODULE is the token's PKCS#11 driver (a DLL on Windows, a .so on Linux);
 * IN holds what the key signs with CKM_RSA_PKCS, usually the DER DigestInfo
 * of a SHA-256 hash; OUT receives the signature. An empty PIN ("") makes the
 * library ask in its own password dialog. Nothing is loaded by hand: the
 * import libraries bind the calls to REVIV.dll and RUDOZ.dll.
 *
 * Build it from the kit's folder, then put bin\REVIV.dll and bin\RUDOZ.dll
 * beside the program:
 *
 *   MinGW-w64 (lib/libREVIV.dll.a, lib/libRUDOZ.dll.a; x86_64-w64-mingw32-gcc
 *   with the win64 kit):
 *     i686-w64-mingw32-gcc -Iinclude -o reviv_example.exe examples/reviv_example.c -Llib -lREVIV -lRUDOZ
 *
 *   Visual C++ (a Developer Command Prompt of the kit's processor):
 *     cl /I include examples\reviv_example.c lib\REVIV.lib lib\RUDOZ.lib
 *
 *   CMake (find_package(reviv CONFIG) finds lib/cmake/reviv in the kit):
 *     cmake -S examples -B build -DCMAKE_PREFIX_PATH=C:/path/to/the/kit
 *     cmake --build build
 *
 * On Linux, with the libreviv-dev package:
 *     cc -o reviv_example reviv_example.c $(pkg-config --cflags --libs reviv)
 */
#include <stdio.h>
#include <stdlib.h>

#include "reviv.h"
#include "rudoz.h"

static int failed(const char *call, int result) {
    fprintf(stderr, "%s: %d\n", call, result);
    return 1;
}

/* The whole of a small file as a PX_BIN of RUDOZ's heap; -1 when unreadable. */
static int read_bin(const char *path, PX_BIN *bin) {
    unsigned char buffer[4096];
    size_t n;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return -1;
    n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return PXAPI_BIN_Set(bin, buffer, (int)n);
}

/* Needs the open, logged-in session. */
static int sign(const char *in, const char *out, const char *name) {
    PX_BIN data = {0, NULL}, signature = {0, NULL};
    /* 11204 bytes: better on the heap than on the stack. */
    HSM_DN_LIST *list = calloc(1, sizeof *list);
    FILE *f;
    int i, rv, status = 1;

    if (list == NULL) return failed("calloc", -1);
    rv = PXAPI_HSM_GetDnList(list);
    if (rv != 0) {
        free(list);
        return failed("PXAPI_HSM_GetDnList", rv);
    }
    for (i = 0; i < list->count; i++) printf("%s (valid until %s)\n", list->items[i].name, list->items[i].notAfter);
    if (name == NULL && list->count > 0) name = list->items[0].name;

    if (name == NULL) {
        fprintf(stderr, "no certificate on the token\n");
    } else if (read_bin(in, &data) != 0) {
        fprintf(stderr, "cannot read %s\n", in);
    } else if ((rv = PXAPI_HSM_ComputeSign(name, &data, &signature)) != 0) {
        failed("PXAPI_HSM_ComputeSign", rv);
    } else if ((f = fopen(out, "wb")) == NULL) {
        fprintf(stderr, "cannot write %s\n", out);
    } else {
        status = fwrite(signature.data, 1, (size_t)signature.length, f) != (size_t)signature.length;
        status |= fclose(f) != 0;
        if (status == 0) printf("signed with %s: %d bytes\n", name, signature.length);
    }
    /* Blocks the library filled belong to the caller: RUDOZ's services release them. */
    PXAPI_BIN_Reset(&data);
    PXAPI_BIN_Reset(&signature);
    free(list);
    return status;
}

int main(int argc, char **argv) {
    int rv, status;
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s MODULE PIN IN OUT [NAME]\n", argv[0]);
        return 2;
    }
    if ((rv = PXAPI_HSM_LoadHSM(argv[1])) != 0) return failed("PXAPI_HSM_LoadHSM", rv);
    if ((rv = PXAPI_HSM_Open()) != 0) {
        PXAPI_HSM_UnloadHSM();
        return failed("PXAPI_HSM_Open", rv);
    }
    if ((rv = PXAPI_HSM_Login(argv[2])) != 0)
        status = failed("PXAPI_HSM_Login", rv);
    else
        status = sign(argv[3], argv[4], argc == 6 ? argv[5] : NULL);
    PXAPI_HSM_Logout();
    PXAPI_HSM_Close();
    PXAPI_HSM_UnloadHSM();
    return status;
}
