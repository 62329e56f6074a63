// The record codecs of wire.h that are more than a line.
#include "wire.h"

namespace devlink::wire {
namespace {

// The offsets read and written below.
static_assert(offsetof(FILE_BLOCK_HEAD_ST, block_count) == 4 && offsetof(FILE_BLOCK_HEAD_ST, block_no) == 8 &&
              offsetof(FILE_BLOCK_HEAD_ST, data_len) == 12 && offsetof(FILE_BLOCK_HEAD_ST, last) == 16);
static_assert(offsetof(MULT_FILE_BLOCK_HEAD_ST, last) == 16 && offsetof(MULT_FILE_BLOCK_HEAD_ST, file_no) == 20 &&
              offsetof(MULT_FILE_BLOCK_HEAD_ST, request_id) == 24);
static_assert(kListCountAt == 4 && kPageCountAt == 24 && kJpegSizeAt == 4 && kPickSizeAt == 544);

// The five words every block head starts with.
FILE_BLOCK_HEAD_ST common_head(const uint8_t *p) {
    return {get_i32(p), get_i32(p + 4), get_i32(p + 8), get_i32(p + 12), get_i32(p + 16)};
}

void put_common_head(const FILE_BLOCK_HEAD_ST &h, uint8_t *out) {
    put_u32(out, uint32_t(h.file_handle));
    put_u32(out + 4, uint32_t(h.block_count));
    put_u32(out + 8, uint32_t(h.block_no));
    put_u32(out + 12, uint32_t(h.data_len));
    put_u32(out + 16, uint32_t(h.last));
}

// A block must carry the data its head announces; what it may carry at most
// is the transfer's rule, told apart so that the transfer, not the session,
// ends on it.
BlockCheck frame(Bytes in, size_t head_size, int32_t data_len, Bytes &data) {
    if (data_len <= 0 || size_t(data_len) > in.size() - head_size) return BlockCheck::truncated;
    data = in.subspan(head_size, size_t(data_len));
    return data_len > kMaxBlockData ? BlockCheck::oversized : BlockCheck::ok;
}

// Whole entries of an answer of answer_len bytes after its header, never
// more than announced; picture bytes after a header, never more than announced.
size_t entries_received(size_t answer_len, size_t header, size_t entry, int32_t announced) {
    if (announced <= 0 || entry == 0 || answer_len <= header) return 0;
    const size_t whole = (answer_len - header) / entry;
    return size_t(announced) < whole ? size_t(announced) : whole;
}
size_t bytes_received(size_t answer_len, size_t header, int32_t announced) {
    if (announced <= 0 || answer_len <= header) return 0;
    const size_t have = answer_len - header;
    return size_t(announced) < have ? size_t(announced) : have;
}

}  // namespace

BlockCheck decode_file_block(Bytes in, FileBlock &out) {
    if (in.size() < kFileBlockHeadSize) return BlockCheck::truncated;
    const FILE_BLOCK_HEAD_ST h = common_head(in.data());
    Bytes data;
    const BlockCheck c = frame(in, kFileBlockHeadSize, h.data_len, data);
    if (c != BlockCheck::truncated) out = {h, data};
    return c;
}

BlockCheck decode_mult_file_block(Bytes in, MultFileBlock &out) {
    if (in.size() < kMultFileBlockHeadSize) return BlockCheck::truncated;
    const FILE_BLOCK_HEAD_ST h = common_head(in.data());
    Bytes data;
    const BlockCheck c = frame(in, kMultFileBlockHeadSize, h.data_len, data);
    if (c != BlockCheck::truncated)
        out = {{h.file_handle, h.block_count, h.block_no, h.data_len, h.last, get_i32(in.data() + 20),
                get_i32(in.data() + 24)},
               data};
    return c;
}

void encode_file_block_head(const FILE_BLOCK_HEAD_ST &h, uint8_t out[kFileBlockHeadSize]) { put_common_head(h, out); }

void encode_mult_file_block_head(const MULT_FILE_BLOCK_HEAD_ST &h, uint8_t out[kMultFileBlockHeadSize]) {
    put_common_head({h.file_handle, h.block_count, h.block_no, h.data_len, h.last}, out);
    put_u32(out + 20, uint32_t(h.file_no));
    put_u32(out + 24, uint32_t(h.request_id));
}

ListAnswer decode_list_answer(Bytes answer, const ListLayout &layout) {
    const size_t n = entries_received(answer.size(), layout.header, layout.entry, word_at(answer, layout.count_at));
    return {word_at(answer, 0), n, n ? answer.subspan(layout.header, n * layout.entry) : Bytes{}};
}

PictureAnswer decode_picture_answer(Bytes answer, size_t header, size_t size_at) {
    const size_t n = bytes_received(answer.size(), header, word_at(answer, size_at));
    return {word_at(answer, 0), n ? answer.subspan(header, n) : Bytes{}};
}

}  // namespace devlink::wire
