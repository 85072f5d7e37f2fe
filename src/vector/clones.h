// How a fast path is picked for the processor: a function marked
// VANTOR_VECTOR_CLONES is compiled for AVX2 and for the baseline, and the
// processor's choice is made when the program loads. Every such function
// has a plain twin, named *_plain (or in a namespace plain), that the
// tests hold it against.
// (Not in a ThreadSanitizer build, VANTOR_NO_CLONES: the choice runs before
// the sanitizer's runtime has started.)
#pragma once

#if defined(__x86_64__) && !defined(VANTOR_NO_CLONES)
#define VANTOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VANTOR_VECTOR_CLONES
#endif
