// Waiting for a state, never for a moment: a wait ends when what it waits for
// holds, and a test that waits in vain is ended by CTest's timeout. A long wait
// says on the standard error stream what it waits for, so that the log of a
// test CTest ended shows where it stood.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace support {

// Checks ready() every 20 ms until it holds, or until over() holds: what is
// waited for can no longer come (the program that would show it has ended).
// Returns ready() as it then is. After 30 s, and then each time the wait has
// doubled, prints what and, if given, state() (the screen, a log).
inline bool WaitUntilOver(const std::function<bool()> &ready, const std::function<bool()> &over,
                          const std::string &what, const std::function<std::string()> &state = nullptr) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::chrono::seconds report(30);
    while (!ready()) {
        if (over && over()) return ready();
        if (Clock::now() - start >= report) {
            std::fprintf(stderr, "still waiting for %s after %lld s\n", what.c_str(),
                         static_cast<long long>(report.count()));
            if (state) std::fprintf(stderr, "%s\n", state().c_str());
            report *= 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The same with nothing but the state itself ending the wait.
inline void WaitUntil(const std::function<bool()> &ready, const std::string &what,
                      const std::function<std::string()> &state = nullptr) {
    WaitUntilOver(ready, nullptr, what, state);
}

}  // namespace support
