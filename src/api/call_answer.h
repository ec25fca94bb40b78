// What one call of the library found, for the caller of REVIV_Call: each call
// starts its answer afresh under the lock and, when the calling thread asked
// for it, hands it over before the lock is released. Nothing of it is kept
// for a later call.
#pragma once

struct REVIV_CALL_ANSWER;

// At the start of every call of the library, under its lock: clears what the
// last call noted (the call notes, the open result, the password dialog's
// result, the deletion counts and the certificates set aside).
void HSM_StartAnswer() noexcept;
// At the end of every call, still under the lock: copies what the call noted
// into the calling thread's record, when it asked for one.
void HSM_GiveAnswer() noexcept;

// The calling thread's record for the call it is about to make, for as long
// as one lives; taken() is false (nothing set) when the thread is already
// inside one.
class HSM_AnswerScope {
public:
    explicit HSM_AnswerScope(REVIV_CALL_ANSWER *answer) noexcept;
    ~HSM_AnswerScope();
    HSM_AnswerScope(const HSM_AnswerScope &) = delete;
    HSM_AnswerScope &operator=(const HSM_AnswerScope &) = delete;
    bool taken() const { return taken_; }

private:
    bool taken_;
};
