/*
 * Carries what a call noted in shared globals into the record of the thread that asked for it.
 * HSM_AnswerScope sets a thread-local pointer, HSM_StartAnswer resets the globals, and
 * HSM_GiveAnswer copies them out. The globals belong to no thread, so one hold of the lock must
 * span start to copy.
 */
#include "api/call_answer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/reviv_private.h"
#include "api/state.h"
#include "platform/module_loader.h"
#include "token/state.h"

namespace {

// Set by REVIV_Call on its own thread for the length of the call it runs.
thread_local REVIV_CALL_ANSWER *t_answer = nullptr;

// The copies below take their sizes from the answer's arrays, so a mismatch must stop the build.
static_assert(sizeof(REVIV_DELETE_COUNTS::found) == sizeof(HSM_DELETE_COUNTS::found));
static_assert(sizeof(REVIV_DELETE_COUNTS::destroyed) == sizeof(HSM_DELETE_COUNTS::destroyed));
static_assert(static_cast<int>(REVIV_SKIPPED_MAX) == static_cast<int>(HSM_DN_TABLE_SIZE));

// With a driver loaded, text stays empty as HSM_GiveAnswer cleared it.
void CopyLoadFailure(char *text, size_t size) noexcept {
    // LoadHSM keeps a file without C_GetFunctionList loaded; Open refuses it.
    if (HSM_DriverLoaded()) return;
    if (g_hModule != nullptr) {
        std::snprintf(text, size, "%s", "not a PKCS#11 module");
        return;
    }
    // An exception leaving this noexcept function would end the process, so a fixed text stands
    // in.
    try {
        std::snprintf(text, size, "%s", PLT_LastLoadError().c_str());
    } catch (...) {
        std::snprintf(text, size, "%s", "the driver did not load");
    }
}

}  // namespace

void HSM_StartAnswer() noexcept {
    g_callNotes = {};
    g_openResult = 0;
    g_pinDialogResult = HSM_PIN_DIALOG_NONE;
    g_deleteCounts = {};
    g_dnSkipped = {};
}

void HSM_GiveAnswer() noexcept {
    REVIV_CALL_ANSWER *answer = t_answer;
    if (answer == nullptr) return;
    *answer = {};
    const HSM_CALL_NOTES &n = g_callNotes;
    answer->notes = {n.ending, n.ending != CKR_OK ? n.endingCall : nullptr, n.operationFailed, n.loginLost,
                     n.failed, n.failed != CKR_OK ? n.failedCall : nullptr};
    answer->openResult = g_openResult;
    answer->pinDialog = g_pinDialogResult;
    std::memcpy(answer->deleted.found, g_deleteCounts.found, sizeof answer->deleted.found);
    std::memcpy(answer->deleted.destroyed, g_deleteCounts.destroyed, sizeof answer->deleted.destroyed);
    // The count bounds the index into both arrays: -1 copies nothing, and one past the table size
    // is cut to it.
    const int skipped = std::clamp(g_dnSkipped.count, 0, static_cast<int>(HSM_DN_TABLE_SIZE));
    answer->skippedCount = skipped;
    for (int i = 0; i < skipped; ++i)
        answer->skipped[i] = {g_dnSkipped.certs[i].reason, g_dnSkipped.certs[i].item, g_dnSkipped.certs[i].object};
    CopyLoadFailure(answer->loadFailure, sizeof answer->loadFailure);
}

// A nested scope leaves the outer record in place, and its destructor does not clear it.
HSM_AnswerScope::HSM_AnswerScope(REVIV_CALL_ANSWER *answer) noexcept : taken_(t_answer == nullptr) {
    if (taken_) t_answer = answer;
}

HSM_AnswerScope::~HSM_AnswerScope() {
    if (taken_) t_answer = nullptr;
}
