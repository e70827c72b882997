#include "uAddressBookDrag.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>

namespace tarvox {

using TKind = TfmAddressBookManager::TKind;

QMimeData* AddressBookDragData(const std::vector<TAddressBookRef>& ARefs) {
  QByteArray encoded;
  QDataStream stream(&encoded, QIODevice::WriteOnly);
  for (const TAddressBookRef& ref : ARefs)
    stream << static_cast<int>(ref.Kind) << QString::fromStdString(ref.BookId)
           << QString::fromStdString(ref.ID);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kAddressBookDragMime), encoded);
  return data;
}

std::vector<TAddressBookRef> AddressBookDraggedRefs(const QMimeData* AData) {
  std::vector<TAddressBookRef> refs;
  if (AData == nullptr) return refs;
  QDataStream stream(AData->data(QString::fromLatin1(kAddressBookDragMime)));
  while (!stream.atEnd()) {
    int kind = 0;
    QString book, id;
    stream >> kind >> book >> id;
    if (stream.status() != QDataStream::Ok) break;
    refs.push_back({static_cast<TKind>(kind), book.toStdString(), id.toStdString()});
  }
  return refs;
}

bool AddressBookMovable(const std::vector<TAddressBookRef>& AWhat, const TAddressBookRef& ATarget) {
  return !AWhat.empty() && (ATarget.Kind == TKind::Book || ATarget.Kind == TKind::Folder) &&
         std::all_of(AWhat.begin(), AWhat.end(), [&](const TAddressBookRef& AEntry) {
           return (AEntry.Kind == TKind::Folder || AEntry.Kind == TKind::Connection) &&
                  AEntry.BookId == ATarget.BookId;
         });
}

}  // namespace tarvox
