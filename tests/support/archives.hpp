// Test fixtures for the installer: archives made by real, independent writers (Info-ZIP zip and
// Python's zipfile) at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::test {

namespace fs = std::filesystem;

using lumbrin::test::read_file;
using lumbrin::test::TempDir;
using lumbrin::test::write_file;

fs::perms mode_of(const fs::path& path);

// Standard output and standard error together.
using ToolResult = test::RunResult;

// Runs a tool found in PATH with an argument vector in `cwd`.
ToolResult run_tool(const std::vector<std::string>& argv, const fs::path& cwd);

// `zip <options> <archive> <paths...>` run in `cwd`; fails the test when zip fails.
void info_zip(const fs::path& cwd, const std::vector<std::string>& options, const fs::path& archive,
              const std::vector<std::string>& paths);

// One entry written by Python's zipfile, which lets the system of origin, the attributes and
// the name (NUL bytes included) be anything.
struct PyEntry {
    std::string name;
    std::string data;
    int create_system = 3; // 0 MS-DOS, 3 Unix
    std::uint32_t external_attr = 0100644u << 16;
    bool deflate = true;
    // A zipfile compression constant used instead of `deflate` (14: LZMA), when set.
    int method = -1;
};
// With ZipEnd::Zip64 the archive ends in a Zip64 end record that the classic one defers to
// (its counts set to 0xFFFF), as writers do for archives past the classic limits.
enum class ZipEnd { Classic, Zip64 };
void python_zip(const fs::path& archive, const std::vector<PyEntry>& entries,
                ZipEnd end = ZipEnd::Classic);

// Little-endian fields of an archive's bytes, `width` bytes wide, for byte surgery.
std::uint64_t get_le(const std::string& bytes, std::size_t at, int width);
void put_le(std::string& bytes, std::size_t at, int width, std::uint64_t value);

// Where the records of a finished archive stand, found by walking its bytes as the format
// lays them out, apart from the launcher's own reader: the end record whose comment ends the
// file, the Zip64 end record its locator points at, the directory's records and each entry's
// local header. Fails the test when there is no end record or a directory record is damaged.
struct ZipRecords {
    std::size_t end = 0;                  // the end record
    std::optional<std::size_t> locator;   // the Zip64 end locator, when there is one
    std::optional<std::size_t> zip64_end; // the Zip64 end record it points at
    std::size_t directory = 0;            // the first directory record
    std::size_t directory_size = 0;
    std::vector<std::size_t> central; // each directory record, in directory order
    std::vector<std::size_t> local;   // each entry's local header, in directory order
    std::vector<std::size_t> data;    // where each entry's data starts
};
ZipRecords zip_records(const std::string& bytes);

// Changes one bit of entry `entry`'s CRC-32 in its local and its directory record alike.
void flip_crc(std::string& bytes, std::size_t entry);

// Byte surgery on a finished archive, for the lies a hostile writer tells.
// Declares `size` as every entry's decompressed size, in its local and central records.
void declare_size(const fs::path& archive, std::uint32_t size);
// Turns the archive's one central-directory record into `copies` records that all point at
// the one local record, their names' last character changed to 'A', 'B', ...
void share_local_record(const fs::path& archive, int copies);

// Sets every entry's compression method, in its local and central records, to `method`
// (9 is Deflate64, which no writer here makes).
void set_method(const fs::path& archive, std::uint16_t method);

// `entries` entries, each declaring `size` zero bytes, whose local headers lie apart from each
// other (farther than an entry's local header and data take) but whose extra fields all end
// where one shared deflate stream starts: a zip bomb that overlaps only through local headers.
void shared_stream_zip(const fs::path& archive, int entries, std::uint32_t size);

// Lower-case hex SHA-256 of a file as sha256sum (coreutils) computes it.
std::string sha256_of(const fs::path& path);

// Every path under `root`, relative, sorted; directories end with "/".
std::vector<std::string> tree(const fs::path& root);

// A stand-in for the code-signature tool with its failure modes: a bundle without
// "Contents/_CodeSignature/CodeResources" is "not signed at all"; a bundle whose files no
// longer match the digests listed there fails as a broken seal; otherwise it passes. It
// appends its arguments, one per line, to `<checker>.log`.
fs::path write_seal_checker(const fs::path& dir);

// Signs a bundle for that stand-in: lists every file's digest in CodeResources.
void seal_bundle(const fs::path& bundle);

} // namespace lumbrin::test
