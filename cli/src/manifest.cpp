/*
 * Turns the list of export entries into manifest.json and manifest.csv under the export root, and
 * reads the JSON back as file names with their size and hash. Each text is built whole in memory,
 * the JSON through a small writer that tracks nesting, and then swapped into place through a
 * temporary file. Pictures whose state is not "done" keep that state in the JSON, leave blank
 * cells in the CSV and are skipped on reading back.
 */
#include <fstream>
#include <string_view>
#include <nlohmann/json.hpp>

#include "cli_export.h"

namespace vesk_cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// manifest.json is written by hand rather than through a json document: a
// document of thousands of captures costs tens of milliseconds to build and
// dump, and the manifest is rewritten as the export goes.  The output is what
// json::dump(1) gives (keys in order, one space of indent per level), with
// bytes that are not UTF-8 replaced by U+FFFD instead of an exception.
class JsonOut {
public:
    explicit JsonOut(std::string &out) : out_(out) {}
    // Writes only the bracket: a nested container needs next() first for its comma, line and name,
    // while the outermost one is opened directly.
    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        // Copied before the pop, since back() of a vector<bool> is a proxy into it. Popping before
        // newline() puts the bracket one level further out than the members; an empty container
        // stays on one line as [] or {}.
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        out_ += bracket;
    }
    // Starts the next member of an object (name) or element of an array (no name).
    JsonOut &next(const char *name = nullptr) {
        // Needs an open container, as back() on an empty first_ is undefined.
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
        if (name) {
            string(name);
            out_ += ": ";
        }
        return *this;
    }
    void string(std::string_view s) {
        static const char kHex[] = "0123456789abcdef";
        out_ += '"';
        for (size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const size_t n = utf8_length(s, i);
                if (n == 0) {
                    // Skips one byte only, so what follows a broken sequence is kept: in C3 41 the
                    // C3 becomes U+FFFD and the 41 is then read as the letter A.
                    out_ += "\xEF\xBF\xBD";
                    ++i;
                } else {
                    out_.append(s.data() + i, n);
                    i += n;
                }
                continue;
            }
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    // Control characters with no short form: 0x1b is split into the digits 1 and
                    // b.
                    if (c < 0x20) {
                        out_ += "\\u00";
                        out_ += kHex[c >> 4];
                        out_ += kHex[c & 15];
                    } else {
                        out_ += char(c);
                    }
            }
            ++i;
        }
        out_ += '"';
    }
    // Adds no quotes or escapes, so the text must already be JSON: a number, true, false or null.
    void raw(const std::string &text) { out_ += text; }

private:
    void newline() {
        out_ += '\n';
        out_.append(first_.size(), ' ');
    }
    // Bytes of the well-formed UTF-8 sequence at s[i], 0 when there is none.
    static size_t utf8_length(std::string_view s, size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        // A sequence cut off by the end of the text counts as none. Past this check n is at least
        // 2, so s[i + 1] below is in range.
        if (n == 0 || i + n > s.size()) return 0;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        // ED A0 80 has proper continuation bytes but would decode to U+D800, so these lead bytes
        // get a narrower range for the second byte.
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
            (c == 0xf4 && c1 >= 0x90))
            return 0;  // overlong, a surrogate or past U+10FFFF
        return n;
    }
    std::string &out_;
    std::vector<bool> first_;  // per open level: nothing in it yet
};

// Members are put in alphabetical order by hand; a new one has to go in at its sorted place. An
// empty error is left out altogether.
void picture_json(JsonOut &o, const PictureRecord &p) {
    o.open('{');
    o.next("device_path").string(p.device_path);
    if (!p.error.empty()) o.next("error").string(p.error);
    o.next("file").string(p.file);
    o.next("sha256").string(p.sha256);
    o.next("size").raw(std::to_string(p.size));
    o.next("state").string(p.state);
    o.close('}');
}

void capture_json(JsonOut &o, const ManifestEntry &e) {
    const Capture &c = e.capture;
    o.open('{');
    o.next("device").string(c.device);
    o.next("kind").string(kind_name(c.kind));
    // An unset mask is null, distinct from false; the CSV writes the same three cases as 1, 0 and
    // an empty cell.
    o.next("mask").raw(c.mask ? (*c.mask ? "true" : "false") : "null");
    o.next("picture1_path").string(c.picture1);
    o.next("picture2_path").string(c.picture2);
    o.next("pictures");
    o.open('[');
    for (const auto &p : e.pictures) picture_json(o.next(), p);
    o.close(']');
    o.next("temperature").raw(c.temperature ? json(*c.temperature).dump() : "null");
    o.next("time");
    // A negative time stands for none; 0 is still a time.
    if (c.time >= 0)
        o.string(time_text(c.time));
    else
        o.raw("null");
    o.close('}');
}

// The text goes to a sibling file that is renamed over the target, so a reader finds the old
// contents or the new, not a half-written file. On failure the target is left as it was.
bool replace_file(const fs::path &path, const std::string &text, std::string *error) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        // Flushed before the test, so that a write error still held in the buffer shows in the
        // stream's state.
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
        // Reuses ec, so the message above has to be built first.
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// 36.6 gives "36.60"; no value gives an empty cell, not 0.
std::string optional_text(const std::optional<double> &v) {
    if (!v) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *v);
    return buf;
}

}  // namespace

bool write_manifest(const fs::path &root, const std::vector<ManifestEntry> &entries, std::string *error) {
    std::string text;
    // A size guess to avoid regrowth; longer entries still fit.
    text.reserve(entries.size() * 1200 + 64);
    JsonOut o(text);
    o.open('{');
    o.next("captures");
    o.open('[');
    for (const auto &e : entries) capture_json(o.next(), e);
    o.close(']');
    o.close('}');
    text += '\n';
    std::string csv =
        "device,time,kind,temperature,mask,picture1_path,picture2_path,file1,size1,sha256_1,file2,size2,sha256_2\n";
    csv.reserve(entries.size() * 400 + csv.size());
    for (const auto &e : entries) {
        const Capture &c = e.capture;
        csv += csv_field(c.device);
        csv += ',';
        csv += time_text(c.time);
        csv += ',';
        csv += kind_name(c.kind);
        csv += ',';
        csv += optional_text(c.temperature);
        csv += ',';
        csv += c.mask ? (*c.mask ? "1" : "0") : "";
        csv += ',';
        csv += csv_field(c.picture1);
        csv += ',';
        csv += csv_field(c.picture2);
        // Commas are written even for a picture that is not done, so a missing first picture
        // leaves three empty cells and the second stays under file2.
        for (const auto &p : e.pictures) {
            const bool done = p.state == "done";
            csv += ',';
            if (done) csv += csv_field(p.file);
            csv += ',';
            if (done) csv += std::to_string(p.size);
            csv += ',';
            if (done) csv += p.sha256;
        }
        csv += '\n';
    }
    // The JSON goes first: if it fails, the CSV is not touched and the error stays that of the
    // JSON.
    return replace_file(root / "manifest.json", text, error) && replace_file(root / "manifest.csv", csv, error);
}

// Gives (file, (size, sha256)) in manifest order, duplicates included. A missing or unparsable
// manifest gives an empty list, the same as one with nothing done.
std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> manifest_hashes(const fs::path &root) {
    std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> out;
    std::ifstream in(root / "manifest.json");
    if (!in) return out;
    const json j = json::parse(in, nullptr, false);
    // The order matters: [] on a const json needs the key to exist, so contains() comes first.
    if (j.is_discarded() || !j.is_object() || !j.contains("captures") || !j["captures"].is_array()) return out;
    for (const auto &c : j["captures"]) {
        if (!c.is_object() || !c.contains("pictures") || !c["pictures"].is_array()) continue;
        for (const auto &p : c["pictures"]) {
            if (!p.is_object() || p.value("state", "") != "done") continue;
            const auto size = p.value("size", uint64_t(0));
            const auto sha = p.value("sha256", std::string());
            const auto file = p.value("file", std::string());
            // 64 is the length of a SHA-256 in hex; only the length is checked, not the digits.
            if (!file.empty() && sha.size() == 64) out.push_back({file, {size, sha}});
        }
    }
    return out;
}

}  // namespace vesk_cli
