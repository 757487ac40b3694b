// Cloning a new build's unchanged files from the installed build: on a file system that shares
// blocks (an XFS image with reflink, mounted for the suite when it runs as root and loop devices
// exist) and on one that does not (tmpfs), where every file is inflated as before.
#include "install/build_index.hpp"
#include "install/layout.hpp"
#include "install/package.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "sys/unique_fd.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;
using Kind = disk::InstallError::Kind;

constexpr long tmpfs_magic = 0x01021994;

// Bytes that deflate only a little, so the archive holds real work for the inflater.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Whether the file has blocks and every one of them is shared with another file.
bool shares_all_blocks(const fs::path& path) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    constexpr std::size_t slots = 64;
    std::vector<unsigned char> buffer(sizeof(fiemap) + slots * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = slots;
    if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
        return false;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i)
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0)
            return false;
    return true;
}

// The relative path and content of every regular file and link under `root`.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_symlink())
            found[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            found[relative] = read_file(entry.path());
    }
    return found;
}

// Two builds in `work`: "1.zip" and "2.zip", made by Info-ZIP from the folders "one" and "two".
// The three files under "data" are the same in both; "changed.txt" differs, and `extra` is
// added to the second only.
void make_builds(const fs::path& work, const std::string& extra = {}) {
    for (const auto* build : {"one", "two"}) {
        auto source = work / build;
        write_file(source / "data/big.bin", noise(1024 * 1024 + 123, 7));
        write_file(source / "data/same.txt", "the same in both builds\n");
        write_file(source / "data/tool", "#!/bin/sh\n", fs::perms(0755));
    }
    write_file(work / "one/changed.txt", "first build\n");
    write_file(work / "two/changed.txt", "the second build's text\n");
    if (!extra.empty())
        write_file(work / "two" / extra, "added in the second build\n");
    info_zip(work / "one", {"-r", "-X", "-q"}, work / "1.zip", {"."});
    info_zip(work / "two", {"-r", "-X", "-q"}, work / "2.zip", {"."});
}

struct Installed {
    disk::Result<fs::path> result;
    UnpackFigures figures;
};

Installed install(const fs::path& managed, const fs::path& archive, std::string_view tag,
                  const fs::path& tools, std::optional<PreviousBuild> previous = std::nullopt) {
    Installed installed{fs::path(), {}};
    InstallOptions options;
    options.seal_checker = write_seal_checker(tools);
    options.previous = std::move(previous);
    options.figures = &installed.figures;
    installed.result = install_from_file(managed, archive, sha256_of(archive), tag, options);
    return installed;
}

// The first build installed into `managed`, named as the installer's caller names it for the
// second.
PreviousBuild install_first(const fs::path& managed, const fs::path& work) {
    auto first = install(managed, work / "1.zip", "1.0", work);
    EXPECT_THAT(first.result, IsOk());
    return {Layout(managed).build("1.0"), "1.0", work / "1.zip"};
}

// An XFS file system with reflink in an image on a loop device, made and mounted once for the
// suite and taken down after it by the names it was given.
class ReflinkVolume : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) {
            s_skip = "not root: an XFS image with reflink cannot be mounted here";
            return;
        }
        if (!fs::exists("/dev/loop-control")) {
            s_skip = "no loop devices (/dev/loop-control missing)";
            return;
        }
        s_dir = std::make_unique<TempDir>();
        auto image = *s_dir / "reflink.img";
        s_mount = *s_dir / "mnt";
        fs::create_directories(s_mount);
        { std::ofstream(image).flush(); }
        fs::resize_file(image, 512ull << 20);
        auto made = run({"mkfs.xfs", "-q", "-f", "-m", "reflink=1", image.string()});
        if (made.status != 0) {
            s_skip = "mkfs.xfs -m reflink=1 failed (xfsprogs missing?): " + made.output;
            return;
        }
        auto attached = run({"losetup", "--find", "--show", image.string()});
        if (attached.status != 0) {
            s_skip = "losetup could not attach the image: " + attached.output;
            return;
        }
        s_device = attached.output.substr(0, attached.output.find('\n'));
        auto mounted = run({"mount", "-t", "xfs", s_device, s_mount.string()});
        if (mounted.status != 0) {
            s_skip = "mounting the XFS image failed: " + mounted.output;
            run({"losetup", "-d", s_device});
            s_device.clear();
            return;
        }
        s_mounted = true;
        std::fprintf(stderr, "[ reflink  ] XFS (reflink=1) on %s mounted at %s\n", s_device.c_str(),
                     s_mount.c_str());
    }
    static void TearDownTestSuite() {
        if (s_mounted) {
            EXPECT_EQ(run({"umount", s_mount.string()}).status, 0);
        }
        if (!s_device.empty()) {
            EXPECT_EQ(run({"losetup", "-d", s_device}).status, 0);
        }
        s_mounted = false;
        s_device.clear();
        s_dir.reset();
    }
    void SetUp() override {
        if (!s_mounted)
            GTEST_SKIP() << s_skip;
        m_work = s_mount / ("case-" + std::to_string(s_next++));
        fs::create_directories(m_work);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_work.empty())
            fs::remove_all(m_work, ignored);
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline fs::path s_mount;
    static inline std::string s_device;
    static inline bool s_mounted = false;
    static inline std::string s_skip;
    static inline int s_next = 0;
    fs::path m_work;
};

TEST_F(ReflinkVolume, UnchangedFilesAreClonesThatShareTheInstalledBuildsBlocks) {
    make_builds(m_work);
    auto managed = m_work / "managed";
    auto previous = install_first(managed, m_work);
    auto second = install(managed, m_work / "2.zip", "2.0", m_work, previous);
    ASSERT_THAT(second.result, IsOk());

    auto build = *second.result;
    EXPECT_EQ(contents(build), contents(m_work / "two"));
    EXPECT_EQ(second.figures.cloned_files, 3u);
    EXPECT_EQ(second.figures.cloned_bytes, 1024u * 1024 + 123 + 24 + 10);
    EXPECT_TRUE(shares_all_blocks(build / "data/big.bin"));
    EXPECT_TRUE(shares_all_blocks(previous.folder / "data/big.bin"));
    EXPECT_FALSE(shares_all_blocks(build / "changed.txt"));
    EXPECT_EQ(mode_of(build / "data/tool") & fs::perms::all, fs::perms(0755));

    // The new index holds every file to its own bytes, clones included.
    auto index = read_index(managed, "2.0");
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->files.size(), 4u);
    for (const auto& file : index->files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.sha256, sha256_of(build / file.path));
    }

    // Writing to the clone copies the block it writes; the installed build keeps its bytes.
    auto before = sha256_of(previous.folder / "data/big.bin");
    {
        sys::UniqueFd fd(::open((build / "data/big.bin").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd.get(), "changed", 7, 4096), 7);
    }
    EXPECT_EQ(sha256_of(previous.folder / "data/big.bin"), before);
    EXPECT_EQ(read_file(previous.folder / "data/big.bin"), read_file(m_work / "one/data/big.bin"));
}

// What happens to the installed build between its installation and the next, and how many of
// the three unchanged files are cloned after it.
struct Refusal {
    const char* name;
    std::function<void(const PreviousBuild& previous, const fs::path& work)> change;
    std::uint64_t cloned;
    // The new build's file that must not share its blocks.
    const char* inflated;
};

TEST_F(ReflinkVolume, AFileThatNoLongerMatchesItsIndexOrLiesElsewhereIsInflatedInstead) {
    const std::vector<Refusal> cases = {
        {"the same size, other bytes",
         [](const PreviousBuild& previous, const fs::path&) {
             sys::UniqueFd fd(
                 ::open((previous.folder / "data/big.bin").c_str(), O_WRONLY | O_CLOEXEC));
             ASSERT_TRUE(fd);
             ASSERT_EQ(::pwrite(fd.get(), "X", 1, 1000), 1);
         },
         2, "data/big.bin"},
        {"a link to a file with the same bytes",
         [](const PreviousBuild& previous, const fs::path& work) {
             fs::copy_file(previous.folder / "data/big.bin", work / "elsewhere.bin");
             fs::remove(previous.folder / "data/big.bin");
             fs::create_symlink(work / "elsewhere.bin", previous.folder / "data/big.bin");
         },
         2, "data/big.bin"},
        {"a fifo",
         [](const PreviousBuild& previous, const fs::path&) {
             fs::remove(previous.folder / "data/big.bin");
             ASSERT_EQ(::mkfifo((previous.folder / "data/big.bin").c_str(), 0644), 0);
         },
         2, "data/big.bin"},
        {"a file cut short",
         [](const PreviousBuild& previous, const fs::path&) {
             fs::resize_file(previous.folder / "data/big.bin", 4096);
         },
         2, "data/big.bin"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& refusal = cases[i];
        SCOPED_TRACE(refusal.name);
        auto work = m_work / std::to_string(i);
        make_builds(work);
        auto managed = work / "managed";
        auto previous = install_first(managed, work);
        refusal.change(previous, work);
        auto second = install(managed, work / "2.zip", "2.0", work, previous);
        ASSERT_THAT(second.result, IsOk());
        EXPECT_EQ(contents(*second.result), contents(work / "two"));
        EXPECT_EQ(second.figures.cloned_files, refusal.cloned);
        EXPECT_FALSE(shares_all_blocks(*second.result / refusal.inflated));
        EXPECT_TRUE(shares_all_blocks(*second.result / "data/same.txt"));
    }
}

bool shm_is_tmpfs() {
    struct statfs shm {};
    return ::statfs("/dev/shm", &shm) == 0 && shm.f_type == tmpfs_magic;
}

// A private folder on tmpfs, which shares no blocks and is no other file system's volume.
std::unique_ptr<TempDir> tmpfs_dir() {
    ScopedEnv tmp("TMPDIR", "/dev/shm");
    return std::make_unique<TempDir>();
}

TEST_F(ReflinkVolume, AnInstalledBuildOnAnotherVolumeIsInflatedFrom) {
    if (!shm_is_tmpfs())
        GTEST_SKIP() << "/dev/shm is not tmpfs here";
    make_builds(m_work);
    auto managed = m_work / "managed";
    auto previous = install_first(managed, m_work);
    // The same files, with the digests their index holds, but on tmpfs: a clone would cross
    // from one file system to another.
    auto other = tmpfs_dir();
    fs::copy(previous.folder, *other / "1.0", fs::copy_options::recursive);
    previous.folder = *other / "1.0";

    auto second = install(managed, m_work / "2.zip", "2.0", m_work, previous);
    ASSERT_THAT(second.result, IsOk());
    EXPECT_EQ(contents(*second.result), contents(m_work / "two"));
    EXPECT_EQ(second.figures.cloned_files, 0u);
    EXPECT_FALSE(shares_all_blocks(*second.result / "data/big.bin"));
}

TEST(CloneOnTmpfs, EveryFileIsInflatedWithTheSameBytesAndDigests) {
    if (!shm_is_tmpfs())
        GTEST_SKIP() << "/dev/shm is not tmpfs here";
    auto dir = tmpfs_dir();
    make_builds(dir->path());
    auto managed = *dir / "managed";
    auto previous = install_first(managed, dir->path());
    auto second = install(managed, *dir / "2.zip", "2.0", dir->path(), previous);
    ASSERT_THAT(second.result, IsOk());
    EXPECT_EQ(second.figures.cloned_files, 0u);
    EXPECT_EQ(contents(*second.result), contents(*dir / "two"));
    auto index = read_index(managed, "2.0");
    ASSERT_TRUE(index.has_value());
    for (const auto& file : index->files)
        EXPECT_EQ(file.sha256, sha256_of(*second.result / file.path)) << file.path;
}

TEST_F(ReflinkVolume, AFailedInstallationLeavesTheInstalledBuildAsItWas) {
    // The new build brings an application bundle whose seal is broken: the seal check refuses
    // it after every file, clones included, has been made.
    make_builds(m_work, "Game.app/Contents/MacOS/Game");
    seal_bundle(m_work / "two/Game.app");
    write_file(m_work / "two/Game.app/Contents/MacOS/Game", "changed after sealing\n");
    fs::remove(m_work / "2.zip");
    info_zip(m_work / "two", {"-r", "-X", "-q"}, m_work / "2.zip", {"."});
    auto managed = m_work / "managed";
    auto previous = install_first(managed, m_work);
    auto before = contents(previous.folder);
    std::map<std::string, std::string> digests;
    for (const auto& [path, bytes] : before)
        digests[path] = sha256_of(previous.folder / path);

    auto second = install(managed, m_work / "2.zip", "2.0", m_work, previous);
    EXPECT_THAT(second.result, FailsWith(Kind::SealInvalid));
    EXPECT_EQ(second.figures.cloned_files, 3u);

    EXPECT_EQ(contents(previous.folder), before);
    for (const auto& [path, digest] : digests)
        EXPECT_EQ(sha256_of(previous.folder / path), digest) << path;
    auto record = Layout(managed).read_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, "1.0");
    EXPECT_EQ(tree(Layout(managed).versions()),
              std::vector<std::string>({"1.0/", "1.0/changed.txt", "1.0/data/", "1.0/data/big.bin",
                                        "1.0/data/same.txt", "1.0/data/tool"}));
}

} // namespace
} // namespace lumbrin::install
