// Replies that carry signed addresses, malformed or refused, against the real local gate: the
// launcher's log tells what failed and where, and holds no query and no token of any address.
// Linux only: on macOS the update check first wants a launcher inside an application bundle,
// which a test program is not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/managed_dir.hpp"
#include "lib/process.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;

// Every secret a reply or a configured address carried, each in a query.
const std::string manifest_secret = "X-Amz-Signature=4b1d0c0ffee1";
const std::string grant_secret = "token=9e8d7c6b5a41";
const std::string file_secret = "signature=77aa55cc33ee";
const std::string document_secret = "sig=d0c5ecre7d0c";
const std::string endpoint_secret = "channel=beta-3f2e1d";

// A reply cut where reading stops inside the address: a line feed inside its string.
std::string cut_in_address(const std::string& before, const std::string& address) {
    return before + "\"" + address + "\n\"}}";
}

std::string logs_text(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder))
        text += test::read_file(entry.path());
    return text;
}

TEST(LogAddresses, MalformedAndRefusedRepliesLeaveNoQueryOrTokenInTheLog) {
    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    auto gate = test::start_gate();
    test::ScopedEnv gate_url{"LUMBRIN_GATE_URL", gate->url()};
    const std::string endpoint = gate->url() + "/launcher/updater.json?" + endpoint_secret;
    test::ScopedEnv updater_endpoint{"LUMBRIN_UPDATER_ENDPOINT", endpoint};
    test::ScopedEnv updater_key{"LUMBRIN_UPDATER_PUBKEY", "any key: the check reads no signature"};
    auto managed = managed_dir();
    ASSERT_TRUE(managed.has_value()) << managed.error();
    // The legacy key asks for the grant without a saved session.
    test::write_file(*managed / "invite_key", "LEGACY-KEY\n");
    gate->add_invite_key("LEGACY-KEY");
    const fs::path logs = *managed / "logs";

    {
        Process process;
        auto& router = process.router();

        // The manifest, malformed in a file's address: the status report goes offline.
        gate->set_reply(
            "/manifest",
            test::reply(
                200, cut_in_address(R"({"version":"1.0.0","files":{"mac":{"path":)",
                                    "https://cdn.example/Lumbrin-1.0.0.zip?" + manifest_secret)));
        auto status = router.call_sync("get_status", "{}");
        ASSERT_TRUE(status.has_value()) << status.error();
        gate->clear_reply("/manifest");

        // The grant, malformed in its address: the update fails.
        gate->set_reply("/download",
                        test::reply(200, cut_in_address(R"({"sha256":"ab","size":1,"url":)",
                                                        gate->file_url("Lumbrin-1.0.0.zip") + "?" +
                                                            grant_secret)));
        auto malformed = router.call_sync("update", "{}");
        ASSERT_FALSE(malformed.has_value());
        gate->clear_reply("/download");

        // A sound grant whose signed address the file host refuses.
        gate->set_grant_url(gate->file_url("Lumbrin-1.0.0.zip") + "?" + file_secret);
        gate->queue_file_faults({devgate::FileFault::refuse(403)});
        auto refused = router.call_sync("update", "{}");
        ASSERT_FALSE(refused.has_value());

        // The update document, malformed in the release's address, then refused at its own
        // address, whose query the log must not show either.
        gate->set_reply(
            "/launcher/updater.json",
            test::reply(200, cut_in_address(
                                 R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":)",
                                 "https://releases.example/lumbrin-launcher?" + document_secret)));
        auto document = router.call_sync("updater.check", "{}");
        ASSERT_FALSE(document.has_value());
        gate->set_reply("/launcher/updater.json", test::reply(503, "busy", "text/plain"));
        auto unavailable = router.call_sync("updater.check", "{}");
        ASSERT_FALSE(unavailable.has_value());
    }

    const std::string log = logs_text(logs);
    const std::string port = std::to_string(gate->port());
    // What failed is told, with where and why the reading stopped, and the addresses without
    // their queries.
    const std::string stopped = "malformed JSON: parse error at line 2, column 0: syntax error "
                                "while parsing value - invalid string: control character U+000A "
                                "(LF) must be escaped to \\u000A or \\n\n";
    for (const std::string& told : {
             "manifest fetch failed (reporting offline): manifest does not match the canonical "
             "schema: " +
                 stopped,
             ": manifest does not match the canonical schema: " + stopped,
             "GET http://127.0.0.1:" + port + "/files/Lumbrin-1.0.0.zip?\u2026 answered HTTP 403",
             ": the launcher update information is invalid: " + stopped,
             "GET http://127.0.0.1:" + port + "/launcher/updater.json?\u2026 answered HTTP 503",
         }) {
        EXPECT_NE(log.find(told), std::string::npos) << told << "\n" << log;
    }
    for (const std::string& secret :
         {manifest_secret, grant_secret, file_secret, document_secret, endpoint_secret,
          std::string("cdn.example"), std::string("releases.example")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    }
}

} // namespace
} // namespace lumbrin::lib
