#pragma once
// The XML schemas the library carries as text (UTF-8 with a byte-order mark), embedded at build time.
#include <cstddef>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// The one namespace host of the library's schemas (an http URI without a trailing slash), such as
/// the host of the settings and user plug-in namespaces. Documents name the same host in their "xmlns".
HALVEX_EXPORT const char* schema_namespace_host();
/// The namespace of settings documents: the schema host followed by "/core/settings.xsd".
HALVEX_EXPORT std::string settings_namespace_uri();
/// The namespace of user plug-in documents: the schema host followed by "/user/plugin/userplugin.xsd".
HALVEX_EXPORT std::string userplugin_namespace_uri();
}  // namespace halvex::common

/// The settings schema text, static; its length counts every byte, the byte-order mark included.
HALVEX_EXPORT const char* get_embedded_ressource__settings_xsd();
/// The length of the settings schema text in bytes.
HALVEX_EXPORT std::size_t get_embedded_ressource__settings_xsd_len();

/// The user plug-in schema text, static; its length counts every byte, the byte-order mark included.
HALVEX_EXPORT const char* get_embedded_ressource__userplugin_xsd();
/// The length of the user plug-in schema text in bytes.
HALVEX_EXPORT std::size_t get_embedded_ressource__userplugin_xsd_len();
