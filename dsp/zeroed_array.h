// Zeroed arrays owned by the analysis pieces: one way to make and release
// them, for every buffer of the filterbank, frame assembly, estimate and
// histories. [host thread]
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

// count zeroed elements, or null when count is not positive or memory runs out.
template <typename T>
T* MakeZeroedArray(int64_t count) {
    if (count <= 0 || static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// Releases an array of MakeZeroedArray (null is fine) and clears the pointer.
template <typename T>
void ReleaseZeroedArray(T*& array) {
    std::free(array);
    array = nullptr;
}
