// The function list the library calls through: a copy of the module's whose
// entries note, for the end of the export, the answers after which the
// session cannot go on (the device or the session is gone, or a failed
// signature or verification may have left its operation active). A
// CKR_GENERAL_ERROR may mean a lost device too: the session check below runs at
// once, and a session that does not pass it is noted as gone.
#pragma once

#include <p11-kit/pkcs11.h>

// Makes p_CKFunctionList the noting copy of module (null: no list).
void HSM_UseFunctionList(CK_FUNCTION_LIST_PTR module);

// Whether an answer means that the token, its reader or the session is gone.
bool HSM_EndsSession(CK_RV rv);
// The name of such an answer, or of any other, "CKR_..." (ckr_names.h);
// "CK_RV" for a value the header does not name.
const char *HSM_EndingName(CK_RV rv);
// Notes that the session cannot go on after call answered rv, whatever rv is.
void HSM_NoteEnding(const char *call, CK_RV rv);

// 0 while the session is still the module's and its slot holds a token; else
// the answer of C_GetSessionInfo or C_GetSlotInfo, whatever it is, noted as
// ending the session (CKR_TOKEN_NOT_PRESENT for an empty slot). A module
// without the calls, or that answers CKR_FUNCTION_NOT_SUPPORTED, cannot tell
// and passes.
int HSM_CheckSession(CK_SESSION_HANDLE session);
// After a refused signature: notes whether the token has lost the session's login.
void HSM_NoteLoginState(CK_SESSION_HANDLE session, CK_RV rv);
