// The library's lock: callers are served one at a time, in the order they
// came. A plain mutex lets a thread that unlocks and locks again at once jump
// the queue, and a waiting caller starves behind it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class HSM_TicketLock {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        const unsigned long ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
        owner_ = std::this_thread::get_id();
    }
    void unlock() {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            owner_ = std::thread::id();
            ++serving_;
        }
        turn_.notify_all();
    }
    // Whether the calling thread holds the lock: it would wait on itself.
    bool HeldByThisThread() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return owner_ == std::this_thread::get_id();
    }
    // Callers holding or waiting for the lock.
    unsigned long Callers() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return next_ - serving_;
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned long next_ = 0;     // the ticket the next caller draws
    unsigned long serving_ = 0;  // the ticket that holds the lock
    std::thread::id owner_;
};
