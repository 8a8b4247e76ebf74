/*
 * Carries the outcome of an operation in a single signed number whose sign alone tells success
 * from failure. Code below an interface boundary passes each call's answer to CheckResult, which
 * turns a failure into an exception, so the steps after it run only when the call succeeded. Guard
 * stands at the boundary and turns whatever was thrown back into a number, so no exception crosses
 * to the caller. The two belong together: CheckResult outside a Guard or another catch lets the
 * exception escape. Code that must react to a failure itself asks Succeeded or Failed instead.
 */
#pragma once
// Result codes of every interface operation, export and thread body.
//
// Kx::Result is a 32-bit enumeration: KX_OK (0), KX_FALSE (1), failures are
// negative (0x8010xxxx) and grouped by their second-lowest byte. Inside an
// implementation a failure travels as a thrown Kx::Result value; the interface
// boundary (Kx::Guard) turns it back into a code.

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Kx {

// The fixed underlying type makes every 32-bit value a valid Result, so a code that is not listed
// can be carried and returned unchanged. The attribute asks the compiler to warn wherever a
// returned Result is dropped. The enumeration is unscoped, so the names are used as Kx::KX_OK and
// a value converts silently to an integer or a bool.
enum [[nodiscard]] Result : int32_t {
    // Zero converts to false, so a bare test of a Result as a condition is true for failures and
    // for KX_FALSE; use Succeeded or Failed.
    KX_OK = 0,
    // A success that is not zero: comparing a result with KX_OK to detect failure would wrongly
    // reject it.
    KX_FALSE = 1,
    // The literal does not fit a signed 32-bit integer, and without the cast the enumerator would
    // be an ill-formed narrowing. 0x80100001 becomes -2146435071, which is what makes Failed true.
    EKX_UNKNOWN_ERROR = static_cast<int32_t>(0x80100001u),
    // Guard does not answer this for an exception it cannot identify; it answers
    // EKX_UNKNOWN_ERROR.
    EKX_UNKNOWN_EXCEPTION = static_cast<int32_t>(0x80100002u),
    EKX_INVALID_POINTER = static_cast<int32_t>(0x80100003u),
    EKX_INVALID_PARAMETER = static_cast<int32_t>(0x80100004u),
    EKX_INVALID_HANDLE = static_cast<int32_t>(0x80100005u),
    EKX_INVALID_VALUE = static_cast<int32_t>(0x80100006u),
    // Guard's answer to std::bad_alloc. EKX_DATABASE_NOMEM and EKX_MEMORY_FULL are separate
    // values, so a comparison with this one does not match them.
    EKX_NOT_ENOUGH_MEMORY = static_cast<int32_t>(0x80100007u),
    EKX_NOT_INITIALIZED = static_cast<int32_t>(0x80100008u),
    EKX_INIT_FAILED = static_cast<int32_t>(0x80100009u),
    EKX_NOT_SUPPORTED_VERSION = static_cast<int32_t>(0x8010000Au),
    EKX_CANCELLED = static_cast<int32_t>(0x8010000Bu),
    EKX_FAILED_TIMEOUT = static_cast<int32_t>(0x8010000Cu),
    // The database, property, device and file groups have not-found or cannot-open codes of their
    // own. EKX_FILE_NOT_FOUND is 0x80100404 and this is 0x8010000D, so a test for one misses the
    // other.
    EKX_NOT_FOUND = static_cast<int32_t>(0x8010000Du),
    EKX_ALREADY_EXIST = static_cast<int32_t>(0x8010000Eu),
    EKX_ALL_LISTED = static_cast<int32_t>(0x8010000Fu),
    EKX_FAILED = static_cast<int32_t>(0x80100010u),
    EKX_BUSY = static_cast<int32_t>(0x80100011u),
    EKX_NOT_ALLOWED = static_cast<int32_t>(0x80100012u),
    EKX_NOT_IMPLEMENTED = static_cast<int32_t>(0x80100013u),
    // Also the default answer of optional interface methods such as IKxStream::GetRemaining, where
    // the load checks take it as "size not known" and carry on.
    EKX_NOT_SUPPORTED = static_cast<int32_t>(0x80100014u),
    EKX_NOT_SUPPORTED_INTERFACE = static_cast<int32_t>(0x80100015u),
    EKX_NOT_SUPPORTED_DEVICE = static_cast<int32_t>(0x80100016u),
    EKX_NOT_SUPPORTED_TYPE = static_cast<int32_t>(0x80100017u),
    EKX_NOT_SUPPORTED_FORMAT = static_cast<int32_t>(0x80100018u),
    EKX_NO_PERMISSION = static_cast<int32_t>(0x80100019u),
    EKX_CLIENT_ID_NOT_FOUND = static_cast<int32_t>(0x8010001Au),
    EKX_CONNECTION_TO_SERVER_FAILED = static_cast<int32_t>(0x8010001Bu),
    EKX_OUT_OF_RANGE = static_cast<int32_t>(0x8010001Cu),
    EKX_NO_DATA = static_cast<int32_t>(0x8010001Du),
    EKX_NO_MORE_DATA = static_cast<int32_t>(0x8010001Eu),
    EKX_DIFFERENT_VARIANT_TYPE = static_cast<int32_t>(0x8010001Fu),
    EKX_INVALID_VARIANT_TYPE = static_cast<int32_t>(0x80100020u),
    EKX_INVALID_VARIANT_DATA = static_cast<int32_t>(0x80100021u),
    // The memory streams answer this for a read or write past their end, and the load checks for a
    // count above the cap, so it does not always mean that the caller's own buffer is short.
    EKX_BUFFER_TOO_SMALL = static_cast<int32_t>(0x80100022u),
    EKX_NOT_AVAILABLE = static_cast<int32_t>(0x80100023u),
    EKX_NOT_SUPPORTED_COMMAND_ID = static_cast<int32_t>(0x80100024u),
    EKX_SESSION_NOT_FOUND = static_cast<int32_t>(0x80100025u),
    EKX_NO_INTERFACE = static_cast<int32_t>(0x80100026u),
    EKX_TRANSCODER_MEDIATYPE_PIN_NOT_FOUND = static_cast<int32_t>(0x80100027u),
    EKX_TRANSCODER_PIN_NOT_FOUND = static_cast<int32_t>(0x80100028u),
    EKX_TRANSCODER_NOT_SUPPORTED = static_cast<int32_t>(0x80100029u),
    EKX_NOT_SUPPORTED_OUTPUT_FORMAT = static_cast<int32_t>(0x8010002Au),
    EKX_TRANSCODER_INVALID_FILE_FORMAT = static_cast<int32_t>(0x8010002Bu),
    EKX_NOT_SUPPORTED_INPUT_FORMAT = static_cast<int32_t>(0x8010002Cu),
    EKX_TRANSCODER_DRM_PROTECTED_INPUT_FILE = static_cast<int32_t>(0x8010002Du),
    // From here the second-lowest byte is 01, and the low byte runs without a gap from 00 to 17
    // hexadecimal. A new code in a group takes an unused low byte; changing an existing one breaks
    // whoever compares against the number.
    EKX_DATABASE_ERROR = static_cast<int32_t>(0x80100100u),
    EKX_DATABASE_INTERNAL = static_cast<int32_t>(0x80100101u),
    EKX_DATABASE_PERM = static_cast<int32_t>(0x80100102u),
    EKX_DATABASE_ABORT = static_cast<int32_t>(0x80100103u),
    EKX_DATABASE_BUSY = static_cast<int32_t>(0x80100104u),
    EKX_DATABASE_LOCKED = static_cast<int32_t>(0x80100105u),
    EKX_DATABASE_NOMEM = static_cast<int32_t>(0x80100106u),
    EKX_DATABASE_READONLY = static_cast<int32_t>(0x80100107u),
    EKX_DATABASE_INTERRUPT = static_cast<int32_t>(0x80100108u),
    EKX_DATABASE_IOERR = static_cast<int32_t>(0x80100109u),
    EKX_DATABASE_CORRUPT = static_cast<int32_t>(0x8010010Au),
    EKX_DATABASE_FULL = static_cast<int32_t>(0x8010010Bu),
    EKX_DATABASE_CANTOPEN = static_cast<int32_t>(0x8010010Cu),
    EKX_DATABASE_EMPTY = static_cast<int32_t>(0x8010010Du),
    EKX_DATABASE_SCHEMA = static_cast<int32_t>(0x8010010Eu),
    EKX_DATABASE_TOOBIG = static_cast<int32_t>(0x8010010Fu),
    EKX_DATABASE_CONSTRAINT = static_cast<int32_t>(0x80100110u),
    EKX_DATABASE_MISMATCH = static_cast<int32_t>(0x80100111u),
    EKX_DATABASE_MISUSE = static_cast<int32_t>(0x80100112u),
    EKX_DATABASE_NOLFS = static_cast<int32_t>(0x80100113u),
    EKX_DATABASE_AUTH = static_cast<int32_t>(0x80100114u),
    EKX_DATABASE_FORMAT = static_cast<int32_t>(0x80100115u),
    EKX_DATABASE_RANGE = static_cast<int32_t>(0x80100116u),
    EKX_DATABASE_NOTADB = static_cast<int32_t>(0x80100117u),
    EKX_PROP_ID_NOT_SUPPORTED = static_cast<int32_t>(0x80100200u),
    EKX_PROP_ID_OUT_OF_RANGE = static_cast<int32_t>(0x80100201u),
    EKX_PROP_ID_NOT_FOUND = static_cast<int32_t>(0x80100202u),
    EKX_INVALID_PROP_DATA = static_cast<int32_t>(0x80100203u),
    EKX_API_NOT_FOUND = static_cast<int32_t>(0x80100204u),
    EKX_API_FUNCTION_NOT_FOUND = static_cast<int32_t>(0x80100205u),
    EKX_FUNCTION_NOT_FOUND = static_cast<int32_t>(0x80100206u),
    EKX_DEVICE_NOT_FOUND = static_cast<int32_t>(0x80100300u),
    EKX_NOT_SUPPORTED_CONNECTION_TYPE = static_cast<int32_t>(0x80100301u),
    EKX_CONNECTION_BUSY = static_cast<int32_t>(0x80100302u),
    EKX_CONNECTION_LOST = static_cast<int32_t>(0x80100303u),
    EKX_CONNECTION_FAILED = static_cast<int32_t>(0x80100304u),
    EKX_DEVICE_LOCKED = static_cast<int32_t>(0x80100305u),
    EKX_STORAGE_FULL = static_cast<int32_t>(0x80100400u),
    EKX_MEMORY_FULL = static_cast<int32_t>(0x80100401u),
    EKX_FILE_OPENING_FAILED = static_cast<int32_t>(0x80100402u),
    EKX_FILE_NO_PERMISSION = static_cast<int32_t>(0x80100403u),
    EKX_FILE_NOT_FOUND = static_cast<int32_t>(0x80100404u),
    EKX_FOLDER_NOT_FOUND = static_cast<int32_t>(0x80100405u),
    EKX_FOLDER_PATH_TOO_LONG = static_cast<int32_t>(0x80100406u),
    EKX_FILE_NAME_TOO_LONG = static_cast<int32_t>(0x80100407u),
    EKX_INVALID_FILE_NAME = static_cast<int32_t>(0x80100408u),
    EKX_INVALID_FOLDER_NAME = static_cast<int32_t>(0x80100409u),
    EKX_FILE_WRITING_FAILED = static_cast<int32_t>(0x8010040Au),
    EKX_FOLDER_NOT_EMPTY = static_cast<int32_t>(0x8010040Bu),
    EKX_FILE_BUSY = static_cast<int32_t>(0x8010040Cu),
    EKX_STORAGE_READ_ONLY = static_cast<int32_t>(0x8010040Du),
    EKX_DEVICE_INSTALLER_BUSY = static_cast<int32_t>(0x80100500u),
    EKX_DEVICE_INSTALLER_USER_CANCEL = static_cast<int32_t>(0x80100501u),
    EKX_DEVICE_INSTALLER_FILE_CORRUPTED = static_cast<int32_t>(0x80100502u),
    EKX_DEVICE_INSTALLER_INSUFFICIENT_MEMORY = static_cast<int32_t>(0x80100503u),
    EKX_DEVICE_INSTALLER_PACKAGE_NOT_SUPPORTED = static_cast<int32_t>(0x80100504u),
    EKX_DEVICE_INSTALLER_SECURITY_FAILURE = static_cast<int32_t>(0x80100505u),
    EKX_DEVICE_INSTALLER_MISSING_DEPENDENCY = static_cast<int32_t>(0x80100506u),
    EKX_DEVICE_INSTALLER_FILE_IN_USE = static_cast<int32_t>(0x80100507u),
    EKX_DEVICE_INSTALLER_GENERAL_ERROR = static_cast<int32_t>(0x80100508u),
    EKX_DEVICE_INSTALLER_NO_RIGHTS = static_cast<int32_t>(0x80100509u),
    EKX_DEVICE_INSTALLER_NETWORK_FAILURE = static_cast<int32_t>(0x8010050Au),
    EKX_DEVICE_INSTALLER_ACCESS_DENIED = static_cast<int32_t>(0x8010050Bu),
    EKX_DEVICE_INSTALLER_UPGRADE_ERROR = static_cast<int32_t>(0x8010050Cu),
    EKX_DRM_NO_CREDENTIALS_SET = static_cast<int32_t>(0x80100600u),
    EKX_DRM_NO_LICENSE = static_cast<int32_t>(0x80100601u),
    EKX_DEVICE_MSGCENTRE_NOT_DEFINED = static_cast<int32_t>(0x80100700u),
    EKX_DEVICE_UI_NOT_IDLE = static_cast<int32_t>(0x80100800u),
    EKX_NOT_SYNCHRONIZED = static_cast<int32_t>(0x80100801u),
    EKX_TRANSCODING_ALREADY_RUNNING = static_cast<int32_t>(0x80100900u),
    EKX_TRANSCODING_NOT_RUNNING = static_cast<int32_t>(0x80100901u),
    EKX_TRANSCODING_FAILED = static_cast<int32_t>(0x80100902u),
    EKX_NO_MEDIA = static_cast<int32_t>(0x80100A00u),
    EKX_READONLY_MEDIA = static_cast<int32_t>(0x80100A01u),
    EKX_TRACK_TOO_SHORT = static_cast<int32_t>(0x80100A02u),
};

// Tests the sign only, so KX_FALSE and any unlisted value of zero or more count as success. Failed
// is its exact opposite.
inline bool Succeeded(Result r) { return static_cast<int32_t>(r) >= 0; }
inline bool Failed(Result r) { return static_cast<int32_t>(r) < 0; }

// Throws r when it is a failure; a success code (KX_OK, KX_FALSE) passes.
inline void CheckResult(Result r)
{
    // EKX_NOT_FOUND is negative and is thrown; KX_FALSE is 1 and passes. Since nothing is
    // returned, a caller that must tell KX_FALSE from KX_OK has to look at the result before
    // handing it over.
    if (Failed(r))
        throw r;
}

// The one way to drop a result on purpose. Every call says why next to it,
// so that a search for IgnoreResult lists each place a failure is not acted on.
inline void IgnoreResult(Result) noexcept {}

// Symbolic name of a result ("EKX_NOT_FOUND"), or nullptr for an unknown code.
const char* ResultName(Result r);

// Runs body at an interface boundary: a thrown Kx::Result becomes that code,
// an allocation failure EKX_NOT_ENOUGH_MEMORY, anything else EKX_UNKNOWN_ERROR.
// body returns either Kx::Result or void (then KX_OK is answered).
template <typename F>
Result Guard(F&& body) noexcept
{
    // The function is noexcept, so an exception that got past these handlers would end the
    // process; the last handler is there to take whatever the first two do not.
    try {
        // The choice is made at compile time because a void call has no value to cast. A body that
        // only makes CheckResult calls can therefore end without a return.
        if constexpr (std::is_same_v<decltype(body()), void>) {
            std::forward<F>(body)();
            return KX_OK;
        } else {
            // A returned code goes out as it is, success or failure, so a body may mix returning a
            // failure with throwing one.
            return static_cast<Result>(std::forward<F>(body)());
        }
    } catch (Result r) {
        // Matches only a thrown Kx::Result; a plain integer thrown by mistake ends in the last
        // handler and loses its value.
        return r;
    } catch (const std::bad_alloc&) {
        // Also takes std::bad_array_new_length, which derives from it. A std::length_error, as
        // from reserving too large a vector, does not, and becomes EKX_UNKNOWN_ERROR.
        return EKX_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return EKX_UNKNOWN_ERROR;
    }
}

} // namespace Kx
