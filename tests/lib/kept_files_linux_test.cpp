// The files the launcher keeps and reads back, each with something else in its place: a pipe,
// a link to an endless device, a folder, a file far larger than any record. Each reader finds
// no record, as it does for a missing or damaged one, without waiting and without reading more
// than a record could hold. Linux only: the growth is measured in ru_maxrss, which counts KiB
// here and bytes on macOS; the readers' common reader has its portable tests in the sys suite.
#include "install/layout.hpp"
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch/staging.hpp"
#include "identity/invite_key.hpp"
#include "install/build_index.hpp"
#include "install/store.hpp"
#include "lib/download_info.hpp"
#include "patch/kept_archive.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "sys/file.hpp"
#include "sys/pipe.hpp"
#include "sys/unique_fd.hpp"
#include "updater/rollback.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;
using test::IsOk;

const std::string tag = "1.0.0";
const std::string archive_name = "Lumbrin-1.0.0.zip";
const fetch::ArchiveSpec spec{tag, std::string(64, 'a'), 10};

// Past every record's limit (the build index's, the largest, is 256 MiB); sparse, so it costs
// no disk.
constexpr off_t oversized = off_t{1} << 30;

// A reader that found a record stops the watch here: the growth allowed for reading one.
constexpr long allowed_growth_kib = 64 * 1024;

struct RecordKind {
    const char* name;
    // The record's path in the managed directory.
    std::function<fs::path(const fs::path&)> path;
    // Writes a good record (and what it needs around it) through the launcher's own writer.
    std::function<void(const fs::path&)> write;
    // Whether the launcher's reader finds a record.
    std::function<bool(const fs::path&)> found;
};

// A download's first bytes and their side record in the staging folder.
void write_staged_record(const fs::path& dir) {
    test::write_file(dir / "tmp" / archive_name, "PK");
    ASSERT_THAT(fetch::write_record(dir / "tmp" / archive_name, {spec, {}, {}}), IsOk());
}

std::vector<RecordKind> record_kinds() {
    return {
        {"current.json", [](const fs::path& dir) { return dir / "current.json"; },
         [](const fs::path& dir) {
             ASSERT_THAT(install::Layout(dir).write_record({tag, dir / "versions" / tag}), IsOk());
         },
         [](const fs::path& dir) { return install::Layout(dir).read_record().has_value(); }},
        {"invite_key", [](const fs::path& dir) { return dir / "invite_key"; },
         [](const fs::path& dir) { test::write_file(dir / "invite_key", "LEGACY-KEY\n"); },
         [](const fs::path& dir) { return identity::read_invite_key(dir).has_value(); }},
        {"launcher-rollback/record.json",
         [](const fs::path& dir) { return dir / "launcher-rollback" / "record.json"; },
         [](const fs::path& dir) {
             updater::rollback::Record record;
             record.previous_version = "0.3.1";
             record.next_version = "0.3.2";
             record.target = dir / "lumbrin-launcher";
             fs::create_directory(dir / "launcher-rollback");
             ASSERT_THAT(updater::rollback::write_record(dir / "launcher-rollback", record),
                         IsOk());
         },
         [](const fs::path& dir) {
             return updater::rollback::read_record(dir / "launcher-rollback").has_value();
         }},
        {"archives/kept.json", [](const fs::path& dir) { return dir / "archives" / "kept.json"; },
         [](const fs::path& dir) {
             test::write_file(dir / "archives" / archive_name, std::string(spec.size, 'z'));
             test::write_file(dir / "archives" / "kept.json",
                              patch::render_kept_record({{}, tag, spec.sha256, spec.size}));
         },
         [](const fs::path& dir) { return patch::kept_archive(dir).has_value(); }},
        {"indexes/1.0.0.index", [](const fs::path& dir) { return install::Layout(dir).index(tag); },
         [](const fs::path& dir) {
             install::BuildIndex index;
             index.version = tag;
             ASSERT_THAT(install::stage_index(dir, index), IsOk());
             ASSERT_THAT(install::commit_index(dir, tag), IsOk());
         },
         [](const fs::path& dir) { return install::read_index(dir, tag).has_value(); }},
        {"tmp/Lumbrin-1.0.0.zip.resume",
         [](const fs::path& dir) { return fetch::record_path(dir / "tmp" / archive_name); },
         write_staged_record,
         [](const fs::path& dir) {
             return fetch::resumable_bytes(dir / "tmp", archive_name, spec) > 0;
         }},
        {"tmp/Lumbrin-1.0.0.zip.resume (paused download)",
         [](const fs::path& dir) { return fetch::record_path(dir / "tmp" / archive_name); },
         write_staged_record,
         [](const fs::path& dir) { return lib::paused_download(dir).has_value(); }},
    };
}

// What may stand where a record belongs; an empty `plant` leaves the good record.
struct StandIn {
    const char* name;
    std::function<void(const fs::path&)> plant;
};

std::vector<StandIn> stand_ins() {
    return {
        {"the record itself", {}},
        {"a pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"a file of 1 GiB",
         [](const fs::path& path) {
             sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
             ASSERT_TRUE(fd);
             ASSERT_EQ(::ftruncate(fd.get(), oversized), 0);
         }},
    };
}

long max_resident_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the reader in a child process of its own, so that a reader that waits for ever or
// reads without end fails its case, not the whole suite: "record", "nothing", how much it
// grew, or how it ended.
std::string outcome_in_child(const std::function<bool()>& found) {
    auto pipe = sys::make_pipe();
    if (!pipe)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        pipe->read_end.reset();
        // Long enough for any sane reader; a pipe waited on never ends before it.
        ::alarm(10);
        const long before = max_resident_kib();
        std::string said = found() ? "record" : "nothing";
        const long grew = max_resident_kib() - before;
        if (grew > allowed_growth_kib)
            said += ", after growing by " + std::to_string(grew / 1024) + " MiB";
        (void)sys::write_all(pipe->write_end.get(), said);
        std::_Exit(0);
    }
    pipe->write_end.reset();
    auto said = sys::read_to_end(pipe->read_end.get());
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "still reading after 10 s"
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
    return said.value_or("unreadable answer");
}

TEST(KeptFiles, AnythingButTheRecordInItsPlaceReadsAsNoRecordAtOnce) {
    for (const auto& kind : record_kinds()) {
        for (const auto& stand_in : stand_ins()) {
            const std::string name = std::string(kind.name) + " as " + stand_in.name;
            test::TempDir dir;
            // The kept archive is read only for the build current.json names.
            ASSERT_THAT(install::Layout(dir.path()).write_record({tag, dir / "versions" / tag}),
                        IsOk());
            kind.write(dir.path());
            if (stand_in.plant) {
                const auto path = kind.path(dir.path());
                fs::remove(path);
                stand_in.plant(path);
            }
            const std::string expected = stand_in.plant ? "nothing" : "record";
            EXPECT_EQ(outcome_in_child([&] { return kind.found(dir.path()); }), expected) << name;
        }
    }
}

} // namespace
} // namespace lumbrin::lib
