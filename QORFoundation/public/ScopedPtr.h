// Scoped holders for one object and for an array; a holder that holds nothing deletes nothing.
#pragma once

namespace QOR {

// A holder is the sole owner of its pointer: the destructor deletes it, reset deletes the old
// object before taking the new one, and release gives the pointer up undeleted. Copying is
// disabled because two holders would delete the same object twice.
template <typename T>
class ScopedPtr {
 public:
  explicit ScopedPtr(T* pointer = nullptr) : mPointer(pointer) {}
  virtual ~ScopedPtr() { delete mPointer; }
  ScopedPtr(const ScopedPtr&) = delete;
  ScopedPtr& operator=(const ScopedPtr&) = delete;

  T* get() const { return mPointer; }
  T* operator->() const { return mPointer; }
  T& operator*() const { return *mPointer; }
  void reset(T* pointer = nullptr) {
    // Without this test, resetting to the pointer already held would delete it and keep it
    // dangling.
    if (pointer != mPointer) {
      delete mPointer;
      mPointer = pointer;
    }
  }
  T* release() {
    T* pointer = mPointer;
    // Cleared so that the destructor leaves the object to the caller.
    mPointer = nullptr;
    return pointer;
  }

 private:
  T* mPointer;
};

// The array form needs memory from new[], since it frees with delete[].
template <typename T>
class ScopedArrayPtr {
 public:
  explicit ScopedArrayPtr(T* pointer = nullptr) : mPointer(pointer) {}
  virtual ~ScopedArrayPtr() { delete[] mPointer; }
  ScopedArrayPtr(const ScopedArrayPtr&) = delete;
  ScopedArrayPtr& operator=(const ScopedArrayPtr&) = delete;

  T* get() const { return mPointer; }
  T& operator[](long index) const { return mPointer[index]; }
  void reset(T* pointer = nullptr) {
    if (pointer != mPointer) {
      delete[] mPointer;
      mPointer = pointer;
    }
  }
  T* release() {
    T* pointer = mPointer;
    mPointer = nullptr;
    return pointer;
  }

 private:
  T* mPointer;
};

}  // namespace QOR
