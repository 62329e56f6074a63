// devsim module: the parameter store.  Every parameter record lives here as
// the device's get answer (ret_code 0, then the body); a set request writes
// its body over the stored answer, so a get returns what a set wrote.  Also
// the device information, factory queries, calibration, alarm sounds and the
// other single commands that read or change device settings.
//
// Lock: ParamStore::m guards the records; handlers of different connections
// run in parallel and each takes it for its whole answer.  The store faults
// have their own leaf lock, ParamStore::faults_m (the answers of both stores
// read them with their own store's lock held).
#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "devlink.h"
#include "devsim.h"
#include "modules.h"
#include "wire_device.h"

namespace devsim {

namespace {

using wire::get_i32;
using wire::put_u32;

// A parameter record: get command, set command, sizes, and where the set
// request's body lands in the answer (set bytes [set_skip, set_req) go to
// answer bytes [4, answer)).
struct ParamRow {
    uint32_t get;
    uint32_t set;
    uint32_t get_req;
    uint32_t answer;
    uint32_t set_req;
    uint32_t set_skip;  // selector words in front of the set body
    bool per_selector;  // one record per selector value (alarm inputs)
};

// Shape 1: same size both ways, word 0 the selector.  Shape 2: the set is the body alone.
constexpr ParamRow s1(uint32_t g, uint32_t s, uint32_t size, bool per = false) { return {g, s, 4, size, size, 4, per}; }
constexpr ParamRow s2(uint32_t g, uint32_t s, uint32_t body, uint32_t get_req = 4) {
    return {g, s, get_req, body + 4, body, 0, false};
}

constexpr ParamRow kParams[] = {
    s1(49, 51, 24),                     // image
    s1(79, 81, 8),                      // image, second set
    s2(63, 65, 208),                    // FTP
    s2(67, 69, 420),                    // mail
    s2(402, 400, 216),                  // network
    s2(406, 404, 44),                   // maintenance (48-byte answer, 44-byte set)
    s2(410, 412, 3380),                 // intelligent face
    {414, 416, 8, 172, 176, 8, false},  // advanced image: two selectors in front
    s1(418, 420, 52),
    s1(422, 424, 280),
    s1(426, 428, 128),
    s1(430, 432, 44),
    s1(434, 436, 124),
    s1(438, 440, 368),
    s1(442, 444, 24),
    s1(448, 450, 396),
    s1(452, 454, 364, true),  // alarm input/output, per input
    s1(456, 458, 80),
    s1(460, 462, 280),
    s1(464, 466, 276),
    s1(472, 474, 92),
    s1(476, 478, 92),
    s1(480, 482, 1128),
    {488, 490, 8, 28, 32, 8, false},  // video encoding: two selectors in front
    s1(492, 494, 20),
    s1(496, 498, 16),
    s1(500, 502, 244),
    s2(702, 704, 3380, 8),  // AI configuration
    s2(706, 708, 68),       // external network alarm
    s1(720, 722, 164),      // temperature
    s1(724, 726, 12),
    s1(728, 730, 12),
    s1(732, 734, 76),
    s1(736, 738, 92),  // thermal view
};

constexpr uint32_t kGetTime = 83, kSetTime = 85;
constexpr uint32_t kDiskGet = 468, kDiskFormat = 470;

template <class T>
std::vector<uint8_t> bytes_of(const T &v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

void put_text(char *dst, size_t size, const char *text) { std::strncpy(dst, text, size - 1); }

uint32_t ipv4_word(const std::string &dotted, uint32_t fallback) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return fallback;
    return ntohl(a.s_addr);
}

// Device-defined bytes of records nobody interprets: a fixed pattern, so that a
// client that writes back what it read can be told from one that sends zeros.
void fill_pattern(std::vector<uint8_t> &rec, uint32_t command) {
    for (size_t i = 4; i < rec.size(); ++i) rec[i] = uint8_t((command * 7 + i * 13) & 0xff);
}

// The factory settings of every record, as get answers.
std::vector<uint8_t> default_record(uint32_t get, int32_t selector, const Config &cfg) {
    switch (get) {
        case 63: {
            FTP_PARAM_RESP_ST r{};
            put_text(r.param.server, sizeof r.param.server, "127.0.0.1");
            put_text(r.param.user, sizeof r.param.user, "ftpupload");
            put_text(r.param.password, sizeof r.param.password, "ftp-secret");
            put_text(r.param.remote_dir, sizeof r.param.remote_dir, "/captures");
            r.param.port = 21;
            r.param.switch1 = 1;
            r.param.switch2 = 1;
            return bytes_of(r);
        }
        case 67: {
            MAIL_PARAM_RESP_ST r{};
            put_text(r.param.local4, sizeof r.param.local4, "127.0.0.1");
            put_text(r.param.local1, sizeof r.param.local1, "alarm@device.local");
            put_text(r.param.local2, sizeof r.param.local2, "alarm");
            put_text(r.param.local3, sizeof r.param.local3, "mail-secret");
            put_text(r.param.url1, sizeof r.param.url1, "security@site.local");
            put_text(r.param.url2, sizeof r.param.url2, "facility@site.local");
            put_text(r.param.url3, sizeof r.param.url3, "");
            r.param.port = 25;
            return bytes_of(r);
        }
        case 402: {
            NETWORK_PARAM_RESP_ST r{};
            for (size_t i = 0; i < sizeof r.param.device_0; ++i) r.param.device_0[i] = uint8_t(0x10 + i);
            r.param.ip = ipv4_word(cfg.address, 0x7F000001u);
            r.param.netmask = 0xFF000000u;
            r.param.gateway = 0x7F000001u;
            const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
            std::memcpy(r.param.device_20, mac, sizeof mac);
            r.param.dhcp = 0;
            for (size_t i = 0; i < sizeof r.param.device_27; ++i) r.param.device_27[i] = uint8_t(0x40 + i);
            return bytes_of(r);
        }
        case 406: {
            SYS_MAINTENANCE_ST r{};
            r.u32Size = sizeof r;
            r.open = 1;
            r.day = 0;
            r.time = 3 * 3600;
            return bytes_of(r);
        }
        case 452: {
            IOALARM_PARAM_ST r{};
            r.ret_code = 0;
            for (size_t i = 0; i < sizeof r.device_4; ++i) r.device_4[i] = uint8_t(selector + i);
            r.probe_switch = 1;
            r.value_b = 0;
            r.value_a = 1;
            // Period 0 of every weekday enabled, 08:00 to 18:00 (minutes of the day);
            // period 1 of every day disabled but filled in; the rest empty.
            for (int day = 0; day < 8; ++day) {
                r.schedule[0][day][0] = (uint32_t(8 * 60) << 8) | (day < 5 ? 1u : 0u);
                r.schedule[0][day][1] = (uint32_t(18 * 60) << 8) | (day < 5 ? 1u : 0u);
                r.schedule[1][day][0] = uint32_t(20 * 60) << 8;
                r.schedule[1][day][1] = uint32_t(22 * 60) << 8;
            }
            for (int i = 0; i < 7; ++i) {
                r.link_value[i] = i * 10;
                r.link_switch[i] = uint8_t(i % 2);
            }
            return bytes_of(r);
        }
        case 488: {
            VIDEOENC_PARAM_RESP_ST r{};
            r.param.enc_u16[0] = 1920;
            r.param.enc_u16[1] = 1080;
            r.param.enc_u8a[0] = 25;  // frame rate
            r.param.enc_u8a[1] = 1;   // H.264
            r.param.enc_u8a[2] = 0;
            r.param.enc_u8a[3] = 50;  // key frame interval
            r.param.enc_u32 = 4096;   // kbit/s
            r.param.enc_u8b[0] = 1;
            r.param.enc_u8b[1] = 2;
            r.param.enc_u8b[2] = 3;
            r.param.enc_u8b[3] = 4;
            r.param.enc_u8b[4] = 5;
            return bytes_of(r);
        }
        case 492: {
            AUDIOENC_PARAM_ST r{};
            r.sample_rate = 32000;
            r.enable = 1;
            r.volume = 191;
            return bytes_of(r);
        }
        case 702: {
            AI_CONFIG_RESP_ST r{};
            std::vector<uint8_t> v = bytes_of(r);
            fill_pattern(v, get);
            std::memcpy(&r, v.data(), sizeof r);
            r.ret_code = 0;
            r.param.mask_valid = 1;
            r.param.mask_switch = 1;
            return bytes_of(r);
        }
        case 720: {
            TEMPERATURE_PARAM_ST r{};
            r.alarm_switch = 1;
            r.temp_8 = 30.0f;  // lowest body temperature measured
            r.alarm_threshold = 37.3f;
            r.temp_16 = 42.0f;        // highest body temperature measured
            r.value_20 = 0.98f;       // emissivity
            r.temp_24 = 0.5f;         // compensation
            r.calibrate_ref = 35.0f;  // black body
            r.temp_32 = 16.0f;        // lowest ambient temperature
            r.temp_36 = 35.0f;        // highest ambient temperature
            r.region_x1 = 300;
            r.region_y1 = 240;
            r.region_x2 = 404;
            r.region_y2 = 336;
            r.calibrate_start = 0;
            r.calibrate_switch = 1;
            r.unit = 0;
            return bytes_of(r);
        }
        default:
            break;
    }
    for (const auto &p : kParams) {
        if (p.get != get) continue;
        std::vector<uint8_t> v(p.answer, 0);
        fill_pattern(v, get);
        return v;
    }
    return {};
}

std::vector<uint8_t> dev_info() {
    DEV_INFO_ST r{};
    put_text(r.device_text, sizeof r.device_text, "TS-2000 thermal camera");
    r.version = 0x01020A03u;
    put_text(r.device_text2, sizeof r.device_text2, "DS2026-000123");
    return bytes_of(r);
}

std::vector<uint8_t> module_info() {
    TEMP_MODULE_INFO_ST r{};
    put_text(r.text_28, sizeof r.text_28, "TM384");
    put_text(r.text_36, sizeof r.text_36, "TM384-V2.3.1");
    put_text(r.text_68, sizeof r.text_68, "TM20260315-0042");
    return bytes_of(r);
}

}  // namespace

struct ParamStore {
    std::mutex m;
    Config cfg;
    std::filesystem::path file;
    std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> recs;  // (get command, selector) -> answer
    int64_t time_offset = 0;                                            // device clock minus host clock, seconds
    int32_t calibrate_state = 0;
    int32_t last_sound = -1;
    int32_t run_level = 0;

    std::mutex faults_m;
    StoreFaults faults;  // guarded by faults_m

    explicit ParamStore(Config c) : cfg(std::move(c)), file(cfg.state_dir / "params.bin") { load(); }

    std::vector<uint8_t> &record(const ParamRow &p, int32_t sel) {
        const auto key = std::make_pair(p.get, p.per_selector ? sel : 0);
        auto it = recs.find(key);
        if (it == recs.end()) it = recs.emplace(key, default_record(p.get, sel, cfg)).first;
        return it->second;
    }

    void reset() {
        recs.clear();
        time_offset = 0;
        calibrate_state = 0;
        save();
    }

    // params.bin: records as (get u32, selector i32, length u32, bytes), then the clock offset.
    void save() {
        if (cfg.state_dir.empty()) return;
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        for (const auto &[key, v] : recs) {
            uint8_t head[12];
            put_u32(head, key.first);
            put_u32(head + 4, uint32_t(key.second));
            put_u32(head + 8, uint32_t(v.size()));
            f.write(reinterpret_cast<const char *>(head), sizeof head);
            f.write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size()));
        }
        uint8_t tail[12] = {'T', 'I', 'M', 'E'};
        put_u32(tail + 4, uint32_t(uint64_t(time_offset)));
        put_u32(tail + 8, uint32_t(uint64_t(time_offset) >> 32));
        f.write(reinterpret_cast<const char *>(tail), sizeof tail);
    }

    // A damaged or foreign file is ignored record by record: only records of
    // a known command and their exact size are taken.
    void load() {
        std::ifstream f(file, std::ios::binary);
        if (!f) return;
        uint8_t head[12];
        while (f.read(reinterpret_cast<char *>(head), sizeof head)) {
            if (std::memcmp(head, "TIME", 4) == 0) {
                time_offset = int64_t(uint64_t(wire::get_u32(head + 4)) | (uint64_t(wire::get_u32(head + 8)) << 32));
                break;
            }
            const uint32_t get = wire::get_u32(head);
            const int32_t sel = get_i32(head + 4);
            const uint32_t len = wire::get_u32(head + 8);
            const ParamRow *row = nullptr;
            for (const auto &p : kParams)
                if (p.get == get) row = &p;
            if (!row || len != row->answer) return;
            std::vector<uint8_t> v(len);
            if (!f.read(reinterpret_cast<char *>(v.data()), len)) return;
            recs[{get, sel}] = std::move(v);
        }
    }
};

namespace {

// Cuts an answer as the device's store fault says.
Answer faulty(Session &s, std::vector<uint8_t> a) {
    const StoreFaults f = store_faults(s.device());
    if (f.short_answer && a.size() > f.short_answer) a.resize(f.short_answer);
    return a;
}

int32_t word_at(const Request &r, size_t i) {
    return r.payload.size() >= (i + 1) * 4 ? get_i32(r.payload.data() + 4 * i) : 0;
}

}  // namespace

void set_store_faults(Device &d, StoreFaults f) {
    ParamStore &st = *module_states(d).params;
    std::lock_guard<std::mutex> g(st.faults_m);
    st.faults = f;
}

StoreFaults store_faults(const Device &d) {
    ParamStore &st = *module_states(d).params;
    std::lock_guard<std::mutex> g(st.faults_m);
    return st.faults;
}

std::shared_ptr<ParamStore> install_params(Device &d) {
    auto st = std::make_shared<ParamStore>(d.config());

    for (const ParamRow &p : kParams) {
        d.on_command(p.get, [st, p](Session &s, const Request &r) -> Answer {
            if (r.payload.size() < p.get_req) return answer_code(-1);
            std::lock_guard<std::mutex> g(st->m);
            return faulty(s, st->record(p, word_at(r, 0)));
        });
        // A set shorter than its record changes the bytes it carries and keeps the rest.
        d.on_command(p.set, [st, p](Session &, const Request &r) -> Answer {
            if (r.payload.size() > p.set_req) return answer_code(-1);
            std::lock_guard<std::mutex> g(st->m);
            auto &rec = st->record(p, word_at(r, 0));
            if (r.payload.size() > p.set_skip)
                std::memcpy(rec.data() + 4, r.payload.data() + p.set_skip, r.payload.size() - p.set_skip);
            st->save();
            return answer_code(0);
        });
    }

    // Time: the get answers the device clock in the word after ret_code, where
    // the set request carries it after its mode word.
    d.on_command(kGetTime, [st](Session &s, const Request &) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        TIME_GET_ST r{};
        const int32_t now = int32_t(int64_t(std::time(nullptr)) + st->time_offset);
        put_u32(r.data, uint32_t(now));
        return faulty(s, bytes_of(r));
    });
    d.on_command(kSetTime, [st](Session &, const Request &r) -> Answer {
        if (r.payload.size() != sizeof(TIME_SET_ST)) return answer_code(-1);
        std::lock_guard<std::mutex> g(st->m);
        st->time_offset = int64_t(word_at(r, 1)) - int64_t(std::time(nullptr));
        st->save();
        return answer_code(0);
    });

    // Disk: information read, formatting refused only for a short record.
    d.on_command(kDiskGet, [](Session &s, const Request &) -> Answer {
        DISK_PARAM_ST r{};
        put_u32(r.data, 1);          // disks
        put_u32(r.data + 4, 30528);  // MiB total
        put_u32(r.data + 8, 21870);  // MiB free
        return faulty(s, bytes_of(r));
    });
    d.on_command(kDiskFormat, [](Session &, const Request &r) -> Answer {
        return answer_code(r.payload.size() == sizeof(DISK_FORMAT_PARAM_ST) ? 0 : -1);
    });

    d.on_command(53, [](Session &s, const Request &) -> Answer { return faulty(s, dev_info()); });
    d.on_command(55, [](Session &s, const Request &) -> Answer {
        P2P_INFO_ST r{};
        std::memcpy(r.data, "DSIM-000123-KQWTZ", 17);
        return faulty(s, bytes_of(r));
    });
    d.on_command(73, [](Session &s, const Request &) -> Answer { return faulty(s, answer_words({0, 1, 0})); });
    d.on_command(408, [st](Session &, const Request &) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        st->reset();
        return answer_code(0);
    });
    d.on_command(504, [](Session &s, const Request &) -> Answer {
        SYSLOG_ST r{};
        const char text[] = "00:00:01 system start\n00:00:03 network up\n00:00:05 thermal module ready\n";
        std::memcpy(r.data, text, sizeof text - 1);
        return faulty(s, bytes_of(r));
    });
    d.on_command(800, [](Session &s, const Request &) -> Answer {
        MAC_ADDR_ST r{};
        std::memcpy(r.mac, "02:00:5e:10:20:30", 17);
        return faulty(s, bytes_of(r));
    });
    d.on_command(804, [](Session &s, const Request &) -> Answer { return faulty(s, answer_words({0, 3})); });
    d.on_command(808, [](Session &s, const Request &) -> Answer { return faulty(s, answer_words({0, 2})); });

    // Thermal module, calibration, sounds, run level.
    d.on_command(914, [](Session &s, const Request &) -> Answer { return faulty(s, module_info()); });
    d.on_command(906, [st](Session &s, const Request &) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        st->calibrate_state = 100;
        return faulty(s, answer_words({0, st->calibrate_state}));
    });
    for (uint32_t n : {908u, 910u}) {
        d.on_command(n, [st](Session &s, const Request &) -> Answer {
            std::lock_guard<std::mutex> g(st->m);
            st->calibrate_state = 0;
            return faulty(s, answer_words({0, 0}));
        });
    }
    d.on_command(912, [st](Session &s, const Request &) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        return faulty(s, answer_words({0, 0, st->calibrate_state, 0}));
    });
    d.on_command(904, [st](Session &, const Request &r) -> Answer {
        const int32_t sound = word_at(r, 0);
        if (sound < 0 || sound > 15) return answer_code(-1);
        std::lock_guard<std::mutex> g(st->m);
        st->last_sound = sound;
        return answer_code(0);
    });
    d.on_command(916, [st](Session &, const Request &r) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        st->run_level = word_at(r, 0);
        return answer_code(0);
    });
    return st;
}

}  // namespace devsim
