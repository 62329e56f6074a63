#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_export.h"

namespace vesk_cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json picture_json(const PictureRecord &p) {
    json j = {{"device_path", p.device_path}, {"file", p.file}, {"size", p.size}, {"sha256", p.sha256},
              {"state", p.state}};
    if (!p.error.empty()) j["error"] = p.error;
    return j;
}

bool replace_file(const fs::path &path, const std::string &text, std::string *error) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) {
            *error = "cannot write " + tmp.string();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        *error = "cannot rename " + tmp.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

std::string optional_text(const std::optional<double> &v) {
    if (!v) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *v);
    return buf;
}

}  // namespace

bool write_manifest(const fs::path &root, const std::vector<ManifestEntry> &entries, std::string *error) {
    json list = json::array();
    std::string csv =
        "device,time,kind,temperature,mask,picture1_path,picture2_path,file1,size1,sha256_1,file2,size2,sha256_2\n";
    for (const auto &e : entries) {
        const Capture &c = e.capture;
        json j = {{"device", c.device},
                  {"time", c.time >= 0 ? json(time_text(c.time)) : json(nullptr)},
                  {"kind", kind_name(c.kind)},
                  {"temperature", c.temperature ? json(*c.temperature) : json(nullptr)},
                  {"mask", c.mask ? json(*c.mask) : json(nullptr)},
                  {"picture1_path", c.picture1},
                  {"picture2_path", c.picture2},
                  {"pictures", json::array({picture_json(e.pictures[0]), picture_json(e.pictures[1])})}};
        list.push_back(std::move(j));
        csv += csv_field(c.device) + "," + time_text(c.time) + "," + kind_name(c.kind) + "," +
               optional_text(c.temperature) + "," + (c.mask ? (*c.mask ? "1" : "0") : "") + "," +
               csv_field(c.picture1) + "," + csv_field(c.picture2);
        for (const auto &p : e.pictures) {
            const bool done = p.state == "done";
            csv += "," + csv_field(done ? p.file : "") + "," + (done ? std::to_string(p.size) : "") + "," +
                   (done ? p.sha256 : "");
        }
        csv += "\n";
    }
    return replace_file(root / "manifest.json", json{{"captures", list}}.dump(1) + "\n", error) &&
           replace_file(root / "manifest.csv", csv, error);
}

std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> manifest_hashes(const fs::path &root) {
    std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> out;
    std::ifstream in(root / "manifest.json");
    if (!in) return out;
    const json j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("captures") || !j["captures"].is_array()) return out;
    for (const auto &c : j["captures"]) {
        if (!c.is_object() || !c.contains("pictures") || !c["pictures"].is_array()) continue;
        for (const auto &p : c["pictures"]) {
            if (!p.is_object() || p.value("state", "") != "done") continue;
            const auto size = p.value("size", uint64_t(0));
            const auto sha = p.value("sha256", std::string());
            const auto file = p.value("file", std::string());
            if (!file.empty() && sha.size() == 64) out.push_back({file, {size, sha}});
        }
    }
    return out;
}

}  // namespace vesk_cli
