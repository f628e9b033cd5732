// Loops that take AVX2's wider vectors where the processor has them: the
// function is built twice and the loader picks one (the same operations in
// the same order, so the results are bit for bit those of the default; no
// fused multiply-add). Elsewhere a plain function, and under
// ThreadSanitizer too: the loader runs the clones' resolver before the
// sanitizer's runtime is set up, and the instrumented resolver crashes.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define TAVMIR_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVMIR_WIDE_VECTOR_CLONES
#endif
