#include "support/archives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lumbrin::test {

// Follows symbolic links, so a link reports the mode of its target.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions();
}

ToolResult run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    return test::run(argv, {.working_dir = cwd});
}

// Paths are resolved against `cwd` and stored as given, so relative ones give relative entry
// names. The ASSERT returns from this helper only; the calling test goes on unless it checks for
// the failure.
void info_zip(const fs::path& cwd, const std::vector<std::string>& options, const fs::path& archive,
              const std::vector<std::string>& paths) {
    std::vector<std::string> argv{"zip", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(archive.string());
    argv.insert(argv.end(), paths.begin(), paths.end());
    auto result = run_tool(argv, cwd);
    ASSERT_EQ(result.status, 0) << result.output;
}

namespace {

// Escapes every byte, so quotes, newlines and NULs cannot break the script: "A" followed by a NUL
// becomes b'\x41\x00'.
std::string python_bytes(std::string_view bytes) {
    std::string out = "b'";
    char hex[8];
    // Unsigned, because a negative char would be widened and print as ffffff.. instead of two
    // digits.
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out + "'";
}

} // namespace

void python_zip(const fs::path& archive, const std::vector<PyEntry>& entries, ZipEnd end) {
    // zipfile cuts names at a NUL, so such names are written with a same-length stand-in and
    // patched in the finished file (the name is not covered by any checksum).
    std::string script = "import struct, sys, zipfile\n"
                         "patches = []\n";
    // zipfile writes the Zip64 end records once the entry count exceeds this limit, so this takes
    // at least two entries.
    if (end == ZipEnd::Zip64)
        script += "zipfile.ZIP_FILECOUNT_LIMIT = 1\n";
    script += "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    int n = 0;
    for (const auto& e : entries) {
        std::string name = e.name;
        if (name.find('\0') != std::string::npos) {
            std::string stand_in = name;
            std::replace(stand_in.begin(), stand_in.end(), '\0', '#');
            script += "    patches.append((" + python_bytes(stand_in) + ", " + python_bytes(name) +
                      "))\n";
            name = stand_in;
        }
        auto var = "i" + std::to_string(n++);
        script += "    " + var + " = zipfile.ZipInfo(" + python_bytes(name) +
                  ".decode('utf-8', 'surrogateescape'), (2024, 5, 1, 12, 0, 0))\n";
        script += "    " + var + ".create_system = " + std::to_string(e.create_system) + "\n";
        // zipfile turns attributes of 0 into 0600; a stand-in value is patched back to 0.
        if (e.external_attr == 0) {
            auto stand_in = std::to_string(0x5EA10000u + static_cast<unsigned>(n));
            script += "    patches.append((struct.pack('<I', " + stand_in + "), b'\\0' * 4))\n";
            script += "    " + var + ".external_attr = " + stand_in + "\n";
        } else {
            script += "    " + var + ".external_attr = " + std::to_string(e.external_attr) + "\n";
        }
        // An explicit method number wins over the `deflate` flag; a negative one leaves the choice
        // to the flag.
        script += "    " + var + ".compress_type = " +
                  (e.method >= 0 ? std::to_string(e.method)
                   : e.deflate   ? "zipfile.ZIP_DEFLATED"
                                 : "zipfile.ZIP_STORED") +
                  "\n";
        script += "    z.writestr(" + var + ", " + python_bytes(e.data) + ")\n";
    }
    // Patching waits until the archive is closed, as the directory is written then. Each
    // replacement is as long as what it replaces, so no offset moves, but it applies to the whole
    // file, entry data included.
    script += "data = open(sys.argv[1], 'rb').read()\n"
              "for old, new in patches:\n"
              "    data = data.replace(old, new)\n";
    // zipfile leaves the small counts in the ordinary end record. This sets both 16-bit counts,
    // bytes 8 to 11 of the 22, to 0xFFFF, which sends a reader to the Zip64 record. The assert
    // makes sure no archive comment shifts those positions.
    if (end == ZipEnd::Zip64)
        script += "assert data[-22:-18] == b'PK\\x05\\x06'\n"
                  "data = data[:-14] + b'\\xff' * 4 + data[-10:]\n";
    script += "open(sys.argv[1], 'wb').write(data)\n";
    auto script_path = archive.parent_path() / (archive.filename().string() + ".py");
    write_file(script_path, script);
    auto result =
        run_tool({"python3", script_path.string(), archive.string()}, archive.parent_path());
    // Returns before the removal below, so a failed script stays beside the archive.
    ASSERT_EQ(result.status, 0) << result.output << "\n" << script;
    fs::remove(script_path);
}

// Reads from the highest byte down: 34 12 at width 2 gives 0x1234. The caller keeps `at + width`
// within the string and `width` at 8 or less.
std::uint64_t get_le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Overwrites in place, low byte first, and drops the bits that do not fit: 0x12345 at width 2 is
// stored as 45 23.
void put_le(std::string& bytes, std::size_t at, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
}

// Finds the end record, takes the directory's place from it and walks the directory. `central`,
// `local` and `data` grow together, so one index names the same entry in all three. Without an end
// record the test is marked failed and the result is empty.
ZipRecords zip_records(const std::string& bytes) {
    ZipRecords records;
    const std::string end_signature("PK\x05\x06", 4);
    std::size_t end = std::string::npos;
    // Searches backwards from the last place the 22-byte record fits. The added 1 is undone by the
    // decrement in the condition; input under 22 bytes skips the loop.
    for (std::size_t pos = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; pos-- > 0;) {
        // A signature alone could be chance bytes or part of a comment, so the record's comment
        // length must also reach exactly to the end of the file.
        if (bytes.compare(pos, 4, end_signature) == 0 &&
            pos + 22 + get_le(bytes, pos + 20, 2) == bytes.size()) {
            end = pos;
            break;
        }
    }
    EXPECT_NE(end, std::string::npos) << "no end record ends the archive";
    if (end == std::string::npos)
        return records;
    records.end = end;
    std::uint64_t entries = get_le(bytes, end + 10, 2);
    records.directory_size = get_le(bytes, end + 12, 4);
    records.directory = get_le(bytes, end + 16, 4);
    // The 20-byte Zip64 locator stands directly before the end record. When it is there, the
    // 64-bit values replace all three read above.
    if (end >= 20 && bytes.compare(end - 20, 4, std::string("PK\x06\x07", 4)) == 0) {
        records.locator = end - 20;
        records.zip64_end = get_le(bytes, *records.locator + 8, 8);
        EXPECT_EQ(bytes.compare(*records.zip64_end, 4, std::string("PK\x06\x06", 4)), 0);
        entries = get_le(bytes, *records.zip64_end + 32, 8);
        records.directory_size = get_le(bytes, *records.zip64_end + 40, 8);
        records.directory = get_le(bytes, *records.zip64_end + 48, 8);
    }
    const std::string central_signature("PK\x01\x02", 4);
    for (std::size_t at = records.directory; records.central.size() < entries;) {
        EXPECT_EQ(bytes.compare(at, 4, central_signature), 0) << "a damaged directory record";
        if (bytes.compare(at, 4, central_signature) != 0)
            break;
        std::size_t name = get_le(bytes, at + 28, 2);
        std::size_t extra = get_le(bytes, at + 30, 2);
        std::uint64_t local = get_le(bytes, at + 42, 4);
        if (local == 0xFFFFFFFF) {
            // The offset then stands in the Zip64 extra field, after any sizes also deferred.
            for (std::size_t field = at + 46 + name; field + 4 <= at + 46 + name + extra;
                 field += 4 + get_le(bytes, field + 2, 2)) {
                if (get_le(bytes, field, 2) != 0x0001)
                    continue;
                // Skips the field's id and length, then 8 bytes for each deferred size. With both
                // sizes deferred the offset is at field + 4 + 8 + 8 = field + 20.
                std::size_t value = field + 4;
                value += get_le(bytes, at + 24, 4) == 0xFFFFFFFF ? 8 : 0;
                value += get_le(bytes, at + 20, 4) == 0xFFFFFFFF ? 8 : 0;
                local = get_le(bytes, value, 8);
            }
        }
        records.central.push_back(at);
        records.local.push_back(local);
        // Uses the local header's own name and extra lengths, which may differ from the
        // directory's. With a 3-byte name and no extra field the data begins at local + 33.
        records.data.push_back(local + 30 + get_le(bytes, local + 26, 2) +
                               get_le(bytes, local + 28, 2));
        at += 46 + name + extra + get_le(bytes, at + 32, 2);
    }
    return records;
}

// Changes the same bit in both copies of the checksum, so they still agree with each other but no
// longer with the data. A second call restores them; an entry number out of range throws.
void flip_crc(std::string& bytes, std::size_t entry) {
    auto records = zip_records(bytes);
    bytes[records.local.at(entry) + 14] ^= 1;
    bytes[records.central.at(entry) + 16] ^= 1;
}

namespace {

// Sets a field of every entry, `width` bytes at `central_at` of its directory record and at
// `local_at` of its local header.
void set_in_every_entry(const fs::path& archive, std::size_t central_at, std::size_t local_at,
                        int width, std::uint64_t value) {
    auto bytes = read_file(archive);
    auto records = zip_records(bytes);
    // Same-width writes keep the records where they are, so the offsets found above hold for the
    // whole loop.
    for (std::size_t i = 0; i < records.central.size(); ++i) {
        put_le(bytes, records.central[i] + central_at, width, value);
        put_le(bytes, records.local[i] + local_at, width, value);
    }
    write_file(archive, bytes);
}

} // namespace

// Changes the uncompressed size in both records and leaves the stored data and compressed size
// alone.
void declare_size(const fs::path& archive, std::uint32_t size) {
    set_in_every_entry(archive, 24, 22, 4, size);
}

// Expects an archive of one entry with a non-empty name, since the whole directory is taken as the
// record to repeat. The copies differ in the last byte of the name, A, B, C and so on, and all
// point at the same local header.
void share_local_record(const fs::path& archive, int copies) {
    auto bytes = read_file(archive);
    auto records = zip_records(bytes);
    auto record = bytes.substr(records.directory, records.directory_size);
    std::size_t last = 46 + get_le(record, 28, 2) - 1;
    std::string directory;
    for (int i = 0; i < copies; ++i) {
        record[last] = static_cast<char>('A' + i);
        directory += record;
    }
    // The directory still begins at the same offset, so only the two counts and its size need
    // updating.
    auto end = bytes.substr(records.end);
    put_le(end, 8, 2, static_cast<std::uint32_t>(copies));
    put_le(end, 10, 2, static_cast<std::uint32_t>(copies));
    put_le(end, 12, 4, static_cast<std::uint32_t>(directory.size()));
    write_file(archive, bytes.substr(0, records.directory) + directory + end);
}

// Relabels the entries without repacking them: the data keeps its old encoding.
void set_method(const fs::path& archive, std::uint16_t method) {
    set_in_every_entry(archive, 10, 8, 2, method);
}

void shared_stream_zip(const fs::path& archive, int entries, std::uint32_t size) {
    // Each local header's extra field is one opaque field running up to the shared stream, so
    // it holds the headers after it and still parses as an extra field.
    static constexpr std::string_view script = R"(import struct, sys, zlib
n, size = int(sys.argv[2]), int(sys.argv[3])
content = bytes(size)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
data = packer.compress(content) + packer.flush()
crc = zlib.crc32(content)
spacing = 30 + 3 + 4 + len(data) + 64
start = n * spacing
out, central = bytearray(), bytearray()
for i in range(n):
    name = b'f%02d' % i
    offset = len(out)
    payload = start - (offset + 30 + len(name) + 4)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x5821, crc, len(data), size,
                       len(name), 4 + payload) + name + struct.pack('<HH', 0xCAFE, payload)
    out += bytes((i + 1) * spacing - len(out))
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x0314, 20, 0, 8, 0, 0x5821, crc,
                           len(data), size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
out += data
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(central), len(out), 0)
open(sys.argv[1], 'wb').write(out + central + end)
)";
    auto script_path = archive.parent_path() / (archive.filename().string() + ".py");
    write_file(script_path, script);
    auto result = run_tool({"python3", script_path.string(), archive.string(),
                            std::to_string(entries), std::to_string(size)},
                           archive.parent_path());
    ASSERT_EQ(result.status, 0) << result.output;
    fs::remove(script_path);
}

std::string sha256_of(const fs::path& path) {
    auto result = run_tool({"sha256sum", "-b", path.string()}, path.parent_path());
    // A Mac may have no sha256sum; Perl's shasum, which it has, prints the same line.
    if (result.status == -1)
        result = run_tool({"shasum", "-a", "256", "-b", path.string()}, path.parent_path());
    EXPECT_EQ(result.status, 0) << result.output;
    // The line starts with the digest, 64 hex digits, followed by the file name.
    return result.output.substr(0, 64);
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).string();
        // is_directory() follows links, so the second test keeps a link to a directory from being
        // marked with a slash.
        paths.push_back(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
    }
    // Directory iteration has no set order; sorting lets tests compare against a fixed list.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The script takes the bundle from its fourth argument and appends its arguments, one per line, to
// codesign.log beside itself. It changes into the bundle before checking because the listing's
// paths are relative to it. The mode passed at the end makes it executable.
fs::path write_seal_checker(const fs::path& dir) {
    auto checker = dir / "codesign";
    write_file(checker, R"(#!/bin/sh
printf '%s\n' "$@" >> "$0.log"
bundle="$4"
seal="$bundle/Contents/_CodeSignature/CodeResources"
if [ ! -f "$seal" ]; then
    echo "$bundle: code object is not signed at all" >&2
    exit 1
fi
cd "$bundle" || exit 1
# GNU's sha256sum, or on a Mac (which may lack it) Perl's shasum: both read the listing.
check="sha256sum --quiet --check"
command -v sha256sum >/dev/null 2>&1 || check="shasum -a 256 --check"
if ! $check "Contents/_CodeSignature/CodeResources" >/dev/null 2>&1; then
    echo "$bundle: a sealed resource is missing or invalid" >&2
    exit 1
fi
exit 0
)",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return checker;
}

// Writes lines in the form sha256sum --check reads: digest, space, asterisk, relative path. The
// seal is written after the walk, so a bundle without one does not list it; an existing seal would
// be listed with a digest that the rewrite makes stale. Files added later are not in the listing,
// so the checker does not notice them.
void seal_bundle(const fs::path& bundle) {
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        if (!entry.is_regular_file())
            continue;
        auto relative = fs::relative(entry.path(), bundle);
        listing += sha256_of(entry.path()) + " *" + relative.string() + "\n";
    }
    write_file(bundle / "Contents/_CodeSignature/CodeResources", listing);
}

} // namespace lumbrin::test
