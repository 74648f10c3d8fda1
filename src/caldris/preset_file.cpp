/*
 * Builds and parses VST3 preset containers around the state blob and moves them to and from disk.
 * A save goes from the chosen path and checked values through preset_file_bytes to the framework's
 * save_file. A load collects a bounded number of bytes in read_preset_file and hands them to
 * parse_preset_file, which works on memory alone. The parser's order matters: container, entries,
 * blob header, then records, because the byte readers check no bounds and each step relies on
 * ranges established before it. Failures are returned as an Error, and the calls share no mutable
 * state.
 */
#include "src/caldris/preset_file.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory::ui::caldris_presets {

namespace params = ::caldris::params;
using framework::files::Error;
using framework::files::Result;

namespace {

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kListHeaderSize = 8;
constexpr std::size_t kEntrySize = 20;
constexpr std::size_t kMinFileSize = kHeaderSize + kListHeaderSize + kEntrySize; // 76
constexpr std::uint32_t kMaxEntries = 128;
constexpr std::size_t kBlobHeaderSize = 12;
// A record is a 32-bit slot number followed directly by its 64-bit value, so the value sits at an
// offset of 4 and is not aligned to 8.
constexpr std::size_t kRecordSize = 12;
constexpr std::uint32_t kMaxRecords = 192;

// Assembles the number byte by byte, so neither the host's byte order nor the alignment of the
// offset matters. There is no bounds check: the caller must have shown that at + 4 lies within the
// span.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint64_t(u32(b, at)) | std::uint64_t(u32(b, at + 4)) << 32;
}

double f64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::bit_cast<double>(u64(b, at));
}

// Compares exactly four bytes, so the tag must have at least four characters and the caller must
// know that four bytes exist at the offset.
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
    return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

// The file is laid out into a buffer of its final size.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}

void put_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}

void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = std::uint8_t(text[i]);
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool is_table_slot(std::uint32_t slot) {
    return params::row_of(slot) != nullptr;
}

// Slots of earlier generations that only blobs of versions 1 to 3 carry.
bool is_retired_slot(std::uint32_t s) {
    return (s >= 100 && s <= 105) || s == 110 || s == 111 || s == 120 || s == 121 ||
           (s >= 130 && s <= 135) || (s >= 143 && s <= 146) || (s >= 150 && s <= 156);
}

// The reader's own check of every record before the decoder sees the blob:
// known slots only, each once, every value finite and within 0..1; older
// blobs must not carry the engine or the order, which are derived from
// their legacy slots.
bool records_acceptable(std::span<const std::uint8_t> blob, std::uint32_t version,
                        std::uint32_t count) {
    std::array<bool, params::kSlotCount> seen{};
    for (std::uint32_t i = 0; i < count; ++i) {
        // Record i starts at 12 + 12 * i, so record 2 is at 36. The caller must have matched the
        // blob's size to the count first, as nothing here checks it.
        const std::size_t at = kBlobHeaderSize + kRecordSize * i;
        const std::uint32_t slot = u32(blob, at);
        const double value = f64(blob, at + 4);
        if (version == 4) {
            if (!is_table_slot(slot)) return false;
        } else {
            if (!is_table_slot(slot) && !is_retired_slot(slot)) return false;
            if (slot == params::slot::kEngine ||
                (slot >= params::slot::kOrderFirst && slot < params::slot::kOrderFirst + 3)) {
                return false;
            }
        }
        // Table and retired slots are all below 192.
        if (seen[slot]) return false;
        seen[slot] = true;
        // The range comparisons are both false for a NaN, so isfinite is what refuses it.
        if (!std::isfinite(value) || value < 0.0 || value > 1.0) return false;
    }
    return true;
}

Error system_error(int code) {
    return Error{std::strerror(code)};
}

} // namespace

std::vector<std::uint8_t> preset_file_bytes(const Values& values) {
    const std::vector<std::uint8_t> blob = params::encode_state(values);
    // The list follows the blob directly. A blob of 612 bytes puts it at 660, and 8 + 20 more
    // bytes end the file at 688.
    const std::size_t list = kHeaderSize + blob.size();
    std::vector<std::uint8_t> out(list + kListHeaderSize + kEntrySize);
    put_text(out, 0, "VST3");
    put_u32(out, 4, 1);
    put_text(out, 8, kCaldrisClassId);
    put_u64(out, 40, list);
    std::copy(blob.begin(), blob.end(), out.begin() + kHeaderSize);
    put_text(out, list, "List");
    put_u32(out, list + 4, 1);
    put_text(out, list + 8, "Comp");
    put_u64(out, list + 12, kHeaderSize);
    put_u64(out, list + 20, blob.size());
    return out;
}

Result<Values> parse_preset_file(std::span<const std::uint8_t> b) {
    const std::size_t length = b.size();
    // The lower bound covers the header reads below and keeps length - kListHeaderSize from
    // wrapping around zero.
    if (length < kMinFileSize || length > kMaxPresetFileSize) return Error{kDamaged};
    if (!tag_is(b, 0, "VST3") || u32(b, 4) != 1) return Error{kDamaged};
    for (std::size_t i = 0; i < kCaldrisClassId.size(); ++i) {
        if (fold(char(b[8 + i])) != fold(kCaldrisClassId[i])) return Error{kOtherPlugin};
    }

    const std::uint64_t list = u64(b, 40);
    // The 64-bit offset is compared with a reduced length instead of being added to, since list +
    // 8 could wrap for a huge offset and pass.
    if (list < kHeaderSize || list > length - kListHeaderSize) return Error{kDamaged};
    if (!tag_is(b, list, "List")) return Error{kDamaged};
    const std::uint32_t count = u32(b, list + 4);
    if (count < 1 || count > kMaxEntries) return Error{kDamaged};
    // The subtraction cannot wrap after the check on the list offset. Bytes may follow the last
    // entry, but the entries themselves must fit: three need 60 bytes after the list header.
    if (std::uint64_t(count) * kEntrySize > length - kListHeaderSize - list) return Error{kDamaged};

    std::optional<std::span<const std::uint8_t>> settings;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t e = 0; e < count; ++e) {
        const std::size_t at = list + kListHeaderSize + kEntrySize * e;
        const std::uint32_t id = u32(b, at);
        const std::uint64_t offset = u64(b, at + 4);
        const std::uint64_t size = u64(b, at + 12);
        // A chunk must lie between the header and the list. Testing offset > list first keeps list
        // - offset from wrapping, and comparing the size with that difference avoids an
        // overflowing offset + size.
        if (offset < kHeaderSize || offset > list || size > list - offset) return Error{kDamaged};
        for (const std::uint32_t seen : ids) {
            // A repeated id is refused whatever its tag, so "Comp" can match once at most. The
            // linear search stays small because there are at most 128 entries.
            if (seen == id) return Error{kDamaged};
        }
        ids.push_back(id);
        // The loop goes on after a match, so a bad entry behind the settings still refuses the
        // file.
        if (tag_is(b, at, "Comp")) settings = b.subspan(offset, size);
    }
    if (!settings) return Error{kNoSettings};

    const std::span<const std::uint8_t> blob = *settings;
    if (blob.size() < kBlobHeaderSize) return Error{kDamaged};
    const std::uint32_t version = u32(blob, 4);
    const std::uint32_t records = u32(blob, 8);
    if (version < 1 || version > 4 || records > kMaxRecords) return Error{kDamaged};
    // The size must match exactly, with no trailing bytes: 50 records need 12 + 12 * 50 = 612.
    // This is also the precondition of records_acceptable.
    if (blob.size() != kBlobHeaderSize + kRecordSize * std::size_t(records)) return Error{kDamaged};
    if (!records_acceptable(blob, version, records)) return Error{kInvalidSettings};

    ::caldris::Result<Values> decoded = params::decode_state(blob);
    if (!decoded) return Error{decoded.error()};
    return std::move(decoded).value();
}

Result<Values> read_preset_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK opening a FIFO would wait for a writer; the checks
    // on the opened descriptor keep a FIFO or a device from being read.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return system_error(errno);
    // Closes the descriptor on each return below. The error returns read errno before this
    // destructor runs, so close cannot replace the code they report.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{kNotComplete};
    if (st.st_size > off_t(kMaxPresetFileSize)) return Error{kNotComplete};

    // One byte more than the limit tells a file that grew since fstat.
    std::vector<std::uint8_t> bytes(kMaxPresetFileSize + 1);
    std::size_t have = 0;
    // A read may deliver less than was asked for, so the loop runs until end of file or a full
    // buffer. A full buffer is one byte over the limit, which parse_preset_file refuses by its
    // length.
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        have += std::size_t(n);
    }
    bytes.resize(have);
    return parse_preset_file(bytes);
}

std::filesystem::path preset_save_path(const std::filesystem::path& chosen) {
    std::filesystem::path out = chosen;
    const std::string ext = out.extension().string();
    std::string folded;
    for (const char c : ext) folded.push_back(fold(c));
    // Only the last extension is replaced: "lead.wav" becomes "lead.vstpreset" and "pad.v2"
    // becomes "pad.vstpreset", while "lead.VSTPRESET" stays as it is.
    if (folded != ".vstpreset") out.replace_extension(".vstpreset");
    return out;
}

Result<std::filesystem::path> write_preset_file(const std::filesystem::path& chosen,
                                                const Values& values) {
    // A path without a file name names no file to write.
    const std::filesystem::path chosen_name = chosen.filename();
    // This must look at the chosen path, because adding the extension would give even "folder/" a
    // file name, ".vstpreset".
    if (chosen_name.empty() || chosen_name == "..") return Error{kInvalidName};

    const std::filesystem::path path = preset_save_path(chosen);
    // Checked before the folder is made, so refused values leave nothing new on disk.
    if (!params::valid_values(values)) return Error{kInvalidSettings};
    const std::vector<std::uint8_t> bytes = preset_file_bytes(values);

    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent path, which stands for the current directory.
    if (folder.empty()) folder = ".";
    if (const auto made = framework::files::ensure_folder(folder); !made) {
        return Error{made.error()};
    }

    const std::string name = path.filename().string();
    if (!framework::files::is_safe_file_name(name)) return Error{kInvalidName};
    framework::files::SaveOptions options;
    options.mode = framework::files::SaveMode::Replace;
    options.temp_prefix = framework::files::valid_utf8(name) + ".tmp.";
    auto saved = framework::files::save_file(
        folder, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        options);
    if (!saved) return Error{saved.error()};
    return path;
}

std::string preset_stem(const std::filesystem::path& path) {
    if (!path.has_filename()) return {};
    return framework::files::valid_utf8(path.stem().native());
}

} // namespace quillory::ui::caldris_presets
