// libvantor.a links into a shared object: its code is position-independent
// and its per-thread buffers take a model a loaded object may use.
#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(StaticLibrary, LinksIntoASharedObjectThatRunsOnThreads)
{
    void *plugin = dlopen(VANTOR_STATIC_IN_SHARED, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    using round_trips = int (*)(int);
    const auto run = reinterpret_cast<round_trips>(dlsym(plugin, "vantor_static_round_trips"));
    ASSERT_NE(run, nullptr) << dlerror();
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(run(8), 0);
    dlclose(plugin);
}
