// Calls that scripts/check-vector-abi.py must report (to functions named
// fault_*) and calls it must let be (to functions named fine_*), built
// unoptimised with debug information by scripts/check-wide-paths.sh. Never
// run: the faults are real.

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));
struct One {
    V4 v;
};
struct Two {
    V4 a, b;
};

// Helpers without a target attribute.
__attribute__((noinline)) V4 fault_takes(V4 a) {
    return a + a;
}
__attribute__((noinline)) V4 fault_gives(const double* p) {
    return V4{p[0], p[1], p[2], p[3]};
}
__attribute__((noinline)) One fault_gives_one(const double* p) {
    return One{V4{p[0], p[1], p[2], p[3]}};
}
__attribute__((noinline)) V4 fault_behind(V4 a) {
    return a * a;
}
__attribute__((noinline)) void fine_middle(V4& x) {
    x = fault_behind(x);
}
__attribute__((noinline)) void fine_by_reference(V4& x) {
    x = x - x;
}
__attribute__((noinline)) Two fine_gives_two(const double* p) {
    return Two{V4{p[0]}, V4{p[1]}};
}
__attribute__((noinline)) V2 fine_narrow(V2 a) {
    return a + a;
}
[[gnu::always_inline]] inline V4 fine_inlined(V4 a) {
    return a + a;
}

// The callers hand back plain doubles, so that `main` may call them.
__attribute__((target("avx2"))) double wide(const double* p) {
    V4 a = fault_takes(fault_gives(p)) + fault_gives_one(p).v + fine_gives_two(p).a;
    fine_middle(a);
    fine_by_reference(a);
    const V2 n = fine_narrow(V2{p[0], p[1]});
    return fine_inlined(a)[0] + n[0];
}

// Built for AVX, called from a function without it.
__attribute__((target("avx2"), noinline)) V4 fault_wide_callee(V4 a) {
    return a * a;
}
double plain(const double* p) {
    return fault_wide_callee(V4{p[0], p[1], p[2], p[3]})[0];
}

// 512-bit vectors go in registers only with AVX-512.
__attribute__((target("avx2"), noinline)) V8 fault_avx2_eight(V8 a) {
    return a + a;
}
__attribute__((target("avx2"), noinline)) V4 fine_avx2_four(V4 a) {
    return a + a;
}
__attribute__((target("avx512f"))) double eight(const double* p) {
    const V8 a = {p[0], p[1], p[2], p[3]};
    const V4 q = fine_avx2_four(V4{a[0], a[1], a[2], a[3]});
    return fault_avx2_eight(a)[0] + q[0];
}

int main() {
    const double p[4] = {1, 2, 3, 4};
    return static_cast<int>(wide(p) + plain(p) + eight(p));
}
