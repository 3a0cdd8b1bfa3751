// The few constructs that MQL5 and C++ spell differently, in their MQL5 spelling. The C++ build of
// the same files spells them in tools/ea-cpp/mql5_compat.hpp.
#ifndef VARNELLO_MQL5_SUBSET
#define VARNELLO_MQL5_SUBSET

// A dynamic array: a member, a global or a local.
#define ARRAY(T, name) T name[]
// A dynamic array handed to a function, always by reference.
#define ARRAY_REF(T, name) T &name[]

#endif
