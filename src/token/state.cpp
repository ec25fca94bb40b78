/*
 * Defines the token state that the whole process shares, starting with no function list, no
 * session, no remembered pair and an empty directory.
 */
#include "token/state.h"

CK_FUNCTION_LIST_PTR p_CKFunctionList = nullptr;
CK_SESSION_HANDLE g_hSession = 0;
CK_FLAGS g_tokenFlags = 0;
CK_OBJECT_HANDLE g_hGenPriKey = 0;
CK_OBJECT_HANDLE g_hGenPubKey = 0;
unsigned char g_lastKeyId[HSM_KEY_ID_LENGTH] = {};
HSM_DN_TABLE g_dnTable = {};
HSM_DN_LIST g_dnStaging = {};
HSM_SKIPPED_LIST g_dnSkipped = {};
HSM_DELETE_COUNTS g_deleteCounts = {};
REZ_HANDLE g_hCrypto = nullptr;
HSM_CALL_NOTES g_callNotes = {};
