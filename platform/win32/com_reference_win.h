#pragma once
// One reference to a COM interface, released when it goes. Internal to the Windows platform code;
// include after <windows.h>.

namespace platform::win32 {

template <class Interface>
class ComReference {
public:
    ComReference() = default;
    ~ComReference() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;

    // Where a call that hands out a reference puts it; only on an empty object.
    void** receive() { return reinterpret_cast<void**>(&pointer_); }
    Interface** out() { return &pointer_; }
    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace platform::win32
