// The SDK frame against devsim: start and stop, connection and login,
// device information, link loss and reconnection, closing, argument checks,
// stream forwarding and the result texts.
#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

// Stopping can be undone: the record that is refused while the SDK is stopped connects once init
// has run again, with the same address and login.
TEST(SdkInit, TwiceAndAgainAfterUninit) {
    vesk_client_log(nullptr, false);
    EXPECT_EQ(vesk_client_init(), 0);
    EXPECT_EQ(vesk_client_init(), 0);  // already started: devlink is not asked again
    EXPECT_EQ(vesk_client_uninit(), 0);
    EXPECT_EQ(vesk_client_uninit(), 0);

    // Stopped: nothing connects.
    auto dev = start_device();
    Client c = make_client(*dev);
    EXPECT_EQ(vesk_client_capi_connect(c.get()), VESK_ERR_FAILED);

    EXPECT_EQ(vesk_client_init(), 0);
    // A null record would also have given VESK_ERR_FAILED above, so this success shows that the
    // refusal came from the stopped SDK and that a record can be allocated while it is stopped.
    EXPECT_EQ(vesk_client_capi_connect(c.get()), 0);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    // The deleter closes and frees, so it must run here, while the SDK is still started. Elsewhere
    // the same order comes from declaring Sdk before the client, since locals are destroyed in
    // reverse.
    c.reset();
    EXPECT_EQ(vesk_client_uninit(), 0);
}

// A handle of -1 marks a record without a session. Close returns 0 and leaves it at -1, so cleanup
// code can call it whatever happened before, while a device query on such a record fails.
TEST(SdkRecord, FreshRecordHasNoSession) {
    Sdk sdk;
    Client c(vesk_client_capi_alloc());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->handle, -1);
    EXPECT_FALSE(c->islogin);
    EXPECT_EQ(c->capture_result.count, 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    // Close contacts nothing, twice.
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    EXPECT_EQ(c->handle, -1);
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), VESK_ERR_FAILED);
}

// Calls that need a record answer null with VESK_ERR_FAILED. Close and free treat it as nothing to
// do and return 0, and the two yes-or-no queries answer false.
TEST(SdkRecord, NullClient) {
    Sdk sdk;
    EXPECT_EQ(vesk_client_capi_connect(nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_reconnect(nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_close(nullptr), 0);
    EXPECT_EQ(vesk_client_capi_free(nullptr), 0);
    EXPECT_FALSE(vesk_client_capi_isconnect(nullptr));
    EXPECT_EQ(vesk_client_capi_recv_stop(nullptr, true), VESK_ERR_FAILED);
    EXPECT_FALSE(vesk_client_capi_recv_isstop(nullptr));
    EXPECT_EQ(vesk_client_capi_getdevice_info(nullptr), VESK_ERR_FAILED);
    int n = 0;
    EXPECT_EQ(vesk_client_capi_getcapture_count(nullptr, &n, &n, &n), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_getcaptureface(nullptr, VESK_SEARCH_NORMAL, 0, 100, &n), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_download_file(nullptr, "/a", "/tmp/a"), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_upload_file(nullptr, "/a", "/tmp/a"), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_software_update(nullptr, "/tmp/a"), VESK_ERR_FAILED);
}

// The switch belongs to the record and needs no session: it starts off, and each setting can be
// read back at once.
TEST(SdkRecord, RecvStopSwitch) {
    Sdk sdk;
    Client c(vesk_client_capi_alloc());
    EXPECT_FALSE(vesk_client_capi_recv_isstop(c.get()));
    EXPECT_EQ(vesk_client_capi_recv_stop(c.get(), true), 0);
    EXPECT_TRUE(vesk_client_capi_recv_isstop(c.get()));
    EXPECT_EQ(vesk_client_capi_recv_stop(c.get(), false), 0);
    EXPECT_FALSE(vesk_client_capi_recv_isstop(c.get()));
}

TEST(SdkConnect, LogsInAndFetchesDeviceInformation) {
    Sdk sdk;
    auto dev = start_device();
    Client c = connected_client(*dev);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    EXPECT_TRUE(c->islogin);
    EXPECT_GE(c->handle, 0);
    // Connect fetched both records of the device information.
    EXPECT_EQ(received(*dev, kCmdDevInfo).size(), 1u);
    // The helper counts requests of type 2 with this command number, so 1 means that connect asked
    // once. Both counts are read before the explicit query below, which asks the device again.
    EXPECT_EQ(received(*dev, kCmdModuleInfo).size(), 1u);
    EXPECT_EQ(c->dev_text[1][0], 'V');
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), 0);
}

// Connect fetches the device information itself, so the answers are scripted after it and picked
// up by the explicit query. Each text is placed at its own offset to show which dev_text entry it
// ends up in.
TEST(SdkConnect, DeviceInformationTexts) {
    Sdk sdk;
    auto dev = start_device();
    Client c = connected_client(*dev);

    // The zero fill supplies the NUL behind each text copied in.
    std::vector<uint8_t> info(304, 0);
    const std::string t0 = "TS-CAM-01", t2 = "SN20210507";
    std::memcpy(info.data() + 4, t0.data(), t0.size());
    // One byte for each part of the version, highest first: 03, 02, FF, 0A becomes "V3.2.ff.10".
    // The third part is printed in hexadecimal, the last in decimal, and the text ends with a
    // newline.
    const uint32_t version = 0x0302FF0A;
    std::memcpy(info.data() + 36, &version, 4);
    std::memcpy(info.data() + 40, t2.data(), t2.size());
    std::vector<uint8_t> module(104, 0);
    const std::string m28 = "TM-160", m68 = "thermal-fw-2.1";
    const std::string m36(31, 'x');  // fills its place up to the next text's
    std::memcpy(module.data() + 28, m28.data(), m28.size());
    // The 31 characters cover offsets 36 to 66. Byte 67 stays zero and is the only thing that
    // separates this text from the one at 68.
    std::memcpy(module.data() + 36, m36.data(), m36.size());
    std::memcpy(module.data() + 68, m68.data(), m68.size());
    dev->script_answer(kCmdDevInfo, info);
    dev->script_answer(kCmdModuleInfo, module);

    ASSERT_EQ(vesk_client_capi_getdevice_info(c.get()), 0);
    EXPECT_STREQ(c->dev_text[0], t0.c_str());
    EXPECT_STREQ(c->dev_text[1], "V3.2.ff.10\n");
    EXPECT_STREQ(c->dev_text[2], t2.c_str());
    EXPECT_STREQ(c->dev_text[3], m28.c_str());
    // The last two entries are not in record order: entry 4 comes from offset 68 and entry 5 from
    // offset 36.
    EXPECT_STREQ(c->dev_text[4], m68.c_str());
    EXPECT_STREQ(c->dev_text[5], m36.c_str());
}

// A failed query must not leave the texts half replaced. The copy taken after connect is compared
// over the whole array, including the bytes behind each NUL.
TEST(SdkConnect, DeviceInformationRefusalKeepsTexts) {
    Sdk sdk;
    auto dev = start_device();
    Client c = connected_client(*dev);
    char before[VESK_DEV_TEXT_COUNT][VESK_DEV_TEXT_SIZE];
    std::memcpy(before, c->dev_text, sizeof before);
    dev->script_answer(kCmdDevInfo, devsim::answer_code(VESK_ERR_NOT_SUPPORTED));
    // devlink hands back the copied answer: its ret_code is the result.
    EXPECT_NE(vesk_client_capi_getdevice_info(c.get()), 0);
    EXPECT_EQ(std::memcmp(before, c->dev_text, sizeof before), 0);
}

// A refused login differs from a failed connection: the handle is valid, yet islogin and isconnect
// are false. Code that tests only the handle would take this client for a usable one.
TEST(SdkConnect, WrongPasswordIsRefused) {
    Sdk sdk;
    auto dev = start_device();
    Client c = make_client(*dev, kUser, "wrong");
    const int rc = vesk_client_capi_connect(c.get());
    EXPECT_EQ(rc, VESK_ERR_LOGIN);
    EXPECT_STREQ(vesk_neterror(rc), "User Pass Error");
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    EXPECT_FALSE(c->islogin);
    // The session stays open but every device operation refuses without
    // asking the device.
    EXPECT_GE(c->handle, 0);
    // Connect has already sent requests. Clearing them makes the empty list at the end prove that
    // none of the calls in between reached the device.
    dev->clear_received();
    int n = 0;
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), &n, &n, &n), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, 100, &n), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), "/a", "/tmp/vesk_never"), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_upload_file(c.get(), "/a", "/tmp/vesk_never"), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_software_update(c.get(), "/tmp/vesk_never"), VESK_ERR_FAILED);
    EXPECT_TRUE(dev->received().empty());
}

// An address that cannot be used opens no session, so the handle stays at -1, unlike after a
// refused login.
TEST(SdkConnect, DeviceIdIsRefusedUnderTheDirectTransport) {
    Sdk sdk;
    auto dev = start_device();
    Client c = make_client(*dev);
    set_text(c->address, sizeof c->address, "VSKA-123456-ABCDE");
    EXPECT_EQ(vesk_client_capi_connect(c.get()), VESK_ERR_FAILED);
    EXPECT_EQ(c->handle, -1);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
}

// Fields too long for their place in the login are refused before anything
// is sent; the longest that fit go through.
TEST(SdkConnect, OverlongFieldsAreRefused) {
    Sdk sdk;
    // A length of 0 stands for the normal value, so each case stretches one field. The wanted code
    // applies to connect and to reconnect alike.
    struct Case {
        const char *what;
        size_t address_len, user_len, password_len;
        int want;
    };
    const Case cases[] = {
        {"address of 40 characters", 40, 0, 0, VESK_ERR_RANGE},
        {"user name of 24 characters", 0, 24, 0, VESK_ERR_RANGE},
        {"password of 24 characters", 0, 0, 24, VESK_ERR_RANGE},
        {"password of 26 characters", 0, 0, 26, VESK_ERR_RANGE},
        {"user name of 23 characters", 0, 23, 0, 0},
        {"password of 23 characters", 0, 0, 23, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string user = k.user_len ? std::string(k.user_len, 'u') : kUser;
        const std::string password = k.password_len ? std::string(k.password_len, 'p') : kPassword;
        // The device is set up with the same long login, so a name or password of 23 characters is
        // accepted only if it arrives uncut.
        auto dev = start_device(user, password);
        Client c(vesk_client_capi_alloc());
        // Filled to the last byte where the case asks for it: no terminating NUL.
        if (k.address_len)
            std::memset(c->address, '1', std::min(k.address_len, sizeof c->address));
        else
            set_text(c->address, sizeof c->address, dev->address());
        // The field is cleared first and at most its own size is copied, so a text that fills it
        // has no NUL behind it.
        set_text(c->username, sizeof c->username, user);
        set_text(c->password, sizeof c->password, password);
        EXPECT_EQ(vesk_client_capi_connect(c.get()), k.want);
        // Reconnect has to apply the same length checks. In the cases that fit, it runs on a
        // session that is already live.
        EXPECT_EQ(vesk_client_capi_reconnect(c.get()), k.want);
        if (k.want != 0) {
            // The total covers both attempts, so 0 means that the refusal came before a link was
            // opened.
            EXPECT_EQ(dev->total_connections(), 0u);
            EXPECT_EQ(c->handle, -1);
        } else {
            EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
        }
    }
}

TEST(SdkConnect, LinkLossNotifiesOnceAndReconnectRestores) {
    Sdk sdk;
    auto dev = start_device();
    // Declared before the client so that it is destroyed after it: closing the client can still
    // run the callback, which writes here.
    Events ev;
    Client c = make_client(*dev);
    ev.attach(c.get());
    ASSERT_EQ(vesk_client_capi_connect(c.get()), 0);
    const int32_t handle = c->handle;

    dev->drop_connections();
    // The loss is noticed on another thread, some time after the device has dropped the link.
    ASSERT_TRUE(eventually([&] { return !vesk_client_capi_isconnect(c.get()); }));
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    EXPECT_EQ(c->handle, handle);  // unchanged until reconnect or close
    ASSERT_TRUE(eventually([&] { return ev.disconnects.load() >= 1; }));
    // The wait above ends at the first notice. This pause gives a second one time to show up
    // before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ev.disconnects.load(), 1);
    EXPECT_EQ(ev.last_disconnect_handle.load(), handle);
    int n = 0;
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), &n, &n, &n), VESK_ERR_FAILED);

    ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    // A new session gets a new handle, so a handle saved before the loss must not be used after
    // reconnecting.
    EXPECT_NE(c->handle, handle);
    EXPECT_EQ(ev.disconnects.load(), 1);  // the lost session is not reported again
    // Null outputs are accepted: the call still asks the device and returns its result.
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    EXPECT_EQ(c->handle, -1);
    EXPECT_FALSE(vesk_client_capi_isconnect(c.get()));
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    EXPECT_EQ(c->handle, -1);
    // The device learns of the close in its own time, so its count is polled.
    EXPECT_TRUE(eventually([&] { return dev->connections() == 0; }));
}

// A device that keeps refusing the login: each retry ends the session of
// the one before, so retries never run out of session slots.
TEST(SdkConnect, RefusedRetriesDoNotHoldSessions) {
    Sdk sdk;
    auto dev = start_device();
    Client c = make_client(*dev, kUser, "wrong");
    ASSERT_EQ(vesk_client_capi_connect(c.get()), VESK_ERR_LOGIN);
    constexpr int kRetries = 30;  // more than devlink's session slots
    for (int i = 0; i < kRetries; ++i) {
        ASSERT_EQ(vesk_client_capi_reconnect(c.get()), VESK_ERR_LOGIN) << "retry " << i;
        // One link may remain, because a refused session stays open. Waiting for the count to fall
        // back to 1 shows that the session before it is gone before the next retry starts.
        ASSERT_TRUE(eventually([&] { return dev->connections() <= 1; })) << "retry " << i;
    }
    set_text(c->password, sizeof c->password, kPassword);
    EXPECT_EQ(vesk_client_capi_reconnect(c.get()), 0);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    // The first connect, 30 refused retries and the final successful one make 32 links, which is
    // kRetries + 2.
    EXPECT_EQ(dev->total_connections(), size_t(kRetries + 2));
    EXPECT_TRUE(eventually([&] { return dev->connections() == 1; }));
}

// Reconnect does not require a lost link. On a live session it logs in anew under another handle,
// and the device is left with one connection, not two.
TEST(SdkConnect, ReconnectOfALiveSessionReplacesIt) {
    Sdk sdk;
    auto dev = start_device();
    Client c = connected_client(*dev);
    const int32_t first = c->handle;
    ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0);
    EXPECT_NE(c->handle, first);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    EXPECT_TRUE(eventually([&] { return dev->connections() == 1; }));
}

// Stream packets reach the caller's callback with their header and user
// data, and are dropped while recv_stop is set.
TEST(SdkConnect, StreamPacketsAreForwardedUnlessStopped) {
    Sdk sdk;
    auto dev = start_device();
    const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    // The device pushes one stream packet ahead of each counter answer: it has
    // reached the client by the time the answer has.
    dev->on_command(kCmdPeopleCount, [&](devsim::Session &s, const devsim::Request &) -> devsim::Answer {
        // Sent from inside the command handler, before the answer is returned, so the packet goes
        // ahead of the answer.
        s.send_packet(PACKET_TYPE_STREAM, 1, frame.data(), frame.size());
        return devsim::answer_words({0, 1, 2, 3});
    });
    Events ev;
    Client c = make_client(*dev);
    ev.attach(c.get());
    ASSERT_EQ(vesk_client_capi_connect(c.get()), 0);

    // The counters are not wanted here. The command serves to make the device push one packet.
    ASSERT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(eventually([&] { return ev.packets.load() == 1; }));
    EXPECT_EQ(ev.last_type.load(), PACKET_TYPE_STREAM);
    EXPECT_EQ(ev.last_command.load(), 1u);
    // The payload is a plain vector filled on the receive thread. It can be read here because the
    // wait above saw the packet counter, which is raised after the payload is written.
    EXPECT_EQ(ev.last_payload, frame);

    ASSERT_EQ(vesk_client_capi_recv_stop(c.get(), true), 0);
    // Commands still work while stream delivery is stopped; the packet sent ahead of this answer
    // is the one that must be dropped.
    ASSERT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(vesk_client_capi_recv_stop(c.get(), false), 0);
    ASSERT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    // Three commands pushed three packets, but the middle one fell in the stopped period, so the
    // count goes from 1 to 2. A packet held back and delivered later would make it 3.
    ASSERT_TRUE(eventually([&] { return ev.packets.load() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ev.packets.load(), 2);  // the one sent while stopped never arrived
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
}

// Logged in, or refused (the session stays open with islogin 0): either way
// free ends the session before the record goes away.
TEST(SdkConnect, FreeOfAnOpenClientEndsItsSession) {
    struct Case {
        const char *password;
        int login;
    };
    for (const Case &k : {Case{kPassword, VESK_OK}, Case{"wrong", VESK_ERR_LOGIN}}) {
        SCOPED_TRACE(k.password);
        Sdk sdk;
        auto dev = start_device();
        Events ev;
        // Releasing the pointer takes the deleter out of play. It would call close first, and then
        // free would have no session left to end.
        vesk_client_s *c = make_client(*dev, kUser, k.password).release();  // freed by hand below
        ev.attach(c);
        ASSERT_EQ(vesk_client_capi_connect(c), k.login);
        ASSERT_GE(c->handle, 0);
        ASSERT_TRUE(eventually([&] { return dev->connections() == 1; }));
        EXPECT_EQ(vesk_client_capi_free(c), 0);  // no close first
        // Checked without waiting: the callback has run by the time free returns, so user_data may
        // be destroyed after that.
        EXPECT_EQ(ev.disconnects.load(), 1);     // ended before the record went away
        EXPECT_TRUE(eventually([&] { return dev->connections() == 0; }));
        // A device dropping its links now reaches no freed record.
        dev->drop_connections();
        // Time for a late callback to show itself in the count.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(ev.disconnects.load(), 1);
    }
}

// Plain connect, not reconnect, is called on a record that still holds the refused session.
// Overwriting its handle without ending it would leave a session that nobody could close.
TEST(SdkConnect, ConnectAgainAfterARefusalEndsTheRefusedSession) {
    Sdk sdk;
    auto dev = start_device();
    Events ev;
    vesk_client_s *c = make_client(*dev, kUser, "wrong").release();  // freed by hand below
    ev.attach(c);
    ASSERT_EQ(vesk_client_capi_connect(c), VESK_ERR_LOGIN);
    const int32_t refused = c->handle;
    ASSERT_GE(refused, 0);
    set_text(c->password, sizeof c->password, kPassword);
    ASSERT_EQ(vesk_client_capi_connect(c), 0);
    EXPECT_NE(c->handle, refused);
    EXPECT_EQ(ev.disconnects.load(), 1);  // the refused session, ended before its handle was replaced
    EXPECT_TRUE(eventually([&] { return dev->connections() == 1; }));
    EXPECT_EQ(vesk_client_capi_free(c), 0);
    // One notice for the refused session and one for the logged-in session that free has just
    // ended.
    EXPECT_EQ(ev.disconnects.load(), 2);
    EXPECT_TRUE(eventually([&] { return dev->connections() == 0; }));
}

// The three functions keep separate tables, so a code means nothing without its source: -24 is
// "Create Thread Error" in one and "Unknow" in another. Callers may compare these texts, so they
// are matched to the letter.
TEST(SdkResultTexts, Tables) {
    struct Case {
        const char *(*fn)(int);
        int code;
        const char *text;
    };
    // The rows include codes in the gaps between known ones, such as -13 and -21, and a positive
    // code; these get the fallback text and not a null pointer.
    const Case cases[] = {
        {vesk_neterror, 0, "Success"},
        {vesk_neterror, -1, "Error"},
        {vesk_neterror, -3, "User Pass Error"},
        {vesk_neterror, -5, "Already Max AI Task"},
        {vesk_neterror, -8, "Open File Is Not Exits"},
        {vesk_neterror, -12, "Alloc Memory Error"},
        {vesk_neterror, -13, "Unknow"},
        {vesk_neterror, -14, "Unknow"},
        {vesk_neterror, -15, "File Task Open Error"},
        {vesk_neterror, -17, "Too Large Size"},
        {vesk_neterror, -101, "Upgrade File Error"},
        {vesk_neterror, -1005, "Init Window"},
        {vesk_neterror, 1, "Unknow"},
        {vesk_p2perror, 0, "Successful"},
        {vesk_p2perror, -3, "Timeout"},
        {vesk_p2perror, -20, "Session Closed Insufficient Memory"},
        {vesk_p2perror, -21, "Unknow"},
        {vesk_p2perror, -22, "Fail To Create Thread"},
        {vesk_p2perror, -24, "Create Thread Error"},
        {vesk_p2perror, -26, "Session Error"},
        {vesk_p2perror, -27, "Unknow"},
        {vesk_ppcserror, 0, "Successful"},
        {vesk_ppcserror, -1, "Not Initialized"},
        {vesk_ppcserror, -22, "Fail To Create Thread"},
        {vesk_ppcserror, -23, "Unknow"},
        {vesk_ppcserror, -24, "Unknow"},
        {vesk_ppcserror, -26, "Unknow"},
    };
    for (const Case &k : cases) EXPECT_STREQ(k.fn(k.code), k.text) << "code " << k.code;
}

}  // namespace
