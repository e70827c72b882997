#pragma once
// The product's picture, drawn rather than shipped as a file: the tray icon, the window icons and
// the About box use it.
#include <QIcon>
#include <QPixmap>

namespace tarvox {

QPixmap ProductPicture(int ASize);
QIcon ProductIcon();

}  // namespace tarvox
