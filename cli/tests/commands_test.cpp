// The vesk program's device commands against devsim: main paths, JSON that
// parses, and the bad inputs each with one line and its exit status.
#include <sys/stat.h>

#include "cli_fixture.h"

namespace {

using namespace vesk_test;
using nlohmann::json;

// Runs the program as a child process against a simulated device that each test gets anew, so what
// one test sets or uploads does not reach the next. A test passes its arguments and the login
// environment to run(), checks the exit status first, and then parses the output, searches the
// error text or looks into the device's own files. The device is a member, so it is already
// started when SetUp makes the scratch folder.
class CliCommands : public CliTest {
protected:
    TestDevice dev;
};

TEST_F(CliCommands, InfoCountersTimeAndSettingsAsJson) {
    const Result info = run({"info", dev.address, "--json"}, login());
    ASSERT_EQ(info.status, 0) << info.err;
    const json i = json::parse(info.out);
    EXPECT_EQ(i["address"], dev.address);
    EXPECT_EQ(i["name"], "TS-2000 thermal camera");
    // rfind with position 0 can match only at the start, so this demands a leading V.
    EXPECT_EQ(i["firmware"].get<std::string>().rfind("V", 0), 0u);

    // Here --json stands before the command, elsewhere after it; both places must work.
    const Result counters = run({"--json", "counters", dev.address}, login());
    ASSERT_EQ(counters.status, 0) << counters.err;
    const json c = json::parse(counters.out);
    EXPECT_EQ(c["normal"], 6);
    EXPECT_EQ(c["anomalous"], 3);
    EXPECT_EQ(c["nomask"], 4);

    const Result t = run({"time", dev.address, "--sync", "--json"}, login());
    ASSERT_EQ(t.status, 0) << t.err;
    // The offset is read after the sync and may be off by 2 in either direction, as the clocks
    // move on between the steps.
    EXPECT_LE(std::abs(json::parse(t.out)["offset"].get<int64_t>()), 2);

    const Result s = run({"settings", dev.address, "get", "--json"}, login());
    ASSERT_EQ(s.status, 0) << s.err;
    const json all = json::parse(s.out);
    for (const char *name :
         {"threshold", "unit", "alarm", "mask", "volume", "sound", "network", "ftp", "mail", "ioprobe"})
        EXPECT_TRUE(all.contains(name)) << name;
    // The ftp settings are shown, but their password must never reach the output.
    EXPECT_FALSE(all["ftp"].contains("password"));
}

TEST_F(CliCommands, SettingsSetThenGet) {
    // The cases run in order on one device, so a later one overwrites an earlier: mail is filled
    // with two addresses and then emptied. read_back is the exact text that get prints, which need
    // not be the text given to set: 37.6 comes back as 37.60 C and 50 as 49.
    struct Case {
        const char *name, *value, *read_back;
    } cases[] = {{"threshold", "37.6", "37.60 C"},
                 {"alarm", "off", "off"},
                 {"mask", "off", "off"},
                 {"volume", "50", "49"},
                 {"unit", "fahrenheit", "fahrenheit"},
                 {"mail", "a@example.org,b@example.org", R"(["a@example.org","b@example.org"])"},
                 {"mail", "", "[]"},
                 {"ioprobe", "off", R"({"a":1,"b":0,"enabled":"off"})"},
                 {"ioprobe", "on", R"({"a":1,"b":0,"enabled":"on"})"}};
    for (const auto &c : cases) {
        const Result set = run({"settings", dev.address, "set", c.name, c.value}, login());
        ASSERT_EQ(set.status, 0) << c.name << ": " << set.err;
        const Result get = run({"settings", dev.address, "get", c.name}, login());
        ASSERT_EQ(get.status, 0) << get.err;
        EXPECT_EQ(get.out, std::string(c.read_back) + "\n") << c.name;
    }
    // A well-formed number outside the range ends with status 1 and the library's error name,
    // unlike a malformed value such as the unit kelvin below, which is a usage error with status
    // 2.
    const Result refused = run({"settings", dev.address, "set", "threshold", "30"}, login());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("set threshold: VESK_ERR_RANGE"), std::string::npos) << refused.err;
}

TEST_F(CliCommands, CapturesAsTableCsvAndJson) {
    const Result j = run({"captures", dev.address, "--day", "today", "--kind", "all", "--json"}, login());
    ASSERT_EQ(j.status, 0) << j.err;
    const json list = json::parse(j.out);
    // The 13 are the 6 normal, 3 anomalous and 4 nomask captures that the counters report.
    ASSERT_EQ(list.size(), 13u);  // the fourth kind is not among "all"
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1]["time"], list[i]["time"]);
    for (const auto &c : list) {
        // Comparing two booleans checks both directions: an anomalous capture must be above 37.3
        // and every other one must not be.
        EXPECT_EQ(c["temperature"].get<double>() > 37.3, c["kind"] == "anomalous") << c.dump();
        EXPECT_EQ(c["mask"].get<bool>(), c["kind"] != "nomask");
    }
    const Result csv = run({"captures", dev.address, "--day", "today", "--kind", "nomask", "--csv"}, login());
    ASSERT_EQ(csv.status, 0) << csv.err;
    // One header line and a row for each of the 4 captures.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 4);
    const Result table = run({"captures", dev.address, "--day", "today", "--kind", "anomalous"}, login());
    EXPECT_NE(table.out.find("3 captures"), std::string::npos) << table.out;
}

TEST_F(CliCommands, GetPutAndUpgrade) {
    const auto all = devsim::captures_of(*dev.device);
    const std::string local = (dir / "pic.jpg").string();
    const Result get = run({"get", dev.address, all.front().picture1, local}, login());
    ASSERT_EQ(get.status, 0) << get.err;
    // substr(1) drops the leading slash; joined with an absolute path, file_root() would be
    // replaced instead of extended.
    EXPECT_EQ(read_text(local), read_text(dev.device->file_root() / all.front().picture1.substr(1)));
    EXPECT_FALSE(std::filesystem::exists(local + ".part"));

    const Result missing = run({"get", dev.address, "/no/such/file", (dir / "none").string()}, login());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("VESK_ERR_NO_FILE"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    // A failed get leaves neither the target nor its side file.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.part"));

    { std::ofstream(dir / "up.txt") << "uploaded by vesk\n"; }
    // The braces above close the stream, so the text is written out before the program reads the
    // file.
    const Result put = run({"put", dev.address, (dir / "up.txt").string(), "/tmp/up.txt"}, login());
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(read_text(*devsim::store_path(*dev.device, "/tmp/up.txt")), "uploaded by vesk\n");

    { std::ofstream(dir / "fw.bin") << std::string(70000, 'f'); }
    const Result up = run({"upgrade", dev.address, (dir / "fw.bin").string(), "--json"}, login());
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_TRUE(json::parse(up.out)["upgraded"].get<bool>());
    // The device's own count confirms the install, not just the program's report of it.
    EXPECT_EQ(devsim::upgrades_installed(*dev.device), 1);
}

TEST_F(CliCommands, BadInputOneLineAndItsExitStatus) {
    { std::ofstream(dir / "wrong") << "not-the-password\n"; }
    const std::string unused = devsim::free_loopback_address();
    // Status 2 stands for a bad command line or a password that cannot be had, 3 for a device that
    // cannot be reached or refuses the login. The rows with an empty environment take the password
    // from the file or have none at all.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char *says;
    } cases[] = {
        {{"captures", dev.address, "--day", "today", "--kind", "warm"}, login(), 2, "unknown kind warm"},
        {{"captures", dev.address, "--day", "2021-02-30"}, login(), 2, "bad date 2021-02-30"},
        {{"captures", dev.address, "--day", "2021-05-07", "--to", "2021-05-06"}, login(), 2, "is before --day"},
        {{"export", dev.address, "--day", "yesterday", "--out", dir.string()}, login(), 2, "bad date"},
        {{"info", unused}, login(), 3, "connect: VESK_ERR_FAILED"},
        {{"info", dev.address, "--password-file", (dir / "wrong").string()}, {}, 3, "login: VESK_ERR_LOGIN"},
        {{"info", dev.address}, {}, 2, "no password"},
        {{"info", dev.address, "--password-file", (dir / "absent").string()}, {}, 2, "cannot read the password file"},
        {{"frobnicate"}, login(), 2, "vesk:"},
        {{"settings", dev.address, "set", "unit", "kelvin"}, login(), 2, "bad unit kelvin"},
        {{"settings", dev.address, "set", "mail", "a@x,b@x,c@x,d@x"}, login(), 2, "bad mail"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline: a usage text or a second message after the error would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliCommands, HelpAndVersion) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *cmd : {"discover", "info", "counters", "time", "captures", "export", "get", "put", "upgrade",
                            "settings", "live", "record", "watch"})
        EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;
    // Help is answered without a device address or a password.
    const Result export_help = run({"export", "--help"});
    EXPECT_EQ(export_help.status, 0);
    EXPECT_NE(export_help.out.find("--jobs"), std::string::npos);
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(version.out.empty());
}

}  // namespace
