#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cli/import/npki_import.h"

namespace {

volatile sig_atomic_t g_noted = 0;

void NoteSignal(int signal) { g_noted = signal; }

}  // namespace

struct NpkiInterruptScope::Saved {
    struct sigaction previousInt {
    }, previousTerm{}, previousHup{};
};

NpkiInterruptScope::NpkiInterruptScope() : saved_(std::make_unique<Saved>()) {
    g_noted = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    // A module waiting in a read or a lock goes on rather than fail with EINTR mid-store.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (auto [signal, previous] : {std::pair{SIGINT, &saved_->previousInt}, std::pair{SIGTERM, &saved_->previousTerm},
                                    std::pair{SIGHUP, &saved_->previousHup}}) {
        sigaction(signal, nullptr, previous);
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (previous->sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

NpkiInterruptScope::~NpkiInterruptScope() {
    sigaction(SIGINT, &saved_->previousInt, nullptr);
    sigaction(SIGTERM, &saved_->previousTerm, nullptr);
    sigaction(SIGHUP, &saved_->previousHup, nullptr);
    g_noted = 0;
}

int NpkiInterruptScope::Noted() { return g_noted; }

void NpkiInterruptScope::EndBySignal(int signal) {
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // A signal whose default action is not to end (none of the three).
    std::_Exit(128 + signal);
}

std::string NpkiInterruptScope::SignalName(int signal) { return strsignal(signal); }
