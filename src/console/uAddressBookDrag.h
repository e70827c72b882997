#pragma once
// What a drag in the address-book manager carries between its tree and its list: references to
// folders and connections, and the rule of where they may be dropped.
#include <vector>

#include "AddressBookManagerForm.h"

class QMimeData;

namespace tarvox {

inline constexpr const char* kAddressBookDragMime = "application/x-tarvox-ab-entry";

using TAddressBookRef = TfmAddressBookManager::TRef;
QMimeData* AddressBookDragData(const std::vector<TAddressBookRef>& ARefs);
std::vector<TAddressBookRef> AddressBookDraggedRefs(const QMimeData* AData);
// Whether every one of AWhat may go to ATarget: folders and connections into a book or folder of
// their own book.
bool AddressBookMovable(const std::vector<TAddressBookRef>& AWhat, const TAddressBookRef& ATarget);

}  // namespace tarvox
