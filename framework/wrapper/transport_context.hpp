#pragma once
// The Transport of one piece of a host block, read from the host's process
// context.

#include <cstdint>

#include "framework/audio/transport.hpp"
#include "framework/vst3/processor.hpp"

namespace quillory::framework {

// The transport for the piece that starts piece_start samples into the
// block. context may be null (every optional field absent). Values the
// host marks valid but that cannot be used (a tempo or a time signature
// that is not above 0, positions that are not finite) are left absent.
// Allocates nothing.
Transport transport_for_piece(const vst3::ProcessContext* context, float sample_rate,
                              std::uint32_t piece_start) noexcept;

} // namespace quillory::framework
