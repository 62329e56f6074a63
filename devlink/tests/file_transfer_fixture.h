// Shared fixture of the file-transfer tests: devlink started, a devsim on its
// own loopback address with a logged-in session, a private local directory,
// and helpers that put files into the device tree and compare them.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "file_transfer.h"
#include "wire.h"
#include "harness.h"
#include "session.h"

namespace ftest {

namespace fs = std::filesystem;
using namespace harness;

// The mt19937 sequence is fixed by the standard, so the same n and seed give the same bytes on
// every run, and a failed comparison can be repeated.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

inline void write_file(const fs::path &p, const std::vector<uint8_t> &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that does not exist reads as an empty vector, just like an empty one. A test that must
// tell the two apart has to ask fs::exists.
inline std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Fields not set here stay zero, and a path too long for its array is cut short but still
// terminated.
inline FILE_TRANSFER_REQ_ST transfer(const fs::path &local, const std::string &dev_path, int32_t offset) {
    FILE_TRANSFER_REQ_ST r{};
    std::snprintf(r.local_path, sizeof r.local_path, "%s", local.c_str());
    std::snprintf(r.dev_path, sizeof r.dev_path, "%s", dev_path.c_str());
    r.offset = offset;
    return r;
}

// The file blocks the device received, in order.
struct Block {
    int32_t handle, count, no, len, last;
};
inline std::vector<Block> received_blocks(const devsim::Device &d) {
    std::vector<Block> out;
    for (const auto &r : d.received()) {
        // The five words of a block head take 20 bytes, the last one at offset 16, so a shorter
        // payload cannot be read as a head.
        if (r.type != PACKET_TYPE_FILE || r.payload.size() < 20) continue;
        const uint8_t *p = r.payload.data();
        out.push_back({devlink::wire::get_i32(p), devlink::wire::get_i32(p + 4), devlink::wire::get_i32(p + 8),
                       devlink::wire::get_i32(p + 12), devlink::wire::get_i32(p + 16)});
    }
    return out;
}

inline std::vector<devsim::Request> requests(const devsim::Device &d, uint32_t command) {
    std::vector<devsim::Request> out;
    for (auto &r : d.received())
        if (r.type == PACKET_TYPE_COMMAND && r.command == command) out.push_back(r);
    return out;
}

class Transfer : public ::testing::Test {
protected:
    // The order matters: the library runs before the connect, and the login needs the handle. A
    // failed ASSERT skips the test body, but TearDown still runs, so it must cope with a null dev
    // and an empty local.
    void SetUp() override {
        ASSERT_EQ(init(), 0);
        cfg_ = device_config();
        dev = start_device(cfg_);
        handle = connect(*dev, &dis);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(client_auth_login_req(handle, login_record(cfg_.user, cfg_.password)), 0);
        devlink::ds_session d;
        // ft_view finds transfer slots by this parent id, not by the connection handle.
        ASSERT_EQ(devlink::client_ds_get_client_info_by_handle(handle, &d, nullptr), 0);
        parent_id = d.parent_id;
        std::string tmpl = (fs::temp_directory_path() / "ft-local-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so tmpl holds the created directory
        // afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        local = tmpl;
    }
    void TearDown() override {
        // The hook is not tied to this fixture object, so a slow one set by a test would otherwise
        // carry over into the next.
        devlink::ft_set_install_hook(nullptr);
        ai_p2p_client_deinit();
        dev.reset();
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(local, ec);
    }

    fs::path device_file(const std::string &dev_path) { return *devsim::store_path(*dev, dev_path); }
    void put(const std::string &dev_path, const std::vector<uint8_t> &bytes) {
        write_file(device_file(dev_path), bytes);
    }

    // Polls a download until it reports an end; its last status.
    int wait_download(int fh, int *percent_out = nullptr) {
        int status = 0, percent = 0;
        eventually(
            [&] {
                if (client_get_file_read_status(handle, fh, &status, &percent) != 0) return true;
                // Success is taken from percent and failure from status. After 30 s the poll gives
                // up and the last values are returned, so a hang shows as a wrong status in the
                // caller.
                return percent == 100 || status == FILE_TRANSFER_FAILED;
            },
            std::chrono::milliseconds(30000));
        if (percent_out) *percent_out = percent;
        return status;
    }
    int wait_upload(int *percent_out = nullptr) {
        int status = 0, percent = 0;
        eventually(
            [&] {
                if (client_get_file_write_status(handle, &status, &percent) != 0) return true;
                // Unlike the download, 100 percent alone does not end this wait; the status must
                // say so.
                return status == FILE_TRANSFER_FINISHED || status == FILE_TRANSFER_FAILED;
            },
            std::chrono::milliseconds(30000));
        if (percent_out) *percent_out = percent;
        return status;
    }
    devlink::FtSlotView view(devlink::FtKind k, int i) { return devlink::ft_view(parent_id, k, i); }

    devsim::Config cfg_;
    std::unique_ptr<devsim::Device> dev;
    // connect is given this object's address, so it has to outlive the session; TearDown stops the
    // library before members are destroyed.
    Disconnects dis;
    int handle = -1;
    int parent_id = -1;
    fs::path local;
};

// A multi-file list: count device files of two blocks and a bit each, and
// one list entry per file naming its local copy.
class MultList : public Transfer {
protected:
    void files(int count) {
        entries.assign(size_t(count), MULT_FILE_ENTRY_ST{});
        sources.clear();
        for (int i = 0; i < count; ++i) {
            // File 0 has 131072 + 100 = 131172 bytes: two full blocks and a third of 100. Sizes
            // and seeds differ per file, so swapped contents show up in a comparison.
            sources.push_back(pattern(2 * 65536 + 100 * size_t(i + 1), uint32_t(40 + i)));
            const std::string dev_path = "/record/sd01/kelvane/data/m" + std::to_string(i) + ".jpg";
            put(dev_path, sources.back());
            MULT_FILE_ENTRY_ST &e = entries[size_t(i)];
            std::snprintf(e.local_path, sizeof e.local_path, "%s", out(i).c_str());
            std::snprintf(e.dev_data, sizeof e.dev_data, "%s", dev_path.c_str());
        }
    }
    fs::path out(int i) const { return local / ("m" + std::to_string(i) + ".jpg"); }

    std::vector<MULT_FILE_ENTRY_ST> entries;
    // sources[i] holds the bytes expected in out(i), the local copy named by entries[i].
    std::vector<std::vector<uint8_t>> sources;
};

}  // namespace ftest
