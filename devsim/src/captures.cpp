// devsim module: captured faces, today's counters, the portrait library, the
// recording list and the snapshot.  The captures are made once at install:
// fifteen a day (or Config::captures_per_day) on the day that holds the
// device's start and the two days before, each with two real JPEG pictures
// written into the device's file tree at their device paths, so a file read
// or an HTTP fetch of a path finds the picture.  With new_capture_every_s a
// thread of the store adds one capture of "now" at that period.
//
// Lock: CaptureStore::m guards the portrait library and the capture lists
// (which grow only by the adder thread).
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "devlink.h"
#include "devsim.h"
#include "modules.h"
#include "wire_device.h"

namespace devsim {

namespace {

using wire::get_i32;
using wire::put_u32;

constexpr int32_t kDaySeconds = 86400;
constexpr int kDays = 3;
// The kinds of one day's captures in time order: 6 normal, 4 without mask, 3 abnormal, 2 of kind 7.
constexpr int32_t kDayPattern[] = {9, 5, 9, 3, 9, 7, 5, 9, 3, 9, 5, 7, 9, 3, 5};
constexpr const char *kPictureRoot = "/record/sd01/kelvane/data";
// Beyond this the store is cut: each shared picture then holds at most
// 3 x 100000 / 8 links, inside every file system's link limit.
constexpr int kMaxCapturesPerDay = 100000;

// ---------------------------------------------------------------------------
// Pictures

struct TjDeleter {
    void operator()(void *h) const { tjDestroy(h); }
};

// A small RGB picture: a gradient in the kind's colour with a lighter disc
// where a face would be, deterministic from the seed.
std::vector<uint8_t> make_jpeg(int width, int height, uint32_t seed, int noise = 0) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const uint8_t base_r = uint8_t(60 + (seed * 37) % 150);
    const uint8_t base_g = uint8_t(60 + (seed * 91) % 150);
    const uint8_t base_b = uint8_t(60 + (seed * 53) % 150);
    const double cx = width / 2.0, cy = height / 2.0, rad = std::min(width, height) / 3.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
            const bool face = std::hypot(x - cx, y - cy) < rad;
            p[0] = uint8_t(face ? 230 : (base_r + x) % 256);
            p[1] = uint8_t(face ? 190 : (base_g + y) % 256);
            p[2] = uint8_t(face ? 160 : base_b);
        }
    }
    if (noise > 0) {
        // Texture so the picture compresses like a camera's, not like a gradient.
        std::minstd_rand rng(seed + 1);
        for (auto &v : rgb) v = uint8_t(v + int(rng() % unsigned(noise)));
    }
    std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
    if (!tj) return {};
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) != 0) {
        tjFree(out);
        return {};
    }
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

// ---------------------------------------------------------------------------
// Store

struct Portrait {
    int32_t id = 0;
    std::vector<uint8_t> info;  // the 572 device bytes of PORTRAIT_INFO_ST
    std::vector<uint8_t> picture;
};

struct Recording {
    int32_t start, end, channel, size_kib;
};

}  // namespace

struct CaptureStore {
    int32_t today = 0;  // local day start of the device's start
    std::filesystem::path root;
    bool large = false;
    std::vector<Recording> recordings;
    std::vector<uint8_t> snapshot;
    std::vector<uint8_t> face_crop;
    // Past 15 a day: the pictures every capture links to (first, second picture).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> shared_pictures;

    std::mutex m;
    std::vector<CaptureInfo> captures;     // guarded by m
    std::vector<CAPTURE_FACE_ST> entries;  // guarded by m; wire images, same order
    std::vector<Portrait> portraits;       // guarded by m
    int32_t next_id = 1;                   // guarded by m
    int next_index = 0;                    // guarded by m: number of the next capture

    // The adder thread (new_capture_every_s) waits on its control, not on the
    // store, so the store goes with its device; joined by the destructor.
    struct AdderControl {
        std::mutex m;
        std::condition_variable cv;
        bool stopping = false;  // guarded by m
    };
    std::shared_ptr<AdderControl> adder_control = std::make_shared<AdderControl>();
    std::thread adder;

    ~CaptureStore() {
        {
            std::lock_guard<std::mutex> g(adder_control->m);
            adder_control->stopping = true;
        }
        adder_control->cv.notify_all();
        if (!adder.joinable()) return;
        // The adder holds the store only while it adds a capture, but if its
        // copy is the last one the store ends on the adder's own thread.
        if (adder.get_id() == std::this_thread::get_id())
            adder.detach();
        else
            adder.join();
    }
};

namespace {

CaptureStore &store_of(const Device &d) { return *module_states(d).captures; }

float capture_temperature(int32_t kind, int k) {
    switch (kind) {
        case 3:
            return 37.6f + 0.1f * float(k % 7);
        case 5:
            return 36.4f + 0.1f * float(k % 3);
        case 7:
            return 36.8f;
        default:
            return 36.2f + 0.2f * float(k % 5);
    }
}

bool write_file(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// A picture of a large store: a hard link, never a copy, so the store's size
// on disk stays that of its few distinct pictures whatever its count.
bool link_picture(const std::filesystem::path &target, const std::filesystem::path &shared) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::remove(target, ec);
    std::filesystem::create_hard_link(shared, target, ec);
    return !ec;
}

// One capture at time (local seconds as UTC) of kind, number index; its
// pictures written (or linked) under st.root.  Called with st.m held or
// before the store is shared.
void add_capture(CaptureStore &st, int32_t kind, int32_t time, int k) {
    const int index = st.next_index++;
    const int32_t day_start = time - ((time % kDaySeconds) + kDaySeconds) % kDaySeconds;
    std::tm tm{};
    const time_t ds = day_start;
    gmtime_r(&ds, &tm);
    CaptureInfo c;
    c.kind = kind;
    c.time = time;
    c.temperature = capture_temperature(c.kind, k);
    const int32_t tod = c.time - day_start;
    char stem[160];
    std::snprintf(stem, sizeof stem, "%s/%04d%02d%02d/%02d%02d%02d_%d_%03d", kPictureRoot, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tod / 3600, tod / 60 % 60, tod % 60, int(c.kind), index);
    c.picture1 = std::string(stem) + (st.large ? "_frame.jpg" : "_face.jpg");
    c.picture2 = std::string(stem) + (st.large ? "_crop.jpg" : "_scene.jpg");

    CAPTURE_FACE_ST e{};
    put_u32(e.capture_data, uint32_t(c.time));
    put_u32(e.capture_data + 4, uint32_t(c.kind));
    put_u32(e.capture_data + 8, uint32_t(std::lround(c.temperature * 100)));
    put_u32(e.capture_data + 12, c.kind == kCaptureNoMask ? 0 : 1);  // mask worn
    put_u32(e.capture_data + 16, uint32_t(index));
    std::strncpy(e.picture1_path, c.picture1.c_str(), sizeof e.picture1_path - 1);
    std::strncpy(e.picture2_path, c.picture2.c_str(), sizeof e.picture2_path - 1);

    if (st.shared_pictures.empty()) {
        write_file(st.root / c.picture1.substr(1), make_jpeg(96, 96, uint32_t(index * 2)));
        write_file(st.root / c.picture2.substr(1), make_jpeg(160, 120, uint32_t(index * 2 + 1)));
    } else {
        const auto &pics = st.shared_pictures[size_t(index) % st.shared_pictures.size()];
        link_picture(st.root / c.picture1.substr(1), pics.first);
        link_picture(st.root / c.picture2.substr(1), pics.second);
    }
    st.captures.push_back(std::move(c));
    st.entries.push_back(e);
}

void build_captures(CaptureStore &st, int per_day) {
    if (per_day > int(std::size(kDayPattern)) || st.large) {
        // A handful of distinct pictures that every capture links to.
        for (uint32_t v = 0; v < 8; ++v) {
            const auto first = st.root / "shared" / ("p" + std::to_string(v) + "_1.jpg");
            const auto second = st.root / "shared" / ("p" + std::to_string(v) + "_2.jpg");
            write_file(first, st.large ? make_jpeg(1280, 720, 1000 + v, 5) : make_jpeg(96, 96, 1000 + v));
            write_file(second, st.large ? make_jpeg(160, 160, 2000 + v, 20) : make_jpeg(160, 120, 2000 + v));
            st.shared_pictures.emplace_back(first, second);
        }
    }
    for (int day = kDays - 1; day >= 0; --day) {
        const int32_t day_start = st.today - day * kDaySeconds;
        for (int k = 0; k < per_day; ++k) {
            const int32_t kind = kDayPattern[size_t(k) % std::size(kDayPattern)];
            // The fixed store keeps its hand-made times; a large one spreads over the day.
            const int32_t time = per_day <= int(std::size(kDayPattern))
                                     ? day_start + 7 * 3600 + 1800 + k * 41 * 60 + day * 180 + (k * 17) % 60
                                     : day_start + int32_t(int64_t(k) * kDaySeconds / per_day);
            add_capture(st, kind, time, k);
        }
        for (int i = 0; i < 6; ++i)
            st.recordings.push_back({day_start + 8 * 3600 + i * 7200, day_start + 9 * 3600 + i * 7200, 0, 180000 + i});
    }
    st.snapshot = make_jpeg(320, 240, 777);
    st.face_crop = make_jpeg(64, 64, 778);
}

// The adder thread: one capture of the present moment every period_s, its
// kind following the day's pattern.
void run_adder(std::weak_ptr<CaptureStore> weak, std::shared_ptr<CaptureStore::AdderControl> control, int period_s) {
    pthread_setname_np(pthread_self(), "devsim-adder");
    for (int k = 0;; ++k) {
        {
            std::unique_lock<std::mutex> g(control->m);
            if (control->cv.wait_for(g, std::chrono::seconds(period_s), [&] { return control->stopping; })) return;
        }
        auto st = weak.lock();
        // A device that is gone has removed its files: never make them again.
        std::error_code ec;
        if (!st || !std::filesystem::is_directory(st->root, ec)) return;
        const time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::lock_guard<std::mutex> g(st->m);
        add_capture(*st, kDayPattern[size_t(k) % std::size(kDayPattern)], int32_t(now + tm.tm_gmtoff), k);
    }
}

void add_portrait(CaptureStore &st, const char *name, std::vector<uint8_t> picture) {
    Portrait p;
    p.id = st.next_id++;
    p.info.assign(572, 0);
    put_u32(p.info.data(), uint32_t(p.id));
    std::strncpy(reinterpret_cast<char *>(p.info.data() + 4), name, 63);
    p.picture = std::move(picture);
    st.portraits.push_back(std::move(p));
}

// ---------------------------------------------------------------------------
// Answers

int32_t word_at(const Request &r, size_t i) {
    return r.payload.size() >= (i + 1) * 4 ? get_i32(r.payload.data() + 4 * i) : 0;
}

void append(std::vector<uint8_t> &out, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    out.insert(out.end(), b, b + n);
}

Answer faulty(Session &s, std::vector<uint8_t> a) {
    const StoreFaults f = store_faults(s.device());
    if (f.short_answer && a.size() > f.short_answer) a.resize(f.short_answer);
    return a;
}

int32_t announced(Session &s, size_t n) { return int32_t(n) + store_faults(s.device()).extra_entries; }

// Called with st.m held.
std::vector<size_t> matches(const CaptureStore &st, int32_t kind, int32_t start, int32_t end) {
    std::vector<size_t> out;
    for (size_t i = 0; i < st.captures.size(); ++i) {
        const auto &c = st.captures[i];
        if (c.kind == kind && c.time >= start && c.time <= end) out.push_back(i);
    }
    return out;
}

std::vector<uint8_t> list_answer(Session &s, const std::vector<std::vector<uint8_t>> &entries) {
    std::vector<uint8_t> a = answer_words({0, announced(s, entries.size()), 0});
    for (const auto &e : entries) append(a, e.data(), e.size());
    return a;
}

}  // namespace

int32_t local_day_start(int64_t utc_seconds) {
    const time_t t = time_t(utc_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int64_t local = utc_seconds + tm.tm_gmtoff;
    return int32_t(local - ((local % kDaySeconds) + kDaySeconds) % kDaySeconds);
}

std::vector<CaptureInfo> captures_of(const Device &d) {
    CaptureStore &st = store_of(d);
    std::lock_guard<std::mutex> g(st.m);
    return st.captures;
}

std::vector<uint8_t> snapshot_jpeg(const Device &d) { return store_of(d).snapshot; }

std::shared_ptr<CaptureStore> install_captures(Device &d) {
    auto st = std::make_shared<CaptureStore>();
    st->today = local_day_start(std::time(nullptr));
    st->root = d.file_root();
    st->large = d.config().large_pictures;
    build_captures(*st, std::clamp(d.config().captures_per_day, 0, kMaxCapturesPerDay));
    if (d.config().new_capture_every_s > 0)
        st->adder =
            std::thread(run_adder, std::weak_ptr<CaptureStore>(st), st->adder_control, d.config().new_capture_every_s);
    add_portrait(*st, "visitor-anna", make_jpeg(64, 64, 901));
    add_portrait(*st, "staff-bruno", make_jpeg(64, 64, 902));
    add_portrait(*st, "staff-chen", make_jpeg(64, 64, 903));

    // Face search: kind, start, end; both ends belong to the range.
    d.on_command(75, [st](Session &s, const Request &r) -> Answer {
        if (r.payload.size() < 12) return answer_words({-1, 0, 0});
        std::vector<std::vector<uint8_t>> e;
        std::lock_guard<std::mutex> g(st->m);
        for (size_t i : matches(*st, word_at(r, 0), word_at(r, 1), word_at(r, 2))) {
            const auto *p = reinterpret_cast<const uint8_t *>(&st->entries[i]);
            e.emplace_back(p, p + sizeof(CAPTURE_FACE_ST));
        }
        return faulty(s, list_answer(s, e));
    });

    // By page: kind, start, end, page number, page size (0: 16); the header
    // repeats the first four and the number of matches, word 6 the page's count.
    d.on_command(716, [st](Session &s, const Request &r) -> Answer {
        const int32_t page = std::max(0, word_at(r, 3));
        const int32_t per = word_at(r, 4) > 0 ? word_at(r, 4) : 16;
        std::lock_guard<std::mutex> g(st->m);
        const auto m = matches(*st, word_at(r, 0), word_at(r, 1), word_at(r, 2));
        const size_t first = std::min(m.size(), size_t(page) * size_t(per));
        const size_t n = std::min(m.size() - first, size_t(per));
        std::vector<uint8_t> a =
            answer_words({0, word_at(r, 0), word_at(r, 1), word_at(r, 2), page, int32_t(m.size()), announced(s, n), 0});
        for (size_t i = first; i < first + n; ++i) append(a, &st->entries[m[i]], sizeof(CAPTURE_FACE_ST));
        return faulty(s, a);
    });

    // By field: the first word picks the kind, the whole store's time range;
    // up to seven entries after a count word.
    d.on_command(900, [st](Session &s, const Request &r) -> Answer {
        FACE_FIELD_RESULT_ST res{};
        std::lock_guard<std::mutex> g(st->m);
        const auto m = matches(*st, word_at(r, 0), INT_MIN, INT_MAX);
        const size_t n = std::min<size_t>(m.size(), (sizeof res.data - 4) / sizeof(CAPTURE_FACE_ST));
        put_u32(res.data, uint32_t(n));
        for (size_t i = 0; i < n; ++i)
            std::memcpy(res.data + 4 + i * sizeof(CAPTURE_FACE_ST), &st->entries[m[i]], sizeof(CAPTURE_FACE_ST));
        std::vector<uint8_t> a(sizeof res);
        std::memcpy(a.data(), &res, sizeof res);
        return faulty(s, a);
    });

    // Today's counters: normal, abnormal, without mask.
    d.on_command(902, [st](Session &s, const Request &) -> Answer {
        const int32_t end = st->today + kDaySeconds - 1;
        std::lock_guard<std::mutex> g(st->m);
        return faulty(s, answer_words({0, int32_t(matches(*st, kCaptureNormal, st->today, end).size()),
                                       int32_t(matches(*st, kCaptureAbnormal, st->today, end).size()),
                                       int32_t(matches(*st, kCaptureNoMask, st->today, end).size())}));
    });

    // Recordings: channel, type, start, end (end 0: all).
    d.on_command(15, [st](Session &s, const Request &r) -> Answer {
        const int32_t start = word_at(r, 2), end = word_at(r, 3);
        std::vector<std::vector<uint8_t>> e;
        for (const auto &rec : st->recordings) {
            if (end != 0 && (rec.end < start || rec.start > end)) continue;
            e.push_back(answer_words({rec.start, rec.end, rec.channel, rec.size_kib}));
        }
        return faulty(s, list_answer(s, e));
    });

    // Snapshot: ret_code, size, a device word, the picture.
    d.on_command(506, [st](Session &s, const Request &) -> Answer {
        std::vector<uint8_t> a = answer_words({0, int32_t(st->snapshot.size()), 0});
        append(a, st->snapshot.data(), st->snapshot.size());
        return faulty(s, a);
    });

    // Portrait library.  PORTRAIT_INFO_ST's device bytes: id at 0, name at 4.
    d.on_command(31, [st](Session &s, const Request &r) -> Answer {
        if (r.payload.size() < PORTRAIT_PICK_REQ_WIRE_SIZE) return answer_code(-1);
        if (word_at(r, 4) <= 0) return answer_code(-11);  // no picture to pick a face from
        std::vector<uint8_t> a(PORTRAIT_PICK_RESULT_WIRE_SIZE, 0);
        put_u32(a.data() + 4, 1);  // faces found
        put_u32(a.data() + 544, uint32_t(st->face_crop.size()));
        append(a, st->face_crop.data(), st->face_crop.size());
        return faulty(s, a);
    });
    d.on_command(33, [st](Session &, const Request &r) -> Answer {
        if (r.payload.size() < PORTRAIT_INFO_WIRE_SIZE) return answer_code(-1);
        const int32_t len = get_i32(r.payload.data() + 572);
        if (len <= 0 || size_t(len) != r.payload.size() - PORTRAIT_INFO_WIRE_SIZE) return answer_code(-11);
        std::lock_guard<std::mutex> g(st->m);
        add_portrait(*st, reinterpret_cast<const char *>(r.payload.data() + 4),
                     std::vector<uint8_t>(r.payload.begin() + PORTRAIT_INFO_WIRE_SIZE, r.payload.end()));
        return answer_code(0);
    });
    d.on_command(35, [st](Session &, const Request &r) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        for (auto it = st->portraits.begin(); it != st->portraits.end(); ++it) {
            if (it->id == word_at(r, 0)) {
                st->portraits.erase(it);
                return answer_code(0);
            }
        }
        return answer_code(-1);
    });
    d.on_command(37, [st](Session &, const Request &r) -> Answer {
        if (r.payload.size() < PORTRAIT_EDIT_WIRE_SIZE) return answer_code(-1);
        std::lock_guard<std::mutex> g(st->m);
        for (auto &p : st->portraits) {
            if (p.id != word_at(r, 0)) continue;
            std::memcpy(p.info.data() + 4, r.payload.data() + 4, 64);
            const int32_t len = get_i32(r.payload.data() + 828);
            if (len > 0 && size_t(len) == r.payload.size() - PORTRAIT_EDIT_WIRE_SIZE)
                p.picture.assign(r.payload.begin() + PORTRAIT_EDIT_WIRE_SIZE, r.payload.end());
            return answer_code(0);
        }
        return answer_code(-1);
    });
    // Query entries: the portrait's 572 device bytes, its picture length, zeros.
    d.on_command(39, [st](Session &s, const Request &) -> Answer {
        std::lock_guard<std::mutex> g(st->m);
        std::vector<std::vector<uint8_t>> e;
        for (const auto &p : st->portraits) {
            std::vector<uint8_t> v(sizeof(PORTRAIT_ENTRY_ST), 0);
            std::memcpy(v.data(), p.info.data(), p.info.size());
            put_u32(v.data() + 572, uint32_t(p.picture.size()));
            e.push_back(std::move(v));
        }
        return faulty(s, list_answer(s, e));
    });
    // Compare entries: id, similarity in percent, name.
    d.on_command(200, [st](Session &s, const Request &r) -> Answer {
        if (r.payload.size() < PORTRAIT_INFO_WIRE_SIZE) return answer_words({-1, 0, 0});
        std::lock_guard<std::mutex> g(st->m);
        std::vector<std::vector<uint8_t>> e;
        int32_t similarity = 92;
        for (const auto &p : st->portraits) {
            std::vector<uint8_t> v(sizeof(PORTRAIT_MATCH_ST), 0);
            put_u32(v.data(), uint32_t(p.id));
            put_u32(v.data() + 4, uint32_t(similarity));
            std::memcpy(v.data() + 8, p.info.data() + 4, 64);
            similarity -= 17;
            e.push_back(std::move(v));
        }
        return faulty(s, list_answer(s, e));
    });
    return st;
}

}  // namespace devsim
