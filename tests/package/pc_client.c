/* A user's program on the installed packages: pc_client MODULE PIN opens the
 * token, logs in, lists it, makes a signing pair and takes it into use, and
 * releases every block with the buffer services. Exits 0 on success. */
#include <reviv.h>
#include <stdio.h>
#include <string.h>

static int Failed(const char *what, int result) {
    fprintf(stderr, "pc_client: %s: %d\n", what, result);
    return 1;
}

int main(int argc, char **argv) {
    PX_BIN keyId = {0, NULL}, publicKey = {0, NULL}, copy = {0, NULL};
    HSM_DN_LIST list;
    int rv;
    if (argc != 3) return 2;
    if ((rv = PXAPI_HSM_LoadHSM(argv[1])) != 0) return Failed("LoadHSM", rv);
    if ((rv = PXAPI_HSM_Open()) != 0) return Failed("Open", rv);
    if ((rv = PXAPI_HSM_Login(argv[2])) != 0) return Failed("Login", rv);
    if ((rv = PXAPI_HSM_GetDnList(&list)) != 0 || list.count != 0) return Failed("GetDnList", rv);
    if ((rv = PXAPI_HSM_GenKeyPair(2048, 1, &keyId, &publicKey)) != 0) return Failed("GenKeyPair", rv);
    if (keyId.length != 20 || publicKey.length < 256) return Failed("GenKeyPair lengths", keyId.length);
    if ((rv = PXAPI_HSM_SetKeyUse(keyId.data, 1)) != 0) return Failed("SetKeyUse", rv);
    if (PXAPI_BIN_Set(&copy, keyId.data, keyId.length) != 0 || memcmp(copy.data, keyId.data, 20) != 0)
        return Failed("PXAPI_BIN_Set", -1);
    PXAPI_BIN_Reset(&copy);
    PXAPI_BIN_Reset(&keyId);
    PXAPI_BIN_Reset(&publicKey);
    if (keyId.data != NULL || keyId.length != 0) return Failed("PXAPI_BIN_Reset", keyId.length);
    if ((rv = PXAPI_HSM_Logout()) != 0) return Failed("Logout", rv);
    if ((rv = PXAPI_HSM_Close()) != 0) return Failed("Close", rv);
    if ((rv = PXAPI_HSM_UnloadHSM()) != 0) return Failed("UnloadHSM", rv);
    puts("pc_client: open, login, key pair, buffer services: ok");
    return 0;
}
