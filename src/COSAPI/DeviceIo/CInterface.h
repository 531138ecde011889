// How the installed headers spell what C and C++ both read: a named constant
// is a typed constexpr in C++ and, since a C constant expression cannot be a
// variable, an enumerator in C.
#pragma once

#ifdef __cplusplus
#define COSAPI_CONSTANT(type, name, value) constexpr type name = value
#else
#define COSAPI_CONSTANT(type, name, value) enum { name = value }
#endif
