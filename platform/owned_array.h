// Arrays and records owned by plain records of plot/ and ui/: one way to
// make them and one to release them, in pairs. A release is safe on null
// and marks what it freed as empty. Header only: nothing of the windowing
// layer is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

// count value-initialised elements (zero for numbers and pointers), or null
// when count is not positive, too large or memory runs out.
template <typename T>
T* MakeOwnedArray(int64_t count) {
    if (count <= 0 || static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return new (std::nothrow) T[static_cast<size_t>(count)]();
}

// Releases an array of MakeOwnedArray or new[] (null is fine) and clears
// the pointer.
template <typename T>
void ReleaseOwnedArray(T*& array) {
    delete[] array;
    array = nullptr;
}

// Releases a record made with new (null is fine) and clears the pointer.
template <typename T>
void ReleaseOwned(T*& record) {
    delete record;
    record = nullptr;
}
