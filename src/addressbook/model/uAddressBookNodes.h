#pragma once
// Node helpers of the address-book documents: attribute writers that update a node in place and
// the "acl" child. Shared by the model's classes and the context.
#include <pugixml.hpp>
#include <string>

namespace tarvox {

class TMyACL;

namespace abnode {

pugi::xml_node FindOrAdd(pugi::xml_node AParent, const char* AName);
void RemoveChildren(pugi::xml_node ANode);
void SetAttribute(pugi::xml_node ANode, const char* AName, const std::string& AValue);
std::string Attribute(pugi::xml_node ANode, const char* AName);
// The access list is written into, and read from, a child named "acl".
void WriteAcl(pugi::xml_node ANode, TMyACL& AACL);
void ReadAcl(pugi::xml_node ANode, TMyACL& AACL);

}  // namespace abnode
}  // namespace tarvox
