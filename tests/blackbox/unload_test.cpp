// Loading and unloading the library again and again, as an importer that opens the archive for
// every run does: each load must give back what it took from the process (its thread key among it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blackbox/unit_loader.h"
#include "fmi3/fmi3_abi.h"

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

// The same through the FMI 3.0 functions, for model exchange and co-simulation: nothing an
// instantiation leaves on the calling thread keeps the library loaded after dlclose.
TEST(Unload, Fmi3InstancesLeaveNothingThatHoldsTheLibrary) {
  const std::string resources = stageDir() + "/resources/";
  for (int load = 0; load < 4; ++load) {
    void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* instantiateMe =
        reinterpret_cast<fmi3InstantiateModelExchangeTYPE*>(dlsym(handle, "fmi3InstantiateModelExchange"));
    auto* instantiateCs =
        reinterpret_cast<fmi3InstantiateCoSimulationTYPE*>(dlsym(handle, "fmi3InstantiateCoSimulation"));
    auto* freeInstance = reinterpret_cast<fmi3FreeInstanceTYPE*>(dlsym(handle, "fmi3FreeInstance"));
    fmi3Instance c = load % 2 == 0
                         ? instantiateMe("instance", kGuid, resources.c_str(), fmi3False, fmi3False, nullptr, nullptr)
                         : instantiateCs("instance", kGuid, resources.c_str(), fmi3False, fmi3False, fmi3False,
                                         fmi3False, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr) << "load " << load + 1;
    freeInstance(c);
    ASSERT_EQ(dlclose(handle), 0);
    ASSERT_EQ(dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "load " << load + 1;
  }
}

// A process that has used up its thread keys: the unit cannot bind instances to threads, so
// fmi2Instantiate refuses with a message rather than hand out an instance whose errors could not
// be caught. Run in a child, which keeps the exhausted keys to itself.
TEST(Unload, InstantiateIsRefusedWhenNoThreadKeyIsLeft) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pthread_key_t key;
    while (pthread_key_create(&key, nullptr) == 0) {
    }
    void* handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) _exit(2);
    auto* instantiate = reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate"));
    Recorder log;
    const fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
    fmi2Component c = instantiate("instance", fmi2ModelExchange, kGuid, resourcesUri().c_str(), &callbacks,
                                  fmi2False, fmi2False);
    if (c != nullptr) _exit(3);
    _exit(log.contains("fmi2Instantiate: No thread-local storage key could be created") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no load, 3: an instance, 4: no message";
}

}  // namespace
}  // namespace blackbox
