// Fetching an offer's artifact to a staging file beside the launcher, removed again unless the
// caller takes it over.
#pragma once

#include <filesystem>
#include <string>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// Removes a staging file when the scope ends unless it was consumed.
class StagedFile {
  public:
    explicit StagedFile(std::filesystem::path path) : m_path(std::move(path)) {}
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();
    const std::filesystem::path& path() const { return m_path; }
    void release() { m_path.clear(); }

  private:
    std::filesystem::path m_path;
};

// Downloads `url` into the new file `path`, reporting progress.
Result<void> download_artifact(const std::string& url, const std::filesystem::path& path,
                               const Progress& progress);

} // namespace lumbrin::updater
