#include <halvex/common/xml_validator.hpp>

#include <mutex>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/xml_document.hpp>

#include "parser_error_handler.hpp"

namespace halvex::common {
namespace {
// Entity expansions allowed per document: enough for hand-written files, far too few for an
// exponential entity bomb.
constexpr XMLSize_t entity_expansion_limit = 100;

// Xerces' platform is initialised once per process and never terminated by the library: another
// part of the host process may use Xerces too. Initialize itself must not run on two threads at once.
void initialise_xerces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            xercesc::XMLPlatformUtils::Initialize();
        } catch (const xercesc::XMLException& error) {
            const xercesc::TranscodeToStr text(error.getMessage(), "UTF-8");
            throw exception_parse_error(to_wmsg(reinterpret_cast<const char*>(text.str())), 1);
        }
    });
}
}  // namespace

struct xml_validator::Impl {
    Impl()
    {
        initialise_xerces();
        security = std::make_unique<xercesc::SecurityManager>();
        security->setEntityExpansionLimit(entity_expansion_limit);
        handler = std::make_unique<ParserErrorHandler>();
        parser = std::make_unique<xercesc::XercesDOMParser>();
    }

    // Declared in this order so the parser goes first: it uses the handler and the security manager.
    std::unique_ptr<xercesc::SecurityManager> security;
    std::unique_ptr<ParserErrorHandler> handler;
    std::unique_ptr<xercesc::XercesDOMParser> parser;
};

xml_validator::xml_validator(const std::vector<mem_schema_t>& schemas) : impl_(std::make_unique<Impl>())
{
    xercesc::XercesDOMParser& parser = *impl_->parser;
    // Nothing outside the schemas given here is ever loaded: no external DTD or entity, and no
    // schema named by a document's schemaLocation hints.
    parser.setLoadExternalDTD(false);
    parser.setLoadSchema(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setSecurityManager(impl_->security.get());
    parser.setCreateEntityReferenceNodes(false);
    parser.setErrorHandler(impl_->handler.get());
    for (const mem_schema_t& schema : schemas) {
        const std::string system_id = schema.name + ".xsd";
        const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(schema.text), schema.length,
                                                system_id.c_str(), false);
        log_debug("loading schema " + schema.name);
        xercesc::Grammar* grammar = nullptr;
        try {
            grammar = parser.loadGrammar(source, xercesc::Grammar::SchemaGrammarType, true);
        } catch (...) {
            // A grammar that throws while loading is reported like one that yields nothing.
            grammar = nullptr;
        }
        if (grammar == nullptr || parser.getErrorCount() != 0) {
            log_debug("xml_validator::load_grammar(..) failed to load '" + schema.name + "'");
            throw exception_parse_error(translate("Failed to load XML grammar."), 1);
        }
    }
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationSchemaFullChecking(false);
    parser.setValidationConstraintFatal(true);
    parser.useCachedGrammarInParse(true);
    // Grammars met while parsing are not cached: a tested document must not extend the rules that
    // later tests are held to.
    parser.cacheGrammarFromParse(false);
}

xml_validator::~xml_validator() = default;

namespace xml_validator_detail {
// The parser owns every document it builds until its pool is reset: without that, each test kept a whole DOM
// of its document (some 20 KB for a small plug-in) for the validator's lifetime, which is the process's.
class document_pool_reset {
public:
    explicit document_pool_reset(xercesc::XercesDOMParser& parser) : parser_(parser) {}
    ~document_pool_reset()
    {
        try {
            parser_.resetDocumentPool();
        } catch (...) {
            // Nothing to report to: the next test resets it again.
        }
    }
    document_pool_reset(const document_pool_reset&) = delete;
    document_pool_reset& operator=(const document_pool_reset&) = delete;

private:
    xercesc::XercesDOMParser& parser_;
};
}  // namespace xml_validator_detail

bool xml_validator::testString(std::string text) const
{
    try {
        const xml_validator_detail::document_pool_reset reset(*impl_->parser);
        const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                                "myxml (in memory)", false);
        impl_->parser->parse(source);
        return impl_->parser->getErrorCount() == 0;
    } catch (...) {
        return false;
    }
}

bool xml_validator::testNode(const pugi::xml_node& node) const
{
    try {
        return testString(pugixml::node_to_string(node));
    } catch (...) {
        return false;
    }
}

bool xml_validator::testPath(std::string file_name)
{
    try {
        const xml_validator_detail::document_pool_reset reset(*impl_->parser);
        impl_->parser->parse(file_name.c_str());
        if (impl_->parser->getErrorCount() == 0) {
            log_debug("XML file validated against the schema successfully");
            return true;
        }
        log_debug("XML file doesn't conform to the schema");
        return false;
    } catch (...) {
        return false;
    }
}
}  // namespace halvex::common
