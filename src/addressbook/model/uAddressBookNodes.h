#pragma once
// Node helpers of the address-book documents: element and attribute writers that update a node in
// place, the "acl" child and the "flags" number. Shared by the model's classes and the context.
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace tarvox {

class TMyACL;

namespace abnode {

pugi::xml_node FindOrAdd(pugi::xml_node AParent, const char* AName);
void RemoveChildren(pugi::xml_node ANode);
// Updates a child element in place (or adds it) with a text value.
void SetChildText(pugi::xml_node AParent, const char* AName, std::string_view AValue);
void SetAttribute(pugi::xml_node ANode, const char* AName, const std::string& AValue);
std::string Attribute(pugi::xml_node ANode, const char* AName);
// The access list is written into, and read from, a child named "acl".
void WriteAcl(pugi::xml_node ANode, TMyACL& AACL);
void ReadAcl(pugi::xml_node ANode, TMyACL& AACL);
// The decimal "flags" child (absent or empty: 0); anything else raises EConvertError.
std::uint32_t ReadFlags(pugi::xml_node ANode);

}  // namespace abnode
}  // namespace tarvox
