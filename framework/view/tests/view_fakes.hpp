#pragma once
// Stand-ins for the plug-in instance and the host around the view: a
// ViewHost that records gestures and tasks over one real parameter, an
// editor without a window, the host's plug frame (with or without a run
// loop) and a run loop the test turns by hand.

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/params/float_param.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/editor.hpp"
#include "framework/view/placeholder_editor.hpp"
#include "framework/view/view_host.hpp"
#include "framework/view/view_tasks.hpp"
#include "framework/view/wrapper_view.hpp"
#include "framework/vst3/view.hpp"

namespace quillory::framework::testing {

// Reference counting of a stack object: the test owns it; the count shows
// what the code under test holds.
template <typename Interface> class Counted : public Interface {
  public:
    vst3::uint32 addRef() override { return static_cast<vst3::uint32>(++refs); }
    vst3::uint32 release() override { return static_cast<vst3::uint32>(--refs); }
    int refs = 1;
};

// A host's Linux run loop, turned by the test.
class FakeRunLoop final : public Counted<vst3::linux_ui::IRunLoop> {
  public:
    vst3::tresult queryInterface(const char* iid, void** obj) override {
        *obj = nullptr;
        if (!vst3::linux_ui::IRunLoop::iid.matches(iid)) return vst3::kNoInterface;
        addRef();
        *obj = static_cast<vst3::linux_ui::IRunLoop*>(this);
        return vst3::kResultOk;
    }
    vst3::tresult registerEventHandler(vst3::linux_ui::IEventHandler* handler, int fd) override {
        handler->addRef();
        events.emplace_back(handler, fd);
        return vst3::kResultOk;
    }
    vst3::tresult unregisterEventHandler(vst3::linux_ui::IEventHandler* handler) override {
        return drop(events, handler);
    }
    vst3::tresult registerTimer(vst3::linux_ui::ITimerHandler* handler, vst3::uint64 ms) override {
        handler->addRef();
        timers.emplace_back(handler, static_cast<int>(ms));
        return vst3::kResultOk;
    }
    vst3::tresult unregisterTimer(vst3::linux_ui::ITimerHandler* handler) override {
        return drop(timers, handler);
    }

    // One turn of the host's loop: ready descriptors, then the timers.
    void turn() {
        for (auto [handler, fd] : std::vector(events)) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 0) > 0) handler->onFDIsSet(fd);
        }
        for (auto [timer, ms] : std::vector(timers)) timer->onTimer();
    }

    std::vector<std::pair<vst3::linux_ui::IEventHandler*, int>> events;
    std::vector<std::pair<vst3::linux_ui::ITimerHandler*, int>> timers;

  private:
    template <typename Handler>
    static vst3::tresult drop(std::vector<std::pair<Handler*, int>>& list, Handler* handler) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->first != handler) continue;
            handler->release();
            list.erase(it);
            return vst3::kResultOk;
        }
        return vst3::kInvalidArgument;
    }
};

// The host's plug frame. resizeView answers `answer`; when it accepts, the
// host applies the size through onSize (or the size in `apply_instead`).
class FakePlugFrame final : public Counted<vst3::IPlugFrame> {
  public:
    explicit FakePlugFrame(FakeRunLoop* run_loop = nullptr) : run_loop_(run_loop) {}

    vst3::tresult queryInterface(const char* iid, void** obj) override {
        *obj = nullptr;
        if (vst3::IPlugFrame::iid.matches(iid)) {
            addRef();
            *obj = static_cast<vst3::IPlugFrame*>(this);
            return vst3::kResultOk;
        }
        if (run_loop_ != nullptr && vst3::linux_ui::IRunLoop::iid.matches(iid)) {
            return run_loop_->queryInterface(iid, obj);
        }
        return vst3::kNoInterface;
    }
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* rect) override {
        if (!platform::is_main_thread()) ++off_main_calls;
        asked.push_back(*rect);
        if (answer != vst3::kResultOk) return answer;
        vst3::ViewRect applied = apply_instead.value_or(*rect);
        if (apply) on_size_results.push_back(view->onSize(&applied));
        return answer;
    }

    vst3::tresult answer = vst3::kResultOk;
    bool apply = true;
    std::optional<vst3::ViewRect> apply_instead;
    std::vector<vst3::ViewRect> asked;
    std::vector<vst3::tresult> on_size_results;
    std::atomic<int> off_main_calls{0};

  private:
    FakeRunLoop* run_loop_;
};

// An editor without a window: the stand-in editor's sizing with a pending
// size the test sets, and a spawn that records what it was given.
class HeadlessEditor final : public Editor {
  public:
    // Like a real window, it holds the context only while it is open.
    class Window final : public Handle {
      public:
        explicit Window(HeadlessEditor& editor) : editor_(editor) { ++editor_.open_windows; }
        ~Window() override {
            --editor_.open_windows;
            editor_.context.reset();
        }

      private:
        HeadlessEditor& editor_;
    };

    explicit HeadlessEditor(std::uint32_t initial_height = 348)
        : sizing_("Quillory", initial_height) {}

    std::unique_ptr<Handle> spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> given,
                                  std::unique_ptr<platform::FrameDriver> driver) override {
        ++spawns;
        parents.push_back(parent);
        context = std::move(given);
        had_driver = driver != nullptr;
        return std::make_unique<Window>(*this);
    }
    LogicalSize size() const override { return sizing_.size(); }
    bool can_resize() const override { return resizable; }
    LogicalSize constrain_size(LogicalSize size) const override {
        return sizing_.constrain_size(size);
    }
    bool resize(LogicalSize size) override {
        resizes.push_back(size);
        pending.reset();
        return sizing_.resize(size);
    }
    LogicalSize requested_size() const override { return pending.value_or(sizing_.size()); }
    // Like a real editor, it takes a scale only for its next window.
    bool set_scale_factor(float factor) override {
        if (open_windows > 0 || !sizing_.set_scale_factor(factor)) return false;
        scales.push_back(factor);
        return true;
    }
    float system_scale_factor() override {
        ++system_scale_reads;
        return system_scale;
    }
    void param_value_changed(std::string_view id, float value) override {
        changes.emplace_back(id, value);
    }
    void param_values_changed() override { ++all_changed; }

    bool resizable = true;
    float system_scale = 1.0f; // what the system's scale factor reads
    int system_scale_reads = 0;
    std::vector<std::pair<std::string, float>> changes;
    int all_changed = 0;
    std::optional<LogicalSize> pending;
    std::shared_ptr<GuiContext> context;
    std::vector<ParentWindow> parents;
    std::vector<float> scales; // every scale factor taken, in order
    std::vector<LogicalSize> resizes;
    int spawns = 0;
    int open_windows = 0;
    bool had_driver = false;

  private:
    PlaceholderEditor sizing_;
};

// A gesture as the host's component handler saw it.
struct Gesture {
    enum Kind { Begin, Perform, End } kind;
    std::uint32_t id;
    double value;
    friend bool operator==(const Gesture&, const Gesture&) = default;
};

// The plug-in instance: one real float parameter under a host id, the
// controller-value hand-off, a state record and the main-thread tasks. Host
// calls and changes made off the main thread are counted: none may happen.
class FakeViewHost final : public ViewHost {
  public:
    static constexpr std::uint32_t kGainId = 0x1234;

    explicit FakeViewHost(std::shared_ptr<Editor> editor) : editor_(std::move(editor)) {}

    std::shared_ptr<Editor> editor() override { return editor_; }
    std::mutex& editor_mutex() override { return editor_mutex_; }
    AttachedViewSlot& attached_view() override { return slot; }

    bool has_component_handler() override { return handler; }
    void begin_edit(std::uint32_t id) override {
        note_thread();
        gestures.push_back({Gesture::Begin, id, 0.0});
    }
    void perform_edit(std::uint32_t id, double value) override {
        note_thread();
        // The host reads the value back from inside performEdit.
        value_seen_in_perform = pending_normalized_value(id).value_or(gain.normalized_value());
        gestures.push_back({Gesture::Perform, id, value});
    }
    void end_edit(std::uint32_t id) override {
        note_thread();
        gestures.push_back({Gesture::End, id, 0.0});
    }

    std::optional<std::uint32_t> host_id(ParamPtr param) const override {
        if (param == ParamPtr(const_cast<FloatParam&>(gain))) return kGainId;
        return std::nullopt;
    }
    std::optional<std::string_view> text_id(std::uint32_t id) const override {
        if (id == kGainId) return "gain";
        return std::nullopt;
    }
    bool processing_active() const override { return processing; }
    std::optional<float> sample_rate() const override { return rate; }
    vst3::tresult queue_controller_value(std::uint32_t id, float value) noexcept override {
        note_thread();
        parked[id] = value;
        return vst3::kResultOk;
    }
    vst3::tresult set_normalized_value_by_hash(std::uint32_t id, float value,
                                               std::optional<float> given_rate) noexcept override {
        note_thread();
        rates_given.push_back(given_rate);
        if (id == kGainId) gain.set_normalized_value(value);
        return vst3::kResultOk;
    }
    std::optional<float> pending_normalized_value(std::uint32_t id) const override {
        const auto it = parked.find(id);
        if (it == parked.end()) return std::nullopt;
        return it->second;
    }

    PluginState get_state() override { return state; }
    bool set_state_inner(PluginState& record) override {
        note_thread();
        if (!accept_state) return false;
        state = record;
        return true;
    }
    bool schedule_gui(const Task& task) noexcept override {
        tasks.push_back(task);
        return accept_tasks;
    }

    // The main loop's turn: the recorded requests to carry out the editor's
    // waiting calls run now (through the instance's task dispatch); the
    // other tasks stay recorded. Main thread.
    void drain() {
        std::vector<Task> recorded = std::exchange(tasks, {});
        for (const Task& task : recorded) {
            if (std::holds_alternative<EditorCallsTask>(task)) {
                execute_view_task(*this, task);
            } else {
                tasks.push_back(task);
            }
        }
    }

    FloatParam gain{"Gain", 0.25f, FloatRange::linear(0.0f, 1.0f)};
    AttachedViewSlot slot;
    bool handler = true;
    bool processing = false;
    std::optional<float> rate;
    std::vector<std::optional<float>> rates_given;
    bool accept_state = true;
    bool accept_tasks = true;
    std::map<std::uint32_t, float> parked;
    std::vector<Gesture> gestures;
    std::optional<float> value_seen_in_perform;
    std::vector<Task> tasks;
    PluginState state;
    std::atomic<int> off_main_calls{0};

  private:
    void note_thread() noexcept {
        if (!platform::is_main_thread()) ++off_main_calls;
    }

    std::shared_ptr<Editor> editor_;
    std::mutex editor_mutex_;
};

// A view over a host, released at the end of the scope.
struct ViewRef {
    explicit ViewRef(WrapperView* v) : view(v) {}
    ~ViewRef() {
        if (view != nullptr) view->release();
    }
    ViewRef(const ViewRef&) = delete;
    ViewRef& operator=(const ViewRef&) = delete;
    WrapperView* operator->() const { return view; }
    WrapperView* view;
};

} // namespace quillory::framework::testing
