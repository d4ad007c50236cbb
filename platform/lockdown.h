#pragma once
// What a confined program does to itself first thing, before it reads anything it was given:
// it becomes non-dumpable (so no other process of any user but root reaches its memory, its
// /proc entries or its root through ptrace rules), and it installs a seccomp filter that traps
// the system calls that would start a program or reach into another process: execve and
// execveat (also through the dynamic loader), ptrace, process_vm_readv and process_vm_writev,
// pidfd_getfd. A trapped call fails with EPERM and is remembered, so that the program can say
// what was refused.

#include <string>

namespace tavrel::platform {

enum RefusedCall : unsigned {
    kRefusedStart = 1u << 0,      // execve, execveat
    kRefusedTrace = 1u << 1,      // ptrace
    kRefusedMemory = 1u << 2,     // process_vm_readv, process_vm_writev
    kRefusedDescriptor = 1u << 3, // pidfd_getfd
};

// False with `error` when the filter could not be installed; the caller must then not go on.
// Needs no_new_privs (set here) and is for the whole process: call it before any thread starts.
bool lockDown(std::string* error);

// The calls refused in this process since the last look, as RefusedCall bits; clears them.
// Any thread.
unsigned takeRefusedCalls();

// Also marks each refused call in `word` (RefusedCall bits, never cleared here): a word of memory
// shared with another process, so that a refusal in a child this process forked, which never
// runs another program, is still seen by whoever reads the word. Null: none.
void setRefusalWord(unsigned* word);

// What a RefusedCall bit stands for, for a log line ("starting a program (execve)").
const char* refusedCallText(RefusedCall call);

} // namespace tavrel::platform
