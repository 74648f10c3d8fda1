// State save and restore through the host's byte stream.
#include <xmmintrin.h>

#include <limits>
#include <string>

#include "framework/log/log.hpp"
#include "framework/view/view_tasks.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {
namespace {

// Equals the VST3 restart flag of the same name, 1 << 3; it travels in the RestartTask.
constexpr std::int32_t kLatencyChanged = 8;

// Holds a reference to the host's stream for the call.
class StreamRef {
  public:
    explicit StreamRef(vst3::IBStream& stream) : stream_(stream) { stream_.addRef(); }
    ~StreamRef() { stream_.release(); }
    StreamRef(const StreamRef&) = delete;
    StreamRef& operator=(const StreamRef&) = delete;

  private:
    vst3::IBStream& stream_;
};

} // namespace

// Serializes the whole record before the first write, so a failure while building the text leaves
// the stream untouched. A write that fails midway returns kResultFalse with the earlier chunks
// already in the stream.
vst3::tresult WrapperInner::get_state(vst3::IBStream& stream) noexcept {
    StreamRef hold(stream);
    try {
        std::lock_guard calls(state_call_mutex_);
        const std::string text = serialize_object(*params_, registry_->params_by_id()).serialize();
        // Streams may take fewer bytes than offered: write until all are taken,
        // and report a stream that takes none or fails.
        std::size_t written = 0;
        while (written < text.size()) {
            // The stream counts in 32 bits, so longer text is split: 3221225472 bytes would be
            // offered as 2147483647, then 1073741825.
            const auto chunk = static_cast<vst3::int32>(std::min<std::size_t>(
                text.size() - written, std::numeric_limits<vst3::int32>::max()));
            vst3::int32 count = 0;
            const vst3::tresult result =
                stream.write(const_cast<char*>(text.data() + written), chunk, &count);
            // A count of zero would repeat this loop forever, and one above chunk would carry
            // written past the end of the text.
            if (result != vst3::kResultOk || count <= 0 || count > chunk) return vst3::kResultFalse;
            written += static_cast<std::size_t>(count);
        }
        return vst3::kResultOk;
    } catch (const std::exception& e) {
        // The method is noexcept, so an exception that got past these handlers would end the host
        // process.
        log::error("quillory::wrapper", "getState failed: {}", e.what());
    } catch (...) {
        log::error("quillory::wrapper", "getState failed");
    }
    return vst3::kResultFalse;
}

vst3::tresult WrapperInner::set_state(vst3::IBStream& stream) noexcept {
    StreamRef hold(stream);
    try {
        std::lock_guard calls(state_call_mutex_);
        // Measures what is left from the current position and then returns there: position 100 and
        // end 1100 give a length of 1000. Bytes before the position are not read.
        vst3::int64 position = 0, end = 0;
        if (stream.tell(&position) != vst3::kResultOk) return vst3::kResultFalse;
        if (stream.seek(0, vst3::IBStream::kIBSeekEnd, &end) != vst3::kResultOk)
            return vst3::kResultFalse;
        if (stream.seek(position, vst3::IBStream::kIBSeekSet, nullptr) != vst3::kResultOk)
            return vst3::kResultFalse;
        const vst3::int64 length = end - position;
        // Checked before the buffer is allocated. The upper limit, 67108864 bytes, also keeps the
        // narrowing to int32 in the read loop lossless.
        if (position < 0 || length <= 0 || length > kMaxStateBytes) return vst3::kResultFalse;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            vst3::int32 count = 0;
            const auto want = static_cast<vst3::int32>(bytes.size() - got);
            // Short reads are fine and the loop asks for the rest; a stream that runs dry before
            // length bytes fails the load.
            if (stream.read(bytes.data() + got, want, &count) != vst3::kResultOk || count <= 0 ||
                count > want) {
                return vst3::kResultFalse;
            }
            got += static_cast<std::size_t>(count);
        }
        // Parsing finishes before any parameter is touched, so a malformed record leaves the
        // instance as it was.
        std::optional<PluginState> state = deserialize_json(bytes);
        if (!state) return vst3::kResultFalse;
        return set_state_inner(*state) ? vst3::kResultOk : vst3::kResultFalse;
    } catch (const std::exception& e) {
        log::error("quillory::wrapper", "setState failed: {}", e.what());
    } catch (...) {
        log::error("quillory::wrapper", "setState failed");
    }
    return vst3::kResultFalse;
}

// Returns false only when the audio side could not be built; the loaded parameters and fields stay
// in place then, with no rollback. Other exceptions pass to the caller.
bool WrapperInner::set_state_inner(PluginState& state) {
    // Noted before the locks: the editor mutex is never taken under them.
    const std::optional<LogicalSize> editor_before = visible_editor_size(*this);
    // Stays false without a buffer configuration. The latency is then not published, as its
    // initial 0 would replace the current value.
    bool rebuilt = false;
    bool success = true;
    std::uint32_t latency = 0;
    {
        std::lock_guard state_lock(state_mutex);
        const auto config = buffer_config();
        plugin->filter_state(state);
        for (const auto& [id, value] : state.params) {
            const std::optional<ParamPtr> param = registry_->param_by_id(id);
            // Ids the registry doesn't know are skipped, and parameters missing from the record
            // keep their values.
            if (!param) continue;
            apply_saved_value(*param, value);
            if (config) param->update_smoother(config->sample_rate, true);
        }
        params_->deserialize_fields(state.fields);
        // Drops values parked before or during the load, which would otherwise be applied over the
        // restored ones.
        registry_->clear_controller_values();
        if (config) {
            // Taken inside state_mutex; code that needs both locks must keep this order to avoid a
            // deadlock.
            std::lock_guard lock(plugin_lock);
            rebuilt = true;
            bool built = false;
            // Caught here so that a throwing build takes the same path as one returning false, and
            // the latency is still published.
            try {
                built = plugin->build_audio(*config);
            } catch (...) {
                built = false;
            }
            if (!built) {
                // With 512 published before, a failed build changes the latency to 0 and so still
                // schedules a restart.
                recorded_latency = 0;
                success = false;
            } else {
                recorded_latency = plugin->latency();
                // The flush-to-zero mode belongs to the calling thread, which may be the host's,
                // so it is switched back off after the reset unless it was already on.
                const bool ftz_was_on = _MM_GET_FLUSH_ZERO_MODE() == _MM_FLUSH_ZERO_ON;
                _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
                plugin->audio()->reset();
                if (!ftz_was_on) _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_OFF);
            }
            // Copied while plugin_lock is held, because publishing happens after its release.
            latency = recorded_latency;
        }
    }
    // Both locks are released: the tasks may run right here on the main thread.
    if (rebuilt && publish_latency(latency)) schedule_gui(RestartTask{kLatencyChanged});
    // The editor rereads every value; when the load changed the size it
    // wants (other modules switched on), the host is asked once to resize.
    if (success) {
        schedule_gui(ParamValuesChangedTask{});
        if (editor_wants_resize(*this, editor_before)) schedule_gui(ResizeRequestTask{});
    }
    return success;
}

} // namespace quillory::framework
