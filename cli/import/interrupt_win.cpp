/*
 * Notes console interrupts and SIGTERM in a flag that other code polls through Noted, instead of
 * letting them end the process. The scope's constructor installs the handler and its destructor
 * puts back the previous ones; the flag is shared by all scopes, and both ends clear it.
 */
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "cli/import/npki_import.h"

namespace {

volatile sig_atomic_t g_noted = 0;

void NoteSignal(int signal) {
    g_noted = signal;
    // The C runtime puts the default back before it calls a handler.
    ::signal(signal, NoteSignal);
}

}  // namespace

// Ctrl+C and Ctrl+Break in the console, and SIGTERM raised in the process.
struct NpkiInterruptScope::Saved {
    void (*previousInt)(int) = SIG_DFL;
    void (*previousBreak)(int) = SIG_DFL;
    void (*previousTerm)(int) = SIG_DFL;
};

NpkiInterruptScope::NpkiInterruptScope() : saved_(std::make_unique<Saved>()) {
    // Cleared before the handlers go in, so a signal arriving straight after is kept.
    g_noted = 0;
    saved_->previousInt = ::signal(SIGINT, NoteSignal);
    saved_->previousBreak = ::signal(SIGBREAK, NoteSignal);
    saved_->previousTerm = ::signal(SIGTERM, NoteSignal);
}

NpkiInterruptScope::~NpkiInterruptScope() {
    ::signal(SIGINT, saved_->previousInt);
    ::signal(SIGBREAK, saved_->previousBreak);
    ::signal(SIGTERM, saved_->previousTerm);
    g_noted = 0;
}

int NpkiInterruptScope::Noted() { return g_noted; }

void NpkiInterruptScope::EndBySignal(int signal) {
    // Ending by the default action skips the normal flush of output streams.
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    raise(signal);
    // Reached only if raise returns: SIGINT, 2, would give 130.
    std::_Exit(128 + signal);
}

std::string NpkiInterruptScope::SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "Interrupt";
        case SIGBREAK: return "Break";
        case SIGTERM: return "Terminated";
        default: return "signal " + std::to_string(signal);
    }
}
