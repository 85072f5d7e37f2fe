// Preloaded into the programs by threads_test.cpp: pthread_create starts
// the first VANTOR_TEST_THREADS threads of the process and fails for every
// one after them, as when a process or a container reaches its limit.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<long> started{0};
    const char *allowed = getenv("VANTOR_TEST_THREADS");
    if (allowed != nullptr && started++ >= atol(allowed))
        return EAGAIN;
    return real(thread, attr, start, arg);
}
