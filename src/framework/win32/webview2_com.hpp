#pragma once
// Small COM building blocks for WebView2's interfaces: a reference-counted
// object that answers for one interface, and completion and event handlers
// made from a callable. The objects are used on the thread that created the
// web view (WebView2 belongs to one single-threaded apartment); their counts
// are atomic all the same, as they are handed to code we do not control.

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace qv::framework::win32 {

// IUnknown for an object that implements the one interface `I` (and
// IUnknown); the derived class implements the rest of `I`.
template <class I, const IID& Iid>
class ComObject : public I {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

template <class I, const IID& Iid, class Method>
class Handler;

// A handler interface's single Invoke method, forwarded to a callable. An
// exception never crosses into the caller's COM code: it becomes E_FAIL.
template <class I, const IID& Iid, class... A>
class Handler<I, Iid, HRESULT (I::*)(A...)> final : public ComObject<I, Iid> {
 public:
  explicit Handler(std::move_only_function<HRESULT(A...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    try {
      return f_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::move_only_function<HRESULT(A...)> f_;
};

// A new handler (reference count 1, owned by the returned pointer's holder)
// that calls `f` with Invoke's arguments.
template <class I, const IID& Iid, class F>
I* make_handler(F&& f) {
  return new Handler<I, Iid, decltype(&I::Invoke)>(std::forward<F>(f));
}

// Owns one reference to a COM object.
template <class I>
class ComRef {
 public:
  ComRef() = default;
  // Takes over the reference the caller holds.
  static ComRef adopt(I* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComRef share(I* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: the slot of an empty reference.
  I** put() {
    reset();
    return &p_;
  }

 private:
  I* p_ = nullptr;
};

}  // namespace qv::framework::win32
