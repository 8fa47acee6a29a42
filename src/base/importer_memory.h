// Records that live in memory from the importer's allocateMemory/freeMemory (importers count
// them). allocateMemory zero-fills; the record is then constructed in place and destroyed before
// the memory goes back.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

using ImporterAllocate = void* (*)(size_t nobj, size_t size);
using ImporterFree = void (*)(void* obj);

template <class T, class... Args>
T* importerNew(ImporterAllocate allocate, Args&&... args) {
  void* memory = allocate(1, sizeof(T));
  if (memory == nullptr) return nullptr;
  return ::new (memory) T(std::forward<Args>(args)...);
}

template <class T>
void importerDelete(ImporterFree release, T*& record) {
  if (record == nullptr) return;
  record->~T();
  release(record);
  record = nullptr;
}
