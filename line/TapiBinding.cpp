/*
 * Loads the telephony library with dlopen on first use and exposes typed wrappers around its entry
 * points. One function-local Binding holds the library handle and one address per name in
 * BoundFunctionNames, all looked up with dlsym right after the first successful load. Each wrapper
 * goes through KAVENO_TAPI_CALL, which picks its table slot by name at compile time, gives it the
 * type of the global declaration and calls it, or returns the load or lookup error code instead.
 * The three record-returning calls resolve their entry first, then let growingRecord retry with
 * larger zeroed buffers. unloadLibrary resets the shared state, so the next wrapper call loads
 * again.
 */
#include "line/TapiBinding.h"

#include "line/TapiErrors.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <limits.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tapi {
namespace {

// Base name for both the searched file names and the bare name used for the system search path.
constexpr const char* LibraryName = "TAPI32";

struct Binding {
    void* library = nullptr;
    // Indexed like BoundFunctionNames; a slot stays nullptr when dlsym finds no such symbol, and
    // resolve then answers ecTapiGetAddrFail.
    std::array<void*, BoundFunctionNames.size()> entries{};
};

// Never closed at exit: the message loop may still hold the service's
// handlers until the very end, and the process's end releases it anyway.
Binding& binding()
{
    static Binding b;
    return b;
}

// Linear search by string comparison, run only at compile time; for example "lineOpen" yields 11,
// its position in BoundFunctionNames.
consteval std::size_t indexOf(std::string_view name)
{
    for (std::size_t i = 0; i < BoundFunctionNames.size(); ++i)
        if (name == BoundFunctionNames[i])
            return i;
    throw "not a bound function";  // a compile error: every wrapper names a bound function
}

// "TAPI32" -> "libtapi32.so".
std::string libraryFileName(std::string_view name)
{
    std::string file = "lib";
    // Lowercases only ASCII capitals and copies every other character, so the digits in "TAPI32"
    // pass through unchanged.
    for (char c : name)
        file += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return file + ".so";
}

std::string executableFolder()
{
    char path[PATH_MAX];
    // readlink does not add a terminating NUL and returns -1 on failure, so the string is built
    // from the returned length n; one byte is kept in reserve.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // The trailing slash is kept so callers can append a file name directly, e.g.
    // "/opt/app/bin/prog" gives "/opt/app/bin/".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// Where the library is looked for, in order: the override, the program's own
// folder (a build folder), the private folder of an installed copy
// (bin/../lib/kaveno). The copy that came with the program wins over any
// other on the system.
std::vector<std::string> libraryCandidates()
{
    // A set, non-empty override replaces the whole list; an empty value counts as unset.
    if (const char* path = std::getenv(LibraryOverrideVariable); path && *path)
        return {path};
    const std::string file = libraryFileName(LibraryName);
    std::vector<std::string> candidates;
    // When the program's own path cannot be read, the list stays empty and openLibrary falls back
    // to the system search alone.
    if (const std::string folder = executableFolder(); !folder.empty()) {
        candidates.push_back(folder + file);
        // lexically_normal removes the "bin/.." textually without touching the disk, e.g.
        // "/opt/app/bin/../lib/..." becomes "/opt/app/lib/...".
        candidates.push_back(std::filesystem::path(folder + "../lib/kaveno/" + file).lexically_normal().string());
    }
    return candidates;
}

void* openLibrary()
{
    // RTLD_NOW binds every undefined symbol during dlopen, so a library with unresolved
    // dependencies fails to open here rather than on a later call; RTLD_LOCAL keeps its symbols
    // out of the lookup for libraries loaded afterwards.
    constexpr int Flags = RTLD_NOW | RTLD_LOCAL;
    const bool overridden = std::getenv(LibraryOverrideVariable) && *std::getenv(LibraryOverrideVariable);
    for (const std::string& path : libraryCandidates())
        if (void* h = ::dlopen(path.c_str(), Flags))
            return h;
    // With an override set, a failure at that path is final; otherwise the bare file name makes
    // dlopen use the system's library search path.
    return overridden ? nullptr : ::dlopen(libraryFileName(LibraryName).c_str(), Flags);
}

}  // namespace

// Only tests readability with access, so a readable file that dlopen would reject is still
// reported here, while openLibrary would move on to the next candidate.
std::string libraryLocation()
{
    for (const std::string& path : libraryCandidates())
        if (::access(path.c_str(), R_OK) == 0)
            return path;
    return {};
}

namespace {

bool ensureLoaded()
{
    Binding& b = binding();
    if (b.library)
        return true;
    void* handle = openLibrary();
    if (!handle)
        return false;  // nothing stored: the next call tries again
    b.library = handle;
    // Every entry is looked up once, right after the load; a missing one stays nullptr until
    // unloadLibrary forces a fresh load.
    for (std::size_t i = 0; i < BoundFunctionNames.size(); ++i)
        b.entries[i] = ::dlsym(handle, BoundFunctionNames[i]);
    return true;
}

// The entry point as a typed function, or the binding's error code.
template <class F>
std::int32_t resolve(std::size_t index, F& fn)
{
    if (!ensureLoaded())
        return ecTapiLoadFail;
    void* p = binding().entries[index];
    if (!p)
        return ecTapiGetAddrFail;
    static_assert(sizeof(F) == sizeof(void*));
    // Copies the object pointer's bits into the function pointer because the two types cannot be
    // converted with a cast; the assertion above guarantees the sizes match.
    std::memcpy(&fn, &p, sizeof fn);
    return 0;
}

// Index is a template argument so indexOf runs at compile time and a wrong name fails the build.
template <std::size_t Index, class F, class... Args>
std::int32_t callEntry(Args... args)
{
    F fn = nullptr;
    if (const std::int32_t error = resolve(Index, fn))
        return error;
    return fn(args...);
}

// #name gives the string for indexOf, and decltype(&::name) takes the pointer type of the
// declaration in the global namespace, not the tapi wrapper of the same name.
#define KAVENO_TAPI_CALL(name, ...) callEntry<indexOf(#name), decltype(&::name)>(__VA_ARGS__)

template <class R>
TapiRecord<R> allocateRecord(std::uint32_t size)
{
    // The nothrow form yields nullptr instead of throwing, which growingRecord turns into
    // LINEERR_NOMEM; RecordDeleter frees with the matching operator delete.
    void* p = ::operator new(size, std::nothrow);
    if (!p)
        return nullptr;
    // Zero-filled so that only dwTotalSize, which tells the service the buffer's capacity, is
    // nonzero before the call.
    std::memset(p, 0, size);
    auto* record = static_cast<R*>(p);
    record->dwTotalSize = size;
    return TapiRecord<R>(record);
}

// Asks with `firstSize` bytes, then 1024 when refused as too small, then
// exactly the needed size when the answer says so.
template <class R, class Call>
std::int32_t growingRecord(std::uint32_t firstSize, TapiRecord<R>& out, Call call)
{
    constexpr std::uint32_t SecondSize = 1024;
    static_assert(sizeof(R) <= SecondSize);
    // Clearing first means every early return below leaves `out` empty.
    out.reset();
    TapiRecord<R> record = allocateRecord<R>(firstSize);
    if (!record)
        return LINEERR_NOMEM;
    std::int32_t result = call(record.get());
    bool repeated = false;
    // Example: a 240-byte LINEDEVCAPS refused as too small is retried with 1024 bytes; if that
    // succeeds with dwNeededSize 1500, a third call uses 1500. A first call that succeeds with
    // needed 600 goes straight to 600.
    if (result == LINEERR_STRUCTURETOOSMALL) {
        record = allocateRecord<R>(SecondSize);
        if (!record)
            return LINEERR_NOMEM;
        result = call(record.get());
        repeated = true;
    }
    // dwNeededSize is read only after a success; the record from a third call is returned without
    // checking it again.
    if (result == 0 && record->dwNeededSize > record->dwTotalSize) {
        const std::uint32_t needed = record->dwNeededSize;
        record = allocateRecord<R>(needed);
        if (!record)
            return LINEERR_NOMEM;
        result = call(record.get());
        repeated = true;
    }
    if (result != 0 && repeated)
        return result;  // the record goes with the failure
    out = std::move(record);
    return result;
}

}  // namespace

void RecordDeleter::operator()(void* record) const noexcept { ::operator delete(record); }

bool isLoaded() { return binding().library != nullptr; }

// Only reads the table and never triggers a load; an index out of range answers nullptr.
void* entryPoint(std::size_t index) { return index < BoundFunctionNames.size() ? binding().entries[index] : nullptr; }

void unloadLibrary()
{
    Binding& b = binding();
    if (b.library)
        ::dlclose(b.library);
    // Resetting the whole struct also clears the entries, which would otherwise point into the
    // closed library.
    b = Binding{};
}

std::int32_t lineInitialize(HLINEAPP* lphLineApp, void* hInstance, LINECALLBACK lpfnCallback, const char* lpszAppName,
                            std::uint32_t* lpdwNumDevs)
{
    // The binding's own codes -13931 and -13932 come back through the same result as the
    // service's, and TapiResultToCode passes them on unchanged.
    return KAVENO_TAPI_CALL(lineInitialize, lphLineApp, hInstance, lpfnCallback, lpszAppName, lpdwNumDevs);
}

std::int32_t lineShutdown(HLINEAPP hLineApp) { return KAVENO_TAPI_CALL(lineShutdown, hLineApp); }

std::int32_t lineNegotiateAPIVersion(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPILowVersion,
                                     std::uint32_t dwAPIHighVersion, std::uint32_t* lpdwAPIVersion,
                                     LINEEXTENSIONID* lpExtensionID)
{
    return KAVENO_TAPI_CALL(lineNegotiateAPIVersion, hLineApp, dwDeviceID, dwAPILowVersion, dwAPIHighVersion,
                            lpdwAPIVersion, lpExtensionID);
}

std::int32_t lineOpen(HLINEAPP hLineApp, std::uint32_t dwDeviceID, HLINE* lphLine, std::uint32_t dwAPIVersion,
                      std::uint32_t dwExtVersion, std::uintptr_t dwCallbackInstance, std::uint32_t dwPrivileges,
                      std::uint32_t dwMediaModes, const LINECALLPARAMS* lpCallParams)
{
    return KAVENO_TAPI_CALL(lineOpen, hLineApp, dwDeviceID, lphLine, dwAPIVersion, dwExtVersion, dwCallbackInstance,
                            dwPrivileges, dwMediaModes, lpCallParams);
}

std::int32_t lineClose(HLINE hLine) { return KAVENO_TAPI_CALL(lineClose, hLine); }

std::int32_t lineSetStatusMessages(HLINE hLine, std::uint32_t dwLineStates, std::uint32_t dwAddressStates)
{
    return KAVENO_TAPI_CALL(lineSetStatusMessages, hLine, dwLineStates, dwAddressStates);
}

std::int32_t lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, std::uint32_t dwCountryCode,
                          const LINECALLPARAMS* lpCallParams)
{
    return KAVENO_TAPI_CALL(lineMakeCall, hLine, lphCall, lpszDestAddress, dwCountryCode, lpCallParams);
}

std::int32_t lineDrop(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize)
{
    return KAVENO_TAPI_CALL(lineDrop, hCall, lpsUserUserInfo, dwSize);
}

std::int32_t lineAccept(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize)
{
    return KAVENO_TAPI_CALL(lineAccept, hCall, lpsUserUserInfo, dwSize);
}

std::int32_t lineAnswer(HCALL hCall, const char* lpsUserUserInfo, std::uint32_t dwSize)
{
    return KAVENO_TAPI_CALL(lineAnswer, hCall, lpsUserUserInfo, dwSize);
}

std::int32_t lineDeallocateCall(HCALL hCall) { return KAVENO_TAPI_CALL(lineDeallocateCall, hCall); }

std::int32_t lineGetID(HLINE hLine, std::uint32_t dwAddressID, HCALL hCall, std::uint32_t dwSelect,
                       VARSTRING* lpDeviceID, const char* lpszDeviceClass)
{
    return KAVENO_TAPI_CALL(lineGetID, hLine, dwAddressID, hCall, dwSelect, lpDeviceID, lpszDeviceClass);
}

std::int32_t lineMonitorDigits(HCALL hCall, std::uint32_t dwDigitModes)
{
    return KAVENO_TAPI_CALL(lineMonitorDigits, hCall, dwDigitModes);
}

std::int32_t lineGetDevCaps(HLINEAPP hLineApp, std::uint32_t dwDeviceID, std::uint32_t dwAPIVersion,
                            std::uint32_t dwExtVersion, TapiRecord<LINEDEVCAPS>& record)
{
    // Resolved before growingRecord so a load or lookup failure returns before any memory is
    // allocated.
    decltype(&::lineGetDevCaps) fn = nullptr;
    // Cleared before resolving so an error from resolve also leaves `record` empty.
    record.reset();
    if (const std::int32_t error = resolve(indexOf("lineGetDevCaps"), fn))
        return error;
    // The lambda captures the arguments by reference and may be called up to three times with the
    // same values and a fresh record each time.
    return growingRecord<LINEDEVCAPS>(
        240, record, [&](LINEDEVCAPS* r) { return fn(hLineApp, dwDeviceID, dwAPIVersion, dwExtVersion, r); });
}

std::int32_t lineGetCallInfo(HCALL hCall, TapiRecord<LINECALLINFO>& record)
{
    decltype(&::lineGetCallInfo) fn = nullptr;
    record.reset();
    if (const std::int32_t error = resolve(indexOf("lineGetCallInfo"), fn))
        return error;
    return growingRecord<LINECALLINFO>(296, record, [&](LINECALLINFO* r) { return fn(hCall, r); });
}

std::int32_t lineGetCallStatus(HCALL hCall, TapiRecord<LINECALLSTATUS>& record)
{
    decltype(&::lineGetCallStatus) fn = nullptr;
    record.reset();
    if (const std::int32_t error = resolve(indexOf("lineGetCallStatus"), fn))
        return error;
    return growingRecord<LINECALLSTATUS>(36, record, [&](LINECALLSTATUS* r) { return fn(hCall, r); });
}

}  // namespace tapi
