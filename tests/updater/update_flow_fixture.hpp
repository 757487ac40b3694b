// The update flow's fixture, shared by the suite built everywhere (updater_test.cpp) and the
// test of Linux's own install step (update_flow_linux_test.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater::testing {

namespace fs = std::filesystem;

// The whole road over real HTTP: a local update host, keys and signatures made by the real
// minisign, and a launcher stand-in in a temporary folder.
class UpdateFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key = make_key_pair(dir.path(), "release");
        fs::create_directory(dir / "install");
        launcher = dir / "install/lumbrin-launcher";
        write_launcher(launcher, "0.3.1");
        settings = Settings{server.url("/launcher/updater.json"), key.configured(), "0.3.1",
                            "linux-x86_64", launcher};
    }

    // Builds and signs a release of `version`, as published under /releases/.
    struct Release {
        std::string body;
        std::string signature;
        std::string url;
    };
    Release release(const std::string& version, const KeyPair& signer) const {
        const std::string name = "lumbrin-launcher-" + version;
        fs::create_directories(dir / "out");
        auto file = dir / "out" / name;
        write_launcher(file, version);
        auto signature =
            sign(signer, file, minisign::trusted_comment(version, "linux-x86_64", name));
        return {read_file(file), signature, server.url("/releases/" + name)};
    }
    Release release(const std::string& version) const { return release(version, key); }

    void publish(const std::string& version, const Release& release) {
        nlohmann::json document{
            {"version", version},
            {"platforms",
             {{"linux-x86_64", {{"url", release.url}, {"signature", release.signature}}}}}};
        server.serve("/launcher/updater.json", document.dump());
    }

    // Checks, expects an offer, and installs it.
    Result<void> check_and_install(const Progress& progress = {}) {
        auto offer = check(settings);
        if (!offer)
            return std::unexpected(offer.error());
        EXPECT_TRUE(*offer);
        if (!*offer)
            return std::unexpected(UpdaterError(UpdaterError::Kind::Install, "nothing offered"));
        return download_and_install(**offer, progress, settings);
    }

    void expect_untouched() const {
        EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.1\n");
        EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
    }

    TempDir dir;
    KeyPair key;
    fs::path launcher;
    Server server;
    Settings settings;
};

} // namespace lumbrin::updater::testing
