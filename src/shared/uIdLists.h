#pragma once
// Lists of owned objects that carry a string ID (users, groups, access entries, books and their
// entries): adding an object at most once, finding or removing one by ID (letter case ignored),
// and writing or reading the whole list as the children of one container element. The callers
// hold the lock that guards the list, or hand it to the overloads that take it.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uMyXmlObject.h"
#include "uUserAccess.h"

namespace tarvox {

// The first object whose AField equals AText (case ignored), else nullptr. AField may be a
// member of a base of T.
template <typename T, typename TOwner>
T* FindByText(const std::vector<std::unique_ptr<T>>& AList, std::string TOwner::*AField,
              std::string_view AText) {
  for (const auto& item : AList) {
    if (TMyTextCompare::SameText((*item).*AField, AText)) return item.get();
  }
  return nullptr;
}

template <typename T>
T* FindById(const std::vector<std::unique_ptr<T>>& AList, std::string_view AID) {
  return FindByText(AList, &T::ID, AID);
}

// Takes AItem unless it is nil, or it or an object with its ID is listed already: then the
// caller keeps it and the answer is false. AOnAdd sees the object just before it is taken.
template <typename T, typename TOnAdd>
bool AddIfUnique(std::vector<std::unique_ptr<T>>& AList, std::unique_ptr<T>& AItem, TOnAdd AOnAdd) {
  if (!AItem) return false;
  for (const auto& item : AList) {
    if (item.get() == AItem.get() || TMyTextCompare::SameText(item->ID, AItem->ID)) return false;
  }
  AOnAdd(*AItem);
  AList.push_back(std::move(AItem));
  return true;
}

template <typename T>
bool AddIfUnique(std::vector<std::unique_ptr<T>>& AList, std::unique_ptr<T>& AItem) {
  return AddIfUnique(AList, AItem, [](T&) {});
}

// Removes the first object with that ID; false when there is none.
template <typename T>
bool EraseById(std::vector<std::unique_ptr<T>>& AList, std::string_view AID) {
  for (auto it = AList.begin(); it != AList.end(); ++it) {
    if (TMyTextCompare::SameText((*it)->ID, AID)) {
      AList.erase(it);
      return true;
    }
  }
  return false;
}

// The same operations under ALock, the lock of the record that holds the list.
template <typename T>
T* FindById(std::recursive_mutex& ALock, const std::vector<std::unique_ptr<T>>& AList,
            std::string_view AID) {
  std::lock_guard lock(ALock);
  return FindById(AList, AID);
}

template <typename T, typename... TOnAdd>
bool AddIfUnique(std::recursive_mutex& ALock, std::vector<std::unique_ptr<T>>& AList,
                 std::unique_ptr<T>& AItem, TOnAdd... AOnAdd) {
  std::lock_guard lock(ALock);
  return AddIfUnique(AList, AItem, AOnAdd...);
}

template <typename T>
bool EraseById(std::recursive_mutex& ALock, std::vector<std::unique_ptr<T>>& AList,
               std::string_view AID) {
  std::lock_guard lock(ALock);
  return EraseById(AList, AID);
}

// Puts the holder's options on a member for the duration of one node operation.
template <typename T>
class TOptionsScope {
 public:
  TOptionsScope(T& AMember, const TMySerializeOptions& AOptions)
      : FMember(AMember), FSaved(AMember.SerializeOptions) {
    FMember.SerializeOptions = AOptions;
  }
  ~TOptionsScope() { FMember.SerializeOptions = FSaved; }
  TOptionsScope(const TOptionsScope&) = delete;
  TOptionsScope& operator=(const TOptionsScope&) = delete;

 private:
  T& FMember;
  TMySerializeOptions FSaved;
};

// Writes the list into the child AContainer of ANode (found or added, then emptied), one element
// AName a member, each under its own lock and with the holder's options.
template <typename T>
void SerializeEach(const std::vector<std::unique_ptr<T>>& AList, pugi::xml_node ANode,
                   const char* AContainer, const char* AName, const TMySerializeOptions& AOptions) {
  pugi::xml_node container = ANode.child(AContainer);
  if (!container) container = ANode.append_child(AContainer);
  while (container.first_child()) container.remove_child(container.first_child());
  for (const auto& item : AList) {
    std::lock_guard lock(item->Locker());
    TOptionsScope scope(*item, AOptions);
    item->SerializeToNode(container.append_child(AName));
  }
}

// Appends a member for each element AName in the child AContainer of ANode, in document order:
// AMake makes it, it reads its element, and AOnRead sees it before it is appended.
template <typename T, typename TMake, typename TOnRead>
void UnSerializeEach(std::vector<std::unique_ptr<T>>& AList, pugi::xml_node ANode,
                     const char* AContainer, const char* AName, TMake AMake, TOnRead AOnRead) {
  for (pugi::xml_node child : ANode.child(AContainer).children(AName)) {
    std::unique_ptr<T> item = AMake();
    item->UnSerializeFromNode(child);
    AOnRead(*item);
    AList.push_back(std::move(item));
  }
}

template <typename T, typename TMake>
void UnSerializeEach(std::vector<std::unique_ptr<T>>& AList, pugi::xml_node ANode,
                     const char* AContainer, const char* AName, TMake AMake) {
  UnSerializeEach(AList, ANode, AContainer, AName, AMake, [](T&) {});
}

}  // namespace tarvox
