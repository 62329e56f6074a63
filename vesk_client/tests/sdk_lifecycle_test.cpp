// A client's lifecycle against devsim's faults: downloads that replace the
// local file only when whole, the stall limit and cancellation of transfers,
// the command deadline, state events and automatic reconnection.
#include <mutex>
#include <set>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so the time bounds below stay valid.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Both limits are settings of the record and need no connection. A negative value is refused,
// while zero is stored as given and not replaced by a default.
TEST(SdkTimeLimits, DefaultsAndRefusals) {
    Sdk sdk;
    Client c(vesk_client_capi_alloc());
    ASSERT_TRUE(c);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(c.get()), 0);  // the endless wait stays the default
    EXPECT_EQ(vesk_client_capi_get_stall_limit(c.get()), VESK_DEFAULT_STALL_LIMIT_MS);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(c.get(), -1), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(c.get(), -1), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(c.get(), 250), 0);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(c.get(), 0), 0);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(c.get()), 250);
    EXPECT_EQ(vesk_client_capi_get_stall_limit(c.get()), 0);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(nullptr, 1), VESK_ERR_FAILED);
    // The getters return milliseconds, so they report a null record as -1, a value that the
    // setters refuse and that therefore cannot be a real setting.
    EXPECT_EQ(vesk_client_capi_get_command_deadline(nullptr), -1);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(nullptr, 1), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_get_stall_limit(nullptr), -1);
    EXPECT_EQ(vesk_client_capi_cancel(nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_cancel(c.get()), 0);  // nothing running: no effect
}

// The class methods are the flat functions.
TEST(SdkTimeLimits, ClassMethodsReachTheSameSettings) {
    Sdk sdk;
    VESKClient o;
    vesk_client_s *c = o.vesk_client_alloc();
    ASSERT_NE(c, nullptr);
    // Written through the class and read back through both interfaces: they share the one record,
    // so a program may mix them.
    EXPECT_EQ(o.vesk_client_set_command_deadline(c, 123), 0);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(c), 123);
    EXPECT_EQ(o.vesk_client_get_command_deadline(c), 123);
    EXPECT_EQ(o.vesk_client_set_stall_limit(c, 456), 0);
    EXPECT_EQ(vesk_client_capi_get_stall_limit(c), 456);
    EXPECT_EQ(o.vesk_client_get_stall_limit(c), 456);
    EXPECT_EQ(o.vesk_client_cancel(c), 0);
    // A negative last argument is refused when switching on, and a null state callback is accepted
    // below.
    EXPECT_EQ(o.vesk_client_set_reconnect(c, true, -1), VESK_ERR_RANGE);
    EXPECT_EQ(o.vesk_client_set_reconnect(c, false, 0), 0);
    EXPECT_EQ(o.vesk_client_set_state_callback(c, nullptr, nullptr), 0);
    EXPECT_EQ(o.vesk_client_set_command_deadline(nullptr, 1), VESK_ERR_FAILED);
    EXPECT_EQ(o.vesk_client_free(c), 0);
}

// Adds a way to act in the middle of a transfer: a thread watches the file being written and calls
// back once it has grown past zero, so a cancel meets a running transfer without a guessed delay.
class SdkDownloads : public DeviceFilesTest {
protected:
    // Runs fn on another thread once the side file of local has bytes in it.
    std::thread when_bytes_arrive(const fs::path &side, std::function<void()> fn) {
        // Side and fn are captured by value because this function returns while the thread runs
        // on. The caller must join the thread before anything that fn refers to goes out of scope.
        return std::thread([side, fn] {
            // If no bytes arrive within the default 10 seconds, fn is not called and the thread
            // simply ends.
            if (eventually([&] {
                    std::error_code ec;
                    // For a missing file file_size sets ec and returns the largest possible value,
                    // which is above 0, so the size counts only when ec is clear.
                    return fs::file_size(side, ec) > 0 && !ec;
                }))
                fn();
        });
    }
};

TEST_F(SdkDownloads, WholeDownloadReplacesTheLocalFileAndLeavesNoSideFile) {
    // The new content is shorter than the older copy of 500000 bytes. Writing over that copy in
    // place would leave its tail behind, and the comparison would show it.
    const auto bytes = random_bytes(200000, 21);
    const std::string dpath = device_file("whole.bin", bytes);
    const auto local = tmp / "whole";
    write_file(local, random_bytes(500000, 22));  // an older, longer copy
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
    EXPECT_EQ(read_file(local), bytes);
    EXPECT_FALSE(fs::exists(tmp / "whole.part"));
    // A name too long for ".part" takes a fresh side name in the same directory.
    const std::string base(255 - tmp.path.string().size() - 1 - 2, 'n');
    // The directory, a slash and the name make 253 characters in all: with a directory of 30, the
    // name gets 222. Adding ".part" would give 258, past the 255 used as the bound here.
    const auto longer = tmp / base;
    ASSERT_EQ(longer.string().size(), 253u);
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), longer.c_str()), 0);
    EXPECT_EQ(read_file(longer), bytes);
    size_t entries = 0;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The true or false result is added as 1 or 0.
    for (auto &e : fs::directory_iterator(tmp.path)) entries += e.path().filename().string().rfind(".vdl-", 0) == 0;
    EXPECT_EQ(entries, 0u);
}

// A download that ends badly half-way leaves the earlier copy as it was and
// no side file: the link lost, the device silent (the stall limit), the
// caller's cancel.
TEST_F(SdkDownloads, InterruptedDownloadKeepsTheEarlierCopy) {
    constexpr int64_t kSize = 8 * 65536;
    // Each case sets one way to fail, the time the call may take, and whether the login has to
    // survive it. Only the lost link costs the session.
    struct Case {
        const char *what;
        devsim::FileFaults faults;
        int stall_limit_ms;
        bool cancel;
        int expected;  // 1: any failure
        double within_s;
        bool stays_logged_in;
    };
    // A byte position of -1 leaves that fault out, so the last case has only the delay, which
    // keeps the download running long enough to be cancelled.
    auto faults = [](int64_t close_after, int64_t stall_after, int delay_ms) {
        devsim::FileFaults f;
        f.close_after_bytes = close_after;
        f.stall_after_bytes = stall_after;
        f.block_delay_ms = delay_ms;
        return f;
    };
    const Case cases[] = {
        {"link lost at 50%", faults(kSize / 2, -1, 0), VESK_DEFAULT_STALL_LIMIT_MS, false, 1, 10.0, false},
        {"silent at 50%", faults(-1, kSize / 2, 0), 1500, false, VESK_ERR_TIMEOUT, 6.0, true},
        {"cancelled", faults(-1, -1, 150), VESK_DEFAULT_STALL_LIMIT_MS, true, VESK_ERR_CANCELLED, 3.0, true},
    };
    const auto old_copy = random_bytes(1000, 23);
    const std::string dpath = device_file("half.bin", random_bytes(size_t(kSize), 24));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The lost-link case leaves the client without a session, so the next case has to log in
        // again first.
        if (!vesk_client_capi_isconnect(c.get())) { ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0); }
        const auto local = tmp / "half";
        // Written anew for each case, so a copy damaged in one case cannot affect the next.
        write_file(local, old_copy);
        devsim::set_file_faults(*dev, k.faults);
        ASSERT_EQ(vesk_client_capi_set_stall_limit(c.get(), k.stall_limit_ms), 0);
        std::thread canceller;
        std::atomic<Clock::rep> cancelled_at{0};
        if (k.cancel)
            canceller = when_bytes_arrive(tmp / "half.part", [&] {
                cancelled_at = Clock::now().time_since_epoch().count();
                vesk_client_capi_cancel(c.get());
            });
        const auto t0 = Clock::now();
        const int rc = vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str());
        const double took = seconds_since(t0);
        // The thread exists only in the cancel case. It must be joined before it goes out of
        // scope, since destroying a joinable thread ends the program.
        if (canceller.joinable()) canceller.join();
        if (k.expected == 1)
            EXPECT_LT(rc, 0);
        else
            EXPECT_EQ(rc, k.expected);
        EXPECT_LT(took, k.within_s);
        // The silent case must not give up early: with a limit of 1500 ms the call has to last at
        // least 1.4 s, the 0.1 s being tolerance. The upper bound above shows that it does end.
        if (k.stall_limit_ms != VESK_DEFAULT_STALL_LIMIT_MS) { EXPECT_GE(took, k.stall_limit_ms / 1000.0 - 0.1); }
        EXPECT_EQ(read_file(local), old_copy);
        EXPECT_FALSE(fs::exists(tmp / "half.part"));
        if (k.stays_logged_in) { EXPECT_TRUE(vesk_client_capi_isconnect(c.get())); }
        // Back to a healthy device, so that a reconnect at the top of the next round is not
        // disturbed.
        devsim::set_file_faults(*dev, devsim::FileFaults{});
    }
    // The client works on: a whole download after all of them.
    ASSERT_EQ(vesk_client_capi_set_stall_limit(c.get(), VESK_DEFAULT_STALL_LIMIT_MS), 0);
    if (!vesk_client_capi_isconnect(c.get())) { ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0); }
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), (tmp / "half").c_str()), 0);
    EXPECT_EQ(fs::file_size(tmp / "half"), size_t(kSize));
}

// A multi-file read replaces the local files only when every file came whole.
TEST_F(SdkDownloads, MultiFileReadReplacesAllOrNone) {
    constexpr int kFiles = 3;
    std::vector<std::string> dev_paths, locals;
    std::vector<std::vector<uint8_t>> contents;
    for (int i = 0; i < kFiles; ++i) {
        // The sizes are 196608, 196609 and 196610 bytes, each with its own seed, so files
        // delivered to the wrong path would be noticed.
        contents.push_back(random_bytes(3 * 65536 + size_t(i), uint32_t(30 + i)));
        dev_paths.push_back(device_file("m" + std::to_string(i) + ".bin", contents.back()));
        locals.push_back((tmp / ("m" + std::to_string(i))).string());
    }
    // The pointers are collected only after both lists are complete: a growing vector moves its
    // strings, and pointers taken earlier could be left dangling.
    std::vector<const char *> dp, lp;
    for (int i = 0; i < kFiles; ++i) {
        dp.push_back(dev_paths[size_t(i)].c_str());
        lp.push_back(locals[size_t(i)].c_str());
    }
    EXPECT_EQ(vesk_client_capi_download_files(c.get(), 0, dp.data(), lp.data()), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_download_files(c.get(), kFiles, nullptr, lp.data()), VESK_ERR_RANGE);
    // The arrays hold three entries, so the count has to be refused before any entry past them is
    // read.
    EXPECT_EQ(vesk_client_capi_download_files(c.get(), VESK_DOWNLOAD_FILES_MAX + 1, dp.data(), lp.data()),
              VESK_ERR_RANGE);

    const auto old_copy = random_bytes(100, 31);
    struct Case {
        const char *what;
        devsim::FileFaults faults;
        bool cancel;
        int expected;
    };
    devsim::FileFaults slow, silent;
    slow.block_delay_ms = 150;
    // The first file takes 196608 of these 262144 bytes, so the silence begins 65536 bytes into
    // the second. One file is then complete, which is the case where replacing files one by one
    // would show.
    silent.stall_after_bytes = 4 * 65536;  // in the middle of the second file
    const Case cases[] = {
        {"cancelled in the first file", slow, true, VESK_ERR_CANCELLED},
        {"silent in the second file", silent, false, VESK_ERR_TIMEOUT},
    };
    ASSERT_EQ(vesk_client_capi_set_stall_limit(c.get(), 1500), 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // All three targets get an older copy, including files that the download does not reach
        // before it fails.
        for (const auto &l : locals) write_file(l, old_copy);
        devsim::set_file_faults(*dev, k.faults);
        std::thread canceller;
        // Bytes in the first side file mean that the transfer has begun, while the delay keeps it
        // from finishing before the cancel.
        if (k.cancel) canceller = when_bytes_arrive(locals[0] + ".part", [&] { vesk_client_capi_cancel(c.get()); });
        EXPECT_EQ(vesk_client_capi_download_files(c.get(), kFiles, dp.data(), lp.data()), k.expected);
        if (canceller.joinable()) canceller.join();
        for (const auto &l : locals) {
            EXPECT_EQ(read_file(l), old_copy) << l;
            EXPECT_FALSE(fs::exists(l + ".part")) << l;
        }
        // Neither a cancel nor a stall costs the login, so the next case and the final download
        // use the same session.
        EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    }
    devsim::set_file_faults(*dev, devsim::FileFaults{});
    ASSERT_EQ(vesk_client_capi_download_files(c.get(), kFiles, dp.data(), lp.data()), 0);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(read_file(locals[size_t(i)]), contents[size_t(i)]) << i;
        EXPECT_FALSE(fs::exists(locals[size_t(i)] + ".part"));
    }
}

// A cancel from another thread in the middle of a 100 MiB download.
TEST_F(SdkDownloads, CancelDuringA100MiBDownload) {
    constexpr size_t kSize = 100u << 20;
    std::vector<uint8_t> big(kSize);
    // The product is formed before the shift, and its bits 24 to 31 become the byte: indexes 0, 1
    // and 2 give 0, 158 and 60. This fills the buffer without running a generator for every byte.
    for (size_t i = 0; i < kSize; ++i) big[i] = uint8_t(i * 2654435761u >> 24);
    const std::string dpath = device_file("big.bin", big);
    big.clear();
    // Clear keeps the capacity, so this asks for the 100 MiB to be given back before the download
    // starts.
    big.shrink_to_fit();
    dev->set_recording(false);
    const auto local = tmp / "big";
    const auto old_copy = random_bytes(4096, 25);
    write_file(local, old_copy);
    std::atomic<Clock::rep> cancelled_at{0};
    std::thread canceller = when_bytes_arrive(tmp / "big.part", [&] {
        // The time is taken before the cancel call, so the bound below includes the call itself.
        cancelled_at = Clock::now().time_since_epoch().count();
        vesk_client_capi_cancel(c.get());
    });
    const int rc = vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str());
    // Taken before the join, so that the end of the watching thread is not counted.
    const auto returned = Clock::now();
    canceller.join();
    // Zero would mean that the watcher gave up and no cancel was sent, which would make the time
    // difference below meaningless.
    ASSERT_NE(cancelled_at.load(), 0);
    EXPECT_EQ(rc, VESK_ERR_CANCELLED);
    // devsim answers the stop only after the blocks already on their way:
    // a generous bound, well under the 30 s stall limit.
    EXPECT_LT(std::chrono::duration<double>(returned - Clock::time_point(Clock::duration(cancelled_at.load()))).count(),
              15.0);
    EXPECT_EQ(read_file(local), old_copy);
    EXPECT_FALSE(fs::exists(tmp / "big.part"));
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
}

// A cancel in the middle of a large upload and of a firmware upgrade's
// upload: each returns at once with the cancelled code, and no upgrade
// command follows the cancelled upload.
TEST_F(SdkDownloads, CancelDuringUploadAndUpgrade) {
    constexpr size_t kSize = 64u << 20;
    const auto local = tmp / "up.bin";
    write_file(local, random_bytes(kSize, 40));
    dev->set_recording(false);
    // A device that stores uploads slowly, so the cancel always meets a
    // transfer that is still running, however loaded the machine.
    devsim::FileFaults slow;
    slow.upload_block_delay_ms = 2;
    devsim::set_file_faults(*dev, slow);
    struct Case {
        const char *what;
        // The path is turned into the file in the device's store. An upload has to be watched
        // there, because the local file is complete from the start.
        std::string device_path;
        std::function<int()> call;
    };
    const std::string up_path = "/life/up.bin";
    // The caller of the upgrade passes only a local file, so the test has to know where its upload
    // lands on the device.
    const std::string fw_path = std::string(devsim::kUpgradeDir) + "/upgrade.bin";
    const Case cases[] = {
        {"upload", up_path, [&] { return vesk_client_capi_upload_file(c.get(), up_path.c_str(), local.c_str()); }},
        {"upgrade", fw_path, [&] { return vesk_client_capi_software_update(c.get(), local.c_str()); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const auto stored = devsim::store_path(*dev, k.device_path);
        ASSERT_TRUE(stored.has_value());
        // The two cases use different paths. With a shared one, bytes left by the first upload
        // could wake the second watcher before its transfer had begun.
        std::thread canceller = when_bytes_arrive(*stored, [&] { vesk_client_capi_cancel(c.get()); });
        const auto t0 = Clock::now();
        EXPECT_EQ(k.call(), VESK_ERR_CANCELLED);
        EXPECT_LT(seconds_since(t0), 10.0);
        canceller.join();
        EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    }
    // Checked after both cases: the cancelled upgrade must have stopped at its upload, with
    // nothing installed.
    EXPECT_EQ(devsim::upgrades_installed(*dev), 0);
}

// The state events of one client, as its callback saw them.
struct StateLog {
    using Event = std::pair<int, int>;  // state, reason
    // Mutable so that the const readers can lock it.
    mutable std::mutex m;
    std::vector<Event> events;          // guarded by m
    std::set<std::thread::id> threads;  // guarded by m: threads that delivered them
    // The SDK takes a plain function pointer, so the log comes in through the user pointer. This
    // runs on the delivering thread while the test may be reading, hence the lock.
    static void cb(vesk_client_s *, int state, int reason, void *self) {
        auto *l = static_cast<StateLog *>(self);
        std::lock_guard<std::mutex> g(l->m);
        l->events.emplace_back(state, reason);
        l->threads.insert(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the result can be examined while more events arrive.
    std::vector<Event> seen() const {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    // Works on a copy from seen, which takes the lock. The mutex is not recursive, so neither this
    // nor text may be called with m held.
    size_t count(int state) const {
        size_t n = 0;
        for (const Event &e : seen()) n += e.first == state;
        return n;
    }
    std::string text() const {
        std::string t;
        for (const Event &e : seen())
            t += std::string(vesk_state_name(e.first)) + "/" + vesk_reason_name(e.second) + " ";
        return t;
    }
    // A failed ASSERT returns from this function only; the calling test goes on.
    void attach(vesk_client_s *c) { ASSERT_EQ(vesk_client_capi_set_state_callback(c, &StateLog::cb, this), 0); }
};

// The loops rely on the constants being consecutive. A state added after CLOSED, or a reason added
// after CLOSED_BY_CALLER, is covered only if the loop ends are moved.
TEST(SdkStateNames, EveryStateAndReasonHasAName) {
    for (int s = VESK_STATE_CONNECTING; s <= VESK_STATE_CLOSED; ++s) EXPECT_STRNE(vesk_state_name(s), "UNKNOWN") << s;
    for (int r = VESK_REASON_NONE; r <= VESK_REASON_CLOSED_BY_CALLER; ++r)
        EXPECT_STRNE(vesk_reason_name(r), "UNKNOWN") << r;
    EXPECT_STREQ(vesk_state_name(0), "UNKNOWN");
    EXPECT_STREQ(vesk_reason_name(-1), "UNKNOWN");
    EXPECT_STREQ(vesk_strerror(VESK_ERR_TIMEOUT), vesk_strerror(DEVLINK_ERR_TIMEOUT));
}

// A device that accepts commands and never answers them: the call returns
// within the deadline, the session is freed, the disconnect callback and a
// LOST/TIMED_OUT event tell of it.
TEST(SdkDeadline, NeverAnsweringDeviceTimesOutAndFreesTheSession) {
    Sdk sdk;
    auto dev = start_device();
    Events ev;
    StateLog log;
    Client c = make_client(*dev);
    ev.attach(c.get());
    log.attach(c.get());
    // Set before connect, so that the new session takes it over; devlink is asked below and
    // reports the same 400 for the handle.
    ASSERT_EQ(vesk_client_capi_set_command_deadline(c.get(), 400), 0);
    ASSERT_EQ(vesk_client_capi_connect(c.get()), 0);  // answered in time
    // Kept because devlink is asked about this session again after the timeout.
    const int32_t h = c->handle;
    EXPECT_EQ(devlink_get_command_deadline(h), 400);
    // Switched on only after the login, which has to be answered for the session to exist.
    dev->set_fault(devsim::Fault::never_answer);
    const auto t0 = Clock::now();
    int now = 0;
    EXPECT_EQ(vesk_client_capi_gettime(c.get(), &now), VESK_ERR_TIMEOUT);
    const double took = seconds_since(t0);
    // The 400 ms deadline must really be waited out, with 50 ms of tolerance. The upper bound is
    // loose, to allow for a busy machine.
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 4.0);
    // Read without waiting, since the disconnect callback has run before the call returns. The
    // LOST event comes from another thread and has to be waited for.
    EXPECT_EQ(ev.disconnects.load(), 1);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    EXPECT_EQ(devlink_get_command_deadline(h), -1);  // devlink no longer knows the session
    ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_LOST) == 1; }));
    const auto seen = log.seen();
    const std::vector<StateLog::Event> want = {{VESK_STATE_CONNECTING, VESK_REASON_NONE},
                                               {VESK_STATE_LOGGED_IN, VESK_REASON_NONE},
                                               {VESK_STATE_LOST, VESK_REASON_TIMED_OUT}};
    EXPECT_EQ(seen, want) << log.text();
    // The login itself times out the same way.
    EXPECT_EQ(vesk_client_capi_reconnect(c.get()), VESK_ERR_TIMEOUT);
    ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_LOST) == 2; }));
    EXPECT_EQ(log.seen().back(), StateLog::Event(VESK_STATE_LOST, VESK_REASON_TIMED_OUT));
    // Taken only after the last use of the log's readers, which lock the same mutex and would
    // block here for good.
    std::lock_guard<std::mutex> g(log.m);
    // Connect and the failing calls ran on this thread, yet their events came from a single other
    // one, so they arrive in order and the callback does not run inside the caller's call.
    EXPECT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
}

// True when the events are: connect, login, the loss, any number of failed
// attempts, and the attempt that logged in again.
bool reconnect_story(const std::vector<StateLog::Event> &e) {
    const std::vector<StateLog::Event> head = {{VESK_STATE_CONNECTING, VESK_REASON_NONE},
                                               {VESK_STATE_LOGGED_IN, VESK_REASON_NONE},
                                               {VESK_STATE_LOST, VESK_REASON_CLOSED_BY_DEVICE}};
    // The shortest story has five events, the three of the head and the final pair. Checking the
    // size first also keeps the comparison from reading past the end.
    if (e.size() < head.size() + 2 || !std::equal(head.begin(), head.end(), e.begin())) return false;
    size_t i = head.size();
    // Takes failed attempts in pairs and stops at the last pair. With seven events it checks 3 and
    // 4 and leaves 5 and 6.
    for (; i + 2 < e.size(); i += 2)
        if (e[i].first != VESK_STATE_RECONNECTING || e[i + 1].first != VESK_STATE_LOST ||
            e[i + 1].second == VESK_REASON_NONE)
            return false;
    // An odd event out makes this fail: with six events the loop ends at 5, and 5 + 2 is not 6.
    return i + 2 == e.size() && e[i].first == VESK_STATE_RECONNECTING &&
           e[i + 1] == StateLog::Event(VESK_STATE_LOGGED_IN, VESK_REASON_NONE);
}

// Members are destroyed in reverse, so the client ends while its logs, the device and the SDK
// still exist.
class SdkReconnect : public testing::Test {
protected:
    Sdk sdk;
    std::unique_ptr<devsim::Device> dev = start_device();
    Events ev;  // before the client: its callbacks run until the client is freed
    StateLog log;
    Client c = make_client(*dev);

    void SetUp() override {
        // Attached before the first connect, so that the logs hold the story from its first event.
        ev.attach(c.get());
        log.attach(c.get());
    }
    // Logged in with the live stream of channel 0 flowing.
    void connect_with_live_stream() {
        ASSERT_EQ(vesk_client_capi_connect(c.get()), 0);
        ASSERT_EQ(vesk_client_capi_video_stream_request(c.get(), 0, 1), 0);
        ASSERT_TRUE(eventually([&] { return ev.packets.load() > 0; }));
    }
    // The device goes away for a while (long enough for failed attempts) and comes back.
    void kill_and_restart(std::chrono::milliseconds down) {
        dev->stop();
        // Waits until the client has noticed the loss, so that a quick restart cannot hide it.
        ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_LOST) >= 1; }));
        std::this_thread::sleep_for(down);
        // Reset while the device is down, so packets counted later come from a new session.
        ev.packets = 0;
        ASSERT_EQ(dev->start(), 0);
    }
};

TEST_F(SdkReconnect, OnTheClientLogsInAgainAndItsLiveStreamFlows) {
    ASSERT_EQ(vesk_client_capi_set_reconnect(c.get(), true, 0), 0);
    connect_with_live_stream();
    kill_and_restart(1200ms);
    ASSERT_TRUE(eventually([&] { return vesk_client_capi_isconnect(c.get()); }, 10000ms)) << log.text();
    // The test does not request the stream again, so these packets show that the SDK renewed the
    // request itself after logging in.
    EXPECT_TRUE(eventually([&] { return ev.packets.load() > 5; })) << "the live stream did not come back";
    // The event can trail the connection state, because another thread delivers it.
    ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_LOGGED_IN) == 2; }));
    EXPECT_TRUE(reconnect_story(log.seen())) << log.text();
    EXPECT_GE(log.count(VESK_STATE_RECONNECTING), 2u) << "the device was away for more than one attempt";
    // The failed attempts during the outage add no further notices; only the loss of the live
    // session is reported this way.
    EXPECT_EQ(ev.disconnects.load(), 1);

    // Closed by the caller: the events end with CLOSED, and nothing reconnects.
    vesk_client_capi_close(c.get());
    ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_CLOSED) == 1; }));
    EXPECT_EQ(log.seen().back(), StateLog::Event(VESK_STATE_CLOSED, VESK_REASON_CLOSED_BY_CALLER));
    const size_t connections = dev->total_connections();
    // Longer than the outage of 1200 ms, in which at least two attempts were seen, so a
    // reconnection still running would show up in the count.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(dev->total_connections(), connections);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
}

// Reconnection is not switched on here, so this also shows that it is off unless asked for.
TEST_F(SdkReconnect, OffNothingReconnectsAndTheCallerStillCan) {
    connect_with_live_stream();
    const size_t connections = dev->total_connections();
    kill_and_restart(200ms);
    // The device is back by now, and a client that retried on its own would have time to reach it.
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    EXPECT_EQ(dev->total_connections(), connections);
    const std::vector<StateLog::Event> want = {{VESK_STATE_CONNECTING, VESK_REASON_NONE},
                                               {VESK_STATE_LOGGED_IN, VESK_REASON_NONE},
                                               {VESK_STATE_LOST, VESK_REASON_CLOSED_BY_DEVICE}};
    EXPECT_EQ(log.seen(), want) << log.text();
    EXPECT_EQ(vesk_client_capi_reconnect(c.get()), 0);  // as ever
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
}

// Connect failures carry their reason: nobody listening, a refused login.
TEST(SdkStateEvents, ConnectFailuresCarryTheirReason) {
    Sdk sdk;
    auto dev = start_device();
    struct Case {
        const char *what;
        std::string address;
        std::string password;
        int reason;
    };
    const Case cases[] = {
        {"nobody listens", devsim::free_loopback_address(), kPassword, VESK_REASON_UNREACHABLE},
        {"wrong password", dev->address(), "wrong", VESK_REASON_REFUSED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        StateLog log;
        // Filled in by hand because make_client takes its address from a device, and the first
        // case has none.
        Client c(vesk_client_capi_alloc());
        set_text(c->address, sizeof c->address, k.address);
        set_text(c->username, sizeof c->username, kUser);
        set_text(c->password, sizeof c->password, k.password);
        log.attach(c.get());
        EXPECT_LT(vesk_client_capi_connect(c.get()), 0);
        ASSERT_TRUE(eventually([&] { return log.count(VESK_STATE_LOST) == 1; }));
        // Both failures end in LOST and differ only in the reason, so a caller has to read the
        // reason to tell a wrong password from an absent device.
        const std::vector<StateLog::Event> want = {{VESK_STATE_CONNECTING, VESK_REASON_NONE},
                                                   {VESK_STATE_LOST, k.reason}};
        EXPECT_EQ(log.seen(), want) << log.text();
    }
}

}  // namespace
