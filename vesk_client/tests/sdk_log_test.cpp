// The SDK log: its lines in a log file and on standard output, the switch,
// the destination changes of close and uninit, the close line written
// whatever the switch says, and the P2P service string kept out of it.
#include <cstdlib>
#include <regex>
#include <sstream>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

// std::getline drops the "\n" and it is put back here, so kLine can demand it, while a "\r" stays
// in the line. "a\r\nb\n" gives "a\r\n" and "b\n"; empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l + "\n");
    return out;
}

// Every line: local time, a blank, the message; messages end in "\r\n" except
// the ones the SDK writes with a bare "\n".
const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} vesk_client_[^\n]*\n$)");

TEST(SdkLog, FileLinesOfAConnection) {
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    auto dev = start_device();
    Sdk sdk;
    ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
    Client c = connected_client(*dev);
    // The range 1 to 2 matches no capture, which is why the log must say count:0 below. The result
    // count is still logged when the caller passes null for it.
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 1, 2, nullptr), 0);

    const std::string text = read_text(log_path);
    const auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    for (const auto &l : lines) EXPECT_TRUE(std::regex_match(l, kLine)) << l;
    // The handle is read while the client is still connected; after the close further down the
    // same check prints handle=-1.
    const std::string check = "vesk_client_check handle=" + std::to_string(c->handle) + " islogin=1\r\n";
    EXPECT_NE(text.find(" vesk_client_capi_login ok\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(check), std::string::npos) << text;
    EXPECT_NE(text.find(" vesk_client_capi_getcaptureface count:0\r\n"), std::string::npos) << text;

    // Closing the client ends file logging: later lines go to standard output.
    vesk_client_capi_close(c.get());
    // Measured after the close has returned, so whatever close itself wrote to the file is
    // included and only later lines could make the sizes differ.
    const size_t size_after_close = read_text(log_path).size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), VESK_ERR_FAILED);  // logs its check
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vesk_client_check handle=-1 islogin=0\r\n"), std::string::npos) << out;
    EXPECT_EQ(read_text(log_path).size(), size_after_close);
}

// Two failures of different origin: a login the device refuses for its password, and a logged-in
// command whose answer is scripted to be an error. The number in the log line is the code the call
// returned.
TEST(SdkLog, FailuresAreLoggedWithTheirCode) {
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    auto dev = start_device();
    Sdk sdk;
    ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
    Client wrong = make_client(*dev, kUser, "wrong");
    EXPECT_EQ(vesk_client_capi_connect(wrong.get()), VESK_ERR_LOGIN);
    // A second client is needed because the first never logged in, and the count command has to
    // get as far as the device to receive the scripted answer.
    Client c = connected_client(*dev);
    dev->script_answer(kCmdPeopleCount, devsim::answer_code(VESK_ERR_NOT_SUPPORTED));
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), VESK_ERR_NOT_SUPPORTED);
    const std::string text = read_text(log_path);
    EXPECT_NE(text.find(" vesk_client_capi_login error:-3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" vesk_client_capi_getcapture_count error:-16\r\n"), std::string::npos) << text;
}

TEST(SdkLog, OffWritesNothingUntilTurnedOn) {
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    auto dev = start_device();
    Sdk sdk;
    ASSERT_EQ(vesk_client_log(log_path.c_str(), false), 0);
    ASSERT_TRUE(fs::exists(log_path));  // opened for appending already
    // Standard output is watched along with the file, so a line that was merely diverted instead
    // of suppressed would still fail the test. The capture starts before the connection to cover
    // the login lines too.
    testing::internal::CaptureStdout();
    Client c = connected_client(*dev);
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_text(log_path), "");

    // On again with the same path: appended after what was there.
    write_file(log_path, {'o', 'l', 'd', '\n'});
    ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    const std::string text = read_text(log_path);
    // rfind with position 0 can match only at index 0, so this is a starts-with test. If the
    // second vesk_client_log call truncated the file, "old\n" would be gone and the result npos.
    EXPECT_EQ(text.rfind("old\n", 0), 0u) << text;
    EXPECT_NE(text.find("vesk_client_check"), std::string::npos) << text;
}

TEST(SdkLog, NoPathLogsToStandardOutput) {
    auto dev = start_device();
    Sdk sdk;
    // Connecting comes before logging is turned on and before the capture, so the one line
    // expected below belongs to the count command alone.
    Client c = connected_client(*dev);
    ASSERT_EQ(vesk_client_log(nullptr, true), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // An assertion that stops the test, because the next line indexes element 0.
    ASSERT_EQ(lines_of(out).size(), 1u) << out;
    EXPECT_TRUE(std::regex_match(lines_of(out)[0], kLine)) << out;
}

TEST(SdkLog, UnopenablePathFallsBackToStandardOutput) {
    Sdk sdk;
    // A path that can't be opened is not reported to the caller: the call still returns 0. No
    // device is needed here, since a client that was never connected logs its check and then
    // fails.
    ASSERT_EQ(vesk_client_log("/nonexistent-dir/sdk.log", true), 0);
    testing::internal::CaptureStdout();
    Client c(vesk_client_capi_alloc());
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), VESK_ERR_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("vesk_client_check handle=-1 islogin=0\r\n"),
              std::string::npos);
}

// Close with face records held writes its line even with the log off, to
// standard output, since close has just switched the destination back.
TEST(SdkLog, CloseLineIsWrittenWhateverTheSwitch) {
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    auto dev = start_device();
    Sdk sdk;
    Client c = connected_client(*dev);
    int count = 0;
    // The widest range of non-negative 32-bit values, so the client ends up holding records. The
    // count returned is the number the close line has to repeat.
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, 0x7FFFFFFF, &count), 0);
    ASSERT_GT(count, 0) << "devsim holds normal-temperature captures";
    // Set only after the fetch, and with a file path, so that file is the current destination when
    // close begins. The empty file at the end then shows that close switched away before writing
    // its line.
    ASSERT_EQ(vesk_client_log(log_path.c_str(), false), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_client_capi_close(c.get()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(std::regex_match(lines[0], kLine)) << out;
    EXPECT_NE(out.find(" vesk_client_capi_close image_count:" + std::to_string(count) + "\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(read_text(log_path), "");
    // Close releases the records but not the client, which can still be read here. Count and
    // pointer are cleared together, so no stale pointer is left for the later free.
    EXPECT_EQ(c->capture_result.count, 0);
    EXPECT_EQ(c->capture_result.items, nullptr);
}

TEST(SdkLog, UninitEndsFileLogging) {
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    {
        // The end of this block destroys the Sdk object, and that is the uninit being tested.
        Sdk sdk;
        ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
    }
    // The switch stays as it was; the destination is standard output again.
    ASSERT_EQ(vesk_client_log(nullptr, true), 0);
    testing::internal::CaptureStdout();
    // No Sdk object is alive at this point. Allocating a client and having it refused as not
    // logged in works without one.
    Client c(vesk_client_capi_alloc());
    EXPECT_EQ(vesk_client_capi_getdevice_info(c.get()), VESK_ERR_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("vesk_client_check"), std::string::npos);
    EXPECT_EQ(read_text(log_path), "");
    // The switch outlives the Sdk object, so it is turned off here to keep later tests in the same
    // process quiet.
    vesk_client_log(nullptr, false);
}

TEST(SdkLog, ServiceStringNeverAppears) {
    const std::string secret = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOPABCDEFGHIJKLMNOPABCDEFGHIJKLMNOPABCDEFGHIJKLMNOPPONM";
    ASSERT_EQ(secret.size(), 84u);
    ::setenv("VESK_P2P_SERVICE_STRING", secret.c_str(), 1);
    TempDir tmp;
    const auto log_path = tmp / "sdk.log";
    auto dev = start_device();
    // Both streams are captured before the first SDK call of this test, and the inner block ends
    // before they are read, so start-up, connection and teardown are all searched.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // Turned on before the Sdk object exists so that its start-up is logged, and again
        // afterwards so that the connection goes to the file even if start-up changed the
        // destination.
        ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
        Sdk sdk;
        ASSERT_EQ(vesk_client_log(log_path.c_str(), true), 0);
        Client c = connected_client(*dev);
        EXPECT_EQ(vesk_client_capi_getcapture_count(c.get(), nullptr, nullptr, nullptr), 0);
    }
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ::unsetenv("VESK_P2P_SERVICE_STRING");
    const std::string text = read_text(log_path);
    // Without this the search below would prove nothing, as an empty log contains no string at
    // all.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(out.find(secret), std::string::npos);
}

}  // namespace
