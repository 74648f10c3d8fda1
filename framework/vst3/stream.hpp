// Byte streams that the host hands to the state calls.
#pragma once

#include "framework/vst3/funknown.hpp"

namespace quillory::vst3 {

class IBStream : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // The count out-pointers of read and write and seek's result may be null.
    virtual tresult read(void* buffer, int32 num_bytes, int32* num_bytes_read) = 0;
    virtual tresult write(void* buffer, int32 num_bytes, int32* num_bytes_written) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

} // namespace quillory::vst3
