/*
 * Xerces callbacks that turn what the parser reports into log lines. The three severities meet in
 * one static reporter, and its text does not name the severity.
 */
#include "parser_error_handler.hpp"

#include <string>

#include <xercesc/util/TransService.hpp>

#include <halvex/common/log.hpp>

namespace halvex::common {
void ParserErrorHandler::warning(const xercesc::SAXParseException& problem)
{
    reportParseException(problem);
}

void ParserErrorHandler::error(const xercesc::SAXParseException& problem)
{
    reportParseException(problem);
}

void ParserErrorHandler::fatalError(const xercesc::SAXParseException& problem)
{
    reportParseException(problem);
}

// The base class declares this pure virtual, so it must exist even though there is nothing to
// reset.
void ParserErrorHandler::resetErrors()
{
}

void ParserErrorHandler::reportParseException(const xercesc::SAXParseException& problem)
{
    // Transcoded to UTF-8 explicitly: the local code page of the process may not hold the text.
    const xercesc::TranscodeToStr message(problem.getMessage(), "UTF-8");
    // XMLByte is unsigned char, hence the cast to build a char string.
    const std::string text(reinterpret_cast<const char*>(message.str()), message.length());
    log_error(wformat(translate("XML validation error: {1} (at line {2}, column {3})")) % to_wstr_replacing(text) %
                  problem.getLineNumber() % problem.getColumnNumber(),
              "vurex_libs");
}
}  // namespace halvex::common
