// Caldris preset files: the written layout, every refusal of the reader,
// descriptors that must not be read, and where and how the writer saves.
#include "src/caldris/preset_file.hpp"

#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillory::ui::caldris_presets {
namespace {

namespace params = ::caldris::params;
using TempFolder = ::quillory::testing::TemporaryFolder;
using Bytes = std::vector<std::uint8_t>;

// Tests the preset container from both ends: bytes made by the writer are checked field by field,
// and bytes built or damaged by hand are fed to the reader. The helpers nest, with blob() packing
// records into a state, container() wrapping that state with a header and chunk list, and
// write_bytes() putting the result on disk. Integers are assembled byte by byte, lowest byte
// first, so the expected layout does not depend on the host's byte order. Refusals are compared by
// their exact error text, and an accepted file must give an empty one. Each test that touches the
// disk works in its own temporary folder.
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// Joins two 32-bit reads, the low half first. There is no bounds check, so all eight bytes from at
// must exist.
std::uint64_t get_u64(const Bytes& b, std::size_t at) {
    return std::uint64_t(get_u32(b, at)) | std::uint64_t(get_u32(b, at + 4)) << 32;
}
// Overwrites four bytes in place and never grows the vector, which lets the tests damage one field
// of a finished file without moving the others.
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void set_u64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// Grows the vector first, because set_u32 only writes to bytes that already exist.
void append_u32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    set_u32(b, b.size() - 4, v);
}
void append_u64(Bytes& b, std::uint64_t v) {
    b.resize(b.size() + 8);
    set_u64(b, b.size() - 8, v);
}
void append_text(Bytes& b, std::string_view t) {
    for (const char c : t) b.push_back(std::uint8_t(c));
}

// A state blob of any version with the given records.
struct Record {
    std::uint32_t slot;
    double value;
};
// Packs a 12-byte header (magic, version, record count) and then 12 bytes per record, a 4-byte
// slot and the 8 raw bytes of the double. Nothing is validated here, so slots, values and versions
// the reader must refuse can be written too.
Bytes blob(std::uint32_t version, const std::vector<Record>& records,
           std::string_view magic = "RDLC") {
    Bytes b;
    append_text(b, magic);
    append_u32(b, version);
    append_u32(b, std::uint32_t(records.size()));
    for (const Record& r : records) {
        append_u32(b, r.slot);
        append_u64(b, std::bit_cast<std::uint64_t>(r.value));
    }
    return b;
}

// A list entry; offset and size default to the data chunk's.
struct Entry {
    std::string_view id = "Comp";
    // Left empty, these point the entry at the whole data block, so a default Entry describes a
    // correct Comp chunk and a test names only the field it wants wrong.
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> size;
};

// A container with `data` at byte 48 and the chunk list behind it.
Bytes container(const Bytes& data, const std::vector<Entry>& entries,
                std::string_view class_id = kCaldrisClassId) {
    Bytes b;
    append_text(b, "VST3");
    append_u32(b, 1);
    append_text(b, class_id);
    // The list offset. The header is 4 + 4 + 32 + 8 = 48 bytes, so the list starts right behind
    // the data, provided class_id has 32 characters.
    append_u64(b, 48 + data.size());
    b.insert(b.end(), data.begin(), data.end());
    append_text(b, "List");
    append_u32(b, std::uint32_t(entries.size()));
    for (const Entry& e : entries) {
        append_text(b, e.id);
        append_u64(b, e.offset.value_or(48));
        append_u64(b, e.size.value_or(data.size()));
    }
    return b;
}

Bytes good_file() {
    return preset_file_bytes(params::default_values());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream closes when the function returns, so the bytes are in the file before a test
    // reads it. Opening also truncates, so a shorter case leaves no tail of a longer one.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PresetFile, WrittenFileHasTheContainerLayoutAndReadsBack) {
    Values values = params::original_values();
    // Has more digits than a float can hold, so the exact comparison after reading would fail if
    // the value were narrowed on the way.
    values[11] = 0.123456789012345;
    values[94] = 0.75;
    values[158] = 0.0;
    // Slots 160 to 162 take 1.0, 0.0 and 0.5, three different values. A repeated one would make
    // the set invalid, as the "order Q, Q, R" case shows.
    values[160] = 1.0;
    values[161] = 0.0;
    values[162] = 0.5;
    ASSERT_TRUE(params::valid_values(values));

    const Bytes b = preset_file_bytes(values);
    // 48 header bytes, 612 of state (a 12-byte blob header and 50 records of 12), 8 for the list
    // tag and count, and 20 for the single entry make 688.
    ASSERT_EQ(b.size(), 688u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VST3");
    EXPECT_EQ(get_u32(b, 4), 1u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 40), kCaldrisClassId);
    EXPECT_EQ(get_u64(b, 40), 660u);
    EXPECT_EQ(Bytes(b.begin() + 48, b.begin() + 660), params::encode_state(values));
    EXPECT_EQ(std::string(b.begin() + 660, b.begin() + 664), "List");
    EXPECT_EQ(get_u32(b, 664), 1u);
    EXPECT_EQ(std::string(b.begin() + 668, b.begin() + 672), "Comp");
    EXPECT_EQ(get_u64(b, 672), 48u);
    EXPECT_EQ(get_u64(b, 680), 612u);

    TempFolder tmp;
    auto written = write_preset_file(tmp.path() / "Round.vstpreset", values);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(std::filesystem::file_size(*written), 688u);
    auto read = read_preset_file(*written);
    ASSERT_TRUE(read) << read.error();
    Values expected = values;
    // Slots 90 to 93 are not kept by a preset: whatever they held when written, they read back as
    // 0.
    for (std::uint32_t s = 90; s <= 93; ++s) expected[s] = 0.0;
    EXPECT_EQ(*read, expected);
}

TEST(PresetFile, ReaderAcceptsOrRefusesEachCase) {
    const Bytes state = params::encode_state(params::default_values());
    const Bytes info(16, 0xAB);
    Bytes with_info = info;
    with_info.insert(with_info.end(), state.begin(), state.end());
    // 129 distinct ids, all inside the file.
    std::vector<std::string> ids{"Comp"};
    // Gives "1001" to "1128", each filling the 4-byte id field and none repeated, so the number of
    // entries is the only thing that can get the 129-entry file refused.
    for (int i = 1; i < 129; ++i) ids.push_back(std::to_string(1000 + i));
    std::vector<Entry> many;
    for (const std::string& id : ids) many.push_back({id, 48, 4});
    // Entry 0 is the Comp chunk and needs the full state size; the others stay at 4 bytes. The
    // copy with 128 entries is taken after this, so it holds a readable Comp chunk as well.
    many[0].size = state.size();
    std::vector<Entry> most(many.begin(), many.begin() + 128);

    std::vector<Record> v4_records;
    for (const params::ParamDef& row : params::kParamTable) {
        v4_records.push_back({row.slot, params::default_values()[row.slot]});
    }
    // Applies one change to a fresh copy of the valid version 4 records, so no case sees another's
    // edit. The {{}} passed to container() is a list of one default entry.
    const auto v4_with = [&](std::function<void(std::vector<Record>&)> change) {
        std::vector<Record> r = v4_records;
        change(r);
        return container(blob(4, r), {{}});
    };
    const std::string ok;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected; // empty: accepted
    };
    std::string lower_id(kCaldrisClassId);
    for (char& c : lower_id) c = char(std::tolower(static_cast<unsigned char>(c)));
    Bytes truncated = good_file();
    // One byte short of the smallest container with an entry: 48 + 8 + 20 = 76.
    truncated.resize(75);
    Bytes bad_magic = good_file();
    bad_magic[0] = 'X';
    Bytes bad_version = good_file();
    set_u32(bad_version, 4, 2);
    Bytes list_low = good_file();
    set_u64(list_low, 40, 47);
    Bytes list_high = good_file();
    // The offset becomes 681, and the 8 bytes of list tag and count would end at 689 in a 688-byte
    // file.
    set_u64(list_high, 40, list_high.size() - 7);
    Bytes list_tag = good_file();
    // Byte 663 is the last letter of "List", so the tag must match in case too, unlike the class
    // id.
    list_tag[663] = 'T';
    Bytes no_entries = good_file();
    set_u32(no_entries, 664, 0);
    Bytes entries_past_end = good_file();
    // Two entries would end at 668 + 2 * 20 = 708, past the 688 bytes present.
    set_u32(entries_past_end, 664, 2);
    Bytes long_blob = blob(4, v4_records);
    // Adds the room of one more record while the stored count stays the same, so the count and the
    // blob's length disagree.
    long_blob.resize(long_blob.size() + 12);

    const std::vector<Case> cases = {
        {"written file", good_file(), ok},
        {"75 bytes", truncated, kDamaged},
        {"lower-case class id", container(state, {{}}, lower_id), ok},
        {"other class id", container(state, {{}}, "0123456789ABCDEF0123456789ABCDEF"),
         kOtherPlugin},
        {"file magic", bad_magic, kDamaged},
        {"container version", bad_version, kDamaged},
        {"list offset 47", list_low, kDamaged},
        {"list offset past the end", list_high, kDamaged},
        {"list id", list_tag, kDamaged},
        {"no entries", no_entries, kDamaged},
        {"entries past the end", entries_past_end, kDamaged},
        {"128 entries", container(state, most), ok},
        {"129 entries", container(state, many), kDamaged},
        {"chunk offset 47", container(state, {{"Comp", 47, 612}}), kDamaged},
        {"chunk past the list", container(state, {{"Comp", 48, 613}}), kDamaged},
        {"huge chunk size", container(state, {{"Comp", 48, ~std::uint64_t{0}}}), kDamaged},
        {"two Comp entries", container(state, {{}, {}}), kDamaged},
        {"two Info entries", container(with_info, {{"Info", 48, 16}, {"Info", 48, 16}}), kDamaged},
        {"extra Info chunk", container(with_info, {{"Info", 48, 16}, {"Comp", 64, 612}}), ok},
        {"overlapping chunks", container(state, {{"Info", 48, 100}, {}}), ok},
        {"no Comp chunk", container(info, {{"Info", 48, 16}}), kNoSettings},
        {"id Comq", container(state, {{"Comq", 48, 612}}), kNoSettings},
        {"blob under 12 bytes", container(Bytes(11, 0), {{}}), kDamaged},
        {"count 50, 51 records long", container(long_blob, {{}}), kDamaged},
        {"blob version 5", container(blob(5, {}), {{}}), kDamaged},
        {"193 records", container(blob(4, std::vector<Record>(193, {1, 0.0})), {{}}), kDamaged},
        {"v4 slot 100", v4_with([](auto& r) {
             // The value 0.0 is in range, so it is the slot number that gets the file refused.
             r.push_back({100, 0.0});
         }),
         kInvalidSettings},
        {"v4 value 1.0000001", v4_with([](auto& r) { r[5].value = 1.0000001; }), kInvalidSettings},
        {"v4 negative value", v4_with([](auto& r) { r[5].value = -0.0001; }), kInvalidSettings},
        {"v4 NaN", v4_with([](auto& r) { r[5].value = std::nan(""); }), kInvalidSettings},
        {"v4 slot 10 twice", v4_with([](auto& r) {
             // The table already supplies slot 10, so this is a second record for it; a duplicate
             // is refused instead of the last one winning.
             r.push_back({10, 0.5});
         }),
         kInvalidSettings},
        {"v4 slot 500", v4_with([](auto& r) {
             r.push_back({500, 0.5});
         }),
         kInvalidSettings},
        {"v2 slot 150", container(blob(2, {{2, 0.0}, {150, 0.5}}), {{}}), ok},
        {"v2 slot 161", container(blob(2, {{2, 0.0}, {161, 0.5}}), {{}}), kInvalidSettings},
        {"v2 slot 3", container(blob(2, {{3, 0.5}}), {{}}), kInvalidSettings},
        {"blob magic", container(blob(4, v4_records, "XXXX"), {{}}), "unsupported state"},
        {"order Q, Q, R", v4_with([](auto& r) {
             for (Record& rec : r) {
                 // Slot 160 keeps its default, Q, so setting 161 to 0.0 repeats Q and 162 at 0.5
                 // gives R, leaving T out.
                 if (rec.slot == 161) rec.value = 0.0;
                 if (rec.slot == 162) rec.value = 0.5;
             }
         }),
         "invalid parameter state"},
    };

    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_preset_file(c.bytes);
        // Works for accepted cases as well, since error() is an empty string on success. The same
        // bytes then go through a file, where the result must be identical.
        EXPECT_EQ(parsed.error(), c.expected);
        const std::filesystem::path path = tmp.path() / "case.vstpreset";
        write_bytes(path, c.bytes);
        EXPECT_EQ(read_preset_file(path).error(), c.expected);
    }
}

TEST(PresetFile, ReaderRefusesWhatItMustNotRead) {
    TempFolder tmp;
    const std::filesystem::path big = tmp.path() / "big.vstpreset";
    Bytes bytes = good_file();
    // One byte over the limit of 1 MiB (1,048,576). The padding follows an otherwise valid file,
    // so only the size can cause the refusal.
    bytes.resize(1'048'577, 0);
    write_bytes(big, bytes);
    const std::filesystem::path limit = tmp.path() / "limit.vstpreset";
    bytes.resize(1'048'576);
    write_bytes(limit, bytes);
    const std::filesystem::path fifo = tmp.path() / "fifo.vstpreset";
    // An ordinary blocking open of a pipe without a writer would wait forever, so a reader that
    // did so would hang here instead of failing an expectation.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path folder = tmp.path() / "folder.vstpreset";
    std::filesystem::create_directory(folder);

    struct Case {
        std::filesystem::path path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {big, kNotComplete},
        // At the limit the file is read; trailing bytes are not a chunk.
        {limit, ""},
        {fifo, kNotComplete},
        {"/dev/zero", kNotComplete},
        {folder, std::strerror(EISDIR)},
        {tmp.path() / "missing.vstpreset", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(read_preset_file(c.path).error(), c.expected);
    }
}

TEST(PresetFile, WriterPicksTheExtensionAndLeavesOnlyTheFile) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The extension is matched without regard to case and kept as typed, another extension is
    // replaced, and a missing one is added. The leading dot of ".hidden" does not begin an
    // extension.
    const Case cases[] = {
        {"X.VSTPRESET", "X.VSTPRESET"},   {"Hall.txt", "Hall.vstpreset"},
        {"Bare", "Bare.vstpreset"},       {"Two.dots.vstpreset", "Two.dots.vstpreset"},
        {".hidden", ".hidden.vstpreset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        TempFolder tmp;
        auto written = write_preset_file(tmp.path() / c.chosen, params::default_values());
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, tmp.path() / c.written);
        // Comparing the whole folder listing also proves that no temporary file stays behind.
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{c.written});
        EXPECT_TRUE(read_preset_file(*written));
    }
}

TEST(PresetFile, WriterCreatesFoldersReplacesFilesAndFailsCleanly) {
    TempFolder tmp;
    const Values defaults = params::default_values();

    // Missing folders are made.
    auto deep = write_preset_file(tmp.path() / "new" / "deeper" / "P", defaults);
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(*deep, tmp.path() / "new" / "deeper" / "P.vstpreset");

    // An existing preset is replaced.
    Values other = params::original_values();
    ASSERT_TRUE(write_preset_file(*deep, other));
    // Compares with a decoded copy of the state, not with other itself, because a round trip may
    // change slots that presets do not keep.
    EXPECT_EQ(*read_preset_file(*deep), params::decode_state(params::encode_state(other)).value());
    EXPECT_EQ(names_in(tmp.path() / "new" / "deeper"), std::vector<std::string>{"P.vstpreset"});

    // A folder that cannot be made: the system's text, nothing written.
    write_bytes(tmp.path() / "plain", {1, 2, 3});
    auto blocked = write_preset_file(tmp.path() / "plain" / "P.vstpreset", defaults);
    EXPECT_EQ(blocked.error(), std::strerror(ENOTDIR));

    // A target that cannot be replaced: the system's text, the target as it
    // was and no temporary file.
    std::filesystem::create_directories(tmp.path() / "taken.vstpreset" / "inside");
    auto taken = write_preset_file(tmp.path() / "taken.vstpreset", defaults);
    EXPECT_FALSE(taken);
    EXPECT_FALSE(taken.error().empty());
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "taken.vstpreset" / "inside"));

    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"new", "plain", "taken.vstpreset"}));

    // Values that are not a preset and paths without a file name.
    Values broken = defaults;
    // Repeats the value slot 160 has by default, which makes the set invalid. It must be refused
    // before anything is written, as the listing at the end confirms.
    broken[161] = 0.0;
    EXPECT_EQ(write_preset_file(tmp.path() / "Broken", broken).error(), kInvalidSettings);
    std::string folder_only = tmp.path().string();
    // With the trailing slash the path has an empty file name, so there is nothing to add an
    // extension to.
    folder_only.push_back('/');
    EXPECT_EQ(write_preset_file(folder_only, defaults).error(), kInvalidName);
    EXPECT_EQ(write_preset_file(tmp.path() / "..", defaults).error(), kInvalidName);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"new", "plain", "taken.vstpreset"}));
}

TEST(PresetFile, WriterReportsAFolderItMayNotWriteTo) {
    // Root can create files in a folder with mode 0555, so the expected EACCES would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempFolder tmp;
    const std::filesystem::path locked = tmp.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    auto written = write_preset_file(locked / "P", params::default_values());
    EXPECT_EQ(written.error(), std::strerror(EACCES));
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    ::chmod(locked.c_str(), 0755);
}

TEST(PresetFile, StemIsTheNameWithoutItsLastExtension) {
    EXPECT_EQ(preset_stem("/a/Hall.vstpreset"), "Hall");
    EXPECT_EQ(preset_stem("/a/Two.dots.vstpreset"), "Two.dots");
    EXPECT_EQ(preset_stem("/a/Bare"), "Bare");
    EXPECT_EQ(preset_stem("/a/"), "");
    // The byte 0xFF cannot occur in UTF-8; it is replaced by U+FFFD, whose encoding is EF BF BD,
    // so the stem is always valid text.
    EXPECT_EQ(preset_stem("/a/Bad\xff.vstpreset"), "Bad\xEF\xBF\xBD");
}

} // namespace
} // namespace quillory::ui::caldris_presets
