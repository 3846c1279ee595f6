// The A/D card's sources chosen by --adc=SOURCE, and the host's A/D opener.
#include "machine/host/adc/adc_source.h"

#include "machine/boundary/config.h"
#include "machine/host/adc/adc_makers.h"

namespace machine {

std::unique_ptr<AdcSource> openAdcSource(const std::string& choice) {
    auto after = [&choice](std::string_view prefix) { return choice.substr(prefix.size()); };
    // Without this check a bare "csv:" would hand its maker an empty path; here it stops with a
    // message naming what is expected after the colon.
    auto needs = [&](std::string_view prefix, const char* what) {
        if (choice.size() == prefix.size()) {
            throw StartupError{"--adc=" + choice + ": give " + what + " after the colon"};
        }
    };
    if (choice == "sim") {
        return makeSimSource();
    }
    if (choice.rfind("const:", 0) == 0) {
        return makeConstSource(after("const:"));
    }
    if (choice.rfind("csv:", 0) == 0) {
        needs("csv:", "a file");
        return makeCsvSource(after("csv:"));
    }
    if (choice.rfind("wav:", 0) == 0) {
        needs("wav:", "a file");
        return makeWavSource(after("wav:"));
    }
    if (choice.rfind("iio:", 0) == 0) {
        needs("iio:", "a folder or a URI");
        // A URI and a folder share the "iio:" prefix, so the URI test has to come first: whatever
        // it turns down is taken as a folder path.
        if (isIioUri(after("iio:"))) {
            return makeLibiioSource(parseIioChoice(after("iio:")));
        }
        return makeIioSource(after("iio:"));
    }
    throw StartupError{"--adc: '" + choice +
                       "' is not a source: sim, const:N[,N…], csv:FILE, wav:FILE, iio:DIR, "
                       "iio:URI or ioport"};
}

std::vector<std::string> listAdcInputs(const std::string& choice) {
    // "ioport" must be caught before openAdcSource, which throws for it as not a source. Otherwise
    // the source lives just long enough to give its map and closes with this statement.
    return choice == "ioport" ? realCardInputMap() : openAdcSource(choice)->inputMap();
}

}  // namespace machine
