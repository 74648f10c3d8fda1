#pragma once
// Bytes that the build put into the binary (quillory_embed in CMake):
//
//   QUILLORY_DECLARE_EMBEDDED(font_hack)       // at namespace scope, once per TU
//   std::span<const std::uint8_t> data = QUILLORY_EMBEDDED(font_hack);

#include <cstddef>
#include <cstdint>
#include <span>

#define QUILLORY_DECLARE_EMBEDDED(name)                                                            \
    extern "C" const std::uint8_t quillory_embedded_##name##_begin[];                              \
    extern "C" const std::uint8_t quillory_embedded_##name##_end[]

#define QUILLORY_EMBEDDED(name)                                                                    \
    (std::span<const std::uint8_t>(quillory_embedded_##name##_begin,                               \
                                   static_cast<std::size_t>(quillory_embedded_##name##_end -       \
                                                            quillory_embedded_##name##_begin)))
