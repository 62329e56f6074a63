// Captured-face records through the SDK against devsim's capture store:
// today's counters, the face search of each kind with its device code, the
// result held in the client record, its release and its release by close.
#include <ctime>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

// Calls the capture functions through a connected client and compares what they leave in the
// client record with the simulator's own list, filtered by kind and time. A search fills
// capture_result, which the record owns: the next successful search replaces it, and a release or
// a close empties it. Pointers from entry() therefore last only until one of those calls. Where a
// test needs a fixed reply, it scripts the answer before making the call.
constexpr unsigned kWholeRange = 0x7FFFFFFF;  // every capture devsim holds

class SdkCaptures : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the SDK and the device must exist
    // before the client connects, and the client goes before either of them.
    Sdk sdk;
    std::unique_ptr<devsim::Device> dev = start_device();
    Client c = connected_client(*dev);

    // There is no bounds check, so callers compare i with capture_result.count first.
    const CAPTURE_FACE_ST *entry(int i) const {
        return static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items) + i;
    }
    // The device's own captures of one kind within [start, end], in listing order.
    std::vector<devsim::CaptureInfo> expected(int32_t code, int64_t start, int64_t end) const {
        // Both ends are inclusive and the device's order is kept, because expect_result compares
        // entry by entry.
        std::vector<devsim::CaptureInfo> out;
        for (auto &k : devsim::captures_of(*dev))
            if (k.kind == code && k.time >= start && k.time <= end) out.push_back(k);
        return out;
    }
    // The held result lists exactly these captures.
    void expect_result(const std::vector<devsim::CaptureInfo> &want) const {
        // This stops the helper, though not the calling test, before the loop could read past the
        // held array.
        ASSERT_EQ(c->capture_result.count, int32_t(want.size()));
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].picture1, entry(int(i))->picture1_path) << "entry " << i;
            EXPECT_EQ(want[i].picture2, entry(int(i))->picture2_path) << "entry " << i;
        }
    }
};

TEST_F(SdkCaptures, TodaysCounters) {
    struct Case {
        const char *what;
        std::vector<uint8_t> answer;
        int want;
    };
    // The first word of an answer is the return code and the three counters follow, so {0, 11, 22,
    // 33} means success with 11, 22 and 33.
    const Case cases[] = {
        {"counters", devsim::answer_words({0, 11, 22, 33}), VESK_OK},
        {"device refusal", devsim::answer_code(VESK_ERR_NOT_SUPPORTED), VESK_ERR_NOT_SUPPORTED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The counters start at -1, which neither answer contains, so a refusal that wrote to them
        // would show.
        int n1 = -1, n2 = -1, n3 = -1;
        dev->script_answer(kCmdPeopleCount, k.answer);
        EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), &n1, &n2, &n3), k.want);
        if (k.want == VESK_OK) {
            EXPECT_EQ(n1, 11);
            EXPECT_EQ(n2, 22);
            EXPECT_EQ(n3, 33);
        } else {  // outputs untouched
            EXPECT_EQ(n1, -1);
            EXPECT_EQ(n2, -1);
            EXPECT_EQ(n3, -1);
        }
    }
    // devsim's own counters, with outputs left out.
    int n2 = -1;
    // Each output pointer may be null independently of the others; the call still succeeds and
    // fills those that were given.
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, &n2, nullptr), 0);
    EXPECT_GE(n2, 0);
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    const auto requests = received(*dev, kCmdPeopleCount);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(word_at(requests.back().payload, 0), 0);  // request 0
}

// Each search type becomes its device code on the wire; unknown types search
// the normal-temperature captures.
TEST_F(SdkCaptures, SearchEachKind) {
    struct Case {
        int type;
        int32_t code;
        bool has_captures;
    };
    const Case cases[] = {
        {VESK_SEARCH_NORMAL, 9, true},
        {VESK_SEARCH_ANOMALOUS, 3, true},
        {VESK_SEARCH_NOMASK, 5, true},
        // Other values stay within the enumeration's range of values (0..7).
        {VESK_SEARCH_KIND4, 7, true},
        {3, 9, true},
        {7, 9, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("type " + std::to_string(k.type));
        // Every pass searches twice, so the log is emptied first; otherwise the check for exactly
        // one request would count those of the previous pass.
        dev->clear_received();
        int count = -1;
        ASSERT_EQ(
            vesk_client_capi_getcaptureface(c.get(), static_cast<VESK_SEARCH_TYPE>(k.type), 0, kWholeRange, &count), 0);
        const auto req = received(*dev, kCmdFaceSearch);
        ASSERT_EQ(req.size(), 1u);
        // The request is three 4-byte words: kind code, start and end. Type 3 over the whole range
        // sends 9, 0 and 0x7FFFFFFF, which still fits a signed word.
        ASSERT_EQ(req[0].payload.size(), 12u);
        EXPECT_EQ(word_at(req[0].payload, 0), k.code);
        EXPECT_EQ(word_at(req[0].payload, 4), 0);
        EXPECT_EQ(word_at(req[0].payload, 8), int32_t(kWholeRange));

        // The count output and the record must agree, since callers may use either.
        EXPECT_EQ(count, c->capture_result.count);
        EXPECT_EQ(c->capture_result.ret_code, 0);
        if (k.has_captures) {
            ASSERT_GT(count, 0);
            ASSERT_NE(c->capture_result.items, nullptr);
        }
        expect_result(expected(k.code, 0, kWholeRange));
        // A second search without a release replaces the held result (the
        // old array is freed, not lost).
        int again = -1;
        ASSERT_EQ(
            vesk_client_capi_getcaptureface(c.get(), static_cast<VESK_SEARCH_TYPE>(k.type), 0, kWholeRange, &again), 0);
        EXPECT_EQ(again, count);
        EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
        EXPECT_EQ(c->capture_result.count, 0);
        EXPECT_EQ(c->capture_result.items, nullptr);
    }
}

TEST_F(SdkCaptures, KindsListDifferentCaptures) {
    int normal = 0, abnormal = 0;
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, kWholeRange, &normal), 0);
    // The path is copied into a string because the next search replaces the array that entry(0)
    // points into.
    const std::string first_normal = entry(0)->picture1_path;
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_ANOMALOUS, 0, kWholeRange, &abnormal), 0);
    for (int i = 0; i < abnormal; ++i) EXPECT_NE(first_normal, entry(i)->picture1_path);
}

// One day as the export tool asks for it, and a range of one second: both
// ends belong to the range.
TEST_F(SdkCaptures, TimeRanges) {
    // The ranges below are built from the first two captures' times, hence the need for at least
    // two.
    const auto all = expected(devsim::kCaptureAbnormal, 0, kWholeRange);
    ASSERT_GE(all.size(), 2u);
    // A day has 86400 seconds and both ends count, so today runs from day to day + 86399 and
    // yesterday ends at day - 1; the two neither overlap nor leave a gap.
    const int32_t day = devsim::local_day_start(std::time(nullptr));
    struct Case {
        const char *what;
        int64_t start, end;
    };
    const Case cases[] = {
        {"today", day, day + 86399},
        {"yesterday", day - 86400, day - 1},
        {"one capture's second", all[1].time, all[1].time},
        {"from one capture to the next", all[0].time, all[1].time},
        {"just after a capture to just before the next", all[0].time + 1, all[1].time - 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int count = -1;
        ASSERT_EQ(
            vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_ANOMALOUS, unsigned(k.start), unsigned(k.end), &count),
            0);
        // The expected list uses the same bounds as the search, so a range that holds no capture
        // is checked as well, as an empty list.
        const auto want = expected(devsim::kCaptureAbnormal, k.start, k.end);
        EXPECT_EQ(count, int(want.size()));
        expect_result(want);
    }
}

TEST_F(SdkCaptures, EmptyRangeAndCountOutputLeftOut) {
    // Seconds 1 to 2 of the epoch hold no captures. An empty result is a success with count 0 and
    // null items, and a null count pointer is accepted.
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 1, 2, nullptr), 0);
    EXPECT_EQ(c->capture_result.count, 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
}

// Release can be repeated: it returns 0 with nothing held, after a search, and again once the
// result is gone.
TEST_F(SdkCaptures, ReleaseWithoutResultAndTwice) {
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
    EXPECT_EQ(c->capture_result.count, 0);
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NOMASK, 0, kWholeRange, nullptr), 0);
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
}

// The result survives link loss; release needs no login.
TEST_F(SdkCaptures, ResultSurvivesLinkLoss) {
    int count = 0;
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, kWholeRange, &count), 0);
    ASSERT_GT(count, 0);
    // Keeping a copy lets the later comparison show that the held entry itself did not change when
    // the link went down.
    const std::string path = entry(count - 1)->picture2_path;
    dev->drop_connections();
    // The client notices the drop with some delay, so the test polls; searching earlier could
    // still find it logged in.
    ASSERT_TRUE(eventually([&] { return !vesk_client_capi_isconnect(c.get()); }));
    EXPECT_EQ(c->capture_result.count, count);
    EXPECT_EQ(path, entry(count - 1)->picture2_path);
    // Not logged in: the search refuses without touching the held result.
    EXPECT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, kWholeRange, nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(c->capture_result.count, count);
    EXPECT_EQ(vesk_client_capi_getcaptureface_release(c.get()), 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
}

TEST_F(SdkCaptures, DeviceRefusalIsPassedOn) {
    // The refusal keeps the three-word form with the error code first. The call returns that code,
    // leaves the count output at -1 and holds no result.
    dev->script_answer(kCmdFaceSearch, devsim::answer_words({VESK_ERR_NOT_SUPPORTED, 0, 0}));
    int count = -1;
    EXPECT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, kWholeRange, &count),
              VESK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(c->capture_result.count, 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
}

TEST_F(SdkCaptures, CloseReleasesAHeldResult) {
    int count = 0;
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_ANOMALOUS, 0, kWholeRange, &count), 0);
    ASSERT_GT(count, 0);
    // Output is captured around the close alone, so the earlier search cannot add to it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line must carry the count from before the release, although the record reads 0 once
    // close returns. Searching for the text allows other output around it.
    EXPECT_NE(out.find("vesk_client_capi_close image_count:" + std::to_string(count) + "\r\n"), std::string::npos);
    EXPECT_EQ(c->capture_result.count, 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
    // Nothing left to release or to announce.
    testing::internal::CaptureStdout();
    // Closing again still returns 0, and here the output must be exactly empty, as no result is
    // held.
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
