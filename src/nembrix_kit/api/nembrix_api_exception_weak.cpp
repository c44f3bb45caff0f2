// A weak stand-in for the exception's out-of-line virtual member. It carries the
// type's vtable and type information, so that code catching NembrixApiException
// links on its own; the API client's strong definition replaces it wherever both exist.
#include "nembrix_kit/api/nembrix_api_exception.h"

__attribute__((weak)) const char *NembrixApiException::what() const noexcept {
    return "NembrixApiException";
}
