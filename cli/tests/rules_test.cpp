// The tool's rules on values: days, kinds, picture paths, capture entries,
// the manifest's texts.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_common.h"
#include "cli_export.h"

namespace {

using namespace vesk_cli;

// Refused are days the calendar lacks (2021 is no leap year, so it has no 29 February), days
// before 1970, and any spelling but four, two and two digits with dashes.
TEST(CliRules, DaysParseOnlyRealDates) {
    struct Case {
        const char *text;
        bool ok;
        Day day;
    } cases[] = {
        {"2021-05-07", true, {2021, 5, 7}},
        {"2024-02-29", true, {2024, 2, 29}},
        {"1970-01-01", true, {1970, 1, 1}},
        {"2021-02-29", false, {}},
        {"2021-13-01", false, {}},
        {"2021-00-10", false, {}},
        {"2021-5-7", false, {}},
        {"2021-05-07x", false, {}},
        {"", false, {}},
        {"1969-12-31", false, {}},
        {"20210507", false, {}},
        {"2021/05/07", false, {}},
    };
    for (const auto &c : cases) {
        const auto d = parse_day(c.text);
        EXPECT_EQ(d.has_value(), c.ok) << c.text;
        // The guard keeps an empty optional from being dereferenced when the line above has
        // already failed.
        if (d && c.ok) { EXPECT_TRUE(*d == c.day) << c.text; }
    }
    // The value depends on the clock, so only its presence is checked.
    EXPECT_TRUE(parse_day("today").has_value());
}

TEST(CliRules, DayStartsFoldersAndRanges) {
    const Day d{2021, 5, 7};
    // Midnight UTC: 18754 days after 1970-01-01, times 86400 seconds.
    EXPECT_EQ(day_start(d), 1620345600);
    // The folder name has no zero padding while the text form has it; the two are not
    // interchangeable.
    EXPECT_EQ(day_dir(d), "2021-5-7");
    EXPECT_EQ(day_text(d), "2021-05-07");
    // 86399 is the last second of the day; one more would belong to the next.
    EXPECT_TRUE(day_of(day_start(d) + 86399) == d);
    // 3661 seconds are one hour, one minute and one second.
    EXPECT_EQ(time_text(day_start(d) + 3661), "2021-05-07 01:01:01");
    // Both ends are included and the leap day counts: 28 February, 29 February, 1 March.
    const auto r = day_range({2020, 2, 28}, {2020, 3, 1});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE((r[1] == Day{2020, 2, 29}));
    EXPECT_TRUE(day_range({2021, 5, 8}, {2021, 5, 7}).empty());
}

TEST(CliRules, KindsAndTheirNames) {
    EXPECT_EQ(parse_kinds("all")->size(), 3u);
    EXPECT_EQ(parse_kinds("abnormal")->front(), Kind::anomalous);
    // Matching is case-sensitive.
    EXPECT_FALSE(parse_kinds("Normal"));
    EXPECT_FALSE(parse_kinds("kind4"));
    EXPECT_STREQ(kind_dir(Kind::nomask), "NoMask");
    // The number a capture entry must carry in its second word to be read as this kind; the
    // decoding test below relies on 3.
    EXPECT_EQ(device_code(Kind::anomalous), 3);
    EXPECT_EQ(device_code(Kind::normal), 9);
    EXPECT_FALSE(exports_second_picture(Kind::normal));
    EXPECT_TRUE(exports_second_picture(Kind::nomask));
}

// A name may begin with dots, as "..jpg" does, but may not consist of them. The passwd row is
// refused although its last component has no dots or separators, and a backslash or a control
// character is refused as well.
TEST(CliRules, HostilePicturePathsAreRefused) {
    struct Case {
        const char *path;
        const char *name;  // null: refused
    } cases[] = {
        {"/record/sd01/kelvane/data/20210507/1.jpg", "1.jpg"},
        {"data/x/..jpg", "..jpg"},
        {"/record/sd01/kelvane/data/../../../etc/passwd", nullptr},
        {"/record/sd01/kelvane/data/20210507/..", nullptr},
        {"/record/sd01/kelvane/data/20210507/...", nullptr},
        {"/record/sd01/kelvane/data/20210507/", nullptr},
        {"/record/sd01/kelvane/data/2021\\..\\evil.jpg", nullptr},
        {"/record/data/a\nb.jpg", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto name = picture_file_name(c.path);
        // A null name in the table means the path must give no value at all.
        EXPECT_EQ(name.has_value(), c.name != nullptr) << c.path;
        if (name && c.name) { EXPECT_EQ(*name, c.name); }
    }
}

TEST(CliRules, PictureAddressesFromTheFirstData) {
    // All before the first "/data/" is dropped, and port 80 is left out of the address.
    EXPECT_EQ(picture_url("10.0.0.5", 80, "/record/sd01/kelvane/data/20210507/1.jpg"),
              "http://10.0.0.5/data/20210507/1.jpg");
    EXPECT_EQ(picture_url("10.0.0.5", 8080, "/x/data/y.jpg"), "http://10.0.0.5:8080/data/y.jpg");
    // Without a data folder the whole path is appended after the host's slash, hence the double
    // slash.
    EXPECT_EQ(picture_url("10.0.0.5", 80, "/other/y.jpg"), "http://10.0.0.5//other/y.jpg");
}

// Copies the word in the host's byte order; memcpy asks no alignment of p.
void put_word(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }

TEST(CliRules, CaptureFieldsOnlyWhereTheEntryCarriesThem) {
    // Zero-filled, so both paths end in a null byte and the words not set below read as 0.
    CAPTURE_FACE_ST e{};
    std::strcpy(e.picture1_path, "/data/a.jpg");
    std::strcpy(e.picture2_path, "/data/b.jpg");
    // Four words in a row: time, kind code, temperature in hundredths of a degree (3790 gives
    // 37.9) and mask flag (0 gives false). The time must lie in the window passed to
    // decode_capture, here 0 to 2000.
    put_word(e.capture_data, 1000);
    put_word(e.capture_data + 4, 3);
    put_word(e.capture_data + 8, 3790);
    put_word(e.capture_data + 12, 0);
    const Capture c = decode_capture(e, Kind::anomalous, 0, 2000, "d");
    EXPECT_EQ(c.time, 1000);
    ASSERT_TRUE(c.temperature);
    EXPECT_DOUBLE_EQ(*c.temperature, 37.9);
    ASSERT_TRUE(c.mask);
    EXPECT_FALSE(*c.mask);
    EXPECT_EQ(c.picture2, "/data/b.jpg");
    // Another layout: a time outside the window or another kind code.
    EXPECT_FALSE(decode_capture(e, Kind::anomalous, 1001, 2000, "d").temperature);
    // The entry still carries code 3 while normal expects 9, so the words are not trusted and the
    // time stays at -1.
    EXPECT_EQ(decode_capture(e, Kind::normal, 0, 2000, "d").time, -1);
    // Paths that fill their fields are read up to the field's end.
    std::memset(e.picture1_path, 'a', sizeof e.picture1_path);
    // The field now holds no null byte, so a read that looked for one would run into the next
    // member.
    EXPECT_EQ(decode_capture(e, Kind::normal, 0, 1, "d").picture1.size(), sizeof e.picture1_path);
}

TEST(CliRules, CsvFieldsQuotedWhenNeeded) {
    EXPECT_EQ(csv_field("plain"), "plain");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    // A quote inside a field is doubled, and the field is then wrapped in quotes.
    EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// Device texts go into manifest.json as they are, escaped; bytes that are not
// UTF-8 become U+FFFD (a device path of such bytes once ended the program).
TEST(CliRules, ManifestKeepsEveryDeviceTextReadable) {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/cli_manifest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path root = tmpl;
    // In the rows with bad bytes each such byte gives its own U+FFFD: the cut sequence of two
    // bytes gives two, the overlong pair two and the surrogate three.
    const struct {
        std::string text, read_back;
    } cases[] = {
        {"/data/plain.jpg", "/data/plain.jpg"},
        {"quote \" back\\ tab\t line\n bell\x07", "quote \" back\\ tab\t line\n bell\x07"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff end", "bad \xef\xbf\xbd end"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80",
         "overlong \xef\xbf\xbd\xef\xbf\xbd surrogate "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    std::vector<ManifestEntry> entries;
    for (const auto &c : cases) {
        ManifestEntry e;
        e.capture.device = "10.0.0.5";
        e.capture.picture1 = c.text;
        // The same text goes through three fields: the capture's path, this picture's device path
        // and the second picture's error.
        e.pictures[0] = {c.text, "Normal/2021-05-07/a.jpg", 12, std::string(64, 'a'), "done", "", 0};
        e.pictures[1] = {"", "", 0, "", "missing", c.text, -1};
        entries.push_back(e);
    }
    // Only the last entry gets a time, temperature and mask; the others keep their defaults, so
    // the first one shows what unset values look like in the file.
    entries.back().capture.time = 0;
    entries.back().capture.temperature = 36.5;
    entries.back().capture.mask = false;
    std::string error;
    ASSERT_TRUE(write_manifest(root, entries, &error)) << error;
    std::ifstream in(root / "manifest.json");
    // With exceptions off a parse error gives a discarded value, which the next line turns into a
    // plain test failure.
    const auto j = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    // Must hold before the loop, since indexing a const json array past its end is undefined.
    ASSERT_EQ(j["captures"].size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = j["captures"][i];
        EXPECT_EQ(c["picture1_path"], cases[i].read_back) << i;
        EXPECT_EQ(c["pictures"][0]["device_path"], cases[i].read_back) << i;
        EXPECT_EQ(c["pictures"][1]["error"], cases[i].read_back) << i;
        EXPECT_EQ(c["pictures"][0]["size"], 12) << i;
    }
    EXPECT_TRUE(j["captures"][0]["time"].is_null());
    EXPECT_TRUE(j["captures"][0]["temperature"].is_null());
    EXPECT_EQ(j["captures"].back()["temperature"], 36.5);
    EXPECT_EQ(j["captures"].back()["mask"], false);
    // All rows share one hash and one saved file name, yet each must count, so entries may not
    // collapse on either; the missing second pictures add nothing.
    EXPECT_EQ(manifest_hashes(root).size(), std::size(cases));
    std::filesystem::remove_all(root);
}

}  // namespace
