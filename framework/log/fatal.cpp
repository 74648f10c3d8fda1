// Fatal programming errors: one record with a backtrace, then abort.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "framework/log/log.hpp"

namespace quillory::log {
namespace {

// Set by the first report of the process; later reports from any thread return without writing a
// record.
std::atomic<bool> g_reported{false};

std::string demangle(const char* symbol) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. A symbol it
    // cannot decode, such as a plain C function name, is returned as it stands.
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    if (status == 0 && plain) return plain.get();
    return symbol;
}

// The text of the exception being handled, when it carries one.
std::string current_exception_text() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "std::terminate called without an active exception";
    // An exception_ptr does not reveal its type, so the exception is thrown again and sorted by
    // handler. The catch-all at the end keeps foreign types from escaping while the process is
    // already terminating.
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text != nullptr ? text : "";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "exception of a type that carries no text";
    }
}

void report(std::string_view message, std::string_view file, unsigned line, int skip_frames) {
    if (g_reported.exchange(true)) return;
    if (!enabled(Level::Error)) return;
    // thread_name() is also empty for the main thread, so its fatal records say "unnamed" too.
    std::string name = thread_name();
    if (name.empty()) name = "unnamed";
    // The added 1 hides report() itself, and callers pass 1 to hide their own frame. With
    // skip_frames 1 the listing starts at index 3: 0 is capture_backtrace(), 1 report(), 2 fatal()
    // or on_terminate(), 3 the code that led there.
    write(Level::Error, "panic",
          fatal_message(name, message, file, line, capture_backtrace(skip_frames + 1)));
}

[[noreturn]] void on_terminate() {
    report(current_exception_text(), "<unknown>", 0, 1);
    std::abort();
}

} // namespace

std::string capture_backtrace(int skip_frames) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::string text;
    int number = 0;
    // Index 0 is this function, so one more frame than asked is skipped. The printed number starts
    // at 0 whatever was skipped.
    for (int i = skip_frames + 1; i < count; ++i, ++number) {
        Dl_info info{};
        void* symbol_entry = nullptr;
        std::string where;
        // RTLD_DL_SYMENT also fetches the ELF symbol entry, whose size the range check below
        // needs.
        const bool found = ::dladdr1(frames[i], &info, &symbol_entry, RTLD_DL_SYMENT) != 0;
        const auto* symbol = static_cast<const ElfW(Sym)*>(symbol_entry);
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        // The name is used only when the address lies inside the symbol: with size 0x40, offset
        // 0x3f passes and 0x40 does not. A size of 0 counts as 1, so only the exact start matches.
        if (found && info.dli_sname != nullptr && symbol != nullptr &&
            address - reinterpret_cast<std::uintptr_t>(info.dli_saddr) <
                std::max<std::uintptr_t>(symbol->st_size, 1)) {
            where = fmt::format("{}+{:#x}", demangle(info.dli_sname),
                                address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        } else if (found && info.dli_fbase != nullptr) {
            // A symbol the dynamic table does not list: the offset in its object
            // file, for addr2line.
            where =
                fmt::format("{:#x}", address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        } else {
            where = fmt::format("{:#x}", address);
        }
        const char* object = info.dli_fname != nullptr ? info.dli_fname : "?";
        text += fmt::format("{:4}: {}\n             at {}\n", number, where, object);
    }
    // The placeholder covers a skip count that leaves no frames and keeps pop_back() valid on the
    // next line, which drops the last line feed because format_line() adds its own.
    if (text.empty()) text = "<no backtrace>\n";
    text.pop_back();
    return text;
}

std::string fatal_message(std::string_view thread, std::string_view message, std::string_view file,
                          unsigned line, std::string_view backtrace) {
    return fmt::format("thread '{}' panicked at '{}': {}:{}\n{}", thread, message, file, line,
                       backtrace);
}

void fatal(std::string_view message, std::source_location where) {
    report(message, where.file_name(), where.line(), 1);
    std::abort();
}

void install_fatal_hook() {
    std::set_terminate(on_terminate);
}

} // namespace quillory::log
