// Mutated patches and random bytes through both readers and the validation
// that follows them: no crash, no hang, and memory held during a read
// bounded by the size of its input.

#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/graph_json/tests/random_patch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Bytes allocated through operator new and not yet freed, and the most
// there were since the last reset.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Every block carries its size in front, so the count needs no help from
// the allocator.
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_new(std::size_t n) {
    void* block = std::malloc(n + header);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = n;
    const std::size_t now = live_bytes.fetch_add(n) + n;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + header;
}

void counted_delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - header;
    live_bytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t n) {
    return counted_new(n);
}
void* operator new[](std::size_t n) {
    return counted_new(n);
}
void operator delete(void* p) noexcept {
    counted_delete(p);
}
void operator delete[](void* p) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_delete(p);
}

namespace {

using sarnet::graph_json::GraphPatch;
using sarnet::graph_json::testing::RandomPatches;

// Bytes held at most by `read` beyond what was held before.
template <typename Read> std::size_t peak_of(Read read) {
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    read();
    return peak_bytes.load() - before;
}

// Reads `text` both ways and validates what was read; fails the test when
// a read held more memory than the bound allows.
void read_and_validate(const std::string& text) {
    // Memory grows with the input and nothing else: the densest text, a
    // list of six-byte slot arrays ",[0,0]", becomes 128-byte slot records,
    // and a growing list briefly holds its old and its new storage.
    const std::size_t bound = 64 * text.size() + 64 * 1024;
    bool bytes_read = false;
    bool text_read = false;
    EXPECT_LE(peak_of([&] {
                  const auto p = sarnet::graph_json::from_json_bytes(text);
                  if (p) (void)p->validate();
                  bytes_read = p.has_value();
              }),
              bound)
        << text.size() << " bytes of input";
    EXPECT_LE(peak_of([&] {
                  const auto p = sarnet::graph_json::from_json_text(text);
                  if (p && p->has_value()) (void)(*p)->validate();
                  text_read = p && p->has_value();
              }),
              bound)
        << text.size() << " bytes of input";
    // Both readers take the same form ("null" aside, which only the text
    // reader takes, as no patch).
    EXPECT_EQ(bytes_read, text_read) << text;
}

// One random edit of a text: a byte changed, dropped, doubled or moved, a
// piece of JSON put in, or the text cut short.
void mutate(std::string& s, RandomPatches& r) {
    static const char* const tokens[] = {"{",
                                         "}",
                                         "[",
                                         "]",
                                         ",",
                                         ":",
                                         "\"",
                                         "\\",
                                         "\\u",
                                         "\\ud800",
                                         "null",
                                         "true",
                                         "-",
                                         "0",
                                         "1e999",
                                         "-0",
                                         "18446744073709551616",
                                         "\"x\":",
                                         "[[[[[[[[",
                                         "\xFF",
                                         "\xC3",
                                         " ",
                                         "\n",
                                         "\"slots\"",
                                         "\"kind\":{\"mod\":null}",
                                         "1.5",
                                         "4294967296",
                                         "256"};
    if (s.empty()) s = "{}";
    const std::size_t at = r.below(s.size());
    switch (r.below(6)) {
    case 0:
        s[at] = static_cast<char>(r.below(256));
        break;
    case 1:
        s.erase(at, 1 + r.below(8));
        break;
    case 2:
        s.insert(at, s.substr(at, 1 + r.below(16)));
        break;
    case 3:
        s.insert(at, tokens[r.below(std::size(tokens))]);
        break;
    case 4:
        s.resize(at);
        break;
    default: {
        const std::size_t from = r.below(s.size());
        const std::string piece = s.substr(from, 1 + r.below(32));
        s.insert(at, piece);
    }
    }
}

} // namespace

TEST(GraphJsonFuzz, MutatedPatchesNeverCrashHangOrHoardMemory) {
    RandomPatches r(45);
    std::vector<std::string> seeds;
    for (const GraphPatch& p : sarnet::dsp::graph::factory_graphs()) {
        seeds.push_back(sarnet::graph_json::to_compact_json(p));
        seeds.push_back(sarnet::graph_json::to_pretty_json(p));
    }
    for (int n = 0; n < 20; ++n) seeds.push_back(sarnet::graph_json::to_compact_json(r.patch()));

    std::size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[r.below(seeds.size())];
        for (std::size_t edits = 1 + r.below(6); edits > 0; --edits) mutate(text, r);
        read_and_validate(text);
        if (sarnet::graph_json::from_json_bytes(text)) ++accepted;
        if (HasFailure()) return;
    }
    // The mutations leave some texts readable, so the reading paths behind
    // a successful parse (validation) are exercised as well.
    EXPECT_GT(accepted, 50u);
}

TEST(GraphJsonFuzz, RandomBytesNeverCrashHangOrHoardMemory) {
    RandomPatches r(4545);
    for (int round = 0; round < 10000; ++round) {
        std::string text(r.below(300), '\0');
        // Mostly JSON's own bytes, so the reader gets past the first one.
        static const char alphabet[] = "{}[],:\"\\ 0123456789-+.eEnulltruefalse\n\tabc";
        for (char& c : text) {
            c = r.below(4) ? alphabet[r.below(sizeof alphabet - 1)]
                           : static_cast<char>(r.below(256));
        }
        read_and_validate(text);
        if (HasFailure()) return;
    }
}

TEST(GraphJsonFuzz, LargeHostileInputsStayLinear) {
    // Each of these is about a megabyte; a reader that backtracks or
    // recurses per byte would not finish or would overflow its stack.
    const std::size_t mb = 1'000'000;
    const std::string inputs[] = {
        std::string(mb, '['),
        std::string(mb, '{'),
        "{\"slots\":[],\"x\":\"" + std::string(mb, 'a'),
        "{\"slots\":[{\"id\":0,\"engine\":0,\"gain\":1" + std::string(mb, '0') + "}]}",
        "{\"slots\":[{\"id\":0,\"engine\":0,\"gain\":0." + std::string(mb, '0') +
            "1e999999999999}]}",
        "{\"slots\":[{\"id\":0,\"engine\":0,\"params\":[" +
            [&] {
                std::string s = "0";
                while (s.size() < mb) s += ",0";
                return s;
            }() +
            "]}]}",
        "{\"slots\":[" +
            [&] {
                std::string s = "[0,0]";
                while (s.size() < mb) s += ",[0,0]";
                return s;
            }() +
            "]}",
        "{\"slots\":[],\"x\":[" +
            [&] {
                std::string s = "[]";
                while (s.size() < mb) s += ",[]";
                return s;
            }() +
            "]}",
    };
    for (const std::string& text : inputs) {
        read_and_validate(text);
        if (HasFailure()) return;
    }
}
