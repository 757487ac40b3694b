// The self-update probe (probe/self_update_probe.cpp), a real program that updates itself with
// the real updater, installed as the launcher in a temporary folder with a release key of its
// own. Shared by the Linux suites that run it (self_update_linux_test.cpp,
// rollback_linux_test.cpp).
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "updater/updater_support.hpp"

namespace lumbrin::updater::testing {

// Where the build puts the probe's builds: self_update_probe (0.3.1), its releases
// self_update_probe_next (0.3.2) and self_update_probe_later (0.3.3), and 0.3.2 broken at start
// (self_update_probe_exit, _segv, _hang).
inline const std::filesystem::path probe_dir = LUMBRIN_BINARY_DIR "/tests/updater";

class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key = make_key_pair(dir.path(), "release");
        std::filesystem::create_directory(dir / "install");
        launcher = dir / "install/lumbrin-launcher";
        std::filesystem::copy_file(probe_dir / "self_update_probe", launcher);
    }

    // Publishes the probe build `probe` as the Linux release `version` with the release tool,
    // its address under `base_url`, into `out`.
    void publish_probe(const std::string& version, const std::string& probe,
                       const std::string& base_url, const std::filesystem::path& out) const {
        auto published = run({"python3", publish_tool, "--key", key.secret_key.string(),
                              "--version", version, "--base-url", base_url, "--out", out.string(),
                              "linux-x86_64=" + (probe_dir / probe).string()});
        ASSERT_EQ(published.status, 0) << published.output;
    }

    TempDir dir;
    KeyPair key;
    std::filesystem::path launcher;
};

} // namespace lumbrin::updater::testing
