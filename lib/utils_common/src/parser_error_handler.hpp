#pragma once
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

namespace halvex::common {
/// Logs every problem the parser reports as one error line; keeps no state. Warnings are logged like
/// errors, while only errors and fatal errors make a test fail (the parser counts those).
class ParserErrorHandler : public xercesc::ErrorHandler {
public:
    ~ParserErrorHandler() override = default;
    void warning(const xercesc::SAXParseException& problem) override;
    void error(const xercesc::SAXParseException& problem) override;
    void fatalError(const xercesc::SAXParseException& problem) override;
    void resetErrors() override;

    static void reportParseException(const xercesc::SAXParseException& problem);
};
}  // namespace halvex::common
