#pragma once
// Faults made on purpose by the tests of the fault handler. Under the sanitizers
// (scripts/sanitize) they must reach the handler as signals instead of ending in a report.

namespace tavrel::test {

// A write through a null pointer: SIGSEGV, code SEGV_MAPERR, address 0.
__attribute__((noinline, no_sanitize("undefined"))) inline void writeThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace tavrel::test
