// The class facades: the refusing base, the order of the virtual table that
// derived classes of callers rely on, VESKTempSDK's library start and stop,
// and a derived class that owns its record and works through the facade.
#include <cstring>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the
// function's byte offset in the virtual table.
template <typename M>
long vtable_slot(M member) {
    // The member pointer must be two words, the function word followed by the this-adjustment;
    // only the first is decoded below.
    static_assert(sizeof(M) == 2 * sizeof(long), "Itanium member pointer");
    long word;
    // Copies just the first word. memcpy reads the representation without a cast between unrelated
    // pointer types.
    std::memcpy(&word, &member, sizeof word);
    // With 8-byte pointers, the fourth function lies at byte offset 24, so the word is 25 and the
    // result is (25 - 1) / 8 = 3.
    return (word - 1) / long(sizeof(void *));
}

TEST(SdkFacade, VirtualTableOrder) {
    // The list is the expected order, and each entry's index is the slot it must occupy. Compiled
    // callers call by slot, so a virtual function inserted before vesk_client_getmask would move
    // it from 9 to 10 and shift everything after it. The functions here must stay where they are
    // for such callers to keep working.
    const long slots[] = {
        vtable_slot(&VESKClient::vesk_client_top),
        vtable_slot(&VESKClient::vesk_client_connect),
        vtable_slot(&VESKClient::vesk_client_reconnect),
        vtable_slot(&VESKClient::vesk_client_close),
        vtable_slot(&VESKClient::vesk_client_gettime),
        vtable_slot(&VESKClient::vesk_client_settime),
        vtable_slot(&VESKClient::vesk_client_audio_play_req),
        vtable_slot(&VESKClient::vesk_client_getcapture_count),
        vtable_slot(&VESKClient::vesk_client_getdevice_info),
        vtable_slot(&VESKClient::vesk_client_getmask),
        vtable_slot(&VESKClient::vesk_client_setmask),
        vtable_slot(&VESKClient::vesk_client_gettempunit),
        vtable_slot(&VESKClient::vesk_client_settempunit),
        vtable_slot(&VESKClient::vesk_client_gettempthreshold),
        vtable_slot(&VESKClient::vesk_client_settempthreshold),
        vtable_slot(&VESKClient::vesk_client_getalarm),
        vtable_slot(&VESKClient::vesk_client_setalarm),
        vtable_slot(&VESKClient::vesk_client_getalarmaudiotype),
        vtable_slot(&VESKClient::vesk_client_setalarmaudiotype),
        vtable_slot(&VESKClient::vesk_client_getalarmaudio),
        vtable_slot(&VESKClient::vesk_client_setalarmaudio),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_get),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_start),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_trigger),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_state),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_stop),
        vtable_slot(&VESKClient::vesk_client_temp_calibration_reset),
        vtable_slot(&VESKClient::vesk_client_video_stream_request),
        vtable_slot(&VESKClient::vesk_client_video_stream_stop),
        vtable_slot(&VESKClient::vesk_client_aianalysis_data_request),
        vtable_slot(&VESKClient::vesk_client_aianalysis_data_stop),
        vtable_slot(&VESKClient::vesk_client_getcaptureface),
        vtable_slot(&VESKClient::vesk_client_getcaptureface_release),
        vtable_slot(&VESKClient::vesk_client_getnetwork),
        vtable_slot(&VESKClient::vesk_client_setnetwork),
        vtable_slot(&VESKClient::vesk_client_reset),
        vtable_slot(&VESKClient::vesk_client_getvideo_decode),
        vtable_slot(&VESKClient::vesk_client_setvideo_decode),
        vtable_slot(&VESKClient::vesk_client_search_device),
        vtable_slot(&VESKClient::vesk_client_search_release),
        vtable_slot(&VESKClient::vesk_client_palntsc),
        vtable_slot(&VESKClient::vesk_client_getftpserver),
        vtable_slot(&VESKClient::vesk_client_setftpserver),
        vtable_slot(&VESKClient::vesk_client_gethttpserver),
        vtable_slot(&VESKClient::vesk_client_sethttpserver),
        vtable_slot(&VESKClient::vesk_client_getmaillocal),
        vtable_slot(&VESKClient::vesk_client_setmaillocal),
        vtable_slot(&VESKClient::vesk_client_getmailurl),
        vtable_slot(&VESKClient::vesk_client_setmailurl),
        vtable_slot(&VESKClient::vesk_client_getIOprobe),
        vtable_slot(&VESKClient::vesk_client_setIOprobe),
        vtable_slot(&VESKClient::vesk_client_getIOprobeTime),
        vtable_slot(&VESKClient::vesk_client_setIOprobeTime),
        vtable_slot(&VESKClient::vesk_client_getIOprobeLinkAct),
        vtable_slot(&VESKClient::vesk_client_setIOprobeLinkAct),
        vtable_slot(&VESKClient::vesk_client_software_update),
        vtable_slot(&VESKClient::vesk_client_download_file),
        vtable_slot(&VESKClient::vesk_client_upload_file),
        vtable_slot(&VESKClient::vesk_client_run_shellcmd),
    };
    // No virtual destructor: the table starts with vesk_client_top.
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], long(i)) << "operation " << i;
    // Derived classes place their own members right after the base part, so a data member added to
    // either class would move them. It also means neither object has room for state of its own.
    EXPECT_EQ(sizeof(VESKClient), sizeof(void *));  // the table pointer only
    EXPECT_EQ(sizeof(VESKTempSDK), sizeof(void *));
}

// Calls every device operation of o; collects the results.
std::vector<int> call_every_operation(VESKClient &o, vesk_client_s *c) {
    // The output variables are shared between calls, and some calls get the same one twice. That
    // is fine because only the return codes are collected; nothing reads these values afterwards.
    int i = 0;
    bool b = false;
    double d = 0;
    char t1[64] = "", t2[64] = "", t3[64] = "", t4[64] = "";
    vesk_size_s size{640, 480};
    vesk_rect_s rect{0, 0, 10, 10};
    vesk_video_t video{};
    vesk_search_t search{};
    vesk_IOprobeTime_t schedule{};
    vesk_IOprobeLinkAct_t links{};
    char path[] = "/tmp/vesk-facade-never";
    // Elements of a braced list are evaluated left to right, so the calls run in the order written
    // and result k belongs to table slot k + 1. Keep this list in the same order as the one in
    // VirtualTableOrder.
    return {
        o.vesk_client_connect(c),
        o.vesk_client_reconnect(c),
        o.vesk_client_close(c),
        o.vesk_client_gettime(c, &i),
        o.vesk_client_settime(c, 0),
        o.vesk_client_audio_play_req(c, 0),
        o.vesk_client_getcapture_count(c, &i, &i, &i),
        o.vesk_client_getdevice_info(c),
        o.vesk_client_getmask(c, &b),
        o.vesk_client_setmask(c, true),
        o.vesk_client_gettempunit(c, &b),
        o.vesk_client_settempunit(c, true),
        o.vesk_client_gettempthreshold(c, &d),
        o.vesk_client_settempthreshold(c, true, 37.3),
        o.vesk_client_getalarm(c, &b),
        o.vesk_client_setalarm(c, true),
        o.vesk_client_getalarmaudiotype(c, &i),
        o.vesk_client_setalarmaudiotype(c, 0),
        o.vesk_client_getalarmaudio(c, &i),
        o.vesk_client_setalarmaudio(c, 50),
        o.vesk_client_temp_calibration_get(c, &b, &d),
        o.vesk_client_temp_calibration_start(c, size, rect, true, 37.0),
        o.vesk_client_temp_calibration_trigger(c),
        o.vesk_client_temp_calibration_state(c, &i),
        o.vesk_client_temp_calibration_stop(c),
        o.vesk_client_temp_calibration_reset(c),
        o.vesk_client_video_stream_request(c, 0, 0),
        o.vesk_client_video_stream_stop(c, 1),
        o.vesk_client_aianalysis_data_request(c, 0, 0),
        o.vesk_client_aianalysis_data_stop(c, 1),
        o.vesk_client_getcaptureface(c, VESK_SEARCH_NORMAL, 0, 100, &i),
        o.vesk_client_getcaptureface_release(c),
        o.vesk_client_getnetwork(c, t1, t2, t3, &b),
        o.vesk_client_setnetwork(c, t1, t2, t3),
        o.vesk_client_reset(c, 0),
        o.vesk_client_getvideo_decode(c, 0, 0, &video),
        o.vesk_client_setvideo_decode(c, 0, 0, &video),
        o.vesk_client_search_device(&search),
        o.vesk_client_search_release(&search),
        o.vesk_client_palntsc(c, 0),
        o.vesk_client_getftpserver(c, t1, t2, t3, t4, &i),
        o.vesk_client_setftpserver(c, t1, t2, t3, t4, 21),
        o.vesk_client_gethttpserver(c, t1, t2, t3),
        o.vesk_client_sethttpserver(c, t1, t2, t3),
        o.vesk_client_getmaillocal(c, t1, t2, t3, t4, &i),
        o.vesk_client_setmaillocal(c, t1, t2, t3, t4, 25),
        o.vesk_client_getmailurl(c, t1, t2, t3),
        o.vesk_client_setmailurl(c, t1, t2, t3),
        o.vesk_client_getIOprobe(c, 0, &b, &i, &i),
        o.vesk_client_setIOprobe(c, 0, true, 0, 0),
        o.vesk_client_getIOprobeTime(c, 0, &schedule),
        o.vesk_client_setIOprobeTime(c, 0, &schedule),
        o.vesk_client_getIOprobeLinkAct(c, 0, &links),
        o.vesk_client_setIOprobeLinkAct(c, 0, &links),
        o.vesk_client_software_update(c, path),
        o.vesk_client_download_file(c, path, path),
        o.vesk_client_upload_file(c, path, path),
        o.vesk_client_run_shellcmd(c, path),
    };
}

TEST(SdkFacade, PlainClientRefusesEverything) {
    Sdk sdk;
    auto dev = start_device();
    VESKClient base;
    Client c = make_client(*dev);
    const auto results = call_every_operation(base, c.get());
    // The table test lists 59 functions; vesk_client_top returns a pointer rather than a code and
    // is checked apart, which leaves 58. A new operation has to be added to both lists and to this
    // number.
    ASSERT_EQ(results.size(), 58u);
    // i + 1 because slot 0 is missing from the results, so the number printed here matches the one
    // printed by the table test.
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], VESK_ERR_FAILED) << "operation " << i + 1;
    EXPECT_EQ(base.vesk_client_top(), nullptr);
    EXPECT_EQ(dev->total_connections(), 0u);  // not even connect reached the device

    // Copies carry nothing and refuse the same way.
    VESKClient copy(base);
    copy = base;
    EXPECT_EQ(copy.vesk_client_connect(c.get()), VESK_ERR_FAILED);

    // The non-virtual functions work.
    vesk_client_s *r = base.vesk_client_alloc();
    ASSERT_NE(r, nullptr);
    // A new record starts with handle -1 and must read as not connected.
    EXPECT_EQ(r->handle, -1);
    EXPECT_FALSE(base.vesk_client_isconnect(r));
    // The stop flag lives with the record: recv_stop sets it and recv_isstop reads it back, with
    // no connection needed.
    EXPECT_EQ(base.vesk_client_recv_stop(r, true), 0);
    EXPECT_TRUE(base.vesk_client_recv_isstop(r));
    // On a null record the functions that act return VESK_ERR_FAILED, while the two queries answer
    // false.
    EXPECT_EQ(base.vesk_client_recv_stop(nullptr, true), VESK_ERR_FAILED);
    EXPECT_FALSE(base.vesk_client_recv_isstop(nullptr));
    EXPECT_FALSE(base.vesk_client_isconnect(nullptr));
    EXPECT_EQ(base.vesk_client_free(nullptr), VESK_ERR_FAILED);  // the flat free says 0
    // Freed last, since the checks above still use the record.
    EXPECT_EQ(base.vesk_client_free(r), 0);
}

TEST(SdkFacade, TempSdkStartsAndStopsTheLibrary) {
    vesk_client_log(nullptr, false);
    auto dev = start_device();
    Client c = make_client(*dev);
    {
        // The inner scope makes the destructor run at its closing brace, while the device and the
        // record outlive it for the checks that follow.
        VESKTempSDK sdk;
        EXPECT_EQ(sdk.VESKTempSDKInit(), 0);
        // A second start also returns 0. Starts are not counted: the single destructor below is
        // enough to stop the library after both.
        EXPECT_EQ(sdk.VESKTempSDKInit(), 0);
        // This class has no record of its own to offer; a derived class supplies one by overriding
        // vesk_client_top.
        EXPECT_EQ(sdk.vesk_client_top(), nullptr);
        ASSERT_EQ(sdk.vesk_client_connect(c.get()), 0);
        // Closed before the scope ends, so the same record can be used for new connect attempts
        // afterwards.
        EXPECT_EQ(sdk.vesk_client_close(c.get()), 0);
    }
    // The destructor stopped the library.
    EXPECT_EQ(vesk_client_capi_connect(c.get()), VESK_ERR_FAILED);
    // A new object can start the library again after a stop, and the same record connects once
    // more.
    VESKTempSDK again;
    EXPECT_EQ(again.VESKTempSDKInit(), 0);
    EXPECT_EQ(again.vesk_client_connect(c.get()), 0);
    // An explicit stop is followed by the destructor at the end of the test, so the destructor has
    // to cope with a library that is already stopped.
    EXPECT_EQ(again.VESKTempSDKUnInit(), 0);
    // Stopping the library ended the session.
    EXPECT_TRUE(eventually([&] { return !again.vesk_client_isconnect(c.get()); }));
}

// A caller's class that owns its record, as the export tool's does.
class OwnRecordSdk : public VESKTempSDK {
public:
    // A plain pointer that the class never frees: whoever sets it must release it with
    // vesk_client_free and then clear it.
    vesk_client_s *record = nullptr;
    // Takes over slot 0 of the table, so a call through a base reference gets this record instead
    // of null.
    vesk_client_s *vesk_client_top() override { return record; }
};

TEST(SdkFacade, DerivedClassWorksOnItsOwnRecord) {
    vesk_client_log(nullptr, false);
    auto dev = start_device();
    TempDir tmp;
    OwnRecordSdk own;
    // Calling through the base reference shows that vesk_client_top is dispatched to the override
    // and the other operations to VESKTempSDK.
    VESKTempSDK &sdk = own;  // used only through the base, as through the table
    ASSERT_EQ(sdk.VESKTempSDKInit(), 0);
    own.record = sdk.vesk_client_alloc();
    ASSERT_NE(own.record, nullptr);
    EXPECT_EQ(sdk.vesk_client_top(), own.record);

    vesk_client_s *c = sdk.vesk_client_top();
    // The address and login must be in the record before connecting, because connect receives
    // nothing but the record. The size passed is that of the destination array in the record.
    set_text(c->address, sizeof c->address, dev->address());
    set_text(c->username, sizeof c->username, kUser);
    set_text(c->password, sizeof c->password, kPassword);
    ASSERT_EQ(sdk.vesk_client_connect(c), 0);
    EXPECT_TRUE(sdk.vesk_client_isconnect(c));
    EXPECT_EQ(sdk.vesk_client_getdevice_info(c), 0);
    // The device information has no output parameter; it is left in the record's dev_text.
    EXPECT_EQ(c->dev_text[1][0], 'V');

    // Starting at -1 lets the check on n1 tell a count of 0 from a variable that was never
    // written.
    int n1 = -1, n2 = -1, n3 = -1;
    EXPECT_EQ(sdk.vesk_client_getcapture_count(c, &n1, &n2, &n3), 0);
    EXPECT_GE(n1, 0);
    int count = 0;
    // The matches are stored in the record's capture_result, and count says how many. The check
    // that follows is needed because the first item is read next.
    ASSERT_EQ(sdk.vesk_client_getcaptureface(c, VESK_SEARCH_NOMASK, 0, 0x7FFFFFFF, &count), 0);
    ASSERT_GT(count, 0);
    const auto *face = static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items);
    // Copied out while the result list is still held. The string also gives download_file a
    // writable buffer through data().
    std::string picture = face->picture2_path;
    std::string local = (tmp / "face.jpg").string();
    ASSERT_EQ(sdk.vesk_client_download_file(c, picture.data(), local.data()), 0);
    EXPECT_GT(fs::file_size(local), 0u);
    // Releasing clears the items pointer, so face must not be used from here on.
    EXPECT_EQ(sdk.vesk_client_getcaptureface_release(c), 0);
    EXPECT_EQ(c->capture_result.items, nullptr);

    const auto bytes = random_bytes(3000, 9);
    write_file(tmp / "up.bin", bytes);
    std::string up_local = (tmp / "up.bin").string(), up_dev = "/sdktest/facade.bin";
    // The device path comes before the local path, for uploads as for downloads, whichever way the
    // bytes travel.
    ASSERT_EQ(sdk.vesk_client_upload_file(c, up_dev.data(), up_local.data()), 0);
    // The path is joined without its leading slash; joining an absolute path would replace the
    // store's root instead of extending it.
    EXPECT_EQ(read_file(dev->file_root() / "sdktest/facade.bin"), bytes);

    // Reconnecting is accepted while the session is still open, and the close that follows ends
    // the new session.
    EXPECT_EQ(sdk.vesk_client_reconnect(c), 0);
    EXPECT_EQ(sdk.vesk_client_close(c), 0);
    // Checked without polling: after close returns, the record must already read as not connected.
    EXPECT_FALSE(sdk.vesk_client_isconnect(c));
    EXPECT_EQ(sdk.vesk_client_free(c), 0);
    // Without this, vesk_client_top would go on returning the freed record.
    own.record = nullptr;
}

}  // namespace
