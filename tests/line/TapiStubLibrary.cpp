// A telephony library that offers lineInitialize and nothing else: what the
// binding does with a library that lacks a function.
#include <cstdint>

extern "C" std::int32_t lineInitialize(std::uint32_t* app, void*, void*, const char*, std::uint32_t* numDevs)
{
    if (app)
        *app = 1;
    if (numDevs)
        *numDevs = 0;
    return 0;
}
