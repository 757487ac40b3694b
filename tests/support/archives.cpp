#include "support/archives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace lumbrin::test {

fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions();
}

ToolResult run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    return test::run(argv, {.working_dir = cwd});
}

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

std::string python_bytes(std::string_view bytes) {
    std::string out = "b'";
    char hex[8];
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
        script += "    " + var + ".compress_type = " +
                  (e.method >= 0 ? std::to_string(e.method)
                   : e.deflate   ? "zipfile.ZIP_DEFLATED"
                                 : "zipfile.ZIP_STORED") +
                  "\n";
        script += "    z.writestr(" + var + ", " + python_bytes(e.data) + ")\n";
    }
    script += "data = open(sys.argv[1], 'rb').read()\n"
              "for old, new in patches:\n"
              "    data = data.replace(old, new)\n";
    if (end == ZipEnd::Zip64)
        script += "assert data[-22:-18] == b'PK\\x05\\x06'\n"
                  "data = data[:-14] + b'\\xff' * 4 + data[-10:]\n";
    script += "open(sys.argv[1], 'wb').write(data)\n";
    auto script_path = archive.parent_path() / (archive.filename().string() + ".py");
    write_file(script_path, script);
    auto result =
        run_tool({"python3", script_path.string(), archive.string()}, archive.parent_path());
    ASSERT_EQ(result.status, 0) << result.output << "\n" << script;
    fs::remove(script_path);
}

namespace {

std::uint32_t get_le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

void put_le(std::string& bytes, std::size_t at, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i, value >>= 8)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
}

// Where the end record and the central directory are.
struct Layout {
    std::size_t end;
    std::size_t directory;
    std::size_t directory_size;
};

Layout layout_of(const std::string& bytes) {
    std::size_t end = bytes.size() - 22;
    EXPECT_EQ(get_le(bytes, end, 4), 0x06054b50u) << "an archive without an end comment";
    return {end, get_le(bytes, end + 16, 4), get_le(bytes, end + 12, 4)};
}

} // namespace

void declare_size(const fs::path& archive, std::uint32_t size) {
    auto bytes = read_file(archive);
    auto layout = layout_of(bytes);
    for (std::size_t at = layout.directory; at < layout.directory + layout.directory_size;) {
        put_le(bytes, at + 24, 4, size);
        put_le(bytes, get_le(bytes, at + 42, 4) + 22, 4, size);
        at +=
            46 + get_le(bytes, at + 28, 2) + get_le(bytes, at + 30, 2) + get_le(bytes, at + 32, 2);
    }
    write_file(archive, bytes);
}

void share_local_record(const fs::path& archive, int copies) {
    auto bytes = read_file(archive);
    auto layout = layout_of(bytes);
    auto record = bytes.substr(layout.directory, layout.directory_size);
    std::size_t last = 46 + get_le(record, 28, 2) - 1;
    std::string directory;
    for (int i = 0; i < copies; ++i) {
        record[last] = static_cast<char>('A' + i);
        directory += record;
    }
    auto end = bytes.substr(layout.end);
    put_le(end, 8, 2, static_cast<std::uint32_t>(copies));
    put_le(end, 10, 2, static_cast<std::uint32_t>(copies));
    put_le(end, 12, 4, static_cast<std::uint32_t>(directory.size()));
    write_file(archive, bytes.substr(0, layout.directory) + directory + end);
}

void set_method(const fs::path& archive, std::uint16_t method) {
    auto bytes = read_file(archive);
    auto layout = layout_of(bytes);
    for (std::size_t at = layout.directory; at < layout.directory + layout.directory_size;) {
        put_le(bytes, at + 10, 2, method);
        put_le(bytes, get_le(bytes, at + 42, 4) + 8, 2, method);
        at +=
            46 + get_le(bytes, at + 28, 2) + get_le(bytes, at + 30, 2) + get_le(bytes, at + 32, 2);
    }
    write_file(archive, bytes);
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
    return result.output.substr(0, 64);
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).string();
        paths.push_back(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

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
