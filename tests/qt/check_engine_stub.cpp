// Temporary: the check engine's interface without its implementation, until
// it lands; the tests pass a runner of their own.
#include "scan/listing_check.h"

namespace kelvask {

CheckResult runCheck(const CheckRequest&) {
    CheckResult result;
    result.end = CheckEnd::listingNotOpened;
    return result;
}

const AlgorithmEntry* algorithmNamedBy(std::string_view) {
    return nullptr;
}

}  // namespace kelvask
