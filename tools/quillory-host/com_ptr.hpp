// An owning pointer to a VST3 interface: releases its reference when it goes.
#pragma once

#include <utility>

#include "framework/vst3/funknown.hpp"

namespace quillory::host {

template <typename I> class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller owns (e.g. from createInstance).
    static ComPtr adopt(I* raw) {
        ComPtr p;
        p.ptr_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr share(I* raw) {
        if (raw != nullptr) raw->addRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) ptr_->addRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->release();
    }
    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // queryInterface for another interface of the same object; empty when the
    // object does not answer it.
    template <typename J> ComPtr<J> query() const {
        void* obj = nullptr;
        if (ptr_ == nullptr || ptr_->queryInterface(J::iid.data(), &obj) != vst3::kResultOk ||
            obj == nullptr) {
            return {};
        }
        return ComPtr<J>::adopt(static_cast<J*>(obj));
    }

  private:
    I* ptr_ = nullptr;
};

} // namespace quillory::host
