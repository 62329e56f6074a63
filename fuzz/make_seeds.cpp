// Writes the seed corpus of every fuzz target: <out>/<target>/seed-NN.
// Small, valid and boundary inputs; libFuzzer mutates from there.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "devsim_clip.h"
#include "wire.h"

namespace fs = std::filesystem;
namespace wire = devlink::wire;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds one whole packet: a 16-byte encoded header, then the payload. The header normally states
// the payload's real length. flag and size let a seed put something else there, so that the header
// checks of the receive path are reached.
Bytes packet(uint16_t type, uint32_t command, const Bytes &payload, uint16_t flag = wire::kMagic, int64_t size = -1) {
    PACKET_HEAD_ST h = wire::make_header(type, command, uint32_t(payload.size()));
    h.flag = flag;
    // Any value from 0 up replaces only the stated size and leaves the payload as it is. Size
    // 6000001 with a 4-byte payload thus gives a 20-byte packet that announces 6000001 bytes. The
    // -1 default keeps the real length, and the 64-bit parameter leaves room for every 32-bit size
    // beside it.
    if (size >= 0) h.size = uint32_t(size);
    Bytes out(16);
    wire::encode_header(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Lays each word out as four bytes, lowest first, whatever the host's byte order. The cast to
// unsigned comes before the shift, so -3 becomes FD FF FF FF.
Bytes words(std::initializer_list<int32_t> ws) {
    Bytes out;
    for (int32_t w : ws)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(w) >> (8 * i)));
    return out;
}

// Joins the parts in order with nothing between them. In the calls below a braced number such as
// {4} is a part of one byte with that value, not a part of four bytes; that is how the set-up byte
// gets in front.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Seeds are named by their place in the list, from seed-00. Inserting one in the middle renames
// those after it, and a shorter list leaves the higher-numbered files of an earlier run in place.
void write_all(const fs::path &dir, const std::vector<Bytes> &seeds) {
    fs::create_directories(dir);
    int n = 0;
    for (const auto &s : seeds) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02d", n++);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(s.data()), std::streamsize(s.size()));
    }
}

// A block head of five words, then extra_words zero words, then len filler bytes. With two extra
// words the head is 28 bytes and its last word starts at byte 24, where the file_block target
// stamps the request id.
Bytes file_block(int32_t handle, int32_t count, int32_t number, int32_t len, int32_t last, size_t extra_words = 0) {
    Bytes b = words({handle, count, number, len, last});
    for (size_t i = 0; i < extra_words; ++i) b = cat({b, words({0})});
    // A negative len stays in the head as given but adds no data, because the conversion to size_t
    // would otherwise ask for a huge block.
    b.resize(b.size() + size_t(len > 0 ? len : 0), 0x5A);
    return b;
}

}  // namespace

// Each block below writes one target's directory in that target's own input layout. The set-up
// bytes, operation numbers and offsets are repeated here as plain numbers, so a change to a
// target's layout has to be made here too.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const Bytes beat = packet(PACKET_TYPE_ALIVE, 0, {});
    const Bytes ok = packet(PACKET_TYPE_COMMAND, 2, words({0}));

    // Byte 0: bit 0 a login waits, bit 1 the data callback refuses 0xFF payloads.
    write_all(out / "packet_receive",
              {
                  cat({{0}, beat}),
                  cat({{1}, beat, ok}),
                  cat({{1}, beat, packet(PACKET_TYPE_COMMAND, 76, words({0, 3, 7}))}),
                  cat({{1}, packet(PACKET_TYPE_COMMAND, 715, words({0}))}),
                  cat({{1}, packet(PACKET_TYPE_COMMAND, 88, words({0}))}),
                  cat({{0}, ok, beat}),  // nobody waits: dropped
                  cat({{2}, packet(PACKET_TYPE_STREAM, 1, {0x00, 0x00, 0x00, 0x01, 0x67})}),
                  cat({{2}, packet(PACKET_TYPE_STREAM, 1, {0xFF, 0x01})}),
                  cat({{0}, packet(PACKET_TYPE_TRANSPARENT, 1, {1, 2, 3}), packet(PACKET_TYPE_TRANSPARENT, 2, {4})}),
                  cat({{0}, packet(7, 0, {9, 9}), packet(0, 0, {}), beat}),
                  cat({{0}, packet(PACKET_TYPE_FILE, 2, file_block(3, 2, 1, 8, 0))}),
                  cat({{0}, packet(PACKET_TYPE_FILE, 3, file_block(0, 1, 0, 8, 1, 2))}),
                  cat({{0}, packet(PACKET_TYPE_FILE, 9, {1, 2, 3, 4})}),
                  cat({{1}, packet(PACKET_TYPE_ALIVE, 0, {}, 0x7777)}),
                  cat({{1}, packet(PACKET_TYPE_COMMAND, 2, words({0}), wire::kMagic, 6000001)}),
                  cat({{0}, packet(PACKET_TYPE_ALIVE, 0, beat)}),  // a heartbeat whose size covers a heartbeat
                  cat({{1}, packet(PACKET_TYPE_COMMAND, 2, {})}),
              });

    // Answer number, record size, record offset, payload.
    auto answer = [](uint32_t command, uint16_t rec, uint16_t off, const Bytes &payload) {
        Bytes b(8);
        wire::put_u32(b.data(), command);
        wire::put_u16(b.data() + 4, rec);
        wire::put_u16(b.data() + 6, off);
        return cat({b, payload});
    };
    // Several records do not fit their payload: 856 bytes at offset 8 against 32 bytes present,
    // and 44 at offset 4 against 44 present, which is 4 short. The 401 case has neither a record
    // nor a payload.
    write_all(out / "answer_copy", {
                                       answer(2, 4, 0, words({0})),
                                       answer(76, 856, 8, words({0, 2, 1, 2, 3, 4, 5, 6})),
                                       answer(76, 12, 0, words({-3})),
                                       answer(715, 4, 0, words({0})),
                                       answer(917, 44, 4, Bytes(44, 0x11)),
                                       answer(401, 0, 0, {}),
                                   });

    // Byte 0 picks the command (0..6); the rest is its answer: whole records,
    // counts and sizes above what follows, an error, nothing at all.
    std::vector<Bytes> commands;
    // Four seeds for each command, 28 in all. The count stands in both word 1 and word 6. Two
    // records of 856 bytes match the 1712 bytes that follow, while a count of 100 is backed by
    // only 300 bytes.
    for (uint8_t c = 0; c < 7; ++c) {
        commands.push_back(cat({{c}, words({0, 2, 0, 0, 0, 0, 2, 0}), Bytes(2 * 856, 0x41)}));
        commands.push_back(cat({{c}, words({0, 100, 0, 0, 0, 0, 100, 0}), Bytes(300, 0x42)}));
        commands.push_back(cat({{c}, words({-3})}));
        commands.push_back({c});
    }
    write_all(out / "command_answer", commands);

    // Byte 0: bit 0 multi-file, bit 1 stamp the request id, bit 2 no download open.
    write_all(out / "file_block", {
                                      cat({{0}, file_block(0, 8, 0, 100, 0)}),
                                      cat({{0}, file_block(0, 8, 5, 100, 0)}),
                                      cat({{0}, file_block(0, 1, 0, 65536, 1)}),
                                      cat({{4}, file_block(3, 8, 5, 100, 0)}),
                                      cat({{0}, file_block(12, 1, 1, 10, 1)}),
                                      cat({{0}, file_block(0, 1, 1, 0, 1)}),
                                      cat({{0}, file_block(0, 1, 0, 200, 1)}),  // data length above the bytes present
                                      cat({{3}, file_block(0, 1, 0, 16, 0, 2)}),
                                      cat({{3}, cat({words({0, 1, 0, 16, 1, 2, 0}), Bytes(16, 0x33)})}),
                                      cat({{3}, file_block(11, 1, 1, 16, 1, 2)}),
                                      cat({{1}, file_block(0, 1, 0, 16, 1, 2)}),
                                      cat({{0}, words({1, 2})}),
                                  });

    // Length-prefixed datagrams: whole answers (one repeated, one with an
    // index out of range and an unterminated address), sizes one off, an ack.
    auto dgram = [](const Bytes &d) {
        Bytes len(2);
        wire::put_u16(len.data(), uint16_t(d.size()));
        return cat({len, d});
    };
    // Builds a zeroed answer and fills in a field only if it lies wholly inside size, so the same
    // code also makes the sizes that are one off.
    auto lan_answer = [](const char *address, uint32_t index, size_t size = 1024) {
        Bytes a(size, 0);
        // Five steps for four characters: the literal's closing NUL is copied as well.
        for (size_t i = 0; i < 5 && i < size; ++i) a[i] = uint8_t("D-01"[i]);
        // The address goes into the 168-byte slot that index names: 472 for index 0 and 808 for
        // index 2. An index above 2 has no slot, so its address goes into slot 0, while the index
        // word below still stores the bad value.
        const size_t key = 152 + 280 + 168 * (index <= 2 ? index : 0) + 40;
        if (size >= key + 64) {
            if (address)
                std::memcpy(a.data() + key, address, std::strlen(address));
            else
                std::memset(a.data() + key, '9', 64);
        }
        if (size >= 152 + 856) wire::put_u32(a.data() + 152 + 852, index);
        return a;
    };
    Bytes ack(152, 0);
    // The same text as the sender id in the lan_answer target. The 12 characters are copied
    // without a NUL; the zeroed buffer supplies it, and it also leaves the word at byte 80 zero,
    // which the target demands of an acknowledgement.
    std::memcpy(ack.data() + 32, "pc-console-7", 12);
    write_all(out / "lan_answer",
              {
                  dgram(lan_answer("192.168.1.9", 0)),
                  cat({dgram(lan_answer("192.168.1.10", 0)), dgram(lan_answer("192.168.1.9", 0)),
                       dgram(lan_answer("192.168.1.10", 0))}),
                  cat({dgram(lan_answer("10.0.0.1", 2)), dgram(lan_answer(nullptr, 7))}),
                  cat({dgram(lan_answer("10.0.0.2", 0, 1023)), dgram(lan_answer("10.0.0.3", 0, 1025))}),
                  dgram(ack),
                  cat({dgram(ack), dgram(Bytes(151, 0))}),
              });

    // Length-prefixed access units of a tiny clip, plus a cut and a lone header.
    std::vector<Bytes> video;
    // Without a clip these seeds are skipped, and the short one after this block is still written.
    if (auto clip = devsim::h264_clip(32, 32, 3)) {
        Bytes stream;
        for (const auto &au : clip->access_units) {
            Bytes len(2);
            wire::put_u16(len.data(), uint16_t(au.size()));
            stream = cat({stream, len, au});
        }
        video.push_back(stream);
        // The cut ignores packet borders, so the last length may promise more bytes than are left;
        // the target then takes what remains.
        video.push_back(Bytes(stream.begin(), stream.begin() + long(stream.size() / 2)));
        if (!clip->access_units.empty()) {
            const auto &first = clip->access_units[0];
            Bytes len(2);
            // The length is capped together with the data. An access unit of 500 bytes becomes a
            // packet that states 40 and holds 40, so the decoder gets a shortened unit in a
            // well-formed packet.
            wire::put_u16(len.data(), uint16_t(first.size() > 40 ? 40 : first.size()));
            video.push_back(
                cat({len, Bytes(first.begin(), first.begin() + long(first.size() > 40 ? 40 : first.size()))}));
        }
    }
    video.push_back({4, 0, 0, 0, 0, 1});
    write_all(out / "h264_decode", video);

    // Capacity byte, then records: flags, command, handle, u16 length, payload
    // (flags bit 7: a bind of slot bit 0 to the handle byte, 0xFF any, 0xFE none).
    auto rec = [](uint8_t flags, uint8_t command, uint8_t handle, const Bytes &payload) {
        // The two zeros hold the place of the length, written at byte 3 on the next line.
        Bytes b = {flags, command, handle, 0, 0};
        wire::put_u16(b.data() + 3, uint16_t(payload.size()));
        return cat({b, payload});
    };
    const Bytes au = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    write_all(out / "stream_data",
              {
                  cat({{3}, rec(1, 1, 0, au), rec(1, 3, 1, Bytes(40, 0x11))}),
                  cat({{0}, rec(1, 1, 0, au), rec(1, 1, 0, au), rec(1, 1, 0, au)}),  // capacity 1: drops
                  cat({{7}, rec(0x81, 0, 2, {}), rec(1, 1, 2, au), rec(1, 1, 1, au), rec(1, 3, 2, au)}),
                  cat({{7}, rec(0x08, 1, 0, au), rec(1, 2, 0, au), rec(1, 1, 0, {}), rec(0x14, 1, 0, au)}),
                  cat({{7}, rec(0x80, 0, 0xFE, {}), rec(1, 1, 0, au), rec(0x81, 0, 0xFF, {}), rec(1, 1, 3, au)}),
              });

    // Operation byte, then the answer to its first request.
    std::vector<Bytes> records;
    Bytes body(3400);
    // The values run from 0x20 to 0x79 and repeat, so the body has no zero byte and no text field
    // cut from it is terminated.
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(0x20 + i % 90);
    // One round for each of the target's 22 operations: a full record, an error code, and no
    // answer bytes at all.
    for (uint8_t op = 0; op < 22; ++op) {
        records.push_back(cat({{op}, words({0}), body}));
        records.push_back(cat({{op}, words({-3})}));
        records.push_back({op});
    }
    // Operation 17 reads the face list: two records of 856 bytes, all 'x', so the picture paths
    // arrive without a NUL although the target requires one in each path it gets back.
    Bytes faces = words({0, 2, 0});
    faces.resize(faces.size() + 2 * 856, 'x');
    records.push_back(cat({{17}, faces}));
    records.push_back(cat({{9}, words({0}), Bytes(208, 'x')}));
    write_all(out / "sdk_records", records);
    return 0;
}
