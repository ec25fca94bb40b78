// The library's lock: waiting callers are served in the order they came, and
// a call from the thread that holds it is refused instead of waiting for ever.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/state.h"
#include "api/ticket_lock.h"
#include "reviv.h"

namespace {

// Waits until count callers hold or wait for the lock; no clock involved.
void WaitForCallers(HSM_TicketLock &lock, unsigned long count) {
    while (lock.Callers() < count) std::this_thread::yield();
}

// Threads that queue one after another behind a held lock get it in that
// order, however the system wakes them.
TEST(TicketLock, ServesWaitingCallersInTheOrderTheyCame) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        HSM_TicketLock lock;
        std::vector<int> order;
        std::vector<std::thread> threads;
        lock.lock();
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&lock, &order, i] {
                const std::lock_guard<HSM_TicketLock> held(lock);
                order.push_back(i);
            });
            WaitForCallers(lock, static_cast<unsigned long>(i) + 2);
        }
        lock.unlock();
        for (auto &t : threads) t.join();
        ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "round " << round;
        EXPECT_EQ(lock.Callers(), 0u);
    }
}

// A caller that unlocks and locks again at once does not pass one that waits.
TEST(TicketLock, AReturningCallerQueuesBehindTheOneWaiting) {
    HSM_TicketLock lock;
    std::vector<std::string> order;
    lock.lock();
    std::thread waiting([&] {
        const std::lock_guard<HSM_TicketLock> held(lock);
        order.push_back("waiting");
    });
    WaitForCallers(lock, 2);
    order.push_back("holder");
    lock.unlock();
    lock.lock();
    order.push_back("holder again");
    lock.unlock();
    waiting.join();
    EXPECT_EQ(order, (std::vector<std::string>{"holder", "waiting", "holder again"}));
}

TEST(TicketLock, KnowsWhetherThisThreadHoldsIt) {
    HSM_TicketLock lock;
    EXPECT_FALSE(lock.HeldByThisThread());
    lock.lock();
    EXPECT_TRUE(lock.HeldByThisThread());
    bool heldThere = true;
    std::thread([&] { heldThere = lock.HeldByThisThread(); }).join();
    EXPECT_FALSE(heldThere);
    lock.unlock();
    EXPECT_FALSE(lock.HeldByThisThread());
}

// The exports take that lock, in turn: InitBioHSM queued first runs first,
// so IsSelectedBioHSM queued after it reads its reset.
TEST(ExportLock, ExportsWaitForItInTurn) {
    g_bioSelected = 1;
    g_exportLock.lock();
    int selected = -1;
    std::thread reset([] { PXAPI_HSM_InitBioHSM(); });
    WaitForCallers(g_exportLock, 2);
    std::thread read([&] { selected = PXAPI_HSM_IsSelectedBioHSM(); });
    WaitForCallers(g_exportLock, 3);
    EXPECT_EQ(g_bioSelected, 1);  // neither has run
    g_exportLock.unlock();
    reset.join();
    read.join();
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(g_exportLock.Callers(), 0u);
}

// An export called on the thread that holds the lock (a host's window
// procedure run by a dialog's message loop) fails at once with a trace line.
TEST(ExportLock, ACallFromInsideACallIsRefused) {
    g_exportLock.lock();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PXAPI_HSM_Close(), -1);  // 0 without a session when called alone
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PXAPI_HSM_Close: called inside another call of the library\n");
    g_exportLock.unlock();
    EXPECT_EQ(PXAPI_HSM_Close(), 0);
}

}  // namespace
