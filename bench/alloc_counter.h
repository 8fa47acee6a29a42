// Heap allocations made by this process, counted by the malloc family defined in
// alloc_counter.cpp. The definitions in the executable take the place of the C library's for every
// caller: this program, libstdc++ (operator new calls malloc), the unit linked in statically and a
// unit loaded with dlopen alike.
#pragma once

#include <cstdint>

namespace zarnivo::bench {

std::uint64_t allocationCount();
// Heap blocks released (free of a non-null pointer, realloc to size 0).
std::uint64_t releaseCount();

// Resident anonymous memory of this process in KiB (resident set less file-backed pages), read
// after the C library has handed free heap pages back to the system, so that two readings differ
// by live memory, not by code faulted in or by where the allocator trims.
long residentKiB();

}  // namespace zarnivo::bench
