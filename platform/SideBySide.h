// A short burst of work spread over a few threads, joined before it returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tessaly::platform {

// Runs work(i) for i = 0, 1, 2 … below n, each once, on up to `most` threads, this one
// included. When `mayTake` is given it is asked before each index is taken (one call at a time,
// in order); once it says no, no further index is taken. Returns how many were taken. Where no
// more threads can be made, the ones there are share the rest.
std::size_t RunSideBySide(std::size_t n, unsigned most, const std::function<void(std::size_t)>& work,
                          const std::function<bool(std::size_t)>& mayTake = {});

}  // namespace tessaly::platform
