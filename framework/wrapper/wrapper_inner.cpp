#include "framework/wrapper/wrapper_inner.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "framework/log/log.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/view_tasks.hpp"
#include "framework/wrapper/com.hpp"

namespace quillory::framework {

void ComponentHandlerSlot::set(vst3::IComponentHandler* handler) {
    if (handler != nullptr) handler->addRef();
    vst3::IComponentHandler* previous = nullptr;
    {
        std::unique_lock lock(mutex_);
        previous = handler_;
        handler_ = handler;
    }
    if (previous != nullptr) previous->release();
}

vst3::IComponentHandler* ComponentHandlerSlot::acquire() const {
    std::shared_lock lock(mutex_);
    if (handler_ != nullptr) handler_->addRef();
    return handler_;
}

bool ComponentHandlerSlot::is_set() const {
    std::shared_lock lock(mutex_);
    return handler_ != nullptr;
}

// The object registered with the host's Linux run loop: when the wake-up
// descriptor turns readable the host calls it on its main thread, and it
// runs the instance's queued tasks.
class RunLoopHandler final : public vst3::linux_ui::IEventHandler {
  public:
    explicit RunLoopHandler(std::weak_ptr<WrapperInner> inner) : inner_(std::move(inner)) {}

    vst3::tresult queryInterface(const char* iid, void** obj) noexcept override {
        const InterfaceEntry table[] = {
            {&vst3::FUnknown::iid, static_cast<vst3::FUnknown*>(this)},
            {&vst3::linux_ui::IEventHandler::iid,
             static_cast<vst3::linux_ui::IEventHandler*>(this)},
        };
        return query_table(table, ref_count_, iid, obj);
    }
    vst3::uint32 addRef() noexcept override { return ref_count_.add(); }
    vst3::uint32 release() noexcept override {
        const vst3::uint32 count = ref_count_.release();
        if (count == 0) delete this;
        return count;
    }
    void onFDIsSet(vst3::linux_ui::FileDescriptor) noexcept override {
        platform::note_run_loop_thread();
        if (const auto inner = inner_.lock()) inner->drain();
    }

  private:
    ~RunLoopHandler() = default;
    RefCount ref_count_;
    std::weak_ptr<WrapperInner> inner_;
};

namespace {

WorkerClassKey worker_key(const vst3::Uid& class_id) {
    WorkerClassKey key{};
    std::memcpy(key.data(), class_id.bytes, key.size());
    return key;
}

} // namespace

WrapperInner::WrapperInner(const PluginClass& plugin_class) : plugin_class_(plugin_class) {
    block_list_.reserve(kBlockListCapacity);
    sort_scratch_.reserve(kBlockListCapacity);
    piece_queue_.reserve(kPieceQueueCapacity);
}

std::shared_ptr<WrapperInner> WrapperInner::create(const PluginClass& plugin_class) {
    std::shared_ptr<WrapperInner> inner(new WrapperInner(plugin_class));
    inner->plugin = plugin_class.create_plugin();
    inner->params_ = &inner->plugin->params();
    inner->registry_ = std::make_unique<ParamRegistry>(inner->params_->param_map());
    for (const std::string& problem : inner->registry_->id_problems()) {
        log::error("quillory::wrapper", "{}: {}", plugin_class.info.name, problem);
    }
    // The bypass parameter, read once per piece by the process call.
    for (std::size_t i = 0; i < inner->registry_->size(); ++i) {
        const ParamPtr* param = inner->registry_->find(inner->registry_->hash_at(i));
        if (param->as_bool() != nullptr && has_flag(param->flags(), ParamFlags::Bypass)) {
            inner->bypass_ = param;
            break;
        }
    }
    inner->waker_ = std::make_unique<platform::EventFdWaker>();
    inner->loop_ = std::make_unique<MainThreadEventLoop>(*inner->waker_);
    // Without a worker (the system would not start a thread) the instance
    // still works; background tasks are then dropped.
    inner->worker_ = shared_worker(worker_key(plugin_class.info.class_id));
    if (!inner->worker_) log::warn("quillory::wrapper", "bg-worker could not be started");
    {
        std::lock_guard lock(inner->plugin_lock);
        inner->editor_ = inner->plugin->editor();
    }
    return inner;
}

WrapperInner::~WrapperInner() {
    detach_run_loop();
    if (loop_) loop_->close();
}

// --- controller values ------------------------------------------------------------

vst3::tresult WrapperInner::queue_controller_value(std::uint32_t id, float value) noexcept {
    const ParamPtr* param = registry_->find(id);
    if (param == nullptr || !std::isfinite(value)) return vst3::kInvalidArgument;
    float queued = 0.0f;
    if (param->as_bool() != nullptr) {
        queued = value > 0.5f ? 1.0f : 0.0f;
    } else {
        queued = param->preview_normalized(param->preview_plain(std::clamp(value, 0.0f, 1.0f)));
    }
    registry_->controller_value(id)->request(queued);
    return vst3::kResultOk;
}

vst3::tresult
WrapperInner::set_normalized_value_by_hash(std::uint32_t id, float value,
                                           std::optional<float> sample_rate) noexcept {
    const ParamPtr* param = registry_->find(id);
    if (param == nullptr) return vst3::kInvalidArgument;
    ControllerValue& word = *registry_->controller_value(id);
    const std::uint64_t read = word.before_processor_update();
    if (param->set_normalized_value(value)) {
        if (sample_rate) param->update_smoother(*sample_rate, false);
        schedule_gui(ParamValueChangedTask{id, value});
    }
    word.processor_updated(read);
    return vst3::kResultOk;
}

vst3::tresult WrapperInner::editor_set_parameter(std::uint32_t id, float value) noexcept {
    const ParamPtr* param = registry_->find(id);
    if (param == nullptr) return vst3::kInvalidArgument;
    if (!is_processing.load()) {
        const auto config = buffer_config();
        return set_normalized_value_by_hash(
            id, value, config ? std::optional<float>(config->sample_rate) : std::nullopt);
    }
    const vst3::tresult queued = queue_controller_value(id, value);
    if (queued != vst3::kResultOk) return queued;
    if ((vst3_param_flags(param->flags()) & vst3::ParameterInfo::kCanAutomate) != 0) return queued;
    // Handed over with the parked value (already clamped and stepped) and the
    // word it was parked as: the audio side applies it only while that word
    // is current, so a newer request, a clear or a restore always wins.
    ControllerValue& word = *registry_->controller_value(id);
    const std::uint64_t read = word.before_processor_update();
    if (!ControllerValue::is_pending(read)) return queued;
    if (!editor_handoffs_.try_push(EditorHandoff{id, ControllerValue::value_of(read), read})) {
        // Full: the value stays parked, as for any parameter the host delivers.
        try {
            log::warn("quillory::wrapper",
                      "editor value for parameter {} not handed to the audio side", id);
        } catch (...) {
        }
    }
    return queued;
}

void WrapperInner::apply_editor_handoffs(std::optional<float> sample_rate) noexcept {
    EditorHandoff handoff;
    while (editor_handoffs_.try_pop(handoff)) {
        const ParamPtr* param = registry_->find(handoff.param_id);
        ControllerValue* word = registry_->controller_value(handoff.param_id);
        if (param == nullptr || word == nullptr) continue;
        // The word must still be the one parked with this value, or hold the
        // same value parked again (a host echoing the edit through
        // setParamNormalized). Anything else, a different newer value or a
        // clear by a restore or by processing stopping, wins over this one.
        const std::uint64_t current = word->before_processor_update();
        if (current != handoff.word &&
            !(ControllerValue::is_pending(current) &&
              std::bit_cast<std::uint32_t>(ControllerValue::value_of(current)) ==
                  std::bit_cast<std::uint32_t>(handoff.value))) {
            continue;
        }
        if (param->set_normalized_value(handoff.value)) {
            if (sample_rate) param->update_smoother(*sample_rate, false);
            schedule_gui(ParamValueChangedTask{handoff.param_id, handoff.value});
        }
        word->processor_updated(current);
    }
}

double WrapperInner::get_param_normalized(std::uint32_t id) const noexcept {
    const ParamPtr* param = registry_->find(id);
    if (param == nullptr) return 0.5;
    if (const auto pending = registry_->controller_value(id)->pending()) return *pending;
    return param->modulated_normalized_value();
}

vst3::tresult WrapperInner::set_param_normalized(std::uint32_t id, double value) noexcept {
    const auto value32 = static_cast<float>(value);
    // Not-a-number and infinities are refused on both paths.
    if (!std::isfinite(value32)) return vst3::kInvalidArgument;
    if (is_processing.load()) {
        if (registry_->find(id) == nullptr) return vst3::kResultOk;
        return queue_controller_value(id, value32);
    }
    const auto config = buffer_config();
    return set_normalized_value_by_hash(
        id, value32, config ? std::optional<float>(config->sample_rate) : std::nullopt);
}

// --- tasks ----------------------------------------------------------------------------

bool WrapperInner::schedule_gui(const Task& task) noexcept {
    // No view lock is taken here: the channel needs none, and the tasks look
    // at the view only when they run on the main thread, so the audio thread
    // never waits on the editor.
    const bool result = loop_->schedule_gui(task, *this);
    if (!platform::is_main_thread()) queued_.store(true);
    return result;
}

bool WrapperInner::schedule_background(const Task& task) noexcept {
    if (!worker_) return false;
    return worker_->post(task, std::weak_ptr<MainThreadExecutor>(weak_from_this()));
}

void WrapperInner::execute(const Task& task, bool is_main_thread) noexcept {
    if (task_observer) task_observer(task, is_main_thread);
    // Values changed, one value changed and resize requests go to the view;
    // the editor's calls made off the main thread go to the host from here.
    if (execute_view_task(*this, task)) return;
    if (const auto* restart = std::get_if<RestartTask>(&task)) {
        vst3::IComponentHandler* handler = component_handler.acquire();
        if (handler == nullptr) return;
        handler->restartComponent(restart->flags);
        handler->release();
    }
    // Values-changed, value-changed and resize tasks concern the open view,
    // and plug-in tasks the plug-in's executor: this plug-in has neither yet.
}

std::size_t WrapperInner::drain() noexcept {
    return loop_->drain(*this);
}

// Host calls come often (getParamNormalized for every parameter on every
// screen refresh): drain only when something was queued.
void WrapperInner::drain_without_run_loop() noexcept {
    if (has_run_loop_.load(std::memory_order_relaxed) || !platform::is_main_thread()) return;
    if (queued_.exchange(false)) loop_->drain(*this);
}

bool WrapperInner::has_run_loop() const noexcept {
    return has_run_loop_.load();
}

WrapperInner::RunLoopRegistration
WrapperInner::register_with_run_loop(vst3::FUnknown* source) noexcept {
    if (source == nullptr) return {};
    void* raw = nullptr;
    if (source->queryInterface(vst3::linux_ui::IRunLoop::iid.data(), &raw) != vst3::kResultOk ||
        raw == nullptr) {
        return {};
    }
    auto* run_loop = static_cast<vst3::linux_ui::IRunLoop*>(raw);
    RunLoopHandler* handler = nullptr;
    try {
        handler = new RunLoopHandler(weak_from_this());
    } catch (...) {
        run_loop->release();
        return {};
    }
    if (run_loop->registerEventHandler(handler, waker_->fd()) != vst3::kResultOk) {
        handler->release();
        run_loop->release();
        return {};
    }
    return {run_loop, handler};
}

void WrapperInner::unregister(RunLoopRegistration registration) noexcept {
    if (registration.run_loop == nullptr) return;
    registration.run_loop->unregisterEventHandler(registration.handler);
    registration.handler->release();
    registration.run_loop->release();
}

void WrapperInner::attach_run_loop(vst3::FUnknown* context) noexcept {
    if (context == nullptr) return;
    RunLoopRegistration replaced;
    {
        std::lock_guard lock(run_loop_mutex_);
        if (host_run_loop_.run_loop != nullptr) return;
        host_run_loop_ = register_with_run_loop(context);
        if (host_run_loop_.run_loop == nullptr) return;
        // The host context's loop drains for good: the view's is not needed.
        std::swap(replaced, view_run_loop_);
        has_run_loop_.store(true);
    }
    unregister(replaced);
}

void WrapperInner::detach_run_loop() noexcept {
    RunLoopRegistration host, view;
    {
        std::lock_guard lock(run_loop_mutex_);
        std::swap(host, host_run_loop_);
        std::swap(view, view_run_loop_);
        has_run_loop_.store(false);
    }
    unregister(host);
    unregister(view);
}

void WrapperInner::view_attached(vst3::FUnknown* frame) noexcept {
    RunLoopRegistration replaced;
    {
        std::lock_guard lock(run_loop_mutex_);
        if (host_run_loop_.run_loop != nullptr) return;
        std::swap(replaced, view_run_loop_);
        view_run_loop_ = register_with_run_loop(frame);
        has_run_loop_.store(view_run_loop_.run_loop != nullptr);
    }
    unregister(replaced);
}

void WrapperInner::view_removed() noexcept {
    RunLoopRegistration view;
    {
        std::lock_guard lock(run_loop_mutex_);
        if (view_run_loop_.run_loop == nullptr) return;
        std::swap(view, view_run_loop_);
        has_run_loop_.store(host_run_loop_.run_loop != nullptr);
    }
    unregister(view);
    // Tasks queued since the last turn of that loop (their wake-up may not
    // have been seen) run with the next host call on the main thread.
    if (!has_run_loop_.load()) queued_.store(true);
}

bool WrapperInner::publish_latency(std::uint32_t latency) noexcept {
    return current_latency.exchange(latency) != latency;
}

// --- the editor view ---------------------------------------------------------------

// Also asked on the editor's own thread: no reference to the host's object
// is taken there.
bool WrapperInner::has_component_handler() {
    return component_handler.is_set();
}

namespace {
// Calls use(handler) with a reference held, when the host gave a handler.
template <typename Use> void with_handler(const ComponentHandlerSlot& slot, Use&& use) {
    vst3::IComponentHandler* handler = slot.acquire();
    if (handler == nullptr) return;
    use(*handler);
    handler->release();
}
} // namespace

void WrapperInner::begin_edit(std::uint32_t id) {
    with_handler(component_handler, [&](vst3::IComponentHandler& h) { h.beginEdit(id); });
}

void WrapperInner::perform_edit(std::uint32_t id, double normalized) {
    with_handler(component_handler,
                 [&](vst3::IComponentHandler& h) { h.performEdit(id, normalized); });
}

void WrapperInner::end_edit(std::uint32_t id) {
    with_handler(component_handler, [&](vst3::IComponentHandler& h) { h.endEdit(id); });
}

std::optional<std::uint32_t> WrapperInner::host_id(ParamPtr param) const {
    return registry_->hash_of(param);
}

std::optional<std::string_view> WrapperInner::text_id(std::uint32_t id) const {
    const std::string* text = registry_->text_id(id);
    if (text == nullptr) return std::nullopt;
    return std::string_view(*text);
}

std::optional<float> WrapperInner::sample_rate() const {
    const std::optional<BufferConfig> config = buffer_config();
    if (!config) return std::nullopt;
    return config->sample_rate;
}

std::optional<float> WrapperInner::pending_normalized_value(std::uint32_t id) const {
    const ControllerValue* value = registry_->controller_value(id);
    if (value == nullptr) return std::nullopt;
    return value->pending();
}

PluginState WrapperInner::get_state() {
    return serialize_object(*params_, registry_->params_by_id());
}

} // namespace quillory::framework
