// The portability wrappers and the time conversions, with the edge cases the
// callers rely on.  Sockets are loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "devlink.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Measured on the steady clock, so a change of the wall clock cannot distort it. The cast drops
// fractions: 2.9 ms counts as 2, so lower bounds compare against whole milliseconds.
template <class F>
milliseconds time_of(F &&f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
}

// Sets TZ for the life of the object; the conversions read it through tzset.
class ScopedTz {
public:
    explicit ScopedTz(const char *tz) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv.
        if (const char *old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts the variable back and calls tzset again, so later tests in the same process see the
    // zone they started with.
    ~ScopedTz() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    // Tells a TZ that was unset from one that was set to an empty text; the destructor removes the
    // first and restores the second.
    bool had_ = false;
};

// --- sleeps and waits ---

TEST(Platform, UsleepSleepsWholeMillisecondsAtLeastOne) {
    // Zero, negative and sub-millisecond requests still sleep 1 ms, while 2500 microseconds must
    // last at least the 2 whole milliseconds it contains.
    const struct {
        int usec;
        milliseconds at_least;
    } cases[] = {{0, milliseconds(1)}, {999, milliseconds(1)}, {-5, milliseconds(1)}, {2500, milliseconds(2)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.usec);
        const auto took = time_of([&] { ls_usleep(c.usec); });
        EXPECT_GE(took, c.at_least);
        // The upper bound is loose on purpose: a busy machine may wake the thread late, and only a
        // grossly wrong unit should fail.
        EXPECT_LT(took, milliseconds(1000));
    }
}

TEST(Platform, WaitAnswerSleepTimesOutOnAWordThatStaysInProgress) {
    // 1 is the value that keeps the wait going. The wanted value 2 never comes, so the 100000
    // microsecond limit ends the wait after about 100 ms.
    volatile int word = 1;
    int r = 0;
    const auto took = time_of([&] { r = wait_answer_sleep(&word, 100000, 2); });
    EXPECT_EQ(r, -1);
    // 5 ms below the nominal limit, to leave room for timer rounding.
    EXPECT_GE(took, milliseconds(95));
    EXPECT_LT(took, milliseconds(2000));
}

TEST(Platform, WaitAnswerSleepOtherValueFailsAtOnce) {
    // 2 is neither the in-progress value 1 nor the wanted 3, so the wait must give up without
    // using its 10 second limit.
    volatile int word = 2;
    int r = 0;
    const auto took = time_of([&] { r = wait_answer_sleep(&word, 10000000, 3); });
    EXPECT_EQ(r, -1);
    EXPECT_LT(took, milliseconds(45));             // less than one 50 ms sleep
    // With a limit of zero the word is still looked at once, so a value already reached counts as
    // success.
    EXPECT_EQ(wait_answer_sleep(&word, 0, 2), 0);  // already there
    EXPECT_EQ(wait_answer_sleep(nullptr, 0, 2), -1);
}

TEST(Platform, WaitAnswerSleepSeesAWordChangedByAnotherThread) {
    volatile int word = 1;
    std::thread t([&] {
        std::this_thread::sleep_for(milliseconds(30));
        // The store is atomic with release order because the waiter reads the word from another
        // thread without a lock.
        __atomic_store_n(&word, 3, __ATOMIC_RELEASE);
    });
    // Starts at a value the call is not expected to return, so a result that was never assigned
    // cannot pass as 0.
    int r = -2;
    const auto took = time_of([&] { r = wait_answer_sleep(&word, 10000000, 3); });
    t.join();
    EXPECT_EQ(r, 0);
    // Far below the 10 second limit, which shows that the change of the word ended the wait and
    // not the timeout.
    EXPECT_LT(took, milliseconds(2000));
}

TEST(Platform, GetTimeOfDayHasMillisecondResolution) {
    ls_timeval tv{};
    ASSERT_EQ(ls_gettimeofday(&tv), 0);
    // Microseconds are cut to whole milliseconds: 123456 would be stored as 123000.
    EXPECT_EQ(tv.tv_usec % 1000, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    // The two clocks are read one after the other and may fall on either side of a second, hence
    // the tolerance of 2.
    EXPECT_LE(std::abs(int64_t(tv.tv_sec) - int64_t(std::time(nullptr))), 2);
    EXPECT_EQ(ls_gettimeofday(nullptr), -1);
}

// --- time conversion ---

CustomTime ct(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Month, day and time are narrowed to 8 bits, which keeps out-of-range values such as month 13
    // or day 32 intact for the normalising cases. The weekday stays 0, so the conversion has to
    // work without it.
    CustomTime t{};
    t.year = year;
    t.month = uint8_t(month);
    t.day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    return t;
}

TEST(TimeConversion, CustomTimeToTimeUnderUtc) {
    // The conversion reads its fields as local time; with UTC as the local zone the expected
    // values can be plain epoch constants.
    ScopedTz tz("UTC");
    const struct {
        CustomTime in;
        int64_t want;
    } cases[] = {
        {ct(1970, 1, 1), 0},
        {ct(2021, 5, 7, 23, 59, 59), 1620431999},
        {ct(2038, 1, 19, 3, 14, 7), 2147483647},
        {ct(2038, 1, 19, 3, 14, 8), 2147483648LL},  // past 32 bits: the result is 64-bit
        {ct(1900, 1, 1), -2208988800LL},
        {ct(1899, 1, 1), -2208988800LL},  // years up to 1900 count as 1900
        {ct(0, 1, 1), -2208988800LL},
        {ct(-5, 1, 1), -2208988800LL},
        {ct(2020, 0, 1), 1577836800},  // month 0 is January
        {ct(2020, 1, 1), 1577836800},
        {ct(2020, 13, 1), 1609459200},  // normalised into the next year
        {ct(2020, 1, 32), 1580515200},  // 1 February
    };
    for (const auto &c : cases) {
        // The 8-bit fields are cast to int because a stream would print them as characters.
        SCOPED_TRACE(testing::Message() << c.in.year << "-" << int(c.in.month) << "-" << int(c.in.day));
        EXPECT_EQ(CustomTimeTotime_t(c.in), c.want);
    }
}

TEST(TimeConversion, CustomTimeIsReadAsLocalTime) {
    ScopedTz tz("XST-3");  // three hours east of UTC, no daylight saving
    // 03:00 local time in this zone is 00:00 UTC, so the result is exactly the epoch.
    EXPECT_EQ(CustomTimeTotime_t(ct(1970, 1, 1, 3)), 0);
}

TEST(TimeConversion, TimeToCustomTimeIsUtcWithWeekday) {
    ScopedTz tz("XST-3");  // must not matter: the breakdown is in UTC
    const struct {
        int32_t t;
        // The weekday counts from Sunday as 0: the epoch was a Thursday, so the first case expects
        // 4. The case at -1 checks that times before 1970 step back to the previous day, a
        // Wednesday.
        int year, month, day, hour, minute, second, weekday;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},       {1620345600, 2021, 5, 7, 0, 0, 0, 5}, {2147483647, 2038, 1, 19, 3, 14, 7, 2},
        {-1, 1969, 12, 31, 23, 59, 59, 3}, {951782400, 2000, 2, 29, 0, 0, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        CustomTime out{};
        Time_tToCustomTime(c.t, &out);
        EXPECT_EQ(out.year, c.year);
        EXPECT_EQ(out.month, c.month);
        EXPECT_EQ(out.day, c.day);
        EXPECT_EQ(out.hour, c.hour);
        EXPECT_EQ(out.minute, c.minute);
        EXPECT_EQ(out.second, c.second);
        EXPECT_EQ(out.weekday, c.weekday);
    }
    Time_tToCustomTime(0, nullptr);  // no record: nothing happens
}

// The two conversions are not inverses: one breaks a time down in UTC, the other reads the fields
// as local time. They cancel out only when the local zone has no offset.
TEST(TimeConversion, RoundTripOnlyUnderUtc) {
    const int32_t times[] = {0, 86399, 1620345600, 1700000000, 2147483647};
    {
        ScopedTz tz("UTC");
        for (int32_t t : times) {
            CustomTime c{};
            Time_tToCustomTime(t, &c);
            EXPECT_EQ(CustomTimeTotime_t(c), t);
        }
    }
    {
        // The inner block above has ended, so its override is already undone before this zone is
        // set.
        ScopedTz tz("XST-3");
        CustomTime c{};
        Time_tToCustomTime(1620345600, &c);
        // The fields say 7 May 2021 00:00 in UTC. Read as local time three hours east, that moment
        // comes 10800 seconds earlier, giving 1620334800.
        EXPECT_EQ(CustomTimeTotime_t(c), 1620345600 - 3 * 3600);
    }
}

// --- mutexes, events, threads ---

TEST(PlatformSync, TryEnterTimesOutWhileAnotherThreadHoldsTheMutex) {
    DEVLINK_HANDLE m = nullptr;
    ASSERT_NE(createMutex(&m), nullptr);
    EXPECT_EQ(enterTryCS(&m, 0), 0);  // free: obtained at once
    EXPECT_EQ(leaveCS(&m), 1);
    EXPECT_EQ(leaveCS(&m), 0);  // no longer held

    // Two flags order the threads: held tells this thread that the mutex is taken, release tells
    // the owner to let go.
    std::atomic<bool> held{false}, release{false};
    // The holder has to be another thread, because the mutex is recursive and this thread would
    // simply enter again.
    std::thread owner([&] {
        enterCS(&m);
        held = true;
        while (!release) std::this_thread::sleep_for(milliseconds(1));
        leaveCS(&m);
    });
    while (!held) std::this_thread::sleep_for(milliseconds(1));
    int r = 0;
    const auto took = time_of([&] { r = enterTryCS(&m, 50); });
    EXPECT_EQ(r, -1);
    EXPECT_GE(took, milliseconds(45));
    // Must be set before the join: the owner loops until it sees the flag, so joining first would
    // never return.
    release = true;
    owner.join();
    EXPECT_EQ(enterTryCS(&m, 1000), 0);
    EXPECT_EQ(leaveCS(&m), 1);
    // Closing and releasing give 1 when done and 0 when not; waits 0 or -1.
    EXPECT_EQ(releaseMutex(&m), 1);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(releaseMutex(&m), 0);
    EXPECT_EQ(releaseMutex(nullptr), 0);
    EXPECT_EQ(leaveCS(&m), 0);
    EXPECT_EQ(leaveCS(nullptr), 0);
    EXPECT_EQ(enterCS(&m), -1);
    EXPECT_EQ(enterTryCS(nullptr, 0), -1);
}

TEST(PlatformSync, MutexIsRecursiveForItsOwner) {
    DEVLINK_HANDLE m = nullptr;
    createMutex(&m);
    ASSERT_EQ(enterCS(&m), 0);
    ASSERT_EQ(enterCS(&m), 0);  // the owner enters again without blocking
    ASSERT_EQ(enterTryCS(&m, 0), 0);
    // Probes from a new thread without waiting: 0 means the mutex was free, -1 that it is held
    // elsewhere. It leaves again after a success, so the probe does not change the state, and it
    // joins before r is read.
    auto other_try = [&] {
        int r = 0;
        std::thread([&] {
            r = enterTryCS(&m, 0);
            if (r == 0) leaveCS(&m);
        }).join();
        return r;
    };
    // Three entries need three leaves. After these two the count is 1, so the probe must still
    // fail.
    EXPECT_EQ(leaveCS(&m), 1);
    EXPECT_EQ(leaveCS(&m), 1);
    EXPECT_EQ(other_try(), -1);  // still held once
    // Another thread cannot release what it does not hold.
    int foreign = -1;
    // foreign starts at -1, so the 0 checked below must really come from leaveCS.
    std::thread([&] { foreign = leaveCS(&m); }).join();
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(other_try(), -1);
    EXPECT_EQ(leaveCS(&m), 1);
    EXPECT_EQ(other_try(), 0);
    EXPECT_EQ(leaveCS(&m), 0);  // entered three times, left three times
    EXPECT_EQ(releaseMutex(&m), 1);
}

TEST(PlatformSync, EventAutoResets) {
    DEVLINK_HANDLE e = nullptr;
    ASSERT_NE(createCondx(&e), nullptr);
    EXPECT_EQ(waitCondx(&e, 10), -1);  // created not signalled
    EXPECT_EQ(setCondx(&e), 0);
    // Setting twice leaves one signal: the first wait below takes it and the second runs into its
    // 10 ms limit.
    EXPECT_EQ(setCondx(&e), 0);  // an event, not a counter
    EXPECT_EQ(waitCondx(&e, 0), 0);
    EXPECT_EQ(waitCondx(&e, 10), -1);

    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        setCondx(&e);
    });
    // The order of the two threads does not matter: if the setter runs first, the event stays
    // signalled until this wait takes it.
    EXPECT_EQ(waitCondx(&e, -1), 0);  // no limit: woken by the other thread
    setter.join();
    EXPECT_EQ(releaseCondx(&e), 1);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(releaseCondx(&e), 0);
    EXPECT_EQ(setCondx(&e), -1);
    EXPECT_EQ(waitCondx(&e, 0), -1);
}

TEST(PlatformSync, ThreadRunsAndJoins) {
    // Static, so that the lambda below can use it without a capture; only a lambda without
    // captures converts to the plain function pointer a thread start takes.
    static std::atomic<int> ran{0};
    DEVLINK_HANDLE t = nullptr;
    auto body = [](void *arg) -> void * {
        ran = *static_cast<int *>(arg);
        return nullptr;
    };
    // The thread gets the address of this local, so it must be joined before the test returns.
    int value = 42;
    ASSERT_EQ(pthread_create_ex(&t, nullptr, body, &value), 0);
    EXPECT_EQ(pthreadJoinx(t), 0);
    EXPECT_EQ(ran.load(), 42);
    EXPECT_EQ(pthread_create_ex(&t, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pthread_create_ex(nullptr, nullptr, body, &value), -1);
    EXPECT_EQ(pthreadJoinx(nullptr), -1);
}

// --- sockets (loopback only) ---

struct Fd {
    // Owns the descriptor and closes it when the test leaves its scope, also after a failed
    // ASSERT. A negative value from a failed socket or accept is skipped.
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by then the number may belong to another
    // socket.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A TCP socket bound to an ephemeral loopback port; listening if asked.
sockaddr_in bound_loopback(const Fd &s, bool listening) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. getsockname then writes the chosen one back into
    // a, so the returned address can be connected to.
    a.sin_port = 0;
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    if (listening) { EXPECT_EQ(::listen(s.fd, 4), 0); }
    return a;
}

TEST(PlatformSocket, ConnectRefusedFailsQuickly) {
    // Bound but not listening: the port stays ours, and a connect is refused.
    Fd holder(socket(AF_INET, SOCK_STREAM, 0));
    // Kept open for the whole test, so no other program can take the port and start listening on
    // it.
    const sockaddr_in a = bound_loopback(holder, false);
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    int r = 0;
    const auto took = time_of([&] { r = connect_ex(s.fd, &a, sizeof a); });
    EXPECT_EQ(r, -1);
    EXPECT_LT(took, milliseconds(5000));
}

TEST(PlatformSocket, ConnectSucceedsAndLeavesTheSocketBlocking) {
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in a = bound_loopback(listener, true);
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    // connect_ex answers 1 for success and -1 for failure, unlike the option calls below, which
    // answer 0.
    ASSERT_EQ(connect_ex(s.fd, &a, sizeof a), 1);
    // Reads the flag from the kernel: later plain send and recv calls rely on a blocking socket.
    EXPECT_EQ(fcntl(s.fd, F_GETFL, 0) & O_NONBLOCK, 0);
    // Accepting after the connect on one thread works because the kernel completes the handshake
    // into the listen queue.
    Fd peer(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(peer.fd, 0);
    // MSG_NOSIGNAL turns a lost connection into an error result; otherwise SIGPIPE could end the
    // whole test program.
    ASSERT_EQ(::send(s.fd, "x", 1, MSG_NOSIGNAL), 1);
    char c = 0;
    EXPECT_EQ(::recv(peer.fd, &c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
}

TEST(PlatformSocket, OptionsOnAValidSocket) {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(platform_socket_set_buf(s.fd, 65536, 65536), 0);
    EXPECT_EQ(platform_socket_timeout(s.fd, 2), 0);
    timeval tv{};
    socklen_t len = sizeof tv;
    // Reads the option back to confirm that the argument 2 above means seconds.
    ASSERT_EQ(getsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(platform_socket_nonblock(s.fd, 1), 0);
    EXPECT_NE(fcntl(s.fd, F_GETFL, 0) & O_NONBLOCK, 0);
    EXPECT_EQ(platform_socket_nonblock(s.fd, 0), 0);
    EXPECT_EQ(fcntl(s.fd, F_GETFL, 0) & O_NONBLOCK, 0);
    // An invalid descriptor is reported as -1.
    EXPECT_EQ(platform_socket_nonblock(-1, 1), -1);
    EXPECT_EQ(platform_socket_keepalive(s.fd), 0);
}

}  // namespace
