// A whole file read into memory (the trained model's file), with a limit on
// its size. The standard library only. [host thread]
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest file ReadFileBytes takes for a trained model.
constexpr size_t kLargestModelFileBytes = 512u << 20;

// The bytes of path, at most maxBytes. False with a one-line *error (the
// path quoted, the system's reason, or "larger than N bytes").
bool ReadFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error);
