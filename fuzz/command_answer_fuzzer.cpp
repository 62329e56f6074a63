// Device answers copied into the caller's records and devlink's lists: the
// fake device answers one exported command with the input's bytes, and every
// byte the command hands back (record, list entries, picture) is read, then
// released.  One command per kind of copy: get records, lists, the by-page
// search, snapshot and pick-up pictures.
//
// Input: byte 0 picks the command; the rest is the answer payload.
#include <vector>

#include "commands.h"
#include "fake_device.h"

namespace {

volatile uint8_t g_sink;

void touch(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= b[i];
    g_sink = x;
}

size_t entry_bytes(const char *name) {
    const devlink::CommandRow *c = devlink::find_command(name);
    if (!c) std::abort();
    return c->entry_bytes;
}

void check_list(const char *name, LIST_RESULT_ST &r) {
    if (r.count < 0 || (r.count > 0) != (r.items != nullptr)) std::abort();
    touch(r.items, size_t(r.count) * entry_bytes(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzzdev::LiveSession &live = fuzzdev::live_session();
    const int h = live.handle();
    live.answer_next(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: {
            LIST_RESULT_ST r{};
            search_face_info_req(h, 3, 0, 86399, &r);
            check_list("search_face_info_req", r);
            client_release_search_face_result(&r);
            break;
        }
        case 1: {
            LIST_RESULT_ST r{};
            client_rec_search_req(h, 0, 1, 2, 3, &r);
            check_list("client_rec_search_req", r);
            client_release_rec_search_result(&r);
            break;
        }
        case 2: {
            FACE_PAGE_REQ_ST req{};
            FACE_PAGE_RESULT_ST r{};
            client_search_face_info_by_page_req(h, req, &r);
            if (r.count < 0 || (r.count > 0) != (r.items != nullptr)) std::abort();
            touch(r.items, size_t(r.count) * sizeof(CAPTURE_FACE_ST));
            client_release_search_face_by_page_result(&r);
            break;
        }
        case 3: {
            CAPTURE_JPEG_ST r{};
            client_get_capture_jpeg_req(h, 0, &r);
            if (r.size < 0 || (r.size > 0) != (r.picture != nullptr)) std::abort();
            touch(r.picture, size_t(r.size));
            client_get_capture_jpeg_relase(&r);
            break;
        }
        case 4: {
            PORTRAIT_PICK_REQ_ST req{};
            PORTRAIT_PICK_RESULT_ST r{};
            client_ai_portrait_pick_up_req(h, req, &r);
            if (r.picture) touch(r.picture, size_t(r.picture_len));
            client_release_ai_portrait_pick_up_resp_img_data(&r);
            break;
        }
        case 5: {
            PORTRAIT_QUERY_REQ_ST req{};
            LIST_RESULT_ST r{};
            client_ai_portrait_info_query_req(h, req, &r);
            check_list("client_ai_portrait_info_query_req", r);
            client_release_ai_portrait_info_query_resp_img_data(&r);
            break;
        }
        default: {
            TIME_GET_ST t{};
            client_get_time_req(h, 0, &t);
            touch(&t, sizeof t);
            break;
        }
    }
    return 0;
}
