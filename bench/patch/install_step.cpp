/*
 * Measures what block sharing saves when a build is installed beside its predecessor, on a
 * throwaway XFS image so that the host's own file system need not support cloning. install_step
 * sets up image, loop device and mount, installs 1.0.0 once, then passes the same managed folder
 * to install_new and whole_update in turn. Each of those clears versions/2.0.0 before it starts
 * its clock, so they share that folder and have to run one after another. Results leave by two
 * routes: targets go to `check`, while a step that failed makes the returned bool false.
 */
#include "install_step.hpp"

#include "install/package.hpp"
#include "support/machine.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumbrin::bench {

namespace {

namespace fs = std::filesystem;
constexpr double mib = 1024.0 * 1024.0;

// An empty string stands for failure: popen did not start, or the command's exit status was not
// zero, which discards even output already read. Trailing newlines and spaces are cut because the
// result is quoted into later commands: "/dev/loop3\n" comes back as "/dev/loop3".
std::string run_and_read(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (::pclose(pipe) != 0)
            return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct Space {
    std::uint64_t free = 0;
    std::uint64_t total = 0;
};

// What df shows, after everything written so far has reached the disk.
Space space_of(const fs::path& folder) {
    ::sync();
    struct statvfs s {};
    if (::statvfs(folder.c_str(), &s) != 0)
        return {};
    // Both counts are in units of f_frsize, widened to 64 bits before multiplying. f_bavail leaves
    // out blocks reserved for privileged users.
    return {std::uint64_t(s.f_bavail) * s.f_frsize, std::uint64_t(s.f_blocks) * s.f_frsize};
}

struct Step {
    double seconds = 0;
    std::uint64_t added = 0;
    install::UnpackFigures figures;
    bool ok = false;
};

Step install_new(const fs::path& managed, const fs::path& archive,
                 std::optional<install::PreviousBuild> previous) {
    std::error_code ignored;
    // Has to come before the first space reading: blocks freed by removing an earlier 2.0.0 after
    // it would hide part of what this install writes.
    fs::remove_all(managed / "versions/2.0.0", ignored);
    Step step;
    auto before = space_of(managed);
    install::InstallOptions options;
    // The game tree holds application bundles; their seals are not what is measured here.
    options.seal_checker = "/bin/true";
    options.previous = std::move(previous);
    // The installer writes through this pointer, so `step` has to outlive the call below.
    options.figures = &step.figures;
    auto start = std::chrono::steady_clock::now();
    auto done = install::install_verified_archive(managed, archive, "2.0.0", options);
    // The clock is read before space_of, whose sync would otherwise be counted as install time.
    step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto after = space_of(managed);
    step.ok = done.has_value();
    if (!done)
        std::printf("  install failed: %s\n", done.error().text().c_str());
    // Unsigned subtraction would wrap to a huge figure if free space had grown, so that case
    // counts as 0.
    step.added = before.free > after.free ? before.free - after.free : 0;
    return step;
}

// One whole update of `managed` from 1.0.0 to 2.0.0: the archive staged by `stage`, then
// installed (cloning from the old build when `previous` names it). Seconds, nothing on failure.
std::optional<double> whole_update(const fs::path& managed, const fs::path& kept,
                                   const Stage& stage,
                                   std::optional<install::PreviousBuild> previous) {
    std::error_code ignored;
    fs::remove_all(managed / "versions/2.0.0", ignored);
    // The staging folder goes too, so that the second update cannot find the archive staged by the
    // first. The sync that follows keeps earlier writes from being flushed during the timing.
    fs::remove_all(managed / "tmp", ignored);
    ::sync();
    auto start = std::chrono::steady_clock::now();
    auto archive = stage(managed, kept);
    if (!archive)
        return std::nullopt;
    install::InstallOptions options;
    options.seal_checker = "/bin/true";
    options.previous = std::move(previous);
    auto done = install::install_verified_archive(managed, *archive, "2.0.0", options);
    if (!done) {
        std::printf("  install failed: %s\n", done.error().text().c_str());
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

bool install_step(const fs::path& work, const fs::path& old_zip, const fs::path& new_zip,
                  std::uint64_t changed_file_bytes,
                  const std::function<void(bool met, const char* what)>& check,
                  const Stage& by_patch, const Stage& by_download) {
    std::printf("== install step (cloning the unchanged files), CPU %s\n", cpu_model().c_str());
    // A skip returns true, here and at the two setup failures below, so a machine that cannot run
    // this step does not fail the whole benchmark.
    if (::geteuid() != 0 || !fs::exists("/dev/loop-control")) {
        std::printf("  skipped: an XFS image with reflink needs root and loop devices\n");
        return true;
    }
    auto image = work / "reflink.img";
    auto mount = work / "reflink";
    fs::create_directories(mount);
    // Room for both archives and both builds unpacked, with some to spare, in whole MiB (a loop
    // device takes whole sectors).
    auto room = (3 * (fs::file_size(old_zip) + fs::file_size(new_zip)) >> 20 << 20) + (1ull << 30);
    // truncate only sets the length, so the image starts out sparse. Archives of 1000 MiB together
    // give 3000 MiB plus the fixed 1024, an image of 4024 MiB.
    if (!shell("truncate -s " + std::to_string(room) + " '" + image.string() +
               "' && mkfs.xfs -q -f -m reflink=1 '" + image.string() + "'")) {
        std::printf("  skipped: mkfs.xfs -m reflink=1 failed (xfsprogs missing?)\n");
        return true;
    }
    auto device = run_and_read("losetup --find --show '" + image.string() + "'");
    if (device.empty()) {
        std::printf("  skipped: no loop device could take the image\n");
        fs::remove(image);
        return true;
    }
    // From here on failures are recorded in `ok` instead of returning early, so that the
    // unmounting, detaching and deleting at the end are still reached.
    bool ok = shell("mount -t xfs '" + device + "' '" + mount.string() + "'");
    if (ok) {
        std::printf("  file system: %s (reflink=1) on %s, mounted at %s\n",
                    file_system_of(mount).c_str(), device.c_str(), mount.c_str());
        auto kept = mount / "kept.zip";
        auto next = mount / "next.zip";
        ok = shell("cp '" + old_zip.string() + "' '" + kept.string() + "' && cp '" +
                   new_zip.string() + "' '" + next.string() + "'");
        auto managed = mount / "managed";
        install::InstallOptions first;
        first.seal_checker = "/bin/true";
        ok = ok && install::install_verified_archive(managed, kept, "1.0.0", first).has_value();
        if (ok) {
            // Passed by copy each time, so it is still intact for the patched whole update further
            // down.
            install::PreviousBuild previous{managed / "versions/1.0.0", "1.0.0", kept};
            auto inflated = install_new(managed, next, std::nullopt);
            auto cloned = install_new(managed, next, previous);
            ok = inflated.ok && cloned.ok;
            auto disk = space_of(mount).total;
            std::printf("  inflating every file: %.2f s, the disk's free space down %.1f MiB\n",
                        inflated.seconds, double(inflated.added) / mib);
            std::printf("  cloning the unchanged: %.2f s, the disk's free space down %.1f MiB; "
                        "%llu files (%.1f MiB) cloned; changed files %.1f MiB; disk %.1f MiB\n",
                        cloned.seconds, double(cloned.added) / mib,
                        (unsigned long long)cloned.figures.cloned_files,
                        double(cloned.figures.cloned_bytes) / mib, double(changed_file_bytes) / mib,
                        double(disk) / mib);
            std::printf("  cloning/inflating time %.3f\n", cloned.seconds / inflated.seconds);
            check(cloned.seconds <= 0.3 * inflated.seconds, "install step <= 0.3x inflating all");
            // Both sides are bytes. With 50 MiB of changed files on a disk of 4000 MiB, the new
            // build may use up to 50 + 40 = 90 MiB.
            check(cloned.added <= changed_file_bytes + disk / 100,
                  "new build adds <= changed bytes + 1 % of disk");

            // Both updates start with 1.0.0 and the kept archive in place; this one names no
            // previous build, so nothing is cloned.
            auto full = whole_update(managed, kept, by_download, std::nullopt);
            auto patched = whole_update(managed, kept, by_patch, previous);
            ok = ok && full && patched;
            if (full && patched) {
                std::printf("  whole update (fetch and install): patch %.2f s, full download "
                            "%.2f s; patch/full %.3f\n",
                            *patched, *full, *patched / *full);
                check(*patched <= 0.5 * *full, "whole patch update <= 0.5x the whole full update");
            }
        }
        if (!shell("umount '" + mount.string() + "'"))
            ok = false;
    }
    // Comes after umount, since a mounted file system keeps its loop device in use, and before the
    // image file is deleted.
    if (!shell("losetup -d '" + device + "'"))
        ok = false;
    fs::remove(image);
    return ok;
}

} // namespace lumbrin::bench
