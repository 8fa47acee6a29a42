// Loading and unloading the library again and again, as an importer that opens the archive for
// every run does: each load must give back what it took from the process (its thread key among it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "blackbox/unit_loader.h"

namespace blackbox {
namespace {

TEST(Unload, MoreLoadsThanTheProcessHasThreadKeysLeaveKeysForEveryoneElse) {
  // glibc has 1024 thread keys per process; every load creates one when its first call binds.
  constexpr int kLoads = 1100;
  for (int load = 0; load < kLoads; ++load) {
    void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* instantiate = reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate"));
    auto* freeInstance = reinterpret_cast<fmi2FreeInstanceTYPE*>(dlsym(handle, "fmi2FreeInstance"));
    Recorder log;
    const fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
    fmi2Component c = instantiate("instance", fmi2ModelExchange, kGuid, resourcesUri().c_str(), &callbacks,
                                  fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << "load " << load + 1 << "\n" << log.dump();
    freeInstance(c);
    ASSERT_EQ(dlclose(handle), 0);
    // Nothing else holds the library: it really went away, so the next load is a new one.
    ASSERT_EQ(dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "load " << load + 1;
  }
  // The rest of the process (the importer, Python, other libraries) can still create keys.
  std::vector<pthread_key_t> keys(100);
  for (pthread_key_t& key : keys) ASSERT_EQ(pthread_key_create(&key, nullptr), 0) << "key " << &key - keys.data();
  for (pthread_key_t key : keys) pthread_key_delete(key);
}

}  // namespace
}  // namespace blackbox
