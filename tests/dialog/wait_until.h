// Waiting for a state the test can look at (a window shown, a file gone),
// however long the machine takes to get there: CTest's timeout is the only
// deadline, never a count of looks.
#pragma once

#include <chrono>
#include <thread>

// Nothing ends the wait but the state itself.
struct NeverOver {
    bool operator()() const { return false; }
};

// Looks at ready() until it holds, leaving the processor to the programs
// being waited for between looks. Returns ready() as it is once over() holds:
// what is waited for can no longer come (the program that would show it has
// ended).
template <class Ready, class Over = NeverOver>
bool WaitUntil(Ready ready, Over over = {}) {
    while (!ready()) {
        if (over()) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
