// Included first into every source of the web build: what emscripten's
// C++ library lacks that the codec uses.
#pragma once

#include <memory>
#include <type_traits>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {

// An object or array default-initialised: left uninitialised where its type
// allows, as the codec expects of its large result buffers.
template <typename T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() { return unique_ptr<T>(new T); }

template <typename T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n)
{
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}

} // namespace std
#endif
