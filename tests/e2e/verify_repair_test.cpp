// verify and repair against the local gate: a build made by Info-ZIP's zip, installed by the
// launcher, damaged in every way a disk or a player can, checked and restored.
#include "install/layout.hpp"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include <unistd.h>

#include "disk/sha256.hpp"
#include "e2e/e2e_support.hpp"
#include "install/build_index.hpp"
#include "support/crc32.hpp"
#include "support/matchers.hpp"
#include "support/run.hpp"

namespace lumbrin::e2e {
namespace {

using namespace testing;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run, and each byte is the low eight bits of one draw. Such bytes hardly compress, unlike the
// repeated lines written for files[1].
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The files of the build, in the order they are zipped: the last one is the archive's last.
const std::vector<std::string> files = {
    "Lumbrin.app/Contents/MacOS/Lumbrin",
    "Lumbrin.app/Contents/Resources/levels.txt",
    "Lumbrin.app/Contents/Resources/music.ogg",
    "Lumbrin.app/Contents/Resources/textures.pak",
};

// A world whose gate serves a build zipped by Info-ZIP, installed by `update`.
struct Installed {
    // Declared ahead of the build path because the constructor body derives that path from it once
    // the update has run.
    World world;
    fs::path build;

    // The steps depend on each other: the tree is written, then zipped, the zip is handed to the
    // gate, and the player must exist before a session is made under the same id. The update comes
    // last and installs what the gate was given.
    Installed() {
        auto game = world.scratch() / "game";
        // These are 20 bytes, a size the forged-CRC test has to match exactly. The mode matters
        // too, since a lost execute bit counts as damage.
        write_file(game / files[0], "#!/bin/sh\necho game\n", fs::perms(0755));
        std::string levels;
        for (int i = 0; levels.size() < 200000; ++i)
            levels += "level " + std::to_string(i) + ": forest, river, tower\n";
        write_file(game / files[1], levels);
        write_file(game / files[2], noise(300000, 1));
        write_file(game / files[3], noise(3 << 20, 2));
        auto zip = world.scratch() / "Lumbrin-1.0.1.zip";
        std::vector<std::string> argv = {"zip", "-q", zip.string()};
        // The paths are relative and zip runs inside the game folder, so entries are named from
        // Lumbrin.app down, just as the tests join them to the build folder.
        argv.insert(argv.end(), files.begin(), files.end());
        auto zipped = test::run(argv, {.working_dir = game});
        // The ASSERT macros return from the function, which a constructor does not allow, so a
        // failed setup step is reported here but the test still runs on.
        EXPECT_EQ(zipped.status, 0) << zipped.output;
        EXPECT_THAT(world.gate().add_build("1.0.1", zip), test::IsOk());
        world.gate().add_player({"200000000000000002", "Repair Tester", "0002", true, {}});
        save_session(world.gate().create_session("200000000000000002"));
        auto installed = world.invoke("update");
        EXPECT_EQ(installed.status, 0) << installed.err;
        build = world.managed() / "versions" / "1.0.1";
    }

    // For commands that must succeed. Finding damage still exits with 0, so verify_game goes
    // through here on a broken build as well; tests that expect a refusal use world.invoke and
    // look at the status and the error text themselves.
    nlohmann::json call(const std::string& command) {
        auto outcome = world.invoke(command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return parse_json(outcome.out);
    }

    // A running total that already includes the download made by the install, so a test takes it
    // before a repair and compares or subtracts afterwards.
    std::uint64_t archive_bytes_fetched() { return world.gate().file_bytes_sent(); }
};

// Going through a vector makes an empty list compare as an empty JSON array rather than null.
// Order counts in the comparison.
nlohmann::json listed(std::vector<std::string> paths) {
    return nlohmann::json(std::move(paths));
}

// All cases share one installation and run in sequence, so each repair must leave a whole build
// for the next case. Leftovers carry over as well: settings.ini from the first case is still there
// when the last one moves its folder.
TEST(Verify, FindsEveryKindOfDamageAndRepairRestoresItFromTheKeptArchive) {
    Installed game;
    struct Case {
        const char* name;
        std::function<void(const fs::path& build)> damage;
        std::vector<std::string> damaged;
        std::vector<std::string> missing;
    } cases[] = {
        {"intact, with a file of the player's added",
         [](const fs::path& build) {
             // The file is not in the index, so it is neither counted nor reported: checked stays
             // at 4 and both lists stay empty.
             write_file(build / "Lumbrin.app/Contents/Resources/settings.ini", "volume=3");
         },
         {},
         {}},
        {"last byte of the last file flipped",
         [](const fs::path& build) {
             auto path = build / files[3];
             auto bytes = read_file(path);
             // One bit changes and the size stays at 3145728 bytes, so a check of sizes, or one
             // that stops before the end of the contents, would miss it.
             bytes.back() ^= 1;
             write_file(path, bytes);
         },
         {files[3]},
         {}},
        {"truncated",
         [](const fs::path& build) { fs::resize_file(build / files[2], 1000); },
         {files[2]},
         {}},
        {"missing", [](const fs::path& build) { fs::remove(build / files[1]); }, {}, {files[1]}},
        {"execute bit lost",
         [](const fs::path& build) { fs::permissions(build / files[0], fs::perms(0644)); },
         {files[0]},
         {}},
        {"replaced by a folder",
         [](const fs::path& build) {
             fs::remove(build / files[2]);
             // The folder is not empty, so the repair has to clear its contents before a file can
             // stand there. Something does exist at the path, which is why this counts as damaged
             // and not missing.
             write_file(build / files[2] / "inside", "x");
         },
         {files[2]},
         {}},
        // Even a link to an exact copy: nothing outside the build is read as the build's.
        {"replaced by a link",
         [](const fs::path& build) {
             // Two levels above the build is the managed folder, outside the version's own tree.
             // The copy's contents are right, so the link alone is what makes the file damaged.
             auto copy = build.parent_path().parent_path() / "copy.txt";
             fs::copy_file(build / files[1], copy);
             fs::remove(build / files[1]);
             fs::create_symlink(copy, build / files[1]);
         },
         {files[1]},
         {}},
        {"a folder on the way replaced by a link",
         [](const fs::path& build) {
             auto resources = build / "Lumbrin.app/Contents/Resources";
             auto moved = build.parent_path().parent_path() / "Resources";
             // The three files are still reachable by their old paths with the right contents, yet
             // all three must be reported, because the way to them leaves the build. files[0] lies
             // under MacOS and is unaffected.
             fs::rename(resources, moved);
             fs::create_directory_symlink(moved, resources);
         },
         {files[1], files[2], files[3]},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(game.build);
        auto found = game.call("verify_game");
        // Counts the files in the index, not those found on disk, so it is 4 even when one is
        // missing.
        EXPECT_EQ(found["checked"], files.size());
        EXPECT_EQ(found["damaged"], listed(c.damaged));
        EXPECT_EQ(found["missing"], listed(c.missing));
        EXPECT_EQ(found["unreadable"], nlohmann::json::array());

        auto sent = game.archive_bytes_fetched();
        auto repaired = game.call("repair_game");
        // The repair lists the damaged files first and the missing ones after them, so the
        // expected list is joined in that order.
        auto expected = c.damaged;
        expected.insert(expected.end(), c.missing.begin(), c.missing.end());
        EXPECT_EQ(repaired["repaired"], listed(expected));
        EXPECT_EQ(repaired["source"], expected.empty() ? "none" : "archive");
        EXPECT_EQ(game.archive_bytes_fetched(), sent) << "the kept archive needs no network";
        auto again = game.call("verify_game");
        EXPECT_EQ(again["damaged"], nlohmann::json::array());
        EXPECT_EQ(again["missing"], nlohmann::json::array());
        // symlink_status does not follow a link at the end of the path, so a link left in place of
        // the file would fail here even if it pointed to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game.build / files[1])));
    }
    EXPECT_EQ(fs::status(game.build / files[0]).permissions() & fs::perms::all, fs::perms(0755));
    // What stood in the files' places is gone; what they pointed to is untouched, the player's
    // own file included (it left with the folder a link replaced).
    auto root = game.build.parent_path().parent_path();
    EXPECT_TRUE(fs::is_regular_file(root / "copy.txt"));
    EXPECT_EQ(read_file(root / "Resources/settings.ini"), "volume=3");
}

TEST(Repair, FetchesOnlyTheDamagedEntriesFromTheGateWhenNoArchiveIsKept) {
    Installed game;
    auto index = install::read_index(game.world.managed(), "1.0.1");
    ASSERT_TRUE(index);
    // Adds up the compressed sizes of the two entries to be restored. The fetched bytes must equal
    // this sum exactly, which leaves no room for reading zip headers or the central directory over
    // the network.
    std::uint64_t stored = 0;
    for (const auto& entry : index->files) {
        if (entry.path == files[1] || entry.path == files[3])
            stored += entry.compressed_size;
    }
    // The kept archive's bytes no longer match its record: it is not used.
    auto kept = game.world.managed() / "archives" / "Lumbrin-1.0.1.zip";
    auto bytes = read_file(kept);
    // A single flipped bit keeps the archive's size, so its contents have to be checked to notice
    // the change.
    bytes[bytes.size() / 2] ^= 1;
    write_file(kept, bytes);
    fs::remove(game.build / files[1]);
    fs::resize_file(game.build / files[3], 10);

    // The install has already downloaded this archive, so its requests are dropped before those of
    // the repair are counted.
    game.world.gate().clear_requests();
    auto sent = game.archive_bytes_fetched();
    auto repaired = game.call("repair_game");
    EXPECT_EQ(repaired["source"], "gate");
    // files[3] comes first although it is later in the zip: it is damaged, while files[1] is
    // missing.
    EXPECT_EQ(repaired["repaired"], listed({files[3], files[1]}));
    EXPECT_EQ(game.archive_bytes_fetched() - sent, stored);
    auto fetches = game.world.gate().requests_to("/files/Lumbrin-1.0.1.zip");
    // files[2] lies between the two entries and is intact, so they are fetched as two separate
    // ranges.
    ASSERT_EQ(fetches.size(), 2u);
    for (const auto& fetch : fetches)
        EXPECT_THAT(fetch.header("Range").value_or(""), StartsWith("bytes="));
    auto again = game.call("verify_game");
    EXPECT_EQ(again["damaged"], nlohmann::json::array());
    EXPECT_EQ(again["missing"], nlohmann::json::array());
}

TEST(Repair, AnArchiveReplacedOnTheGateMidwayIsRefusedNotMixedIn) {
    Installed game;
    // Without the kept archive the repair has to turn to the gate. Two files are broken so that
    // there is a second range to ask for after the replacement.
    fs::remove_all(game.world.managed() / "archives");
    fs::remove(game.build / files[1]);
    fs::resize_file(game.build / files[3], 10);
    // The file changes on the server right after the first range is sent (a new ETag and date).
    devgate::FileServing serving;
    serving.replace_after = 1;
    game.world.gate().set_file_serving(serving);
    game.world.gate().clear_requests();

    auto refused = game.world.invoke("repair_game");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("the archive changed on the server"));
    auto fetches = game.world.gate().requests_to("/files/Lumbrin-1.0.1.zip");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].header("If-Range"), std::nullopt);
    // The first reply's strong ETag guards the second range.
    EXPECT_THAT(fetches[1].header("If-Range").value_or(""), StartsWith("\""));
    // The range sent before the replacement was not installed either: one file is still missing
    // and the other still has its 10 bytes.
    EXPECT_FALSE(fs::exists(game.build / files[1]));
    EXPECT_EQ(fs::file_size(game.build / files[3]), 10u);
}

TEST(Repair, AGateServingAnotherBuildAsksForAnUpdateInstead) {
    Installed game;
    fs::remove_all(game.world.managed() / "archives");
    auto newer = game.world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_THAT(devgate::write_sample_build(newer), test::IsOk());
    ASSERT_THAT(game.world.gate().add_build("1.1.0", newer), test::IsOk());
    fs::remove(game.build / files[2]);

    auto refused = game.world.invoke("repair_game");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("the gate now serves another build than the installed "
                                       "1.0.1: update the game instead of repairing it"));
    // The refusal comes before any byte of the newer archive is requested.
    EXPECT_TRUE(game.world.gate().requests_to("/files/Lumbrin-1.1.0.zip").empty());
    EXPECT_FALSE(fs::exists(game.build / files[2]));
}

TEST(Verify, ADamagedIndexIsSaidSoAndNeverReadsAsAllGood) {
    Installed game;
    auto index = install::Layout(game.world.managed()).index("1.0.1");
    auto intact = read_file(index);
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"one byte changed",
         [&] {
             auto text = read_file(index);
             // Changing the case of one letter keeps the length and the shape of the line, so the
             // index still looks well formed and its own digest line has to give the change away.
             text[text.find("textures")] = 'T';
             write_file(index, text);
         }},
        {"cut short", [&] { fs::resize_file(index, fs::file_size(index) / 2); }},
        {"a folder in its place",
         [&] {
             fs::remove(index);
             fs::create_directory(index);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case leaves a folder at this path and others a changed file, so the path is
        // cleared before the intact text goes back.
        fs::remove_all(index);
        write_file(index, intact);
        c.damage();
        for (const char* command : {"verify_game", "repair_game"}) {
            auto outcome = game.world.invoke(command);
            EXPECT_EQ(outcome.status, 1) << command;
            EXPECT_THAT(outcome.err, HasSubstr("is damaged, so the files cannot be checked"));
        }
    }
    // No index at all is told apart from a damaged one and has its own message.
    fs::remove_all(index);
    auto missing = game.world.invoke("verify_game");
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("installed without a list of its files"));
}

TEST(Verify, AFileTheSystemWillNotReadIsUnreadableNotDamaged) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Installed game;
    fs::permissions(game.build / files[2], fs::perms::none);
    // An unreadable file is a finding, not a failure of the command, so the exit status is still
    // 0.
    auto found = game.call("verify_game");
    EXPECT_EQ(found["unreadable"], listed({files[2]}));
    EXPECT_EQ(found["damaged"], nlohmann::json::array());
    fs::permissions(game.build / files[2], fs::perms(0644));
}

TEST(Repair, KilledMidwayLeavesNoPartialFileAndTheNextRepairFinishes) {
    Installed game;
    fs::remove_all(game.world.managed() / "archives");
    auto damaged = read_file(game.build / files[3]);
    damaged[0] ^= 1;
    write_file(game.build / files[3], damaged);

    game.world.gate().set_file_delivery(devgate::Delivery::StallHalfway);
    auto repair = game.world.start({"invoke", "repair_game", "{}"});
    // Waiting for progress makes sure the kill lands during the transfer, which the gate holds
    // halfway, and not before the repair has begun.
    ASSERT_TRUE(repair->wait_for_stderr("repair-progress"));
    repair->kill_now();
    // The process must be gone before the file is read, or it could still be running during the
    // comparison.
    repair->wait();
    // The file in place is still the damaged one, whole: never a part of the new one.
    EXPECT_EQ(read_file(game.build / files[3]), damaged);

    // The gate would otherwise stall the next repair as well.
    game.world.gate().set_file_delivery(devgate::Delivery::Whole);
    auto repaired = game.call("repair_game");
    EXPECT_EQ(repaired["repaired"], listed({files[3]}));
    auto names = std::vector<std::string>{};
    // Lists the folder itself, so a temporary file left behind by the killed repair would show up
    // as an extra name.
    for (const auto& entry : fs::directory_iterator(game.build / "Lumbrin.app/Contents/Resources"))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, UnorderedElementsAre("levels.txt", "music.ogg", "textures.pak"));
}

TEST(Verify, TheCommandLineSaysWhatItFoundAndWhatWasRepaired) {
    Installed game;
    auto intact = game.world.run({"verify"});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "Checked 4 files: all intact.\n");

    fs::remove(game.build / files[1]);
    auto found = game.world.run({"verify"});
    EXPECT_EQ(found.status, 0) << found.err;
    // The comparison stops at the open bracket, so the text that follows it is left unchecked.
    EXPECT_THAT(found.out, StartsWith("Checked 4 files: 0 damaged, 1 missing, 0 unreadable.\n"
                                      "  missing:    " +
                                      files[1] + "\nRun repair to restore them ("));
    auto repaired = game.world.run({"repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_THAT(repaired.out, StartsWith("Repaired 1 file ("));
    EXPECT_THAT(repaired.out, HasSubstr(") from the kept archive.\n  repaired:   " + files[1]));
}

// The index as launchers wrote it before files' digests were recorded: the first form, without
// the digest column, with its own digest line.
std::string without_digests(const std::string& index) {
    std::string body;
    std::istringstream lines(index);
    for (std::string line; std::getline(lines, line);) {
        // The old digest covers the lines as they were, so it is dropped here and a new one is
        // computed over the changed body.
        if (line.starts_with("sha256\t"))
            break;
        if (line == "lumbrin build index 2")
            line = "lumbrin build index 1";
        if (line.starts_with("file\t")) {
            // The path is the last column and the digest the one before it. In "file\t20\tab\tx"
            // the last tab is at 10 and the one before at 7, so erasing 3 characters from 7 leaves
            // "file\t20\tx". This relies on paths without tabs.
            auto path = line.rfind('\t');
            auto digest = line.rfind('\t', path - 1);
            line.erase(digest, path - digest);
        }
        // getline strips the newline, and it must be put back because the digest is taken over the
        // exact bytes that are written.
        body += line + "\n";
    }
    auto hash = disk::Sha256::create();
    hash->update({reinterpret_cast<const unsigned char*>(body.data()), body.size()});
    return body + "sha256\t" + hash->finish_hex() + "\n";
}

TEST(Repair, AFileHostsBytesThatOnlyKeepTheCrcAreNeverInstalled) {
    Installed game;
    fs::remove_all(game.world.managed() / "archives");
    auto index = install::read_index(game.world.managed(), "1.0.1");
    ASSERT_TRUE(index);
    const auto& game_file = index->files[0];
    ASSERT_EQ(game_file.path, files[0]);
    // A stored entry holds the file's bytes as they are, so the forged script can be laid straight
    // over them. A deflated entry would need a valid compressed stream instead.
    ASSERT_EQ(game_file.method, 0) << "the game's script must be stored for the host to forge";
    // The host answers the script's range with its own script of the same size and CRC-32.
    auto forged = test::with_forced_crc32("#!/bin/sh\nexit\n#", game_file.crc32);
    // The text given is 16 bytes, and four more, enough to steer a CRC-32 to a chosen value, make
    // the 20 of the real script. They follow a "#", so the shell reads them as a comment. Any
    // other size would shift the entries behind it in the archive.
    ASSERT_EQ(forged.size(), game_file.size);
    auto served = game.world.scratch() / "Lumbrin-1.0.1.zip";
    auto archive = read_file(served);
    archive.replace(game_file.data_offset, forged.size(), forged);
    write_file(served, archive);
    write_file(game.build / files[0], "damaged", fs::perms(0755));
    // A second broken file, whose bytes in the archive are honest, shows that one bad entry holds
    // back the whole repair.
    fs::remove(game.build / files[2]);

    auto refused = game.world.invoke("repair_game");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("do not give the indexed file"));
    // The build is as it was: neither the forged script nor the honest file went in.
    EXPECT_EQ(read_file(game.build / files[0]), "damaged");
    EXPECT_FALSE(fs::exists(game.build / files[2]));
    auto found = game.call("verify_game");
    EXPECT_EQ(found["damaged"], listed({files[0]}));
    EXPECT_EQ(found["missing"], listed({files[2]}));
}

TEST(Repair, AnIndexWithoutDigestsIsMadeAgainFromTheKeptArchiveOrAsksForAnUpdate) {
    Installed game;
    auto index_file = install::Layout(game.world.managed()).index("1.0.1");
    auto current = read_file(index_file);
    write_file(index_file, without_digests(current));
    ASSERT_TRUE(install::read_index(game.world.managed(), "1.0.1"));
    // Verifying needs no digests.
    EXPECT_EQ(game.call("verify_game")["damaged"], nlohmann::json::array());

    fs::remove(game.build / files[1]);
    auto repaired = game.call("repair_game");
    EXPECT_EQ(repaired["source"], "archive");
    EXPECT_EQ(repaired["repaired"], listed({files[1]}));
    // The repair also rewrote the index with digests, byte for byte the one that the update had
    // written.
    EXPECT_EQ(read_file(index_file), current);

    // The repair above brought the index up to date, so it has to be put back into the old form
    // for the second half.
    write_file(index_file, without_digests(current));
    fs::remove_all(game.world.managed() / "archives");
    // Nothing to restore: nothing to refuse.
    EXPECT_EQ(game.call("repair_game")["source"], "none");
    fs::remove(game.build / files[1]);
    // The gate still serves this build, but with neither digests nor a kept archive there is
    // nothing to check its bytes against, so the repair refuses.
    auto refused = game.world.invoke("repair_game");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("has no SHA-256 digests to check repaired files against"));
    EXPECT_FALSE(fs::exists(game.build / files[1]));
}

TEST(Repair, ABuildFolderThatIsALinkIsNotWrittenThrough) {
    Installed game;
    auto players = game.world.scratch() / "players-folder";
    // The build's path still leads to all the files, but through a link to a folder elsewhere. The
    // file removed there must stay missing, since restoring it would write outside the launcher's
    // versions.
    fs::rename(game.build, players);
    fs::create_directory_symlink(players, game.build);
    fs::remove(players / files[1]);

    auto refused = game.world.invoke("repair_game");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("is not a folder of its own in the launcher's versions"));
    EXPECT_FALSE(fs::exists(players / files[1]));
}

} // namespace
} // namespace lumbrin::e2e
