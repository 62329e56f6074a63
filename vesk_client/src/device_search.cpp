// Device search: devlink's LAN search, its device descriptions copied by
// position into the caller's compact entries.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devlink.h"
#include "vesk_client.h"

namespace {

// Copies a device text of up to size bytes into a field of size bytes,
// always NUL-terminated: a text filling its whole source field is cut.
void copy_text(char *dst, size_t dst_size, const uint8_t *src, size_t src_size) {
    // The scan stops at the end of the source field or one byte short of the destination, so an
    // unterminated source is fine: 32 full bytes into a 32-byte field copy 31 and leave room for
    // the NUL. dst_size must be at least 1, since 0 - 1 would wrap round.
    const size_t n = strnlen(reinterpret_cast<const char *>(src), std::min(src_size, dst_size - 1));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Copying through memcpy keeps the read valid at an offset of any alignment; the value stays in
// the host's byte order.
int32_t word_at(const uint8_t *d, size_t off) {
    int32_t w;
    std::memcpy(&w, d + off, sizeof w);
    return w;
}

// The offsets are byte positions inside DowseDevice and don't follow the order of the entry's
// fields. The last read is byte 848, so a change to that record's layout must be carried over here
// by hand.
void fill_entry(vesk_search_entry_t &e, const DowseDevice &dev) {
    const uint8_t *d = reinterpret_cast<const uint8_t *>(&dev);
    copy_text(e.text1, sizeof e.text1, d + 4, 32);
    copy_text(e.text2, sizeof e.text2, d + 196, 32);
    copy_text(e.text3, sizeof e.text3, d + 68, 32);
    copy_text(e.text4, sizeof e.text4, d + 36, 32);
    copy_text(e.text5, sizeof e.text5, d + 100, 32);
    copy_text(e.text6, sizeof e.text6, d + 132, 32);
    copy_text(e.text7, sizeof e.text7, d + 164, 32);
    e.byte1 = d[234];
    e.byte2 = d[235];
    e.word1 = word_at(d, 252);
    e.word2 = word_at(d, 256);
    const LAN_NET_RECORD_ST &net = dev.net[0];
    // Just the low byte is kept: a mode of 0x0102 becomes 2.
    e.mode = uint8_t(net.mode & 0xFF);
    copy_text(e.net_text1, sizeof e.net_text1, net.bytes8, sizeof net.bytes8);
    copy_text(e.net_text2, sizeof e.net_text2, reinterpret_cast<const uint8_t *>(net.address), sizeof net.address);
    copy_text(e.net_text3, sizeof e.net_text3, reinterpret_cast<const uint8_t *>(net.text104), sizeof net.text104);
    copy_text(e.net_text4, sizeof e.net_text4, reinterpret_cast<const uint8_t *>(net.text136), sizeof net.text136);
    copy_text(e.text8, sizeof e.text8, d + 784, 32);
    copy_text(e.text9, sizeof e.text9, d + 816, 32);
    e.byte3 = d[848];
}

}  // namespace

// On failure *search is left as it was. On success its old pointer is overwritten, so release
// earlier entries first.
extern "C" VESK_API int vesk_client_capi_search_device(vesk_search_t *search) {
    if (!search) return VESK_ERR_FAILED;
    SEARCH_DEVICE_RESULT_ST found{};
    // devlink's arrays go back to devlink however this ends.
    std::unique_ptr<SEARCH_DEVICE_RESULT_ST, int (*)(SEARCH_DEVICE_RESULT_ST *)> release(&found,
                                                                                         client_release_search_result);
    // Finding no device counts as failure, so a successful search has at least one entry.
    if (client_search_device(&found) < 0 || found.device_num <= 0 || !found.device) return VESK_ERR_FAILED;
    const int n = std::min(found.device_num, MAX_ONCE_SERCH_DEVICE_NUM);
    auto *entries = static_cast<vesk_search_entry_t *>(std::calloc(size_t(n), sizeof(vesk_search_entry_t)));
    if (!entries) return VESK_ERR_FAILED;
    for (int i = 0; i < n; ++i) fill_entry(entries[i], found.device[i]);
    search->count = uint32_t(n);
    search->entries = entries;
    return 0;
}

// Clearing both fields makes a second release do nothing.
extern "C" VESK_API int vesk_client_capi_search_release(vesk_search_t *search) {
    if (search && search->count != 0 && search->entries) {
        std::free(search->entries);
        search->entries = nullptr;
        search->count = 0;
    }
    return 0;
}
