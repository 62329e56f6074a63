// devsim hook: answers whose text fields fill their whole width, with no NUL,
// as a device may send them.  Wraps the handlers installed when it is called;
// the field positions are the device's own layout of each answer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim.h"

namespace devsim {

namespace {

struct TextField {
    size_t offset;  // within the record (the answer, or one list entry)
    size_t width;
};

// An answer's text fields; list answers repeat theirs in every entry after the header.
struct TextAnswer {
    uint32_t command;
    size_t header;  // list: bytes before the first entry; 0 for a plain record
    size_t entry;   // list: bytes per entry; 0 for a plain record
    std::vector<TextField> fields;
};

const std::vector<TextField> kFaceEntry = {{328, 264}, {592, 264}};  // both picture paths

const std::vector<TextAnswer> &text_answers() {
    static const std::vector<TextAnswer> answers = {
        {75, 12, 856, kFaceEntry},                              // face search
        {716, 32, 856, kFaceEntry},                             // face search by page
        {53, 0, 0, {{4, 32}, {40, 64}}},                        // device information
        {63, 0, 0, {{4, 64}, {68, 32}, {100, 32}, {132, 64}}},  // FTP: server, user, password, directory
        {67, 0, 0, {{4, 64}, {68, 64}, {132, 64}, {196, 32}, {228, 64}, {292, 64}, {356, 64}}},  // mail
        {914, 0, 0, {{28, 8}, {36, 32}, {68, 36}}},  // thermal module identification
        {57, 0, 0, {{4, 256}}},                      // upgrade prepare: upload directory
        {700, 0, 0, {{4, 256}}},                     // upgrade prepare, second form
    };
    return answers;
}

// The device's text stays; its NUL and everything after it up to the field's
// end become 'x'.
void fill_field(uint8_t *field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] != 0) ++i;
    for (; i < width; ++i) field[i] = 'x';
}

void fill_record(uint8_t *record, size_t size, const std::vector<TextField> &fields) {
    for (const TextField &f : fields)
        if (f.offset + f.width <= size) fill_field(record + f.offset, f.width);
}

void fill_answer(std::vector<uint8_t> &a, const TextAnswer &t) {
    if (t.entry == 0) {
        fill_record(a.data(), a.size(), t.fields);
        return;
    }
    for (size_t at = t.header; at + t.entry <= a.size(); at += t.entry) fill_record(a.data() + at, t.entry, t.fields);
}

}  // namespace

void fill_text_fields(Device &d) {
    for (const TextAnswer &t : text_answers()) {
        const std::optional<Handler> inner = d.handler(t.command);
        if (!inner) continue;
        d.on_command(t.command, [inner = *inner, t](Session &s, const Request &r) -> Answer {
            Answer a = inner(s, r);
            if (a) fill_answer(*a, t);
            return a;
        });
    }
}

}  // namespace devsim
