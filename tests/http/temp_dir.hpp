// A fresh directory per test, removed at the end, and a throw-away self-signed certificate.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "devgate/devgate.hpp"

namespace lumbrin::fixtures {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumbrin-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A certificate for 127.0.0.1 that no trust store knows, made by the real openssl tool.
inline devgate::TlsFiles self_signed_certificate(const std::filesystem::path& dir) {
    devgate::TlsFiles files{dir / "cert.pem", dir / "key.pem"};
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                          "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                          "-keyout '" +
                          files.private_key.string() + "' -out '" + files.certificate.string() +
                          "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return files;
}

} // namespace lumbrin::fixtures
